/*
 * Turns one hand's trigger and grip events into distance polylines, angles, anchor drags, erasures
 * and scale-bar moves. A trigger press settles what is grabbed; the release then places a point,
 * deletes or ends a drag, and Update in between moves the dragged thing and draws the previews.
 * Unfinished points live here in voxel coordinates, while finished measurements, the mode and the
 * hover state sit in the project's manager, which is looked up on each call and may be null.
 * Initialize has to run first, since it binds the radial callbacks and the automatic finish.
 */
#include "toolchain/components/measuringtool/measuringtoollogic.h"

#include <cmath>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
// The grip entry of the controller's button states reads 2 while pressed (1 touched).
constexpr int kGripPressed = 2;
// The angle label beside the vertex: 49 x 15 pixels, drawn 0.01 below it.
constexpr int kLabelWidth = 49;
constexpr int kLabelHeight = 15;
constexpr float kLabelSize = 0.0012f;
constexpr float kLabelDrop = 0.01f;

// The menu handler writes these two settings under the same strings, so a changed spelling here
// would leave its check boxes without effect on this tool.
const char* const kMeasureWithinCutPlanes = "measureWithinCutplanes";
const char* const kMeasureLineSegments = "measureLineSegments";

// The icons are GL textures: without a GL context (a core without graphics) an empty texture.
} // namespace

MeasuringToolLogic::MeasuringToolLogic(Tool* owner) : ToolComponent(owner) {}

MeasuringToolLogic::~MeasuringToolLogic() = default;

int MeasuringToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

// Null without an owner, a core or an open project. A non-null result therefore proves that
// GetOwner() and its core exist, and Update and the drawing helpers rely on that instead of
// checking again.
BaseProject* MeasuringToolLogic::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

MeasuringToolManager* MeasuringToolLogic::CurrentManager() const
{
    BaseProject* project = CurrentProject();
    return project ? project->GetMeasuringToolManager() : nullptr;
}

MeasuringToolScene* MeasuringToolLogic::Scene() const { return dynamic_cast<MeasuringToolScene*>(GetScene()); }

int MeasuringToolLogic::HandIndex() const { return GetOwner() && GetOwner()->GetHand() ? 1 : 0; }

void MeasuringToolLogic::Pulse(const SB::VR::IControllerPtr& controller) const
{
    if (controller)
        controller->TriggerHapticPulse(kPulse, 0);
}

// Drops both kinds of unfinished work, the polyline and the angle points. The count, the two
// vectors and the total describe one polyline and are reset together, or the next segment would be
// measured from a stale anchor.
void MeasuringToolLogic::ClearPending()
{
    m_anchorCount = 0;
    m_anglePointCount = 0;
    m_totalLength = 0.0f;
    m_anchors.clear();
    m_segmentLengths.clear();
}

void MeasuringToolLogic::StorePending(MeasuringToolManager& manager)
{
    // A lone anchor has no length and is dropped without reaching the manager. The test also keeps
    // the size() - 2 index below from wrapping around.
    if (m_anchorCount > 1)
    {
        manager.AddMeasurement(m_anchors, m_segmentLengths);
        const glm::vec3& last = m_anchors[m_anchors.size() - 1];
        const glm::vec3& beforeLast = m_anchors[m_anchors.size() - 2];
        // The midpoint of the last segment: anchors ending in (2, 0, 0) and (6, 0, 0) give a
        // handle at (4, 0, 0).
        manager.AddLabelHandle(0.5f * (last + beforeLast));
    }
    m_anchorCount = 0;
    m_totalLength = 0.0f;
    m_anchors.clear();
    m_segmentLengths.clear();
}

void MeasuringToolLogic::ResetDisplay(bool angleMode) const
{
    MeasuringToolScene* scene = Scene();
    if (!scene)
        return;
    scene->SetDisplayMode(angleMode ? 1 : 0);
    scene->SetAngle(0.0f);
    scene->SetLocalLength(0.0f);
    scene->SetTotalLength(0.0f);
}

void MeasuringToolLogic::SetEntry(int entry, const std::shared_ptr<SB::Texture>& icon, const char* label) const
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
        radial->SetEntry(entry, icon, label);
}

void MeasuringToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    ClearPending();
    m_eraseIcon = Icon("erase.pvr");
    m_newIcon = Icon("new.pvr");
    m_rulerIcon = Icon("Measure_Ruler.pvr");
    m_angleIcon = Icon("Measure_Angle.pvr");
    m_showIcon = Icon("show.pvr");
    m_hideIcon = Icon("hide.pvr");
    m_checkIcon = Icon("checkMark.pvr");
    // Two paths share this: the right radial entry and the automatic finish at the second anchor
    // in OnButtonRelease. It captures this, as do the callbacks below, so none of them may be
    // called once this component is destroyed.
    m_finish = [this] { FinishMeasurement(); };

    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    SetEntry(RadialMenuComponent::Up, m_hideIcon, "Hide Measurements");
    SetEntry(RadialMenuComponent::Down, m_eraseIcon, "Erase Mode");
    SetEntry(RadialMenuComponent::Left, m_angleIcon, "Angle Mode");
    SetEntry(RadialMenuComponent::Right, m_checkIcon, "Finish Measurement");
    SetEntry(RadialMenuComponent::Center, nullptr, "Cancel");
    radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { ToggleShowMeasurements(); });
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { ToggleEraseMode(); });
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { ToggleAngleMode(); });
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, m_finish);
}

bool MeasuringToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                       unsigned button)
{
    (void)other;
    MeasuringToolManager* manager = CurrentManager();
    if (!manager)
        return false;
    if (button == kGrip)
    {
        manager->ClearHoveredAnchor(HandIndex());
        return false;
    }
    if (button != kTrigger)
        return false;

    // A new press lifts the block that a finish or an ended drag left behind, so its own release
    // may place a point again.
    m_skipPlacement = false;
    m_triggerHeld = true;
    // A press always shows the measurements again.
    manager->SetShowMeasurements(true);
    // The bar wins over an anchor in the same spot, because this branch returns before the anchor
    // is looked up.
    if (manager->GetIsScaleBarHovered())
    {
        m_grabbingScaleBar = true;
        Pulse(controller);
        return true;
    }
    const MeasuringToolManager::AnchorHit hit = manager->GetHoveredAnchor(HandIndex());
    // In erase mode the anchor is not grabbed, since the release is to delete the measurement
    // under the pointer instead.
    if (hit.kind != 0 && !m_eraseMode)
    {
        // Grabbing a stored anchor throws away a polyline or angle that is still being placed.
        ClearPending();
        m_movingAnchor = true;
        // The lists stop following the shared state until the drag has been stored.
        manager->SetFollowSharedState(false);
        Pulse(controller);
        MeasuringToolScene* scene = Scene();
        if (hit.kind == 1)
        {
            if (const MeasuringToolManager::Anchor* anchor = manager->GetHitAnchor(hit); anchor && scene)
            {
                scene->SetDisplayMode(0);
                scene->SetLocalLength(anchor->segmentLength);
                scene->SetTotalLength(anchor->totalLength);
            }
        }
        else if (const MeasuringToolManager::AngleAnchor* angle = manager->GetHitAngle(hit); angle && scene)
        {
            scene->SetDisplayMode(1);
            scene->SetAngle(angle->angle);
        }
    }
    return true;
}

// Tests only when the setting is on and the project is a voxel project with an octree; otherwise
// every point is accepted. One plane with q on its negative side is enough to refuse.
bool MeasuringToolLogic::RefusedByCutPlanes(BaseProject& project, const glm::vec3& q) const
{
    if (!ConfigManager::GetBoolVariable(kMeasureWithinCutPlanes))
        return false;
    VoxelProject* voxels = BaseProject::ToVoxelProject(&project);
    OctreeDriver* octree = voxels ? voxels->GetOctree() : nullptr;
    if (!octree)
        return false;
    for (const glm::vec4& plane : octree->GetPlaneList())
    {
        // For the plane (0, 0, 1, -5) and q = (0, 0, 3), q + plane.w * n is (0, 0, -2) and the dot
        // product is -2, so the point is refused; q = (0, 0, 5) gives 0 and passes.
        const glm::vec3 n(plane);
        // The signed distance of q from the plane (a, b, c, d), times |n|^2: below 0 is the side
        // the plane cuts away.
        if (glm::dot(q + plane.w * n, n) < 0.0f)
            return true;
    }
    return false;
}

// The tests run from special states to plain placement: erase, ended drag, blocked release, scale
// bar, and only then a new point. Each of them returns, so a later case can count on the earlier
// ones being ruled out.
bool MeasuringToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                         unsigned button)
{
    (void)other;
    BaseProject* project = CurrentProject();
    MeasuringToolManager* manager = project ? project->GetMeasuringToolManager() : nullptr;
    if (!manager || button != kTrigger)
        return false;

    m_triggerHeld = false;
    if (m_eraseMode)
    {
        manager->DeleteMeasurement(HandIndex());
        return true;
    }
    if (m_movingAnchor)
    {
        // The edited record is stored before the lists follow the shared state again; in the other
        // order the shared state could replace the dragged position first.
        manager->RewriteStoredMeasurements();
        ClearPending();
        m_movingAnchor = false;
        manager->SetFollowSharedState(true);
        m_skipPlacement = true;
        ResetDisplay(manager->GetIsAngleMode());
        return true;
    }
    // Set when FinishMeasurement ran since the last press, for instance from the radial menu while
    // the trigger was down; without this test that release would start a new polyline.
    if (m_skipPlacement)
        return true;
    // A grab ends with the release wherever the pointer is: a fast move can leave the bar's reach
    // within one frame, and the grab must not outlast the trigger nor drop an anchor there.
    if (m_grabbingScaleBar || manager->GetIsScaleBarHovered())
    {
        m_grabbingScaleBar = false;
        return true;
    }

    const glm::vec3 q = GetPointerPositionInProject(controller);
    if (manager->GetIsAngleMode())
    {
        // The count runs 1, 2 and back to 0: the third click completes the angle and is not kept
        // here. Angle points return before the cut-plane test, so that setting does not affect
        // them.
        ++m_anglePointCount;
        if (m_anglePointCount == 1)
            m_firstPoint = q;
        else if (m_anglePointCount == 2)
            m_secondPoint = q;
        else
        {
            manager->AddAngle(m_firstPoint, m_secondPoint, q);
            m_anglePointCount = 0;
        }
        Pulse(controller);
        return true;
    }

    if (RefusedByCutPlanes(*project, q))
    {
        Pulse(controller);
        return true;
    }
    // The first anchor gets length 0, which keeps both vectors equally long. Clicks at (0, 0, 0),
    // (3, 4, 0) and (3, 4, 2) give segments 0, 5 and 2 and a total of 7.
    const float segment = m_anchors.empty() ? 0.0f : glm::distance(q, m_anchors.back());
    m_anchors.push_back(q);
    m_segmentLengths.push_back(segment);
    ++m_anchorCount;
    m_totalLength += segment;
    if (MeasuringToolScene* scene = Scene())
        scene->SetTotalLength(m_totalLength);
    // The count is compared after the increment, so the measurement is handed over at its second
    // anchor. The call empties the pending vectors, so nothing after it may rely on them.
    if (ConfigManager::GetBoolVariable(kMeasureLineSegments) && m_anchorCount == 2 && m_finish)
        m_finish();
    Pulse(controller);
    return true;
}

void MeasuringToolLogic::DrawEraseCross(const glm::vec3& world) const
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    if (!renderer)
        return;
    UserGeometrySync scratch;
    renderer->AddCross(sync ? *sync : scratch, world, kCrossHalfLength, kLineWidth, glm::ivec4(255, 0, 0, 255));
}

// Runs on each frame of a drag, on the anchor the manager reports as hovered for this hand. Update
// stops searching for the nearest anchor meanwhile, so the drag does not jump to another one that
// comes closer.
void MeasuringToolLogic::DragAnchor(MeasuringToolManager& manager, const glm::vec3& q)
{
    const MeasuringToolManager::AnchorHit hit = manager.GetHoveredAnchor(HandIndex());
    MeasuringToolScene* scene = Scene();
    if (hit.kind == 1)
    {
        MeasuringToolManager::Anchor* grabbed = manager.GetHitAnchor(hit);
        MeasuringToolManager::Measurement* measurement = manager.GetHitMeasurement(hit);
        if (!grabbed || !measurement)
            return;
        grabbed->position = q;
        // The lengths along the measurement follow the moved anchor. The manager's record is
        // edited in place; the release stores it.
        MeasuringToolManager::Measurement& anchors = *measurement;
        // A move changes the segments on both sides and the totals after them, so the whole chain
        // is recomputed. With anchors at x = 0, 3 and 7, dragging the middle one to 5 turns
        // segments 0, 3, 4 into 0, 5, 2 and totals 0, 3, 7 into 0, 5, 7.
        float running = 0.0f;
        for (size_t i = 0; i < anchors.size(); ++i)
        {
            anchors[i].segmentLength = i == 0 ? 0.0f : glm::distance(anchors[i].position, anchors[i - 1].position);
            running += anchors[i].segmentLength;
            anchors[i].totalLength = running;
        }
        if (scene)
        {
            scene->SetTotalLength(grabbed->totalLength);
            scene->SetLocalLength(grabbed->segmentLength);
        }
    }
    else if (hit.kind == 2)
    {
        MeasuringToolManager::AngleAnchor* angle = manager.GetHitAngle(hit);
        if (!angle)
            return;
        // Point 1 is the vertex, 2 and 3 are the ends of the arms; ComputeAngle takes the vertex
        // as its middle argument.
        if (hit.point == 1)
            angle->position = q;
        else if (hit.point == 2)
            angle->ref1 = q;
        else if (hit.point == 3)
            angle->ref2 = q;
        angle->angle = MeasuringToolManager::ComputeAngle(angle->ref1, angle->position, angle->ref2);
        if (scene)
            scene->SetAngle(angle->angle);
    }
}

// q and w are the same pointer position: q in voxel coordinates for lengths and angles, w in world
// coordinates for drawing. Stored points are voxel coordinates too and need VoxelToWorld before
// they are drawn.
void MeasuringToolLogic::DrawPreviews(BaseProject& project, MeasuringToolManager& manager, const glm::vec3& q,
                                      const glm::vec3& w)
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const ITransformation* transformation = project.GetTransformation();
    if (!renderer || !transformation)
        return;
    UserGeometrySync local; // previews stay with this user
    MeasuringToolScene* scene = Scene();
    const auto point = [&](const glm::vec3& at)
    {
        renderer->AddVertex(at, kPointSize, kDrawColour);
        renderer->EndPoints();
    };
    const auto dashed = [&](const glm::vec3& from, const glm::vec3& to)
    { DrawDashedLine(renderer, local, from, to, kDashLength, kLineWidth, kDrawColour); };

    if (!manager.GetIsAngleMode())
    {
        if (m_anchors.empty())
            return;
        const glm::vec3 last = transformation->VoxelToWorld(m_anchors.back());
        dashed(last, w);
        point(last);
        // Walks back from the second-last anchor to the first; decrementing inside the condition
        // ends the loop correctly on an unsigned index. Three anchors draw 1 to 2, then 0 to 1; a
        // single anchor skips the loop.
        for (size_t i = m_anchors.size() - 1; i-- > 0;)
        {
            const glm::vec3 at = transformation->VoxelToWorld(m_anchors[i]);
            dashed(at, transformation->VoxelToWorld(m_anchors[i + 1]));
            point(at);
        }
        if (scene)
        {
            // The total shown includes the open segment to the pointer, though m_totalLength grows
            // only on a click: 5 stored and 2 to the pointer show 7.
            const float local = glm::distance(q, m_anchors.back());
            scene->SetLocalLength(local);
            scene->SetTotalLength(local + m_totalLength);
        }
        return;
    }
    if (m_anglePointCount == 0)
        return;
    const glm::vec3 first = transformation->VoxelToWorld(m_firstPoint);
    const glm::vec3 second = transformation->VoxelToWorld(m_secondPoint);
    // The open arm starts at the first point until the vertex exists, then at the vertex. While
    // the count is 1, second may stem from an earlier angle and is not drawn.
    dashed(m_anglePointCount == 1 ? first : second, w);
    if (m_anglePointCount < 2)
        return;
    dashed(first, second);
    const float angle = MeasuringToolManager::ComputeAngle(m_firstPoint, m_secondPoint, q);
    if (scene)
        scene->SetAngle(angle);
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    TextEngine* text = TextEngine::GetInstance();
    if (!labels || !text)
        return;
    const std::string caption = MeasuringToolManager::AngleLabelText(angle);
    // White text (0-255) on black (0-1), the factory's two scales.
    std::shared_ptr<SB::Texture> texture =
        labels->GetLabelTexture(caption, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                text->GetFontId("ScaleBar"), glm::ivec2(kLabelWidth, kLabelHeight));
    if (!texture)
        return;
    renderer->AddVertex(second - glm::vec3(0.0f, 0.0f, kLabelDrop), kLabelSize, glm::ivec4(0, 0, 0, 255));
    renderer->SetTexture(texture, glm::ivec2(kLabelWidth, kLabelHeight), glm::ivec2(24, 7));
    renderer->EndBillboards();
}

void MeasuringToolLogic::Update(float dt)
{
    (void)dt;
    BaseProject* project = CurrentProject();
    MeasuringToolManager* manager = project ? project->GetMeasuringToolManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!manager || !transformation)
    {
        // Pending points are voxel coordinates of a project that is no longer there, so they are
        // dropped rather than joined to points of the next one.
        ClearPending();
        return;
    }
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const glm::vec3 q = GetPointerPositionInProject(controller);
    const glm::vec3 w = transformation->VoxelToWorld(q);
    if (m_eraseMode)
        DrawEraseCross(w);

    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    // The scale-bar flag tested here is the one computed at the end of the previous Update. In
    // erase mode the cross marks the pointer instead of this point.
    if (!manager->GetIsScaleBarHovered() && !capturing && !m_movingAnchor && !m_eraseMode)
        if (GeometryRenderer* renderer = core->GetGeometryRenderer())
        {
            renderer->AddVertex(w, kPointSize, kDrawColour);
            if (UserGeometrySync* sync = core->GetUserGeometrySync())
                sync->EndPoints();
            renderer->EndPoints();
        }

    // The anchor under the pointer: none while the grip is held down.
    const std::vector<int>* buttons = controller ? &controller->GetButtons() : nullptr;
    // The size is checked before the grip entry is read, because a shorter button list would be
    // indexed past its end.
    if (buttons && buttons->size() > kGrip && (*buttons)[kGrip] == kGripPressed)
        manager->ClearHoveredAnchor(HandIndex());
    else if (!manager->GetIsScaleBarHovered() && !capturing && !m_movingAnchor)
        manager->GetNearestAnchor(w, project, HandIndex());

    if (m_movingAnchor)
        DragAnchor(*manager, q);
    else
        DrawPreviews(*project, *manager, q, w);

    // A bar 50 long is reached within 0.2 * 50 = 10 voxel units of its position. A drag in
    // progress suppresses the hover, so an anchor can be moved past the bar without the bar taking
    // over.
    const float reach = kScaleBarReach * manager->GetScaleBarLength();
    manager->SetIsScaleBarHovered(glm::distance(q, manager->GetScaleBarPosition()) < reach && !m_movingAnchor);
    if (m_grabbingScaleBar)
        manager->SetScaleBarPosition(q);
}

// Switching the visibility also ends unfinished work: angle points are discarded, while a polyline
// of two or more anchors is stored as if it had been finished.
void MeasuringToolLogic::ToggleShowMeasurements()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    BaseProject* bound = core ? core->GetProject() : nullptr;
    MeasuringToolManager* manager = bound ? bound->GetMeasuringToolManager() : nullptr;
    if (!manager)
        return;
    const bool shown = !manager->GetShowMeasurements();
    manager->SetShowMeasurements(shown);
    if (manager->GetIsAngleMode())
        m_anglePointCount = 0;
    else
        StorePending(*manager);
    SetEntry(RadialMenuComponent::Up, shown ? m_hideIcon : m_showIcon, shown ? "Hide Measurements" : "Show Measurements");
}

void MeasuringToolLogic::ToggleEraseMode()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetProject())
        return;
    // Anchors placed so far stay pending, so the polyline can be continued after returning to draw
    // mode.
    m_eraseMode = !m_eraseMode;
    SetEntry(RadialMenuComponent::Down, m_eraseMode ? m_newIcon : m_eraseIcon, m_eraseMode ? "Draw Mode" : "Erase Mode");
}

void MeasuringToolLogic::ToggleAngleMode()
{
    MeasuringToolManager* manager = CurrentManager();
    if (!manager)
        return;
    // The flag lives in the manager, so the other hand's tool changes mode too. It is read back
    // after the toggle so that the display and the entry show what the manager holds.
    manager->SetIsAngleMode(!manager->GetIsAngleMode());
    const bool angleMode = manager->GetIsAngleMode();
    // The display shows the new mode even when the menu page (which refreshes it too) was never
    // loaded.
    ResetDisplay(angleMode);
    if (auto* menu = dynamic_cast<MeasuringToolMenuHandler*>(GetMenuHandler()))
        menu->RefreshAngleMode();
    SetEntry(RadialMenuComponent::Left, angleMode ? m_rulerIcon : m_angleIcon, angleMode ? "Distance Mode" : "Angle Mode");
}

void MeasuringToolLogic::FinishMeasurement()
{
    MeasuringToolManager* manager = CurrentManager();
    if (!manager)
        return;
    StorePending(*manager);
    Pulse(GetOwner()->GetController());
    // Blocks the release that may follow while the trigger is still down; the next trigger press
    // clears the flag.
    m_skipPlacement = true;
}
