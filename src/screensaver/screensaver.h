// ScreenSaver: the idle show of headset mode, and the exhibit-mode flag.
//
// While a headset is in use (VRSelector::ShouldUseVirtualDisplay), a head that stays within
// 5 mm of its reference position for 15 seconds starts the show: the drone camera stops, the
// bound project returns to its place in the room and the intro key-frame sequence plays; every
// 38 seconds (and at every update while no project is bound) the next suitable project of the
// volume library is opened through the card store. A head movement of more than 5 cm ends the
// show. Suitable: an entry whose notes contain one of the comma-separated keywords of the
// setting "exhibitModeKeywords" (trimmed; an empty keyword matches every entry) and whose path is
// a project file; entries are visited in library order after the bound project, wrapping round.
// An empty library or no suitable entry opens nothing and the show keeps running.
//
// Exhibit mode is a flag the menus and tools read; switching it on resets the tool chain (each
// present hand back on the transform tool, the cut-plane tool as its previous one) and hides
// views 1 and 2 of the first virtual display.
//
// Putting the headset on (worn after not worn) resets the key-frame manager's camera placement.
// Core creates one; the application calls Update once per frame and hands it the tool chain.
// Frame-loop thread only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

class Core;
class Toolchain;

class ScreenSaver
{
public:
    static constexpr float kIdleStartSeconds = 15.0f;
    static constexpr float kStillThreshold = 0.005f;
    static constexpr float kWakeThreshold = 0.05f;
    static constexpr float kExhibitSeconds = 38.0f;

    explicit ScreenSaver(Core* core) : m_core(core) {}
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    void Update(float dt);
    void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    void SetIsExhibitMode(bool on);
    bool GetIsExhibitMode() const { return m_isExhibitMode; }
    bool GetIsScreenSaverOn() const { return m_isScreenSaverOn; }

    float GetIdleTimer() const { return m_idleTimer; }
    float GetExhibitTimer() const { return m_exhibitTimer; }

private:
    // The distance of the device's head position from the reference one.
    float GetHeadDistance() const;
    glm::vec3 GetHeadPosition() const;
    void ShowNextExhibit();

    Core* m_core;
    glm::vec3 m_lastHeadPosition{0.0f};
    float m_exhibitTimer = 0.0f;
    float m_idleTimer = 0.0f;
    std::shared_ptr<Toolchain> m_toolchain;
    bool m_isScreenSaverOn = false;
    bool m_isExhibitMode = false;
    bool m_wasHeadsetWorn = false;
};
