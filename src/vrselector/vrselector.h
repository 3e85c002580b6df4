// VRSelector: decides whether the engine runs on the desktop or in a head-mounted display, and
// through which runtime. States: 0 desktop, 1 choosing a device (desktop), 2 an Oculus headset in
// use (OculusVR), 3 an OpenVR headset in use (ViveVR). The selector owns the current device: a
// NullVR whenever no headset is in use. A request for state 2 or 3 destroys the current device,
// makes the runtime's device and enters the state when the device's Init(0, 0) and IsReady both
// succeed; otherwise that device is destroyed, a NullVR takes its place and the state is 1 with
// the message "No oculus detected" (2) or "No HMD detected" (3) in red. Switching between the two
// runtimes resets the tool chain's tools. Every request first applies the audio defaults (the
// settings "defaultAudioInput" and "defaultAudioOutput", when such a device is connected).
//
// The desktop prompt: Init loads the GUI page "VRSelector.xml" (below the GUI loader's scheme
// path) and uses eight of its elements by name: the message label "Promt" and the controls
// "vr_enable", "vr_oculus", "vr_vive", "catalogue", "split_eye", "fullscreen" and
// "muteButton2D". The controls send their GUI actions on the event manager given to Init
// (channel mask 1) but do not listen to its pointer events: the selector, registered for mouse
// buttons and mouse moves, turns the desktop mouse (left button only) into pointer events in the
// GUI plane, x = (2 mouseX - window width) / window height, y = 1 - 2 mouseY / window height,
// and hands them to the seven controls (not to "Promt"), whether the prompt is shown or not. It
// also receives every GUI action sent on that manager and reacts to its controls' actions:
//
//   "vr_enable"    not while capturing: state 1 from state 0, else state 0
//   "vr_oculus"    not while capturing, in state 1 or 3: state 2, then the wristwatch is placed
//                  for the device's headset kind
//   "vr_vive"      not while capturing, in state 1 or 2: state 3, the same
//   "vr_tutorial"  state 3: the message is cleared, the menus close down to the root and the
//                  tutorial starts from its first step; other states: "No tutorial available" in
//                  red
//   "catalogue"    in a headset: "Use VR camera tool" in red; on the desktop a 2560 x 1440
//                  picture of the next frame is taken: with a project it becomes a card (made
//                  at the time of the action), without one a PNG file in the user's pictures
//                  folder named after the local date and time; "Saving image..." for 2 seconds
//   "split_eye"    the device's split-eye display and the setting "splitEyeDisplay" (saved)
//   "fullscreen"   SetFullscreen with the checked flag
//   "mute_button"  the multi-user client's mute flag (when a client exists); the control turns
//                  red while muted
//
// Capturing: the key-frame manager captures and the setting "useHighDataQuality" is on. After
// every action, its own or not, and after every state change the prompt is refreshed: the state
// icon and colours of the controls (idle, dimmed, or the GUI colour "AccentBrightSolid" when
// active), which controls are shown, and the message with its colour. Messages are white for
// information and red for refusals and failures.
//
// Per frame Update lays the page out at the window's size, counts the message timer down (the
// message is cleared when it runs out), follows the mute and fullscreen states and counts the
// VR-off timer down (VR is switched off when it runs out); Draw draws the prompt over the desktop
// image, and the bound project's name and citation while the intro sequence plays (fading out
// over about 1.8 s after it).
//
// Without a GL context the page is laid out and handles events but draws nothing, and no icon
// texture is loaded. A missing page is reported by the loader; the selector then keeps its state
// and messages without a prompt.
//
// Owned by the core object; frame-loop thread only (events arrive there too). The receivers
// leave their event manager when the selector is destroyed.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
namespace SB::VR
{
class IVR;
}

class Core;
class MenuStateMachine;
class Toolchain;
namespace SB
{
class GUIElement;
class Texture;
} // namespace SB

class VRSelector : public SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>,
                   public SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent>,
                   public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    static constexpr const char* kPageFile = "VRSelector.xml";
    // The seven controls that get the desktop pointer, in this order.
    static constexpr std::array<const char*, 7> kControls = {"vr_enable", "vr_oculus", "vr_vive", "catalogue",
                                                            "split_eye", "fullscreen", "muteButton2D"};
    static constexpr const char* kPromptElement = "Promt";
    static constexpr const char* kIconOn = "vr_icon_on.pvr";
    static constexpr const char* kIconOff = "vr_icon_off.pvr";
    static constexpr const char* kIconNotSelected = "vr_icon_notselected.pvr";

    // White for information, red for refusals and failures (RGBA 0..255).
    static constexpr glm::ivec4 kInfoColour{255, 255, 255, 255};
    static constexpr glm::ivec4 kFailureColour{255, 20, 20, 255};
    // Control colours (display values, RGBA 0..1); the active colour is the GUI colour
    // "AccentBrightSolid".
    static constexpr glm::vec4 kIdleColour{1.0f, 1.0f, 1.0f, 0.39f};
    static constexpr glm::vec4 kDimmedColour{0.3f, 0.3f, 0.3f, 0.1f};
    static constexpr glm::vec4 kMutedColour{0.8f, 0.2f, 0.2f, 0.5f};
    static constexpr glm::vec4 kPlainColour{1.0f, 1.0f, 1.0f, 1.0f};
    static constexpr glm::vec4 kFullscreenColour{1.0f, 1.0f, 1.0f, 0.6f};

    explicit VRSelector(Core* core);
    ~VRSelector() override;
    VRSelector(const VRSelector&) = delete;
    VRSelector& operator=(const VRSelector&) = delete;

    // Keeps the event manager, the menus and the tool chain, makes the desktop's NullVR, loads the
    // prompt page and attaches its controls to the event manager (sending only), sets state 0
    // with an empty message and refreshes the prompt. The caller registers the selector's three
    // receivers.
    void Init(SB::EventManager* events, MenuStateMachine* menus, std::shared_ptr<Toolchain> toolchain);
    // Per frame: sizes of the window, points per pixel (72 / DPI), time step in seconds.
    void Update(const SB::ScreenBufferSizes& sizes, glm::vec2 pointsPerPixel, float dt);
    // Draws the prompt (and the intro's project title) over the desktop image.
    void Draw();
    // Arms (seconds > 0) or disarms (0) the timer that switches VR off when it runs out.
    void SetVrOffTimer(float seconds) { m_vrOffTimer = seconds; }
    float GetVrOffTimer() const { return m_vrOffTimer; }
    float GetMessageTimer() const { return m_messageTimer; }
    float GetTitleTimer() const { return m_titleTimer; }
    // The style of the project title for a window area in square points (width x height).
    static const char* TitleFontForArea(float areaPoints);
    // The title text drawn for a project name and citation ("" without a name).
    static std::string TitleText(const std::string& name, const std::string& citation);
    // The title's alpha after t seconds of fading.
    static int TitleAlpha(float t);

    // Requests a state; whether the state afterwards equals the requested one. Other values than
    // 0 to 3 change nothing. The prompt is refreshed in every case.
    bool TrySetState(int state);
    int GetCurrentState() const { return m_state; }
    // A headset is in use (state 2 or 3).
    bool ShouldUseVirtualDisplay() const { return m_state == 2 || m_state == 3; }
    // The pointer follows the head (state 2).
    bool ShouldUseHeadTrackedPointer() const { return m_state == 2; }
    // The prompt's one-line message and its colour.
    const std::string& GetMessage() const { return m_message; }
    const glm::ivec4& GetMessageColour() const { return m_messageColour; }
    // The current device (never null), as a shared pointer that stays valid while a caller uses
    // it. Before Init, the desktop's NullVR is made on first use.
    std::shared_ptr<SB::VR::IVR> GetVR();
    // Makes device the current one without a state change (a device a host or test supplies);
    // null goes back to a new NullVR.
    void SetVR(std::shared_ptr<SB::VR::IVR> device);
    // Whether the desktop VR prompt is hidden (the V key toggles it).
    bool GetIsHidden() const { return m_isHidden; }
    void SetIsHidden(bool hidden) { m_isHidden = hidden; }

    // Whether the application's window covers the primary monitor. Stand-in for the window-style
    // switch: the window whose GL context is current on this thread is put on the primary
    // monitor at its video mode (on) or back into a window of the monitor's size at (0, 0) (off).
    // Without a current window nothing happens (logged) and GetFullscreen is false.
    bool GetFullscreen() const;
    void SetFullscreen(bool on);

    // The prompt page; null before Init or when it could not be loaded.
    SB::GUIElement* GetPage() const { return m_page.get(); }
    SB::EventManager* GetEventManager() const { return m_events; }
    MenuStateMachine* GetMenuStateMachine() const { return m_menus; }
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override;

private:
    // Closes a menu when one is open, releases the current device, then makes and initialises a
    // NullVR and resets the camera.
    void CreateNullVR();
    // Enters state 2 or 3 with the device just made.
    void EnterVRState(int state);
    void ApplyAudioDefaults();
    void SwitchOff();
    void TakeCataloguePicture();
    // Colours, visibility, icon and check state of the controls for the current state, then the
    // message into "Promt".
    void RefreshPrompt();
    bool IsCapturing() const;
    void SetMessage(const std::string& message, const glm::ivec4& colour);
    void SetControlColour(SB::GUIElement* control, const glm::vec4& colour);
    // Hands a pointer event to the seven controls.
    template <typename Event>
    void FeedControls(const Event& event);

    enum Control
    {
        VR_ENABLE,
        VR_OCULUS,
        VR_VIVE,
        CATALOGUE,
        SPLIT_EYE,
        FULLSCREEN,
        MUTE,
        CONTROL_COUNT
    };

    Core* m_core;
    SB::EventManager* m_events = nullptr;
    MenuStateMachine* m_menus = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    std::unique_ptr<SB::GUIElement> m_page;
    SB::GUIElement* m_prompt = nullptr;
    std::array<SB::GUIElement*, CONTROL_COUNT> m_controls{};
    std::shared_ptr<SB::Texture> m_iconOn;
    std::shared_ptr<SB::Texture> m_iconOff;
    std::shared_ptr<SB::Texture> m_iconNotSelected;
    glm::vec4 m_activeColour{1.0f};
    int m_state = 0;
    int m_lastVRState = 0; // the last of 2 or 3 entered
    std::string m_message;
    int m_messageFontId = -1;
    glm::ivec4 m_messageColour = kInfoColour;
    std::shared_ptr<SB::VR::IVR> m_device;
    bool m_isHidden = false;
    SB::ScreenBufferSizes m_screenSizes{};
    glm::vec2 m_pointsPerPixel{1.0f};
    float m_messageTimer = 0.0f;
    float m_vrOffTimer = 0.0f;
    float m_titleTimer = 0.0f;
};
