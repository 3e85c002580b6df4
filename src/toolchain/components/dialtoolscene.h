// DialToolScene: the controller display of a tool that carries a two-face touchpad dial
// (TouchpadDial). A touch on the touchpad (button 3) engages the dial once it has rested there
// for 0.3 seconds; lifting the finger disengages it. The tool's scene decides when the dial
// turns (UpdateDial) and what an engaged touch also does (EngageTouch's answer). The dial's
// picture on the controller model follows the dial: the "trackpad" node (the disc) spins with the
// active face and both it and the "arrow" node turn over with the flip (TouchpadDial::
// PoseDisplayNodes), each about the pivot its model gives it.
//
// Threads: the frame-loop thread only.
#pragma once

#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

class DialToolScene : public DefaultToolScene
{
public:
    static constexpr float kEngageSeconds = 0.3f;

    explicit DialToolScene(Tool* owner) : DefaultToolScene(owner) {}

    // Button 3: remembers or forgets the touching controller; never uses the event.
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // The base's model, then its "trackpad" and "arrow" nodes.
    void CreateDisplay(bool rightHand) override;
    // Poses the "trackpad" and "arrow" nodes from the dial, then the base's draw.
    void DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue, SB::VR::IControllerPtr controller) override;

    TouchpadDial& GetDial() { return m_dial; }
    const TouchpadDial& GetDial() const { return m_dial; }
    bool IsEngaged() const { return m_engaged; }

protected:
    // Advances the rest of a touch that is not engaged yet; true in the frame it engages.
    bool EngageTouch(float dt);
    // One frame of the dial with the tool's controller (none while not touching).
    void UpdateDial(float dt);

    TouchpadDial m_dial{2};

private:
    SB::VR::IControllerPtr m_touching;
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
    float m_touchTimer = 0.0f;
    bool m_engaged = false;
};
