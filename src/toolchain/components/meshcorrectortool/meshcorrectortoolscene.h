// MeshCorrectorToolScene: the mesh corrector's controller display with a two-face touchpad dial.
// Face 0 has 4 detents and keeps spinning after the finger leaves; face 1 has 50 detents, stops
// with the finger and sets the size of the cut-plane marker: radius (detent + 1) x 0.0008, so
// 0.0008 to 0.04, starting at detent 25. A touch engages the dial after resting 0.3 seconds and
// then keeps the touchpad from also swiping.
#pragma once

#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

class MeshCorrectorToolScene : public DefaultToolScene
{
public:
    static constexpr int kMarkerSteps = 50;
    static constexpr int kMarkerStartStep = 25;
    static constexpr float kMarkerRadiusPerStep = 0.0008f;
    // 160.22124 / 50: face 1's start angle (detent 25).
    static constexpr float kMarkerStartAngle = 3.2044248f;
    static constexpr float kEngageSeconds = 0.3f;

    explicit MeshCorrectorToolScene(Tool* owner);

    // Button 3 (touchpad): remembers or forgets the touching controller; never uses the event.
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    static float MarkerRadiusOfStep(int step) { return float(step + 1) * kMarkerRadiusPerStep; }
    float GetMarkerRadius() const { return MarkerRadiusOfStep(m_dial.index[1]); }
    TouchpadDial& GetDial() { return m_dial; }
    bool IsEngaged() const { return m_engaged; }

private:
    // The dial's faces as the tool starts them.
    void SetUpDial();

    TouchpadDial m_dial{2};
    SB::VR::IControllerPtr m_touching;
    float m_touchTimer = 0.0f;
    bool m_engaged = false;
};
