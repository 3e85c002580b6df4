// MeasuringToolLogic: the logic of the measuring tool, with which a user measures lengths and
// angles in the open project with a controller.
//
// A distance measurement is a polyline: each trigger click (on release) adds an anchor at the
// pointer; the measurement is finished from the radial menu ("Finish Measurement"), by its
// second anchor when "measureLineSegments" is on, or by hiding the measurements, and is then
// handed to the project's MeasuringToolManager, which stores, draws, shares and exports it. An
// angle takes three clicks: a point on the first arm, the vertex, a point on the second arm.
// Pressing the trigger on an existing anchor or angle point drags it until release; in erase
// mode a release deletes the measurement under the pointer; the trigger near the project's
// scale bar grabs it and moves it with the pointer. With "measureWithinCutplanes" on, anchors
// on the cut-away side of a cut plane are refused (the controller only vibrates).
//
// Positions of the pending measurement are the project's voxel coordinates of the pointer
// (ToolComponent::GetPointerPositionInProject); lengths are Euclidean in those coordinates and
// angles in degrees. The mode (distance or angle) and the visibility of all measurements are
// the manager's flags, shared by both hands' measuring tools. The tool's scene
// (MeasuringToolScene) shows the mode and the values on the controller's display.
//
// Radial entries: 0 show/hide the measurements, 1 erase/draw mode, 2 angle/distance mode,
// 3 finish the measurement, 4 cancel.
//
// Threads: the frame-loop thread only; no locks.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class BaseProject;
class MeasuringToolManager;
class MeasuringToolScene;
namespace SB
{
class Texture;
}

class MeasuringToolLogic : public ToolComponent
{
public:
    // The haptic pulse of every click, in milliseconds, on axis 0.
    static constexpr float kPulse = 2.0f;
    // The colour of the pointer point, the previews and the angle label's arms.
    static constexpr glm::ivec4 kDrawColour{0, 240, 15, 255};
    static constexpr float kPointSize = 0.003f;
    static constexpr float kDashLength = 0.02f;
    static constexpr float kLineWidth = 0.001f;
    // Half the arm of the erase cross, in scene units.
    static constexpr float kCrossHalfLength = 0.01f;
    // The scale bar is grabbed within this share of its length from its position.
    static constexpr float kScaleBarReach = 0.2f;

    explicit MeasuringToolLogic(Tool* owner);
    ~MeasuringToolLogic() override;
    static int GetComponentTypeId();

    // Trigger (4): grabs the scale bar or an anchor under the pointer; grip (2): forgets the
    // hand's anchor under the pointer. True for the trigger with a current project.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Trigger: erases, ends a drag, lets the scale bar go, or places an anchor or angle point.
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Clears the pending measurement, loads the icons and sets the radial entries.
    void Initialize(const pugi::xml_node& element) override;
    // Draws the pointer, the erase cross and the previews, follows the anchor under the pointer
    // and moves what is being dragged.
    void Update(float dt) override;

    // --- Radial-menu callbacks ---------------------------------------------------------------
    void ToggleShowMeasurements();
    void ToggleEraseMode();
    void ToggleAngleMode();
    // Hands a pending measurement of two or more anchors to the manager and starts a new one.
    void FinishMeasurement();

    // --- The pending measurement, for the menu and the tests ---------------------------------
    bool GetEraseMode() const { return m_eraseMode; }
    int GetAnchorCount() const { return m_anchorCount; }
    const std::vector<glm::vec3>& GetAnchors() const { return m_anchors; }
    const std::vector<float>& GetSegmentLengths() const { return m_segmentLengths; }
    float GetTotalLength() const { return m_totalLength; }
    int GetAnglePointCount() const { return m_anglePointCount; }
    bool IsMovingAnchor() const { return m_movingAnchor; }
    bool IsGrabbingScaleBar() const { return m_grabbingScaleBar; }

private:
    BaseProject* CurrentProject() const;
    MeasuringToolManager* CurrentManager() const;
    MeasuringToolScene* Scene() const;
    // 1 for the right hand, 0 for the left (the manager's per-hand records).
    int HandIndex() const;
    void Pulse(const SB::VR::IControllerPtr& controller) const;
    void ClearPending();
    // Hands the pending anchors to the manager (two or more) with a label handle between the
    // last two; the pending measurement is cleared either way.
    void StorePending(MeasuringToolManager& manager);
    bool RefusedByCutPlanes(BaseProject& project, const glm::vec3& q) const;
    void ResetDisplay(bool angleMode) const;
    void DrawEraseCross(const glm::vec3& world) const;
    void DragAnchor(MeasuringToolManager& manager, const glm::vec3& q);
    void DrawPreviews(BaseProject& project, MeasuringToolManager& manager, const glm::vec3& q, const glm::vec3& w);
    void SetEntry(int entry, const std::shared_ptr<SB::Texture>& icon, const char* label) const;

    bool m_grabbingScaleBar = false;
    bool m_triggerHeld = false;
    bool m_movingAnchor = false;
    bool m_skipPlacement = false;
    bool m_eraseMode = false;
    int m_anchorCount = 0;
    std::vector<glm::vec3> m_anchors;
    std::vector<float> m_segmentLengths;
    float m_totalLength = 0.0f;
    int m_anglePointCount = 0;
    glm::vec3 m_firstPoint{0.0f};
    glm::vec3 m_secondPoint{0.0f};
    std::function<void()> m_finish;

    std::shared_ptr<SB::Texture> m_eraseIcon;
    std::shared_ptr<SB::Texture> m_newIcon;
    std::shared_ptr<SB::Texture> m_rulerIcon;
    std::shared_ptr<SB::Texture> m_angleIcon;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_checkIcon;
};
