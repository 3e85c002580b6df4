// VRSelector: decides whether the engine runs on the desktop or in a head-mounted display, and
// through which runtime. States: 0 desktop, 1 choosing a device (desktop), 2 an Oculus headset in
// use, 3 an OpenVR headset in use. The heads-up display reads ShouldUseVirtualDisplay to move and
// enlarge its panel while a headset is in use.
//
// So far the selector keeps the state and its one-line message; the VR devices, the desktop
// prompt page and the hand-over to the menus join with the VR subsystem. Whether a headset
// answers is asked of the VR runtime layer (the headset probe): with none installed no headset
// is found, and a request for state 2 or 3 falls back to state 1 with the message "No oculus
// detected" (2) or "No HMD detected" (3).
//
// Owned by the core object; frame-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <glm/glm.hpp>

class Core;
namespace SB::VR
{
class IVR;
}

class VRSelector
{
public:
    // Whether a headset of the runtime of state 2 (Oculus) or 3 (OpenVR) is attached and ready.
    using HeadsetProbe = std::function<bool(int state)>;

    // White for information, red for refusals and failures (RGBA 0..255).
    static constexpr glm::ivec4 kInfoColour{255, 255, 255, 255};
    static constexpr glm::ivec4 kFailureColour{255, 20, 20, 255};

    explicit VRSelector(Core* core) : m_core(core) {}
    VRSelector(const VRSelector&) = delete;
    VRSelector& operator=(const VRSelector&) = delete;

    // Requests a state; whether the state afterwards equals the requested one. Other values than
    // 0 to 3 change nothing.
    bool TrySetState(int state);
    int GetCurrentState() const { return m_state; }
    // A headset is in use (state 2 or 3).
    bool ShouldUseVirtualDisplay() const { return m_state == 2 || m_state == 3; }
    // The pointer follows the head (state 2).
    bool ShouldUseHeadTrackedPointer() const { return m_state == 2; }
    // The prompt's one-line message and its colour.
    const std::string& GetMessage() const { return m_message; }
    const glm::ivec4& GetMessageColour() const { return m_messageColour; }
    // Installs the VR runtime layer's headset probe (an empty one finds no headset).
    void SetHeadsetProbe(HeadsetProbe probe) { m_probe = std::move(probe); }
    // The current device, as a shared pointer that stays valid while a caller uses it: the
    // device installed by SetVR, else the desktop's NullVR (made and initialised with size 0 on
    // first use; it takes the window's size from the first frame).
    std::shared_ptr<SB::VR::IVR> GetVR();
    // Makes device the current one (a headset device of the runtime layer); null goes back to
    // the desktop's NullVR. The device before is released when its last user lets it go.
    void SetVR(std::shared_ptr<SB::VR::IVR> device) { m_device = std::move(device); }
    // Whether the headset's picture fills the desktop window (Escape leaves it).
    bool GetFullscreen() const { return m_fullscreen; }
    void SetFullscreen(bool fullscreen) { m_fullscreen = fullscreen; }
    // Whether the desktop VR prompt is hidden (the V key toggles it).
    bool GetIsHidden() const { return m_isHidden; }
    void SetIsHidden(bool hidden) { m_isHidden = hidden; }

private:
    Core* m_core;
    int m_state = 0;
    int m_lastVRState = 0; // the last of 2 or 3 entered
    std::string m_message;
    glm::ivec4 m_messageColour = kInfoColour;
    HeadsetProbe m_probe;
    std::shared_ptr<SB::VR::IVR> m_device;
    bool m_fullscreen = false;
    bool m_isHidden = false;
};
