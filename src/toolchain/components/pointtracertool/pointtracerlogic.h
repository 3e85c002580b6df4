// PointTracerLogic: the logic of the point tracer, with which a user follows objects through the
// frames of a time-series volume by hand: in each frame a trigger click places the point of the
// current colour's trace there (one point per colour and frame; a second click in the frame moves
// it), and in erase mode (colour 7) a click removes the stored point within 0.01 / scale of the
// pointer. The traces belong to the bound project's PointTraceManager; points are kept in voxel
// coordinates and drawn in the scene. The cursor is a glow point in the trace colour with dashed
// lines to the trace's neighbouring points while the trigger is pulled, or a red cross in erase
// mode (a second cross over the point a click would erase).
//
// Radial entries: 0 show or hide the traces (set on each touchpad press), 1 erase or draw mode,
// 2 the previous frame, 3 the next frame, 4 cancel.
//
// The tool is unavailable for a single-frame volume. Threads: the frame-loop thread only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class PointTraceManager;
class PointTracerToolScene;
class VoxelProject;
namespace SB
{
class Texture;
}

class PointTracerLogic : public ToolComponent
{
public:
    // A click erases a stored point closer than this / the project's scale (voxel units).
    static constexpr float kEraseReach = 0.01f;
    // The trigger counts as pulled beyond this (the x of its axis).
    static constexpr float kTriggerPulled = 0.01f;
    static constexpr float kDashLength = 0.02f;
    static constexpr float kCrossArms = 5.0f;

    explicit PointTracerLogic(Tool* owner);
    ~PointTracerLogic() override;
    static int GetComponentTypeId();

    // Trigger: used (the click happens on release); touchpad: sets entry 0 (not used).
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Trigger: places or erases the point at the pointer.
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    // Draws the cursor.
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    // True for a bound voxel project with exactly one frame.
    bool IsUnavailable() override;

    void ToggleEraseMode();
    void PreviousFrame();
    void NextFrame();

private:
    VoxelProject* Project() const;
    PointTraceManager* Traces() const;
    PointTracerToolScene* Scene() const;
    void DrawEraserCursor(VoxelProject& project, PointTraceManager& traces);
    void DrawTracerCursor(VoxelProject& project, PointTraceManager& traces, bool pulled);

    std::shared_ptr<SB::Texture> m_eraseIcon;
    std::shared_ptr<SB::Texture> m_newIcon;
    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
};
