// DialToolScene: the controller display of a tool that carries a two-face touchpad dial
// (TouchpadDial). A touch on the touchpad (button 3) engages the dial once it has rested there
// for 0.3 seconds; lifting the finger disengages it. The tool's scene decides when the dial
// turns (UpdateDial) and what an engaged touch also does (EngageTouch's answer).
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
    float m_touchTimer = 0.0f;
    bool m_engaged = false;
};
