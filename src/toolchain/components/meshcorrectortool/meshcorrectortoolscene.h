// MeshCorrectorToolScene: the mesh corrector's controller display with a two-face touchpad dial.
// Face 0 has 4 detents and keeps spinning after the finger leaves; face 1 has 50 detents, stops
// with the finger and sets the size of the cut-plane marker: radius (detent + 1) x 0.0008, so
// 0.0008 to 0.04, starting at detent 25. An engaged touch keeps the touchpad from also swiping;
// the dial turns only with a project and while the touchpad is not pressed down.
#pragma once

#include "toolchain/components/dialtoolscene.h"

class MeshCorrectorToolScene : public DialToolScene
{
public:
    static constexpr int kMarkerSteps = 50;
    static constexpr int kMarkerStartStep = 25;
    static constexpr float kMarkerRadiusPerStep = 0.0008f;
    // 160.22124 / 50: face 1's start angle (detent 25).
    static constexpr float kMarkerStartAngle = 3.2044248f;

    explicit MeshCorrectorToolScene(Tool* owner);

    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    static float MarkerRadiusOfStep(int step) { return float(step + 1) * kMarkerRadiusPerStep; }
    float GetMarkerRadius() const { return MarkerRadiusOfStep(m_dial.index[1]); }

private:
    // The dial's faces as the tool starts them.
    void SetUpDial();
};
