/*
 * Places, moves and erases trace points at the pointer and draws the cursor that previews this.
 * The press only claims the trigger; the release converts the pointer to voxel coordinates and
 * changes the project's PointTraceManager. The scene holds the colour, and its eraser colour is
 * what switches both the click and the cursor to erasing, so there is no separate mode flag here.
 * Project, traces and scene are looked up anew on each use, since the bound project can change
 * between calls.
 */
#include "toolchain/components/pointtracertool/pointtracerlogic.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
// Colour of the whole eraser cursor, opaque red.
const glm::ivec4 kRed(255, 0, 0, 255);

// The stored point a click at p (voxel coordinates) would erase: the nearest one of all traces,
// when it lies within the erase reach over the project's scale.
bool ErasablePoint(const PointTraceManager& traces, const ITransformation& placement, const glm::vec3& p,
                   PointTraceManager::NearestPoint& nearest)
{
    // Both the click and the eraser cursor go through this test, so the point marked by the cross
    // is the one a release there removes. nearest is overwritten even when the result is false.
    nearest = traces.GetNearestPoint(p);
    // The trace range is checked before the distance, so a result without a valid trace is never
    // measured. The reach is divided by the scale because p is in voxels: at scale 0.001 it is
    // 0.01 / 0.001 = 10 voxels, and a point exactly 10 away is not erased.
    return nearest.trace >= 0 && nearest.trace < PointTraceManager::kTraceCount &&
           glm::distance(p, nearest.position) < PointTracerLogic::kEraseReach / placement.GetScale();
}
} // namespace

PointTracerLogic::PointTracerLogic(Tool* owner) : ToolComponent(owner) {}

PointTracerLogic::~PointTracerLogic() = default;

int PointTracerLogic::GetComponentTypeId()
{
    // The static is set on the first call only, so each later call returns the same id.
    static const int id = NextComponentTypeId();
    return id;
}

VoxelProject* PointTracerLogic::Project() const
{
    // Null without an owner or a core; callers must test the result.
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

PointTraceManager* PointTracerLogic::Traces() const
{
    VoxelProject* project = Project();
    return project ? project->GetPointTraceManager() : nullptr;
}

// Null when the tool's scene is of another type, so callers test it before asking for the colour.
PointTracerToolScene* PointTracerLogic::Scene() const { return dynamic_cast<PointTracerToolScene*>(GetScene()); }

void PointTracerLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    // The icons are kept as members because the Up and Down entries swap theirs later, in
    // OnButtonPress and ToggleEraseMode. They are loaded before the radial menu is looked up, so
    // they are set even without one.
    m_eraseIcon = Icon("erase.pvr");
    m_newIcon = Icon("new.pvr");
    m_showIcon = Icon("show.pvr");
    m_hideIcon = Icon("hide.pvr");
    m_nextIcon = Icon("next_icon.pvr");
    m_previousIcon = Icon("previous_icon.pvr");
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetEntry(RadialMenuComponent::Center, nullptr, "Cancel");
    radial->SetEntry(RadialMenuComponent::Down, m_eraseIcon, "Erase Mode");
    // The callbacks capture this, so they must not run after the component is destroyed. The Up
    // entry gets none here: its label depends on whether the points are shown, which OnButtonPress
    // reads at each touchpad press.
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { ToggleEraseMode(); });
    radial->SetEntry(RadialMenuComponent::Right, m_nextIcon, "Next Frame");
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { NextFrame(); });
    radial->SetEntry(RadialMenuComponent::Left, m_previousIcon, "Previous Frame");
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { PreviousFrame(); });
}

bool PointTracerLogic::IsUnavailable()
{
    VoxelProject* project = Project();
    // Without a voxel project the result is false, and so it is for a frame count of 0; just a
    // count of exactly 1 makes the tool unavailable.
    return project && project->GetFrameCount() == 1;
}

void PointTracerLogic::PreviousFrame()
{
    if (VoxelProject* project = Project())
        project->LoadPreviousFrame();
}

void PointTracerLogic::NextFrame()
{
    if (VoxelProject* project = Project())
        project->LoadNextFrame();
}

bool PointTracerLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)controller;
    (void)other;
    // Claims the trigger without acting; the point is placed or erased in OnButtonRelease, so the
    // user can still move the pointer while holding it.
    if (button == kTrigger)
        return true;
    if (button != kTouchpad)
        return false;
    BaseProject* bound = GetOwner()->GetCore() ? GetOwner()->GetCore()->GetProject() : nullptr;
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    if (!bound || !radial || !bound->GetPointTraceManager())
        return false;
    // The state is read once per press and captured by value. The entry then sets the opposite of
    // what its label was based on, even if the visibility changes before it is chosen.
    const bool shown = bound->GetPointTraceManager()->GetShowPoints();
    radial->SetEntry(RadialMenuComponent::Up, shown ? m_hideIcon : m_showIcon, shown ? "Hide Points" : "Show Points");
    Core* core = GetOwner()->GetCore();
    // The attached project and the bound one are both set to the same fixed value, not toggled, so
    // when they are the same project the second call does not undo the first.
    radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [core, bound, shown] {
        if (core->HasBoundProject())
            if (VoxelProject* attached = core->GetAttachedProject())
                if (PointTraceManager* traces = attached->GetPointTraceManager())
                    traces->SetShowPoints(!shown);
        // The captured project may have been closed since the press: only the bound one counts.
        if (core->GetProject() == bound)
            bound->GetPointTraceManager()->SetShowPoints(!shown);
    });
    // The touchpad press is only used to prepare the entry and is reported as not used.
    return false;
}

bool PointTracerLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                       unsigned button)
{
    (void)other;
    if (button != kTrigger)
        return false;
    VoxelProject* project = Project();
    PointTraceManager* traces = Traces();
    PointTracerToolScene* scene = Scene();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    // Without a voxel project, its traces, a scene of the right type, a placement or a controller,
    // the release is reported as not used and nothing changes.
    if (!traces || !scene || !placement || !controller)
        return false;
    // Traces are stored in voxel coordinates, so a point stays on its spot in the volume when the
    // project is moved or scaled.
    const glm::vec3 p = placement->WorldToVoxel(GetPointerPosition(controller));
    const int frame = project->GetCurrentFrameId();
    const int colour = scene->GetColorId();
    if (colour == PointTracerToolScene::kEraser)
    {
        PointTraceManager::NearestPoint nearest;
        // A click with no point in reach erases nothing, but the release still counts as used.
        if (ErasablePoint(*traces, *placement, p, nearest))
            traces->ErasePoint(nearest.trace, nearest.frame);
    }
    else if (frame >= 0)
    {
        // The frame was checked to be at least 0 because the cast would turn -1 into 4294967295.
        // The pulse confirms a placed point; erasing gives none.
        traces->InsertPoint(colour, uint32_t(frame), p);
        controller->TriggerHapticPulse(1.0f, 0);
    }
    return true;
}

void PointTracerLogic::ToggleEraseMode()
{
    PointTracerToolScene* scene = Scene();
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!Project() || !scene)
        return;
    // The mode is read from the scene's colour. The Down entry names the mode the next choice
    // leads to, so it offers "Draw Mode" while erasing.
    if (scene->GetColorName() == "Eraser")
    {
        scene->RestoreColor();
        if (radial)
            radial->SetEntry(RadialMenuComponent::Down, m_eraseIcon, "Erase Mode");
    }
    else
    {
        // SetColor stores the current drawing colour first, which is what RestoreColor brings back
        // on the next toggle: from colour 3 the eraser is 7, then 3 again.
        scene->SetColor(PointTracerToolScene::kEraser);
        if (radial)
            radial->SetEntry(RadialMenuComponent::Down, m_newIcon, "Draw Mode");
    }
}

void PointTracerLogic::Update(float dt)
{
    (void)dt;
    VoxelProject* project = Project();
    PointTraceManager* traces = Traces();
    PointTracerToolScene* scene = Scene();
    // The draw methods take the project and traces by reference, so they must exist before either
    // is called.
    if (!project || !traces || !scene || !project->GetCountingPointManager())
        return;
    if (scene->GetColorId() == PointTracerToolScene::kEraser)
        DrawEraserCursor(*project, *traces);
    else
    {
        const SB::VR::IControllerPtr controller = GetOwner()->GetController();
        // The size test guards the read of axis 1, the trigger's. Any pull above 0.01 counts, so
        // the guide lines appear well before the trigger is fully pressed.
        const bool pulled = controller && controller->GetAxes().size() > 1 &&
                            controller->GetAxes()[1].x > kTriggerPulled;
        DrawTracerCursor(*project, *traces, pulled);
    }
}

void PointTracerLogic::DrawEraserCursor(VoxelProject& project, PointTraceManager& traces)
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const SB::VR::IControllerPtr controller = GetOwner()->GetController();
    const ITransformation* placement = project.GetTransformation();
    if (!renderer || !sync || !controller || !placement)
        return;
    const glm::vec3 tip = GetPointerPosition(controller);
    const float radius = traces.GetDefaultPointRadius();
    // The point marks the pointer itself, with the traces' default radius and in world
    // coordinates.
    renderer->AddVertex(tip, radius, kRed);
    renderer->EndPoints();
    PointTraceManager::NearestPoint nearest;
    // The test needs voxel coordinates and the drawing world ones, hence the conversion each way.
    // The cross arms scale with the radius: at 0.002 they are 5 * 0.002 = 0.01 long.
    if (ErasablePoint(traces, *placement, placement->WorldToVoxel(tip), nearest))
        renderer->AddCross(*sync, placement->VoxelToWorld(nearest.position), kCrossArms * radius, radius, kRed);
}

void PointTracerLogic::DrawTracerCursor(VoxelProject& project, PointTraceManager& traces, bool pulled)
{
    Core* core = GetOwner()->GetCore();
    // Nothing is drawn while key frames are being captured, neither the point nor the lines.
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager(); keyFrames && keyFrames->GetIsCapturing())
        return;
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const SB::VR::IControllerPtr controller = GetOwner()->GetController();
    const ITransformation* placement = project.GetTransformation();
    if (!renderer || !sync || !controller || !placement)
        return;
    const int colour = Scene()->GetColorId();
    // A negative frame id is raised to 0, because the lookups below take an unsigned frame.
    const int frame = std::max(project.GetCurrentFrameId(), 0);
    const glm::vec3 tip = GetPointerPosition(controller);
    const float radius = traces.GetDefaultPointRadius();
    const glm::ivec3 rgb = CountingPointManager::GetColorByID(colour);
    // While the trigger is held, the lines preview how the point placed on release will join its
    // trace. A neighbour whose flag is false does not exist, as at the end of a trace or in an
    // empty one, and gets no line. Half the radius and alpha 100 keep the lines fainter than the
    // cursor.
    if (pulled)
        for (const std::pair<bool, glm::vec3>& neighbour :
             {traces.GetPositionLowerBoundAtFrame(colour, uint32_t(frame)),
              traces.GetPositionUpperBoundAtFrame(colour, uint32_t(frame))})
            if (neighbour.first)
                DrawDashedLine(renderer, *sync, placement->VoxelToWorld(neighbour.second), tip, kDashLength,
                               radius * 0.5f, glm::ivec4(rgb, 100));
    // Unlike the lines, the point is opaque and its size also follows the "radiusMultiplier"
    // setting.
    renderer->AddVertex(tip, radius * ConfigManager::GetFloatVariable("radiusMultiplier"), glm::ivec4(rgb, 255));
    sync->EndPoints();
    renderer->EndPoints();
}
