// MeshCorrectorToolScene: the mesh corrector's controller display. Besides the default display it
// keeps the size of the cut-plane marker: the marker's radius is (step + 1) x 0.0008 for a step
// of 0 to 49 (0.0008 to 0.04), starting at step 25.
#pragma once

#include "toolchain/components/defaulttoolscene.h"

class MeshCorrectorToolScene : public DefaultToolScene
{
public:
    static constexpr int kMarkerSteps = 50;
    static constexpr int kMarkerStartStep = 25;
    static constexpr float kMarkerRadiusPerStep = 0.0008f;

    explicit MeshCorrectorToolScene(Tool* owner) : DefaultToolScene(owner) {}

    static float MarkerRadiusOfStep(int step) { return float(step + 1) * kMarkerRadiusPerStep; }
    float GetMarkerRadius() const { return MarkerRadiusOfStep(m_markerStep); }
    int GetMarkerStep() const { return m_markerStep; }
    // Clamped to 0 to 49.
    void SetMarkerStep(int step) { m_markerStep = step < 0 ? 0 : step >= kMarkerSteps ? kMarkerSteps - 1 : step; }

private:
    int m_markerStep = kMarkerStartStep;
};
