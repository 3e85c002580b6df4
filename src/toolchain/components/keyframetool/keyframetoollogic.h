// KeyFrameToolLogic: the key frame tool's logic. The user builds a key-frame animation of the
// shared scene: the trigger records the scene (the shared world state) as a key frame at the
// current time, replacing the state of a key frame that already covers that time (its time and
// hold stay); the radial menu copies the view of the previous key frame, slides the current
// time (or, with move key frame on, the key frame under the cursor) along the timeline, and
// shows or hides the key frame indicators in the scene. The key frames live in the core's
// KeyFrameManager, on its world-state track (track 1); this component keeps none.
//
// A freshly recorded key frame carries no 360-degree rotation: recording first clears the
// rotation items of the shared state (the menu's rotation buttons add one).
//
// Radial entries: 0 show/hide the key frame indicators, 1 "Copy Previous Keyframe", 2 held:
// "Decrease Place On Timeline", 3 held: "Increase Place On Timeline" (100 ms of timeline per
// 0.05 s held, two seconds a second), 4 cancel.
//
// Threads: the frame-loop thread only; no locks.
#pragma once

#include <memory>

#include "toolchain/toolcomponent.h"

class KeyFrameManager;
namespace SB
{
class Texture;
}

class KeyFrameToolLogic : public ToolComponent
{
public:
    // The timeline moves kStepMs for every kStepSeconds a slide button is held.
    static constexpr int kStepMs = 100;
    static constexpr float kStepSeconds = 0.05f;

    explicit KeyFrameToolLogic(Tool* owner);
    ~KeyFrameToolLogic() override;
    static int GetComponentTypeId();

    // The trigger (button 4) records a key frame at the current time: true when it did. No
    // project, a key-frame video being captured, or another button: false, nothing changes.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Loads the radial icons and sets up the radial entries (see above); the first label of
    // entry 0 follows "hideKeyFrameIndicatorsByDefault".
    void Initialize(const pugi::xml_node& element) override;
    // Slides the time while a slide entry is held; every frame it sets the time (or moves the
    // key frame under the cursor) to the current time plus this frame's steps.
    void Update(float dt) override;

    bool GetMoveKeyFrame() const { return m_moveKeyFrame; }
    void SetMoveKeyFrame(bool move) { m_moveKeyFrame = move; }

    // The radial callbacks.
    void ToggleFrames();
    // Records a key frame at the current time with the view of the key frame before it; with
    // no key frames at all it records nothing.
    void CopyPreviousKeyFrame();
    void StartIncrease();
    void StartDecrease();
    void StopMoving();

    bool IsIncreasing() const { return m_increasing; }
    bool IsDecreasing() const { return m_decreasing; }

private:
    KeyFrameManager* Manager() const;
    // Steps 1 to 4 of a recording: false (nothing done) without a project or while capturing;
    // otherwise shows the indicators, shares the projects' settings into the world state and
    // clears its rotation items.
    bool PrepareRecording() const;
    // Records the world state as the key frame at the current time and marks both menus.
    void Record() const;
    void RefreshMenu() const;
    void SetFramesEntry(bool shown) const;

    bool m_moveKeyFrame = false;
    bool m_increasing = false;
    bool m_decreasing = false;
    float m_accumulated = 0.0f;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_captureIcon;
};
