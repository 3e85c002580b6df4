/*
 * Runs a VR hand tool that first draws and adjusts a box-shaped region of interest in a voxel
 * project and, once that region is locked, edits the voxel masks inside it. Button events set
 * flags that Update reads each frame: it picks MaskPhase for a locked region and BoxPhase
 * otherwise, while finished surfaces bring up a menu to save or discard them. The region's state
 * lives in the project's ROIManager, so the two hands' tools consult each other before taking a
 * handle. Box changes, locking and mask stepping are repeated on the attached project when two
 * projects are bound.
 */
#include "toolchain/components/roitoollogic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/roitoolscene.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
constexpr int kUp = RadialMenuComponent::Up, kDown = RadialMenuComponent::Down, kLeft = RadialMenuComponent::Left,
              kRight = RadialMenuComponent::Right;
constexpr int kActivate = RadialMenuComponent::KindActivate;
// The radial-menu views of the left and the right hand on the virtual display.
constexpr int kLeftRadialView = 4, kRightRadialView = 5;

// Passes a null project through as a null manager, so callers need one test for both cases.
ROIManager* RoiOf(VoxelProject* project) { return project ? project->GetROIManager() : nullptr; }
} // namespace

// Static, so both hands' tools see the same value. While it is set, saving or discarding the
// region and the mask actions do nothing, and Update shows either the busy light or the review
// menu.
bool RoiToolLogic::s_surfacesPending = false;

// Building a tool ends a pending surface review for the other hand's tool too, because the flag is
// shared.
RoiToolLogic::RoiToolLogic(Tool* owner) : ToolComponent(owner) { s_surfacesPending = false; }

RoiToolLogic::~RoiToolLogic() = default;

int RoiToolLogic::GetComponentTypeId()
{
    // The function-local static asks for a number once, on the first call; later calls return that
    // same id.
    static const int id = NextComponentTypeId();
    return id;
}

// --- Rules -------------------------------------------------------------------------------------

uint16_t RoiToolLogic::NextMaskID(uint16_t id, bool overlap)
{
    // Ids run from 1 to the maximum, which depends on the overlap setting, and wrap round. An id
    // at or above the maximum goes to 1, and so does 0 by the normal step.
    const int max = MaxMaskID(overlap);
    if (id >= max)
        return 1;
    return static_cast<uint16_t>(id + 1);
}

uint16_t RoiToolLogic::PreviousMaskID(uint16_t id, bool overlap)
{
    const int max = MaxMaskID(overlap);
    // Besides wrapping 1 to the maximum, this catches 0 and an id left above the maximum, for
    // example after a change of overlap setting, so the result stays in 1 to max.
    if (id <= 1 || id > max)
        return static_cast<uint16_t>(max);
    return static_cast<uint16_t>(id - 1);
}

// Colour of a box handle at scene distance d. Within grab range it is green; beyond that it fades
// from red to blue. At the grab radius t is 0 and gives (255, 15, 15); at the show radius t is 1
// and gives (15, 15, 255). Callers pass d below the show radius, which keeps the channels in
// range.
glm::ivec4 RoiToolLogic::HandleColor(float d)
{
    if (d < kHandleGrabRadius)
        return glm::ivec4(25, 235, 15, 255);
    const float t = (d - kHandleGrabRadius) / (kHandleShowRadius - kHandleGrabRadius);
    return glm::ivec4(static_cast<int>(255.0f - 240.0f * t), 15, static_cast<int>(15.0f + 240.0f * t), 235);
}

// Colour of the probe sphere for the modes other than Paint. Merge is dark yellow until a first
// mask has been picked and bright yellow afterwards, so the user can tell which of its two steps
// comes next. Paint falls to the default, as it draws its own brush.
glm::ivec4 RoiToolLogic::ModeColor(int mode, bool picked)
{
    switch (mode)
    {
    case Select:
        return glm::ivec4(200, 200, 200, 255);
    case Merge:
        return picked ? glm::ivec4(255, 255, 0, 255) : glm::ivec4(51, 51, 0, 255);
    case Delete:
        return glm::ivec4(255, 0, 0, 255);
    case Dilate:
        return glm::ivec4(0, 0, 255, 255);
    default:
        return glm::ivec4(0);
    }
}

// Packs one brush stroke for sharing with other users. Returns false and leaves the stroke
// untouched when the id lies outside 1 to 255.
bool RoiToolLogic::MakeStroke(const glm::vec3& voxel, float radius, uint16_t id, bool eraseCurrent, bool erasing,
                              const glm::mat4& rotation, int brushType, MaskStroke& stroke)
{
    if (id < 1 || id > 255)
        return false;
    stroke.position = voxel;
    stroke.radius = radius;
    // The id fills the low eight bits and the flags are added on top, so the sum can be taken
    // apart again only while the flags share no bit with the id or with each other.
    stroke.flags = id + (eraseCurrent ? kEraseCurrentFlag : 0u) + (erasing ? kEraseFlag : 0u);
    stroke.rotation = rotation;
    // The corner element of a pure rotation is 1 and carries no information, so the brush type
    // travels in it. Whoever uses this matrix as a rotation must first put 1 back there.
    stroke.rotation[3][3] = static_cast<float>(brushType);
    return true;
}

// A clear stroke is known by its flag and id alone; position, radius and rotation are set to
// neutral values so that no stale data is sent.
bool RoiToolLogic::MakeClearStroke(uint16_t id, MaskStroke& stroke)
{
    if (id < 1 || id > 255)
        return false;
    stroke.position = glm::vec3(0.0f);
    stroke.radius = 0.0f;
    stroke.flags = kClearFlag + id;
    stroke.rotation = glm::mat4(1.0f);
    return true;
}

// --- Helpers -----------------------------------------------------------------------------------

RoiToolScene* RoiToolLogic::Scene() const { return dynamic_cast<RoiToolScene*>(GetScene()); }

VoxelProject* RoiToolLogic::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

std::shared_ptr<DenseVoxelRenderer> RoiToolLogic::Renderer(VoxelProject* project) const
{
    return project ? project->GetDVR().lock() : nullptr;
}

// The second project that has to follow changes to the current one. Null when no projects are
// bound or when the previous project is the current one, so a change is not applied twice to the
// same project.
VoxelProject* RoiToolLogic::BoundAttached() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->HasBoundProject())
        return nullptr;
    VoxelProject* other = core->GetPreviousProject();
    return other != core->GetCurrentProject() ? other : nullptr;
}

// Centre of the brush and the probe in scene space, kBrushDistance in front of the controller
// along its negative z axis. Without a controller it is the origin.
glm::vec3 RoiToolLogic::BrushPoint() const
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!controller)
        return glm::vec3(0.0f);
    // The offset has w = 0, so the matrix only turns it; the position comes from GetPosition
    // alone.
    const glm::vec3 local =
        controller->GetPosition() + glm::vec3(controller->GetTransform() * glm::vec4(0.0f, 0.0f, -kBrushDistance, 0.0f));
    const SB::VRWorldTransform* world = GetOwner()->GetCore()->GetVRWorldTransform();
    return world ? world->LocalToWorld(local) : local;
}

// Rotation from the project's turned axes into the brush's own axes: the project rotation is
// applied first, then the inverse of the controller's scene rotation. A cube brush can thus be
// tested as an axis-aligned box. Identity when the controller, project or transformation is
// missing.
glm::mat4 RoiToolLogic::BrushRotation() const
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    VoxelProject* project = CurrentProject();
    if (!controller || !project || !project->GetTransformation())
        return glm::mat4(1.0f);
    glm::mat4 rotation = controller->GetTransform();
    // Clears the translation column before the world transform and the inverse, so that the
    // controller's place does not enter the result.
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const SB::VRWorldTransform* world = GetOwner()->GetCore()->GetVRWorldTransform();
    if (world)
        rotation = world->ApplyToMatrix(rotation);
    return glm::inverse(rotation) * project->GetTransformation()->GetRotation();
}

void RoiToolLogic::Pulse(const SB::VR::IControllerPtr& controller, float milliseconds) const
{
    if (controller)
        controller->TriggerHapticPulse(milliseconds, 0);
}

// Finds the same kind of tool in the other hand, asking the devices first and falling back to the
// toolchain's left and right controllers. Null when there is no second controller or when its
// active tool is this very tool, which would otherwise block itself in the handle checks.
RoiToolLogic* RoiToolLogic::OtherHandLogic(const SB::VR::IControllerPtr& controller) const
{
    std::shared_ptr<Toolchain> toolchain = GetOwner()->GetToolchain();
    if (!toolchain)
        return nullptr;
    SB::VR::IControllerPtr other;
    if (DefaultToolDevices* devices = GetDevices())
        other = devices->GetOtherController(controller);
    if (!other)
        other = controller == toolchain->GetRightController() ? toolchain->GetLeftController()
                                                              : toolchain->GetRightController();
    if (!other || other == controller)
        return nullptr;
    std::shared_ptr<Tool> tool = toolchain->GetActiveTool(other);
    if (!tool || tool.get() == GetOwner())
        return nullptr;
    return tool->GetComponent<RoiToolLogic>();
}

// --- Set-up and input --------------------------------------------------------------------------

void RoiToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    // The mask actions are kept as callable members because the trigger code and the radial menu
    // both run them. They capture this, so they must not outlive the component.
    m_pickMask = [this] { PickMask(); };
    m_mergeMask = [this] { MergeMask(); };
    m_resetPickedMask = [this] { ResetPickedMask(); };
    m_deleteMask = [this] { DeleteMask(); };
    m_undoMaskAction = [this] { UndoMaskAction(); };
}

void RoiToolLogic::LoadIcons()
{
    // Textures need the GL context, which only the frame-loop thread holds once the window is
    // up; the first menu build loads them there.
    if (m_iconsLoaded || !SB::GLFunctionsLoaded())
        return;
    // Set before loading, so the icons are requested once. When the GL functions are not yet there
    // the flag stays false and the next menu build tries again.
    m_iconsLoaded = true;
    m_hideIcon = Icon("hide.pvr");
    m_showIcon = Icon("show.pvr");
    m_eraseIcon = Icon("erase.pvr");
    m_newIcon = Icon("new.pvr");
    m_checkMarkIcon = Icon("checkMark.pvr");
    m_xIcon = Icon("x.pvr");
    m_blankIcon = Icon("blank.pvr");
    m_nextIcon = Icon("next_icon.pvr");
    m_previousIcon = Icon("previous_icon.pvr");
    m_resetIcon = Icon("Transformation_ResetMesh.pvr");
}

bool RoiToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)other;
    VoxelProject* project = CurrentProject();
    ROIManager* roi = RoiOf(project);
    if (!roi)
        return false;
    if (button == kTrigger)
    {
        // Held state is set before the modes are looked at, since MaskPhase and BoxPhase go on
        // working from it in the frames after the press.
        m_isTriggerHeld = true;
        if (roi->GetLocked())
        {
            std::shared_ptr<DenseVoxelRenderer> renderer = Renderer(project);
            switch (roi->GetMaskEditMode())
            {
            case Paint:
                // Paint only gives a pulse here; the strokes themselves are made by MaskPhase in
                // each frame while the trigger is held.
                Pulse(GetOwner()->GetController(), 1.0f);
                break;
            case Select:
                if (m_pickMask)
                    m_pickMask();
                // Select is one pick per press. Merge and Delete leave the trigger marked as held,
                // so MaskPhase repeats them each frame until release.
                m_isTriggerHeld = false;
                break;
            case Merge:
                // Merge works in two steps: with no probe result yet the press picks the first
                // mask, and with one it merges.
                if (renderer && renderer->GetProbeResult() != 0)
                {
                    if (m_mergeMask)
                        m_mergeMask();
                }
                else if (m_pickMask)
                    m_pickMask();
                break;
            case Delete:
                if (m_deleteMask)
                    m_deleteMask();
                break;
            case Dilate:
                project->DilateMasks(true);
                break;
            default:
                break;
            }
            return true;
        }
        RoiToolLogic* otherLogic = OtherHandLogic(controller);
        // The highlighted handle is stored in the project's ROIManager and not per hand. Without
        // this check a press here could grab the corner or edge that the other hand has
        // highlighted, or disturb its drag.
        if (otherLogic && (otherLogic->IsHandleHighlighted() || otherLogic->IsBusy()))
            return true;
        m_boxStart = GetPointerPositionInProject(controller);
        // A corner wins over an edge, and an edge over a new box. A new box starts only when no
        // region is drawn yet, with both corners at the pointer, so it has no size until the
        // pointer moves.
        if (roi->GetHighlightedCornerIndex() >= 0)
        {
            m_isDraggingCorner = true;
            Pulse(controller, 2.0f);
        }
        else if (roi->GetHighlightedEdgeIndex() >= 0)
        {
            m_isDraggingEdge = true;
            Pulse(controller, 2.0f);
        }
        else if (!roi->GetIsRoiDrawn())
        {
            m_isDrawingBox = true;
            m_boxFinished = false;
            roi->SetRoiBB(m_boxStart, m_boxStart, true);
        }
        return true;
    }
    // The menu is rebuilt on each touchpad press, so its labels and captured values match the
    // present state. During a pending surface review this is skipped, as it would overwrite the
    // save and discard buttons.
    if (button == kTouchpad && !s_surfacesPending)
        RefreshRadialMenu();
    return false;
}

// Ends what the press began. In a locked region it closes the mask edit and may adopt the picked
// id; otherwise it finishes the box or the handle drag. BoxPhase also calls it for a trigger that
// is up without a release having been handled.
bool RoiToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)other;
    VoxelProject* project = CurrentProject();
    ROIManager* roi = RoiOf(project);
    if (!roi)
        return false;
    if (button == kTrigger)
    {
        m_isTriggerHeld = false;
        project->CreateHistogram();
        project->CalculateColoc();
        if (roi->GetLocked())
        {
            Pulse(GetOwner()->GetController(), 1.0f);
            RefreshMaskDisplay(true);
            const int mode = roi->GetMaskEditMode();
            // Dilation stores the mask and then switches dilation off. It returns early, so a
            // probe result left from another mode does not change the current mask id.
            if (mode == Dilate)
            {
                roi->SaveRoiMask();
                project->DilateMasks(false);
                return true;
            }
            if (mode != Paint)
            {
                std::shared_ptr<DenseVoxelRenderer> renderer = Renderer(project);
                const uint16_t picked = renderer ? renderer->GetProbeResult() : 0;
                // After Select, Merge or Delete the mask found by the probe becomes the current
                // one. Zero means nothing was hit and keeps the old id; an unchanged id skips the
                // menu refresh.
                if (picked != 0 && picked != roi->GetMaskID())
                {
                    project->SetMaskID(picked);
                    roi->SetAreMenusDirty(true, true);
                }
            }
            if (mode != Select)
                roi->SaveRoiMask();
            return true;
        }
        m_isDraggingCorner = false;
        m_isDraggingEdge = false;
        // Reached by each trigger release in an unlocked region, whether it ends a new box or a
        // handle drag.
        roi->SetIsRoiDrawn(true);
        roi->SetPerformRoi(true);
        if (!m_isDrawingBox)
            return false;
        m_isDrawingBox = false;
        // Tells the next BoxPhase to copy the finished box to the attached project; while the box
        // is being drawn it is not copied.
        m_boxFinished = true;
        m_boxEnd = GetPointerPositionInProject(controller);
        roi->SetRoiBB(m_boxStart, m_boxEnd, true);
        return true;
    }
    // Grip breaks off a drag or a box in progress. m_boxFinished is not raised, so a half-drawn
    // box is not passed on to the attached project.
    if (button == kGrip)
    {
        if (m_isHandleHighlighted)
        {
            roi->HighlightCorner(-1);
            roi->HighlightEdge(-1);
        }
        m_isDraggingEdge = false;
        m_isDraggingCorner = false;
        m_isDrawingBox = false;
        return true;
    }
    return false;
}

// --- Per frame ---------------------------------------------------------------------------------

void RoiToolLogic::Update(float dt)
{
    (void)dt;
    // Order matters in this method: the review state is settled first, then the menu is switched,
    // and only then does one of the two phases run.
    Core* core = GetOwner()->GetCore();
    VoxelProject* project = CurrentProject();
    ROIManager* roi = RoiOf(project);
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    DefaultToolScene* scene = GetScene();
    if (!roi)
    {
        // The controller's light shows meshing at work; without a project nothing runs.
        if (scene)
            scene->SetIndicatorVisible(false);
        // The review views were forced visible below, so they have to be hidden here when the
        // project goes away.
        if (m_isReviewingSurfaces)
        {
            m_isReviewingSurfaces = false;
            if (VirtualDisplay* display = core->GetVirtualDisplay())
            {
                display->SetViewVisible(kRightRadialView, false);
                display->SetViewVisible(kLeftRadialView, false);
            }
        }
        m_isTriggerHeld = false;
        return;
    }

    bool review = false, busy = false;
    // With surfaces pending, the tool is busy while meshing runs and in review once it has ended;
    // a project without a mesh manager goes straight to review. With none pending, both stay
    // false.
    if (s_surfacesPending)
    {
        MeshManager* meshes = project->GetMeshManager();
        const bool meshing = meshes && (meshes->HasPendingTasks() || meshes->IsMeshingActive());
        review = !meshing;
        busy = meshing;
    }
    // Mostly serves the other hand: the tool that saved or discarded has already cleared its own
    // flag in Reset, while the second tool notices here that the shared flag has dropped. Its
    // radial menu was held open without a touch, so a touchpad release is sent to close it, before
    // the buttons change.
    if (controller && m_isReviewingSurfaces && !review)
        if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
            radial->OnButtonRelease(controller, nullptr, kTouchpad);
    if (review != m_isReviewingSurfaces)
        SetSurfaceReviewMenu(review);
    m_isReviewingSurfaces = review;
    if (scene)
        scene->SetIndicatorVisible(busy);
    // Repeated each frame of the review, so the menu stays up without a finger on the touchpad.
    if (m_isReviewingSurfaces && controller)
        if (VirtualDisplay* display = core->GetVirtualDisplay())
            display->SetViewVisible(controller->IsRight() ? kRightRadialView : kLeftRadialView, true);

    const bool locked = roi->GetLocked();
    GetOwner()->SetLabelState(locked ? 1 : 0);
    // A locked region under review also goes to BoxPhase, whose own lock test keeps the handles
    // from being offered there.
    if (locked && !m_isReviewingSurfaces)
        MaskPhase(project);
    else
        BoxPhase(project);
}

// Paints at a scene point on the local renderer first, then shares the same stroke if a
// multiplayer session is active.
void RoiToolLogic::PaintStroke(VoxelProject* project, DenseVoxelRenderer& renderer, const glm::vec3& point)
{
    const ITransformation* transformation = project->GetTransformation();
    const float scale = transformation->GetScale();
    // Written as a negated test so that a NaN scale is refused along with zero and negative ones,
    // before the division below.
    if (!(scale > 0.0f))
        return;
    const glm::vec3 voxel = transformation->WorldToVoxel(point);
    // Scene length to voxels: a brush radius of 0.02 at a scale of 0.001 covers 20 voxels.
    const float radius = m_brushRadius / scale;
    const int brushType = ConfigManager::GetIntVariable("ROIBrushType");
    renderer.Brush(voxel, radius, m_isErasing, brushType);
    MultiplayerClient* client = GetOwner()->GetCore()->GetMultiplayerClient();
    if (!client || !client->IsActiveState())
        return;
    MaskStroke stroke;
    const uint16_t id = renderer.GetMaskID();
    // The local stroke has been made by now, so an id outside the shared range still paints here;
    // the other users just do not receive it.
    if (!MakeStroke(voxel, radius, id, ConfigManager::GetBoolVariable("eraseCurrentMask"), m_isErasing,
                    BrushRotation(), brushType, stroke))
    {
        Print(PRINT_WARNING, "Mask stroke with id %u not shared: shared strokes take ids 1 to 255",
              static_cast<unsigned>(id));
        return;
    }
    client->UpdateRoiMask(stroke);
}

// Draws the cube brush around the brush point with half-size m_brushRadius, turned with the
// controller.
void RoiToolLogic::DrawCube(const glm::ivec4& colour)
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    if (!controller || !geometry)
        return;
    const float r = m_brushRadius;
    const float farZ = -kBrushDistance - r, nearZ = -kBrushDistance + r;
    const glm::vec3 position = controller->GetPosition();
    const glm::mat4 rotation = controller->GetTransform();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    // Corners are built in the controller's frame, turned with w = 0, moved to its position and
    // only then taken to the scene, the same path as BrushPoint, so cube and brush share one
    // centre.
    auto corner = [&](float x, float y, float z) {
        const glm::vec3 local = position + glm::vec3(rotation * glm::vec4(x, y, z, 0.0f));
        return world ? world->LocalToWorld(local) : local;
    };
    // Three vertices per face: a corner a and its two neighbours b and c; the fourth corner is b +
    // c - a. For the top that gives (r, r, nearZ). In all six faces the cross product of b - a and
    // c - a points into the cube, so swapping two vertices would turn that face's direction round.
    const glm::vec3 faces[18] = {
        corner(-r, r, farZ),    corner(r, r, farZ),     corner(-r, r, nearZ),    // top
        corner(r, -r, farZ),    corner(-r, -r, farZ),   corner(r, -r, nearZ),    // bottom
        corner(r, r, farZ),     corner(r, -r, farZ),    corner(r, r, nearZ),     // right
        corner(-r, -r, farZ),   corner(-r, r, farZ),    corner(-r, -r, nearZ),   // left
        corner(-r, -r, farZ),   corner(r, -r, farZ),    corner(-r, r, farZ),     // far
        corner(r, -r, nearZ),   corner(-r, -r, nearZ),  corner(r, r, nearZ)};    // near
    for (const glm::vec3& p : faces)
        geometry->AddVertex(p, r, colour);
    geometry->EndLitPlanes();
}

// One frame in a locked region: applies the edit for a held trigger, asks for a new voxel count
// when one is due, then draws the brush or probe.
void RoiToolLogic::MaskPhase(VoxelProject* project)
{
    ROIManager* roi = project->GetROIManager();
    std::shared_ptr<DenseVoxelRenderer> renderer = Renderer(project);
    GeometryRenderer* geometry = GetOwner()->GetCore()->GetGeometryRenderer();
    const glm::vec3 p = BrushPoint();
    const int mode = roi->GetMaskEditMode();
    // White stands for erasing; otherwise the brush has the colour of the current mask.
    glm::ivec4 colour(255);
    if (!m_isErasing)
        colour = glm::ivec4(glm::ivec3(GetIndexedColorIVec3(MaskColorIndex(roi->GetMaskID()))), 255);
    if (m_isTriggerHeld)
    {
        if (mode == Paint && renderer)
        {
            PaintStroke(project, *renderer, p);
            // Darkens the brush while it paints, alpha included: 255 becomes 191.
            colour = glm::ivec4(glm::vec4(colour) * 0.75f);
        }
        else if (mode == Merge && m_mergeMask)
            m_mergeMask();
        else if (mode == Delete && m_deleteMask)
            m_deleteMask();
    }
    // The reset call stands last so that it is not made while the masks are hidden; the wish for a
    // count then stays until they are shown.
    if (renderer && renderer->GetFillCarved() && roi->ResetNeedRunCountShader())
    {
        if (OctreeDriver* octree = project->GetOctree())
            octree->RequestMaskCount(true);
        if (RoiToolScene* scene = Scene())
            scene->Invalidate(true, true);
    }
    // Tested only after the edits, so painting and counting do not depend on there being a
    // geometry renderer.
    if (!geometry)
        return;
    if (mode == Paint)
    {
        const int brushType = ConfigManager::GetIntVariable("ROIBrushType");
        if (brushType == 0)
        {
            geometry->AddVertex(p, m_brushRadius, colour);
            geometry->EndSWCSpheres();
        }
        else if (brushType == 1)
        {
            if (renderer)
            {
                glm::mat4 rotation = BrushRotation();
                // Makes the matrix a plain rotation for the renderer, as this element carries the
                // brush type in shared strokes.
                rotation[3][3] = 1.0f;
                renderer->SetCubeRotation(rotation);
            }
            DrawCube(colour);
        }
        return;
    }
    const bool picked = renderer && renderer->GetProbeResult() != 0;
    // Drawn with the same radius that Probe uses, so the sphere shows the space that is searched
    // for a mask.
    geometry->AddVertex(p, kProbeRadius, ModeColor(mode, picked));
    geometry->EndSWCSpheres();
}

// One frame of box work: follows the pointer while drawing or dragging, otherwise looks for a
// handle near it, then passes the box on to the attached project.
void RoiToolLogic::BoxPhase(VoxelProject* project)
{
    ROIManager* roi = project->GetROIManager();
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (controller && m_isTriggerHeld)
    {
        const std::vector<int>& buttons = controller->GetButtons();
        // A trigger value below 2 counts as let go. If the tool still believes it is held, the
        // release is made up here, since the box would otherwise keep following the hand.
        if (buttons.size() > kTrigger && buttons[kTrigger] < 2)
        {
            SB::VR::IControllerPtr other;
            if (DefaultToolDevices* devices = GetDevices())
                other = devices->GetOtherController(controller);
            OnButtonRelease(controller, other, kTrigger);
        }
    }
    const std::vector<glm::vec3> corners = roi->GetRoiCorners();
    const std::vector<ROIManager::aabbf> edges = roi->GetRoiEdges();
    const glm::mat4 toScene = project->GetTransformation()->GetCorrectedTransform();
    // The pointer is needed twice: pp in project space for the box itself, ps in scene space for
    // distances the user sees and for drawing.
    const glm::vec3 pp = GetPointerPositionInProject(controller);
    const glm::vec3 ps = GetPointerPosition(controller);
    GeometryRenderer* geometry = core->GetGeometryRenderer();

    if (m_isDrawingBox)
    {
        roi->SetRoiBB(m_boxStart, pp, true);
        roi->SetPerformRoi(true);
    }
    else if (!corners.empty() && !m_isDraggingCorner && !m_isDraggingEdge)
    {
        RoiToolLogic* otherLogic = controller ? OtherHandLogic(controller) : nullptr;
        const bool otherShows = otherLogic && otherLogic->IsHandleHighlighted();
        const bool otherBusy = otherLogic && otherLogic->IsBusy();
        // Leaves index as it was for an empty list, hence the checks for corners and midpoints
        // before the calls.
        auto nearest = [&pp](const std::vector<glm::vec3>& points, size_t& index) {
            float best = std::numeric_limits<float>::infinity();
            for (size_t i = 0; i < points.size(); ++i)
            {
                const float d = glm::distance(points[i], pp);
                if (d < best)
                {
                    best = d;
                    index = i;
                }
            }
        };
        std::vector<glm::vec3> midpoints;
        midpoints.reserve(edges.size());
        for (const ROIManager::aabbf& e : edges)
            midpoints.push_back(0.5f * (e.first + e.second));
        size_t ci = 0, ei = 0;
        nearest(corners, ci);
        const glm::vec3 cornerScene = glm::vec3(toScene * glm::vec4(corners[ci], 1.0f));
        // The nearest handle is searched in project space, but its distance is measured in the
        // scene, so the show and grab radii feel the same however far the project is scaled.
        const float dc = glm::distance(ps, cornerScene);
        float de = std::numeric_limits<float>::infinity();
        glm::vec3 edgeScene(0.0f);
        if (!midpoints.empty())
        {
            nearest(midpoints, ei);
            edgeScene = glm::vec3(toScene * glm::vec4(midpoints[ei], 1.0f));
            de = glm::distance(ps, edgeScene);
        }
        const bool locked = roi->GetLocked();
        // While the other hand shows or drags a handle, nothing is highlighted or cleared here,
        // because clearing would wipe the shared index that hand relies on.
        if (!otherShows && !otherBusy)
        {
            // On a tie the corner wins, and at most one of the two candidates is true.
            const bool cornerCandidate = dc < kHandleShowRadius && dc <= de && !locked;
            const bool edgeCandidate = !cornerCandidate && de < kHandleShowRadius && !locked;
            if (cornerCandidate || edgeCandidate)
            {
                const float d = cornerCandidate ? dc : de;
                const glm::ivec4 colour = HandleColor(d);
                // Between the grab and the show radius the handle is drawn but its index stays -1,
                // so a press there starts no drag.
                const int index = d < kHandleGrabRadius ? static_cast<int>(cornerCandidate ? ci : ei) : -1;
                if (cornerCandidate)
                {
                    roi->HighlightCorner(index);
                    roi->HighlightEdge(-1);
                }
                else
                {
                    roi->HighlightEdge(index);
                    roi->HighlightCorner(-1);
                }
                // Set from the show radius on, not just within grab range, so the other hand
                // already keeps away from the box.
                m_isHandleHighlighted = true;
                if (geometry)
                {
                    geometry->AddVertex(cornerCandidate ? cornerScene : edgeScene, 0.0075f, colour);
                    geometry->EndSWCSpheres();
                }
            }
            else
            {
                roi->HighlightCorner(-1);
                roi->HighlightEdge(-1);
                m_isHandleHighlighted = false;
            }
        }
    }
    if (geometry && controller)
    {
        geometry->AddVertex(ps, 0.003f, glm::ivec4(255, 0, 0, 127));
        geometry->EndSWCSpheres();
    }
    const BaseProject* bound = core->GetProject();
    const ROIManager* boundRoi = bound ? bound->GetROIManager() : nullptr;
    if (boundRoi && boundRoi->GetShowDataSize())
        DrawDataSizeLabel(project);
    if (m_isDraggingCorner)
    {
        m_boxStart = pp;
        roi->DragCorner(pp);
        roi->SetPerformRoi(true);
    }
    else if (m_isDraggingEdge)
    {
        m_boxStart = pp;
        roi->DragEdge(pp);
        roi->SetPerformRoi(true);
    }
    // The attached project follows a handle drag in each frame, but a new box only once, after it
    // is finished.
    if (m_boxFinished || m_isDraggingCorner || m_isDraggingEdge)
        if (VoxelProject* attached = BoundAttached())
            if (ROIManager* other = attached->GetROIManager())
            {
                other->SetRoiBB(roi->GetMin(), roi->GetMax(), true);
                other->SetPerformRoi(true);
            }
    if (m_boxFinished)
    {
        roi->SetPerformRoi(true);
        // Cleared last, because the copy to the attached project above depends on it.
        m_boxFinished = false;
    }
}

// Shows the memory size of the selected region as a text billboard beside the brush. Without the
// text engine, label factory, geometry renderer or controller it draws nothing.
void RoiToolLogic::DrawDataSizeLabel(VoxelProject* project)
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    TextEngine* engine = TextEngine::GetInstance();
    const ROIManager* roi = project->GetROIManager();
    if (!controller || !geometry || !labels || !engine || !roi)
        return;
    const std::string text = ROIManager::ConvertROIDataSizeToString(
        roi->GetROIDataSize(roi->GetSelectedRoiID(), project->GetChannelCount()));
    // 0.09 along the controller's x axis from the brush point.
    const glm::mat4 orientation = controller->GetTransform();
    const glm::vec3 local = controller->GetPosition() + glm::vec3(orientation[3]) -
                            0.05f * glm::vec3(orientation[2]) + 0.09f * glm::vec3(orientation[0]);
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 position = world ? world->LocalToWorld(local) : local;
    // Measured at 72 DPI; the engine's resolution is put back for the other texts.
    const glm::ivec2 dpi = engine->GetDPI();
    // The text engine is one shared instance, so the old resolution must be restored on each path
    // after this; nothing between the two calls returns early.
    engine->SetDPI(72, 72);
    const int font = engine->GetFontId("Large");
    const glm::ivec2 pixels = engine->MeasureText(text, glm::ivec4(255), font);
    engine->SetDPI(dpi.x, dpi.y);
    const std::shared_ptr<SB::Texture> texture =
        labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.01f), font, pixels);
    if (!texture)
        return;
    geometry->SetTexture(texture, pixels, pixels / 2);
    geometry->AddVertex(position, 0.0008f, glm::ivec4(255));
    geometry->EndBillboards();
}

// --- Radial menu -------------------------------------------------------------------------------

void RoiToolLogic::SetButton(int button, const std::shared_ptr<SB::Texture>& icon, const char* label,
                             std::function<void()> callback)
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    if (!radial)
        return;
    // icon refers to one of the members that this call fills. On the first menu build it is still
    // null when passed in and valid afterwards; taking the parameter by value would show an empty
    // button.
    LoadIcons();
    radial->SetIcon(button, icon);
    radial->SetCallback(button, kActivate, std::move(callback));
    radial->SetLabel(button, label);
}

// Puts in an empty callback as well as the blank icon, so the button's former action cannot still
// be run.
void RoiToolLogic::SetBlank(int button) { SetButton(button, m_blankIcon, "", [] {}); }

// Icon and label name the mode that a press leads to, not the present one, so ToggleEraseMode must
// call this again after each switch.
void RoiToolLogic::SetEraseButton(bool masksVisible)
{
    if (m_isErasing)
        SetButton(kDown, m_newIcon, "Draw Mask", [this, masksVisible] { ToggleEraseMode(masksVisible); });
    else
        SetButton(kDown, m_eraseIcon, "Erase Mask", [this, masksVisible] { ToggleEraseMode(masksVisible); });
}

// Builds the four buttons from the region's state: save and discard for a drawn region, nothing
// for an undrawn one, and mask buttons by edit mode once locked. The visibility and overlap values
// are copied into the callbacks, so a change to either needs a rebuild.
void RoiToolLogic::RefreshRadialMenu()
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = RoiOf(project);
    if (!roi)
        return;
    std::shared_ptr<DenseVoxelRenderer> renderer = Renderer(project);
    const bool locked = roi->GetLocked();
    const int mode = roi->GetMaskEditMode();
    const bool visible = renderer ? renderer->GetFillCarved() : true;
    const bool overlap = renderer ? renderer->GetOverlapMask() : false;
    if (!locked)
    {
        SetBlank(kUp);
        if (roi->GetIsRoiDrawn())
        {
            SetButton(kDown, m_checkMarkIcon, "Save ROI for Overlapping Masks", [this] { SaveRoi(true); });
            SetButton(kLeft, m_xIcon, "Discard ROI", [this] { DiscardRoi(); });
            SetButton(kRight, m_checkMarkIcon, "Save ROI", [this] { SaveRoi(false); });
        }
        else
        {
            SetBlank(kDown);
            SetBlank(kLeft);
            SetBlank(kRight);
        }
        return;
    }
    // Here the icon shows the present state while the label names what a press does.
    if (visible)
        SetButton(kUp, m_showIcon, "Hide Masks", [this] { ToggleMaskVisibility(); });
    else
        SetButton(kUp, m_hideIcon, "Show Masks", [this] { ToggleMaskVisibility(); });
    if (mode == Paint)
        SetEraseButton(visible);
    else
        SetBlank(kDown);
    switch (mode)
    {
    case Paint:
    case Select:
        SetButton(kLeft, m_previousIcon, "Previous Mask", [this, overlap] { StepMaskID(false, overlap); });
        SetButton(kRight, m_nextIcon, "Next Mask", [this, overlap] { StepMaskID(true, overlap); });
        break;
    case Merge:
        SetButton(kLeft, m_resetIcon, "Rest Mask ID", m_resetPickedMask);
        SetButton(kRight, m_previousIcon, "Undo", m_undoMaskAction);
        break;
    case Delete:
        SetBlank(kLeft);
        SetButton(kRight, m_previousIcon, "Undo", m_undoMaskAction);
        break;
    case Dilate:
        SetButton(kLeft, m_checkMarkIcon, "Limit to Current Volume Size", [this] {
            VoxelProject* p = CurrentProject();
            // The project is looked up when the button is pressed, not when the menu is built. A
            // renderer implies a project, so p needs no test of its own.
            std::shared_ptr<DenseVoxelRenderer> r = Renderer(p);
            if (r)
                r->SetDilationLimitMaskID(static_cast<uint16_t>(p->GetROIManager()->GetMaskID()));
        });
        SetButton(kRight, m_resetIcon, "Reset Limit", [this] {
            if (std::shared_ptr<DenseVoxelRenderer> r = Renderer(CurrentProject()))
                r->SetDilationLimitMaskID(0);
        });
        break;
    default:
        break;
    }
}

void RoiToolLogic::SetSurfaceReviewMenu(bool review)
{
    if (!review)
    {
        if (CurrentProject())
            RefreshRadialMenu();
        return;
    }
    SetButton(kUp, m_checkMarkIcon, "Save Surfaces", [this] { SaveSurfaces(); });
    SetButton(kDown, m_xIcon, "Discard Surfaces", [this] { DiscardSurfaces(); });
    SetBlank(kLeft);
    SetBlank(kRight);
}

// Asks for a new voxel count and marks the tool's scene for redrawing, both according to whether
// the masks are shown.
void RoiToolLogic::RefreshMaskDisplay(bool propagate)
{
    VoxelProject* project = CurrentProject();
    std::shared_ptr<DenseVoxelRenderer> renderer = Renderer(project);
    if (!renderer)
        return;
    if (OctreeDriver* octree = project->GetOctree())
        octree->RequestMaskCount(renderer->GetFillCarved());
    if (RoiToolScene* scene = Scene())
        scene->Invalidate(renderer->GetFillCarved(), propagate);
}

void RoiToolLogic::Reset()
{
    m_isTriggerHeld = false;
    // Cleared here, so the next Update sees no change of state in this tool and does not send its
    // radial menu a release.
    m_isReviewingSurfaces = false;
    s_surfacesPending = false;
    RefreshRadialMenu();
    RefreshMaskDisplay(true);
}

// --- Radial actions ----------------------------------------------------------------------------

void RoiToolLogic::SaveRoi(bool overlap)
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = RoiOf(project);
    if (s_surfacesPending || !roi)
        return;
    // Must be cleared before locking: a trigger release in a locked region returns before it
    // reaches the code that ends a drag.
    m_isDraggingCorner = false;
    m_isDraggingEdge = false;
    // Run on the current project and then on the attached one, so both end up locked with the same
    // overlap setting. Overlapping masks start in Paint mode with id 1; otherwise the renderer
    // takes over the id that the region already has.
    auto lock = [overlap](VoxelProject* p, ROIManager* r) {
        r->SaveRoiMeta(overlap);
        if (overlap)
            r->SetMaskEditMode(Paint);
        r->SetAreMenusDirty(true, true);
        r->SetLocked(true);
        std::shared_ptr<DenseVoxelRenderer> renderer = p->GetDVR().lock();
        if (renderer)
            renderer->SetOverlapMask(overlap);
        if (overlap)
            p->SetMaskID(1);
        else if (renderer)
            renderer->SetMaskID(static_cast<uint16_t>(r->GetMaskID()));
    };
    lock(project, roi);
    if (VoxelProject* attached = BoundAttached())
        if (ROIManager* other = attached->GetROIManager())
            lock(attached, other);
}

// Refuses a locked region, whose masks depend on the box. The histogram and colocalisation follow
// the reset, so they no longer see the old box.
void RoiToolLogic::DiscardRoi()
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = RoiOf(project);
    if (s_surfacesPending || !roi || roi->GetLocked())
        return;
    m_isDraggingCorner = false;
    m_isDraggingEdge = false;
    roi->SetIsRoiDrawn(false);
    roi->ResetROI();
    project->CreateHistogram();
    project->CalculateColoc();
    if (VoxelProject* attached = BoundAttached())
        if (ROIManager* other = attached->GetROIManager())
        {
            other->SetIsRoiDrawn(false);
            other->ResetROI();
        }
}

void RoiToolLogic::ToggleMaskVisibility()
{
    std::shared_ptr<DenseVoxelRenderer> renderer = Renderer(CurrentProject());
    if (!renderer)
        return;
    // Flipped before the two refreshes, as both read the new value back from the renderer.
    renderer->SetFillCarved(!renderer->GetFillCarved());
    RefreshRadialMenu();
    RefreshMaskDisplay(true);
}

void RoiToolLogic::ToggleEraseMode(bool masksVisible)
{
    m_isErasing = !m_isErasing;
    Pulse(GetOwner()->GetController(), 2.0f);
    SetEraseButton(masksVisible);
    if (RoiToolScene* scene = Scene())
        scene->Invalidate(masksVisible, false);
}

void RoiToolLogic::StepMaskID(bool next, bool overlap)
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = RoiOf(project);
    if (!roi)
        return;
    // Each project steps from its own id, so ids that differ stay different: 3 and 7 become 4 and
    // 8 if the maximum allows.
    auto step = [next, overlap](VoxelProject* p, ROIManager* r) {
        const uint16_t id = static_cast<uint16_t>(r->GetMaskID());
        p->SetMaskID(next ? NextMaskID(id, overlap) : PreviousMaskID(id, overlap));
        r->SetAreMenusDirty(true, true);
    };
    step(project, roi);
    if (VoxelProject* attached = BoundAttached())
        if (ROIManager* other = attached->GetROIManager())
            step(attached, other);
}

void RoiToolLogic::SaveSurfaces()
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return;
    // Saving is only queued. The review ends through Reset even when there is no mesh set to save.
    if (MeshManager* meshes = project->GetMeshManager())
        if (std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
            meshes->QueueSaveMeshSet(set);
    Reset();
}

void RoiToolLogic::DiscardSurfaces()
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return;
    // The preview meshes go before Reset ends the review; the mesh set itself stays.
    if (std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
        set->RemovePreviewMeshes();
    s_surfacesPending = false;
    Reset();
}

// --- Mask actions ------------------------------------------------------------------------------

bool RoiToolLogic::MaskTarget(MaskActionTarget& target) const
{
    target.project = CurrentProject();
    target.roi = RoiOf(target.project);
    target.renderer = Renderer(target.project);
    return !s_surfacesPending && target.roi && target.roi->GetLocked() && target.renderer;
}

// Sends a probe at the brush point in voxel units. Kind 0 picks, 1 merges and 2 deletes. A scale
// that is not positive sends nothing.
void RoiToolLogic::Probe(MaskActionTarget& target, int kind) const
{
    const ITransformation* transformation = target.project->GetTransformation();
    const float scale = transformation->GetScale();
    if (scale > 0.0f)
        target.renderer->ProbeAt(transformation->WorldToVoxel(BrushPoint()), kProbeRadius / scale, kind);
}

void RoiToolLogic::PickMask()
{
    MaskActionTarget target;
    if (MaskTarget(target))
        Probe(target, 0);
}

void RoiToolLogic::MergeMask()
{
    MaskActionTarget target;
    if (!MaskTarget(target))
        return;
    // The ids are recorded before the probe, which may replace the results they are read from.
    target.roi->PushUndoIdPair(glm::uvec2(target.renderer->GetProbeResults()));
    Probe(target, 1);
}

void RoiToolLogic::DeleteMask()
{
    MaskActionTarget target;
    if (!MaskTarget(target))
        return;
    const glm::ivec2 pair = target.renderer->GetProbeResults();
    // Recorded as a pair ending in 0: probe results (7, 3) give (7, 0) here, where a merge would
    // keep (7, 3).
    target.roi->PushUndoIdPair(glm::uvec2(static_cast<unsigned>(pair.x), 0u));
    Probe(target, 2);
}

void RoiToolLogic::ResetPickedMask()
{
    MaskActionTarget target;
    if (MaskTarget(target))
        target.renderer->ClearProbeResult();
}

// Takes back the last recorded merge or delete by handing its id pair to the renderer, then renews
// the voxel count, histogram and colocalisation.
void RoiToolLogic::UndoMaskAction()
{
    MaskActionTarget target;
    if (!MaskTarget(target))
        return;
    const glm::uvec2 pair = target.roi->PopUndoIdPair();
    // A first id of 0 names no mask, so there is nothing to restore.
    if (pair.x == 0)
        return;
    target.renderer->SetIDPair(pair);
    if (OctreeDriver* octree = target.project->GetOctree())
        octree->RequestMaskCount(true);
    target.project->CreateHistogram();
    target.project->CalculateColoc();
}
