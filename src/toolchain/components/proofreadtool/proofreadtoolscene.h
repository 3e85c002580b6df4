// ProofreadToolScene: the proofread tool's controller display with a two-face touchpad dial
// (face 0: 4 detents, spinning on after the finger leaves; face 1: 50 detents, starting at the
// angle pi/4, detent 6). A touch engages the dial after resting 0.3 seconds; the dial turns with
// or without a project.
#pragma once

#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

class ProofreadToolScene : public DefaultToolScene
{
public:
    static constexpr float kEngageSeconds = 0.3f;
    static constexpr float kFineStartAngle = 0.7853982f;
    static constexpr int kFineStartStep = 6;

    explicit ProofreadToolScene(Tool* owner);

    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    TouchpadDial& GetDial() { return m_dial; }
    bool IsEngaged() const { return m_engaged; }

private:
    void SetUpDial();

    TouchpadDial m_dial{2};
    SB::VR::IControllerPtr m_touching;
    float m_touchTimer = 0.0f;
    bool m_engaged = false;
};
