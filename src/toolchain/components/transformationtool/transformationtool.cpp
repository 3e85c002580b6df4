/*
 * Moves, turns and scales the bound project, the attached project or their surfaces with one or
 * two controllers, and registers point sets placed by hand. A press chooses the targets, stores
 * their start matrices in state shared by the instances and keeps the controller's pose in the
 * instance. Update builds new matrices from those stored values, not from the previous frame, so
 * rounding does not pile up. Two instances work as partners: they read each other's grab state and
 * results through OtherHandTool, and a release chooses again for what the other hand still holds.
 */
#include "toolchain/components/transformationtool/transformationtool.h"

#include <charconv>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "toolchain/components/defaulttoolobjectmover.h"
#include "toolchain/components/defaulttoolscene.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "statesync/worldstate.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/teleportcomponent.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbscene/collision/collisionmesh.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "vrselector/vrselector.h"

namespace
{
// The world-state track of the key frames.
constexpr int kWorldStateTrack = 1;
// Compared with NarrationPlayer::GetState. A grab that starts in this state pauses the playback.
constexpr int kNarrationPlaying = 2;
// The wrist menu's receivers listen on this channel.
constexpr uint8_t kWristChannel = 0x20;

// The state both hands' instances share.
struct SharedState
{
    // The target's matrix when the grab began, with its inverse. TakeStart writes the two
    // together, and they must stay a pair because the two-handed step multiplies by both.
    glm::mat4 boundStart{1.0f};
    glm::mat4 boundStartInverse{1.0f};
    glm::mat4 attachedStart{1.0f};
    glm::mat4 attachedStartInverse{1.0f};
    // Set when one project was picked out of two. With no attached project, or when a highlighted
    // surface is grabbed, a press leaves it false, so false does not mean that nothing is held;
    // m_grabState tells that.
    bool boundGrabbed = false;
    bool attachedGrabbed = false;
    // Makes ChooseTargets skip the box tests for the hand that presses or releases, so two volumes
    // are grabbed together wherever its tip is.
    bool projectLock = false;
    // The vector between the hands and their midpoint at the press, in the target's start frame.
    // TwoHandStep compares the present hands with them.
    glm::vec3 boundStartVector{0.0f};
    glm::vec3 boundStartMidpoint{0.0f};
    glm::vec3 attachedStartVector{0.0f};
    glm::vec3 attachedStartMidpoint{0.0f};
    // The last entry is the one being filled, so the list is never empty and holds size() - 1
    // finished pairs. ClearPointSet and PlacePoint keep this rule, and ComputeRegistration relies
    // on it.
    std::vector<PointPair> points{PointPair{}};
    // True from the placing of an entry's first point until its second one is placed.
    bool secondPoint = false;
};
SharedState s_shared;
int s_liveInstances = 0;


glm::vec3 Translation(const glm::mat4& m) { return glm::vec3(m[3]); }

constexpr int kTeleportEntry = RadialMenuComponent::Up, kPointerEntry = RadialMenuComponent::Down,
              kResetEntry = RadialMenuComponent::Left, kSurfacesEntry = RadialMenuComponent::Right,
              kCancelEntry = RadialMenuComponent::Center;
// Both labels name what a click will do, not the present mode: kAllObjectsLabel is shown while
// surfaces only is on.
constexpr const char* kSurfacesOnlyLabel = "Transform Surfaces Only";
constexpr const char* kAllObjectsLabel = "Transform All Objects";

glm::ivec3 ColourOf(const glm::vec4& c)
{
    // Channels from 0 to 1 are scaled and cut off, not rounded: 0.5 gives 127. Alpha is dropped.
    return glm::ivec3(int(c.r * 255.0f), int(c.g * 255.0f), int(c.b * 255.0f));
}

glm::ivec3 ColourOfArgb(uint32_t argb)
{
    // 0xff336699 gives (51, 102, 153); the alpha byte at the top is dropped.
    return glm::ivec3(int((argb >> 16) & 0xffu), int((argb >> 8) & 0xffu), int(argb & 0xffu));
}

glm::ivec3 GuiColour(const char* name)
{
    GUILoader* loader = GUILoader::GetInstance();
    // White is used as long as there is no GUI loader.
    return loader ? ColourOf(loader->GetColorVariable(name)) : glm::ivec3(255);
}
} // namespace

// What a grab takes of one project.
struct TransformationTool::Target
{
    BaseProject* project = nullptr;
    // May be null for the bound project; meshSet and selected then stay empty.
    VoxelProject* voxel = nullptr;
    ITransformation* transformation = nullptr;
    // True only together with a mesh set, because Describe clears it otherwise. Code that has seen
    // meshOnly may therefore use meshSet without a check.
    bool meshOnly = false;
    std::shared_ptr<MeshSet> meshSet;
    // The surface that moves alone (the set's highlighted one) while the manager has a selection.
    std::shared_ptr<SurfaceMesh> selected;
    // A project without a transformation counts as no target, as the frame conversions go through
    // it unchecked.
    explicit operator bool() const { return project && transformation; }
};

TransformationTool::TransformationTool(Tool* owner) : ToolComponent(owner)
{
    // The shared state is renewed when the first instance appears, not when the last one goes.
    // With a count of 0 it is reset; with a count of 1 the new instance joins the state in use.
    if (s_liveInstances++ == 0)
        s_shared = SharedState{};
}

TransformationTool::~TransformationTool() { --s_liveInstances; }

int TransformationTool::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

bool TransformationTool::GetBoundGrabbed() { return s_shared.boundGrabbed; }
bool TransformationTool::GetAttachedGrabbed() { return s_shared.attachedGrabbed; }
void TransformationTool::SetProjectLock(bool locked) { s_shared.projectLock = locked; }
bool TransformationTool::GetProjectLock() { return s_shared.projectLock; }
const std::vector<PointPair>& TransformationTool::GetPointPairs() { return s_shared.points; }

// --- Projects and frames -----------------------------------------------------------------------

TransformationTool::Target TransformationTool::Describe(bool attached) const
{
    // Filled afresh on each call, because the mode, the selection and the attached project can
    // change between frames. Keep a Target for the current call only: its project pointers are
    // raw, while its mesh pointers share ownership.
    Target target;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return target;
    if (attached)
    {
        target.voxel = core->GetAttachedProject();
        target.project = target.voxel;
    }
    else
    {
        target.project = core->GetProject();
        target.voxel = BaseProject::ToVoxelProject(target.project);
    }
    if (!target.project)
        return target;
    target.transformation = target.project->GetTransformation();
    target.meshOnly = target.project->GetMoveMeshOnly();
    if (target.voxel)
    {
        target.meshSet = target.voxel->GetMeshSetPtr();
        MeshManager* manager = target.voxel->GetMeshManager();
        if (target.meshSet && manager && manager->GetSelectedMesh())
            target.selected = target.meshSet->GetHighlightedMesh();
    }
    // Surfaces only means nothing without a mesh set: such a project moves as a volume.
    if (!target.meshSet)
        target.meshOnly = false;
    return target;
}

// The matrix a grab starts from. For one highlighted surface it is the set's transform times the
// surface's own; ApplySelectedSurface takes the set's part out again, so the two must change
// together. The target has to test true, since nothing is checked here.
glm::mat4 TransformationTool::TargetMatrix(const Target& target) const
{
    if (!target.meshOnly)
        return target.transformation->GetLocalTransform();
    if (target.selected)
        return target.meshSet->GetTransform() * target.selected->GetTransform();
    return target.meshSet->GetTransform();
}

// Surfaces are handled in voxel space and volumes in user coordinates. Grab poses and hand points
// both come through here, so that they share one frame with the target.
glm::vec3 TransformationTool::PointInFrame(const Target& target, const glm::vec3& world) const
{
    return target.meshOnly ? target.transformation->WorldToVoxel(world)
                           : target.transformation->WorldToUserCoordinates(world);
}

glm::mat4 TransformationTool::PoseInFrame(const Target& target, const SB::VR::IControllerPtr& controller) const
{
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(*controller, position, orientation);
    // Only the rotation goes through the matrix product below; the position is converted on its
    // own by PointInFrame and put back afterwards.
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat4 frameRotation = target.meshOnly ? target.transformation->GetRotation()
                                                    : target.transformation->GetCoordinateFrameRotation();
    // For a pure rotation the transpose is the inverse, so this takes the controller's orientation
    // from the scene into the target's frame.
    glm::mat4 pose = glm::transpose(frameRotation) * orientation;
    pose[3] = glm::vec4(PointInFrame(target, position), 1.0f);
    return pose;
}

glm::vec3 TransformationTool::ScenePosition(SB::VR::IController& controller) const
{
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(controller, position, orientation);
    return position;
}

glm::vec3 TransformationTool::PlacementPoint(const SB::VR::IControllerPtr& controller) const
{
    // The origin returned here cannot be told from a real point, so GetHandPoints, PlacePoint and
    // DrawPointSet make sure of a controller before they call.
    if (!controller)
        return glm::vec3(0.0f);
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(*controller, position, orientation);
    // The controller points along its negative third axis, hence the minus. DrawGizmo puts its
    // centre at the same spot, which shows the user where a point will land.
    return position - kPlacementDistance * glm::vec3(orientation[2]);
}

bool TransformationTool::IsInsideProjectBox(const glm::vec3& world, const ITransformation& transformation)
{
    const glm::vec3 p = transformation.WorldToVoxel(world);
    const ITransformation::BoundingBox box = transformation.GetBoundingBox();
    // The comparison is made in voxel space, where the box stays aligned with the axes however the
    // project is turned. A point exactly on a face counts as outside, and so does a NaN
    // coordinate.
    return box.min.x < p.x && p.x < box.max.x && box.min.y < p.y && p.y < box.max.y && box.min.z < p.z
           && p.z < box.max.z;
}

// Stores the target's present matrix as the start for both hands. A grab pose the other hand took
// earlier no longer fits the new start, which is why ChooseTargets is followed by RebaseOther.
// Without a target the old start stays.
void TransformationTool::TakeStart(bool attached)
{
    const Target target = Describe(attached);
    if (!target)
        return;
    const glm::mat4 start = TargetMatrix(target);
    (attached ? s_shared.attachedStart : s_shared.boundStart) = start;
    (attached ? s_shared.attachedStartInverse : s_shared.boundStartInverse) = glm::inverse(start);
}

TransformationTool* TransformationTool::OtherHandTool(const SB::VR::IControllerPtr& controller,
                                                      SB::VR::IControllerPtr* otherController) const
{
    // Returns null when there is no partner, but otherController is already filled once a second
    // controller is found, even if that hand holds another kind of tool. Callers use the
    // controller in that case too. If no second controller is found, the argument keeps its value.
    std::shared_ptr<Toolchain> toolchain = GetOwner() ? GetOwner()->GetToolchain() : nullptr;
    if (!toolchain || !controller)
        return nullptr;
    SB::VR::IControllerPtr other;
    if (DefaultToolDevices* devices = GetDevices())
        other = devices->GetOtherController(controller);
    // When the devices component is missing or names no other controller, the toolchain's two
    // hands decide: the other one is whichever was not passed in.
    if (!other)
        other = controller == toolchain->GetRightController() ? toolchain->GetLeftController()
                                                              : toolchain->GetRightController();
    if (!other || other == controller)
        return nullptr;
    if (otherController)
        *otherController = other;
    std::shared_ptr<Tool> tool = toolchain->GetActiveTool(other);
    // A tool must not become its own partner, as TwoHandStep would then compare a grab with
    // itself.
    if (!tool || tool.get() == GetOwner())
        return nullptr;
    return tool->GetComponent<TransformationTool>();
}

bool TransformationTool::TriggerPressed(const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return false;
    const std::vector<int>& buttons = controller->GetButtons();
    // A controller that reports too few buttons counts as not pressed instead of being read past
    // the end of its list.
    return buttons.size() > kTrigger && (buttons[kTrigger] & 2) != 0;
}

void TransformationTool::Pulse(const SB::VR::IControllerPtr& controller, float milliseconds) const
{
    if (controller)
        controller->TriggerHapticPulse(milliseconds, 0);
}

void TransformationTool::MarkDirty(BaseProject* project) const
{
    Core* core = GetOwner()->GetCore();
    NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
    // A null project is allowed, which TwoHandStep relies on when nothing is attached. During
    // playback the move still applies but the project is not marked.
    if (project && !(narration && narration->GetState() == kNarrationPlaying))
        project->SetIsTransformationDirty(true);
}

// --- Grabbing ----------------------------------------------------------------------------------

void TransformationTool::ComputeGrabMatrices(const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return;
    // Each project gets its own pose, because the two frames can differ in origin, rotation and
    // scale. A missing target leaves its old grab matrix in place.
    if (const Target bound = Describe(false))
        m_boundGrab = PoseInFrame(bound, controller);
    if (const Target attached = Describe(true))
        m_attachedGrab = PoseInFrame(attached, controller);
}

// Computes the results of one hand and applies nothing. Update applies them only when TwoHandStep
// has not taken the frame, and the other hand's TwoHandStep may read them as well.
bool TransformationTool::UpdateSingleHandGrab(const SB::VR::IControllerPtr& controller)
{
    const Target bound = Describe(false);
    if (!controller || !bound || m_grabState == GrabNone)
        return false;
    const glm::vec3 position = ScenePosition(*controller);
    // The tick follows the distance travelled since the last tick, not the number of frames, so a
    // resting hand gives none.
    if (glm::distance(position, m_lastPulsePoint) > kPulseDistance)
    {
        m_lastPulsePoint = position;
        Pulse(controller, kStepPulse);
    }
    // The change of the controller's pose since the press, put in front of the start matrix. With
    // no turn, a hand grabbed at (1, 0, 0) and now at (3, 0, 0) moves the target by (2, 0, 0).
    m_boundResult = PoseInFrame(bound, controller) * glm::inverse(m_boundGrab) * s_shared.boundStart;
    const Target attached = Describe(true);
    // PoseInFrame needs a transformation, so the bound project's frame steps in when nothing is
    // attached. The attached result is then computed but not applied.
    const glm::mat4 pose = PoseInFrame(attached ? attached : bound, controller);
    m_attachedResult = pose * glm::inverse(m_attachedGrab) * s_shared.attachedStart;
    return true;
}

// Starts a grab of the whole mesh set when the pointer tip touches or lies inside one of its
// surfaces; the first hit ends the search. ChooseTargets calls it only for a project in
// surfaces-only mode without a highlighted surface.
bool TransformationTool::PickSurfaces(bool attached, const SB::VR::IControllerPtr& controller)
{
    const Target target = Describe(attached);
    if (!target || !target.meshSet || !controller)
        return false;
    const glm::vec3 tip = GetPointerPosition(controller);
    for (const std::shared_ptr<SurfaceMesh>& mesh : target.meshSet->GetSurfaceMeshes())
    {
        const SB::CollisionMesh* collision = mesh ? mesh->GetCollisionMesh() : nullptr;
        if (!collision)
            continue;
        // The tip is taken into the mesh's own space, so kTouchRadius is measured in mesh units
        // and not in scene units.
        const glm::vec3 local = glm::vec3(glm::inverse(target.meshSet->GetMeshWorldTransform(mesh)) * glm::vec4(tip, 1.0f));
        float distance = 0.0f;
        int hits = 0;
        collision->IntersectRayCount(local, glm::vec3(1.0f, 0.0f, 0.0f), distance, hits);
        // Inside a closed surface a ray crosses it an odd number of times: 1 or 3 hits mean
        // inside, 0 or 2 outside. The sphere test adds tips that are near the surface without
        // being inside.
        if (collision->TestSphere(local, kTouchRadius) || hits % 2 == 1)
        {
            TakeStart(attached);
            m_grabState = attached ? GrabAttached : GrabBound;
            (attached ? s_shared.attachedGrabbed : s_shared.boundGrabbed) = true;
            return true;
        }
    }
    return false;
}

// Runs at a press, and again at a release to work out what the other hand still holds. The rules
// for the bound project come first and may return; those for the attached project can then
// overwrite m_grabState, so the order counts. At a release the state chosen here only serves
// RebaseOther, after which OnButtonRelease clears it.
void TransformationTool::ChooseTargets(const SB::VR::IControllerPtr& controller, bool release,
                                       const SB::VR::IControllerPtr& otherController)
{
    const Target b = Describe(false);
    const Target a = Describe(true);
    const glm::vec3 tip = GetPointerPosition(controller);
    const bool selB = b.meshOnly && b.selected;
    const bool selA = a && a.meshOnly && a.selected;

    // Rules 1 to 4: the bound project alone, or the first half of a choice with both.
    if (b.meshOnly && selB)
    {
        // When both projects have a highlighted surface, this start and the attached one below are
        // both taken and m_grabState ends as GrabAttached. With one hand ApplySingleHand then
        // moves both surfaces.
        TakeStart(false);
        m_grabState = GrabBound;
        if (!a)
            return;
    }
    else if (b.meshOnly && !a)
    {
        TakeStart(false);
        m_grabState = GrabBound;
        return;
    }
    else if (b.meshOnly && !selA)
    {
        // Not the final word: the rules below read boundGrabbed. If the attached project moves as
        // a volume, the bound set is taken even when the tip touched nothing.
        if (!release)
            PickSurfaces(false, controller);
    }
    else if (!b.meshOnly && !a)
    {
        TakeStart(false);
        m_grabState = GrabBound;
        return;
    }
    if (!a)
        return;

    // Rules 5 to 9: with the attached project.
    if (a.meshOnly && selA)
    {
        TakeStart(true);
        m_grabState = GrabAttached;
    }
    else if (a.meshOnly && b.meshOnly && !selB)
    {
        if (!release)
        {
            // The bound set was already tried above. If the tip is in both sets, both flags are
            // set and this later pick leaves m_grabState at GrabAttached.
            PickSurfaces(true, controller);
            // The flags are shared, so a hold by the other hand counts too: a hand whose tip
            // touches nothing joins the set that the other hand holds.
            if (s_shared.attachedGrabbed)
            {
                if (!s_shared.boundGrabbed)
                {
                    TakeStart(true);
                    m_grabState = GrabAttached;
                    // Tells StoreTwoHandStart to measure the hands in the attached project's
                    // frame.
                    m_tookAttachedSetAlone = true;
                }
            }
            else if (s_shared.boundGrabbed)
            {
                TakeStart(false);
                m_grabState = GrabBound;
            }
            else
            {
                // No set was touched and none is held, so both sets move together.
                TakeStart(false);
                TakeStart(true);
                m_grabState = GrabBoth;
            }
            return;
        }
        // Letting go: what the other hand still holds decides.
        SB::VR::IControllerPtr otherPtr = otherController;
        TransformationTool* other = OtherHandTool(controller, &otherPtr);
        if (!other)
        {
            // Without a partner tool nothing can still be held once this hand lets go.
            s_shared.boundGrabbed = s_shared.attachedGrabbed = false;
        }
        else
        {
            // A set stays held only if the other hand's state names it and its trigger is down.
            // With GrabBound and the trigger pressed, boundGrabbed ends true and attachedGrabbed
            // false.
            const int l = other->GetGrabState();
            const bool pressed = TriggerPressed(otherPtr);
            if (l != GrabAttached || !pressed)
                s_shared.attachedGrabbed = false;
            if (l == GrabBound && pressed)
            {
                s_shared.boundGrabbed = true;
                // A new start is taken because the set may have moved since the old one.
                // RebaseOther then renews the remaining hand's pose, so its hold goes on from the
                // present place without a jump.
                TakeStart(false);
                m_grabState = GrabBound;
            }
            else
            {
                s_shared.boundGrabbed = false;
            }
            if (l == GrabAttached && pressed)
            {
                s_shared.attachedGrabbed = true;
                TakeStart(true);
                m_grabState = GrabAttached;
            }
        }
        if (!s_shared.boundGrabbed && !s_shared.attachedGrabbed)
        {
            // No set is held alone any more. Both starts are renewed, so a partner in GrabBoth
            // also goes on from where the sets stand now.
            TakeStart(false);
            TakeStart(true);
            m_grabState = GrabBoth;
        }
    }
    else if (a.meshOnly && !selA && !b.meshOnly)
    {
        // One project is in surfaces-only mode and the other moves as a volume: the surfaces are
        // taken and the volume stays. The next rule is the mirror image.
        TakeStart(true);
        m_grabState = GrabAttached;
    }
    else if (!a.meshOnly && b.meshOnly && !selB)
    {
        TakeStart(false);
        m_grabState = GrabBound;
    }
    else if (!a.meshOnly && !b.meshOnly)
    {
        const bool lock = s_shared.projectLock;
        const bool inB = !lock && IsInsideProjectBox(tip, *b.transformation);
        const bool inA = !lock && IsInsideProjectBox(tip, *a.transformation);
        if (!release)
        {
            // The bound box is looked at first, so where the two boxes overlap the bound project
            // is taken.
            if (inB)
            {
                TakeStart(false);
                m_grabState = GrabBound;
                s_shared.boundGrabbed = true;
            }
            else if (inA)
            {
                TakeStart(true);
                m_grabState = GrabAttached;
                s_shared.attachedGrabbed = true;
            }
            else
            {
                // A tip outside both boxes takes both volumes. The flags are left alone, and while
                // neither is set ApplySingleHand moves both.
                TakeStart(false);
                TakeStart(true);
                m_grabState = GrabBoth;
            }
            return;
        }
        // At a release the other hand's tip and trigger decide which shared flags survive.
        // Clearing one that the other hand still needs would turn its hold of one project into a
        // move of both.
        const glm::vec3 otherTip = GetPointerPosition(otherController);
        const bool otherPressed = TriggerPressed(otherController);
        const bool otherInB = otherController && IsInsideProjectBox(otherTip, *b.transformation);
        const bool otherInA = otherController && IsInsideProjectBox(otherTip, *a.transformation);
        if (!inB && !inA)
        {
            TakeStart(false);
            TakeStart(true);
            m_grabState = GrabBoth;
            if ((!otherInA && !otherInB) || !otherPressed)
                s_shared.boundGrabbed = s_shared.attachedGrabbed = false;
        }
        else if (!inB)
        {
            // If both hands were in the attached project's box and one lets go, the other hand,
            // still in the box with its trigger down, keeps attachedGrabbed set and goes on from
            // this new start.
            TakeStart(true);
            m_grabState = GrabAttached;
            if (!otherInA || !otherPressed)
                s_shared.attachedGrabbed = false;
        }
        else
        {
            TakeStart(false);
            m_grabState = GrabBound;
            if (!otherInB || !otherPressed)
                s_shared.boundGrabbed = false;
        }
    }
}

void TransformationTool::StoreTwoHandStart()
{
    // Must run after ChooseTargets, which stores the start inverses and sets
    // m_tookAttachedSetAlone.
    const Target b = Describe(false);
    const Target a = Describe(true);
    // Both hands are measured in a single frame. It is the attached project's when that one moves
    // surfaces and either the bound one is a volume, a surface of the attached one is highlighted,
    // or its set was picked alone.
    const bool useAttached = a && a.meshOnly && (!b.meshOnly || a.selected || m_tookAttachedSetAlone);
    const auto [h1, h2] = GetHandPoints(useAttached);
    // A difference of two points is a direction, so only the 3x3 part applies; the midpoint is a
    // position and takes the whole matrix with its translation.
    s_shared.boundStartVector = glm::mat3(s_shared.boundStartInverse) * (h1 - h2);
    s_shared.boundStartMidpoint = glm::vec3(s_shared.boundStartInverse * glm::vec4((h1 + h2) * 0.5f, 1.0f));
    s_shared.attachedStartVector = glm::mat3(s_shared.attachedStartInverse) * (h1 - h2);
    s_shared.attachedStartMidpoint = glm::vec3(s_shared.attachedStartInverse * glm::vec4((h1 + h2) * 0.5f, 1.0f));
}

std::pair<glm::vec3, glm::vec3> TransformationTool::GetHandPoints(bool attached) const
{
    const Target target = Describe(attached);
    DefaultToolDevices* devices = GetDevices();
    // The pair is ordered by the hands' roles and not by which instance asks. If the order changed
    // between the press and a later frame, the vector between the hands would flip and the target
    // would turn by half a turn.
    SB::VR::IControllerPtr first = devices ? devices->GetPrimaryController() : nullptr;
    SB::VR::IControllerPtr second = devices ? devices->GetSecondaryController() : nullptr;
    if (!devices)
    {
        if (std::shared_ptr<Toolchain> toolchain = GetOwner()->GetToolchain())
        {
            first = toolchain->GetRightController();
            second = toolchain->GetLeftController();
        }
    }
    // With a single controller both points coincide. The vector between them is then zero, for
    // which RotationBetween gives no turn.
    if (!first)
        first = second;
    if (!second)
        second = first;
    if (!target || !first)
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    return {PointInFrame(target, PlacementPoint(first)), PointInFrame(target, PlacementPoint(second))};
}

// After one hand has taken new start matrices, the other hand's stored pose still belongs to the
// old ones, and its target would jump in the next frame. Taking that pose again brings both back
// in step.
void TransformationTool::RebaseOther(TransformationTool* other, int mine)
{
    if (!other)
        return;
    const int l = other->GetGrabState();
    const bool single = mine == GrabBound || mine == GrabAttached;
    const bool otherSingle = l == GrabBound || l == GrabAttached;
    // Left out when each hand holds a different project, because those starts do not touch each
    // other, and when this hand took nothing while the other holds something.
    if (l == GrabNone || l == mine || (single && l == GrabBoth) || (otherSingle && mine == GrabBoth))
        other->ComputeGrabMatrices(other->GetOwner()->GetController());
}

bool TransformationTool::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    Core* core = GetOwner()->GetCore();
    if (!core || !core->GetProject())
        return false;
    // In a point-set mode the trigger places a point instead of starting a grab.
    if (button == kTrigger && m_pointSetMode != 0)
    {
        PlacePoint(controller);
        return true;
    }
    if (button == kTouchpad)
    {
        // Without teleport the press is taken so that no teleport starts; otherwise it passes on.
        if (!ConfigManager::GetBoolVariable("enableTeleport"))
            return true;
        KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        NarrationPlayer* narration = core->GetNarrationPlayer();
        // With teleport on, the touchpad press is still taken while key frames are being captured
        // from a playing narration; otherwise it passes on.
        return keyFrames && keyFrames->GetIsCapturing() && narration && narration->GetState() == kNarrationPlaying;
    }
    if (button != kGrip && button != kTrigger)
        return false;
    if (!controller)
        return false;

    m_grabButton = button;
    // The order of these calls matters. The mark is cleared before ChooseTargets may set it,
    // RebaseOther needs the m_grabState that ChooseTargets found, and StoreTwoHandStart needs the
    // new start inverses.
    ComputeGrabMatrices(controller);
    m_tookAttachedSetAlone = false;
    ChooseTargets(controller, false, other);
    RebaseOther(OtherHandTool(controller, nullptr), m_grabState);
    StoreTwoHandStart();
    if (NarrationPlayer* narration = core->GetNarrationPlayer())
        if (narration->GetState() == kNarrationPlaying)
            narration->PausePlaying();
    return true;
}

bool TransformationTool::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                         unsigned button)
{
    Core* core = GetOwner()->GetCore();
    if (!core || !core->GetProject())
        return false;
    if (m_pointSetMode != 0)
        return true;
    if (button != kGrip && button != kTrigger)
        return false;
    if (m_grabState != GrabNone && controller)
    {
        // OtherHandTool replaces this copy only if it finds a second controller; otherwise the one
        // passed in by the caller is used.
        SB::VR::IControllerPtr otherController = other;
        TransformationTool* otherTool = OtherHandTool(controller, &otherController);
        // The grab state may be cleared only after these two calls, because ChooseTargets works
        // out what remains and RebaseOther compares it with the partner's state.
        ChooseTargets(controller, true, otherController);
        RebaseOther(otherTool, m_grabState);
        m_boundGrab = glm::mat4(1.0f);
    }
    m_grabState = GrabNone;
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
    {
        // A time of (-1, -1) writes no key frame. Any other time gets one here, at the end of the
        // move and not in every frame.
        const glm::ivec2 time = keyFrames->GetKeyFrameTime(kWorldStateTrack);
        if (time.x != -1 || time.y != -1)
            if (const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(kWorldStateTrack))
                track->AddKeyFrame(time.x, time.y, false);
    }
    // Runs after the flags have changed, so that box colours or holding marks follow this release
    // at once.
    UpdateBoundingBoxes();
    return true;
}

// --- Applying the results ----------------------------------------------------------------------

void TransformationTool::ApplyResultToSurfaces(bool attached)
{
    const Target target = Describe(attached);
    if (!target.meshSet)
        return;
    // Replaces the transform of the whole set; the surfaces keep their own transforms relative to
    // it.
    target.meshSet->SetTransform(attached ? m_attachedResult : m_boundResult);
    target.meshSet->SetTransformDirty(true);
}

void TransformationTool::ApplySelectedSurface(bool attached, const glm::mat4& result)
{
    const Target target = Describe(attached);
    if (!target.meshSet || !target.selected)
        return;
    // The result contains the set's transform, since TargetMatrix multiplied it in. Its inverse
    // leaves the surface's own part: a set at (5, 0, 0) and a result at (7, 0, 0) give (2, 0, 0)
    // for the surface.
    const glm::mat4 own = glm::inverse(target.meshSet->GetTransform()) * result;
    target.selected->SetTransform(own);
    target.meshSet->SetTransformDirty(true);
    // Saving and sending both go by the surface's name and carry its own transform, not the
    // product with the set's.
    target.meshSet->SaveMeshTransform(own, target.selected->GetName());
    Core* core = GetOwner()->GetCore();
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateMeshTransforms(target.selected->GetName(), target.selected->GetTransform());
}

void TransformationTool::ApplyVolume(bool attached, const glm::mat4& local)
{
    const Target target = Describe(attached);
    if (!target)
        return;
    target.transformation->SetLocalTransform(local);
    MarkDirty(target.project);
}

void TransformationTool::ApplySingleHand()
{
    const Target b = Describe(false);
    const Target a = Describe(true);
    // One project in surfaces-only mode sends the whole step through this branch, which writes no
    // volume transform: a volume beside it stays where it is.
    if (b.meshOnly || (a && a.meshOnly))
    {
        if (b.selected && b.meshOnly)
            ApplySelectedSurface(false, m_boundResult);
        else if (!a)
            ApplyResultToSurfaces(false);
        else if (s_shared.boundGrabbed && !(a.meshOnly && a.selected) && b.meshSet)
        {
            // With two projects a whole set moves here only if it was picked by itself. The case
            // in which neither was picked comes further down.
            b.meshSet->SetTransform(m_boundResult);
            b.meshSet->SetTransformDirty(true);
        }
        if (a)
        {
            if (a.meshOnly && a.selected)
                ApplySelectedSurface(true, m_attachedResult);
            else if (!(b.meshOnly && b.selected) && s_shared.attachedGrabbed && a.meshSet)
            {
                a.meshSet->SetTransform(m_attachedResult);
                a.meshSet->SetTransformDirty(true);
            }
            else if (!s_shared.boundGrabbed && !s_shared.attachedGrabbed && !(b.meshOnly && b.selected))
            {
                // Neither set was picked alone, so each project in surfaces-only mode moves. This
                // also covers a single such project whose surfaces the tip did not touch.
                if (b.meshOnly)
                    ApplyResultToSurfaces(false);
                if (a.meshOnly)
                    ApplyResultToSurfaces(true);
            }
        }
        return;
    }
    if (!a)
    {
        ApplyVolume(false, m_boundResult);
        return;
    }
    // boundGrabbed alone moves the bound volume and attachedGrabbed alone the attached one. With
    // neither set, the grab was of both.
    const bool neither = !s_shared.boundGrabbed && !s_shared.attachedGrabbed;
    if (s_shared.boundGrabbed || neither)
        ApplyVolume(false, m_boundResult);
    if (s_shared.attachedGrabbed || neither)
        ApplyVolume(true, m_attachedResult);
}

// Returns true when the frame belongs to the two-handed logic, even if nothing moves, so that
// Update does not apply the single-hand result on top. False means that at least one hand holds
// nothing.
bool TransformationTool::TwoHandStep(TransformationTool& other, const SB::VR::IControllerPtr& controller,
                                     const SB::VR::IControllerPtr& otherController)
{
    const int q = m_grabState;
    const int r = other.GetGrabState();
    if (q == GrabNone || r == GrabNone)
        return false;
    const Target b = Describe(false);
    const Target a = Describe(true);
    const bool meshMode = b.meshOnly || (a && a.meshOnly);
    // Same hold in both hands: their distance gives the scale, their direction the turn and their
    // midpoint the shift.
    if (q == r)
    {
        // Without a right-hand controller in the pair nothing moves, yet true is returned to hold
        // back the single-hand result.
        if (!otherController || !(controller->IsRight() || otherController->IsRight()))
            return true;
        const bool onAttached = q == GrabAttached;
        // The grab poses carry the hand positions at the press as their translations, so their
        // distance is the starting distance.
        const float d0 = onAttached ? glm::distance(Translation(m_attachedGrab), Translation(other.m_attachedGrab))
                                    : glm::distance(Translation(m_boundGrab), Translation(other.m_boundGrab));
        // Named copies: the lambda below uses them.
        const std::pair<glm::vec3, glm::vec3> hands = GetHandPoints(onAttached && a);
        const glm::vec3 h1 = hands.first, h2 = hands.second;
        // The present distance of the hands. Hands that were 0.2 apart at the press and are 0.3
        // apart now, measured alike, scale the target by 1.5.
        float d1 = 0.0f;
        if (meshMode)
        {
            const Target& frame = onAttached && a ? a : b;
            // A surfaces target keeps its grab poses in voxel space, so the present distance is
            // measured there too; otherwise the voxel size would enter the scale.
            d1 = glm::distance(frame.transformation->WorldToVoxel(ScenePosition(*controller)),
                               frame.transformation->WorldToVoxel(ScenePosition(*otherController)));
        }
        else
        {
            d1 = glm::distance(controller->GetPosition(), otherController->GetPosition());
        }
        // Hands that started at one point give no scale: it is kept.
        const float s = d0 < kMinTwoHandDistance || !std::isfinite(d1 / d0) ? 1.0f : d1 / d0;
        // Builds the new matrix in the target's start frame: the old midpoint goes to the origin,
        // is scaled and turned, and then goes to the present midpoint. What lay between the hands
        // at the press therefore stays between them.
        const auto moved = [&](bool attached)
        {
            const glm::mat4& start = attached ? s_shared.attachedStart : s_shared.boundStart;
            const glm::mat4& inverse = attached ? s_shared.attachedStartInverse : s_shared.boundStartInverse;
            const glm::vec3 vs = attached ? s_shared.attachedStartVector : s_shared.boundStartVector;
            const glm::vec3 ms = attached ? s_shared.attachedStartMidpoint : s_shared.boundStartMidpoint;
            // Uses the inverse of the start, not of the present matrix. With the present one, the
            // motion already applied would feed back into the next frame.
            const glm::vec3 v = glm::mat3(inverse) * (h1 - h2);
            const glm::vec3 m = glm::vec3(inverse * glm::vec4((h1 + h2) * 0.5f, 1.0f));
            // The turn follows only the line between the hands, so rolling both wrists about that
            // line has no effect.
            const glm::mat4 turn = glm::mat4_cast(RotationBetween(vs, v));
            return start * glm::translate(glm::mat4(1.0f), m) * turn * glm::scale(glm::mat4(1.0f), glm::vec3(s))
                   * glm::translate(glm::mat4(1.0f), -ms);
        };
        // False stands for the bound project and true for the attached one. With GrabBoth the two
        // share one scale but use their own start matrices, vectors and midpoints.
        std::vector<bool> projects;
        if (q == GrabBound || q == GrabBoth)
            projects.push_back(false);
        if ((q == GrabAttached || q == GrabBoth) && a)
            projects.push_back(true);
        for (const bool attached : projects)
        {
            const glm::mat4 n = moved(attached);
            const Target& target = attached ? a : b;
            if (meshMode)
            {
                // Highlighted surfaces move alone only when the hands hold a single project. With
                // GrabBoth the whole sets move even if a surface is highlighted.
                if (q != GrabBoth && target.selected)
                {
                    ApplySelectedSurface(attached, n);
                }
                else if (target.meshSet)
                {
                    target.meshSet->SetTransform(n);
                    target.meshSet->SetTransformDirty(true);
                }
            }
            else
            {
                ApplyVolume(attached, n);
            }
        }
        return true;
    }
    if ((q == GrabBound && r == GrabAttached) || (q == GrabAttached && r == GrabBound))
    {
        // One project in each hand. Both instances compute both results, so each project must take
        // the result of the hand that holds it. The partner's value comes from its own last
        // Update.
        const glm::mat4 boundResult = q == GrabBound ? m_boundResult : other.m_boundResult;
        const glm::mat4 attachedResult = q == GrabAttached ? m_attachedResult : other.m_attachedResult;
        if (!meshMode)
        {
            // Written without ApplyVolume, so marking the projects is left to the two MarkDirty
            // calls at the end of this case.
            b.transformation->SetLocalTransform(boundResult);
            if (a)
                a.transformation->SetLocalTransform(attachedResult);
        }
        else if (q == GrabBound)
        {
            // With surfaces each instance writes only what its own hand holds; the partner writes
            // the other project in its own Update.
            if (b.selected && b.meshOnly)
                ApplySelectedSurface(false, m_boundResult);
            else if (!a)
                ApplyResultToSurfaces(false);
            else if (!(a.meshOnly && a.selected) && s_shared.boundGrabbed && b.meshSet)
            {
                b.meshSet->SetTransform(m_boundResult);
                b.meshSet->SetTransformDirty(true);
            }
        }
        else if (a)
        {
            if (a.selected && a.meshOnly)
                ApplySelectedSurface(true, m_attachedResult);
            else if (!(b.meshOnly && b.selected) && s_shared.attachedGrabbed && a.meshSet)
            {
                a.meshSet->SetTransform(m_attachedResult);
                a.meshSet->SetTransformDirty(true);
            }
        }
        MarkDirty(b.project);
        MarkDirty(a.project);
        return true;
    }
    // One hand holds both, the other one project: the one holding both follows the other.
    if (r != GrabBoth)
        m_grabState = r;
    // The hand that gave way moves nothing in this frame. From its next Update both states are
    // equal and the case for the same hold applies. If the partner is the one holding both, it
    // gives way in its own Update.
    return true;
}

void TransformationTool::UpdateBoundingBoxes()
{
    if (!ConfigManager::GetBoolVariable("showBoundingBox"))
    {
        // Without boxes the scene's grab flag and the object mover's holding mark tell that a
        // grabbed project is held with the trigger (so the mover leaves scene objects alone
        // meanwhile); a trigger hold that took neither project leaves both as they were.
        DefaultToolScene* scene = GetOwner()->GetScene();
        DefaultToolObjectMover* mover = GetOwner()->GetObjectMover();
        Core* core = GetOwner()->GetCore();
        if (!core)
            return;
        auto setHolding = [&](bool holding)
        {
            if (scene)
                scene->SetGrabFlag(holding);
            if (mover)
                mover->SetHolding(holding);
        };
        if (!TriggerPressed(GetOwner()->GetController()))
            setHolding(false);
        else if (s_shared.boundGrabbed || (core->GetAttachedProject() && s_shared.attachedGrabbed))
            setHolding(true);
        return;
    }
    const Target b = Describe(false);
    const Target a = Describe(true);
    if (!b)
        return;
    // Boxes are off while surfaces move alone, and in point-set mode 2, where DrawPointSet draws
    // the boxes itself.
    const bool enabled = !(b.meshOnly || (a && a.meshOnly) || m_pointSetMode == 2);
    b.project->SetBoundingBoxEnabled(enabled, s_shared.boundGrabbed ? kGrabbedBoxColour : kIdleBoxColour);
    if (a)
        a.project->SetBoundingBoxEnabled(enabled, s_shared.attachedGrabbed ? kGrabbedBoxColour : kIdleBoxColour);
}

// The order within a frame is fixed: the single-hand results come first because TwoHandStep reads
// them, then one of the two ways applies a move, then the boxes and a polled release follow.
// Drawing comes last and so shows the final grab state.
void TransformationTool::Update(float)
{
    Core* core = GetOwner()->GetCore();
    if (!core)
        return;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (m_pointerOn && controller)
    {
        const int state = client ? client->GetState() : 0;
        const glm::ivec3 colour = state >= 2 && state <= 4
                                      ? ColourOfArgb(uint32_t(ConfigManager::GetIntVariable("avatarColorARGB")))
                                      : GuiColour("Accent");
        DrawPointerLine(controller, 0.5f, 0.002f, colour, true);
    }
    // -1 means that there is no connected session; DrawGizmo and GizmoColour test for exactly this
    // value.
    const int userSlot = client && client->GetState() == MultiplayerClient::STATE_CONNECTED ? client->GetUserId() : -1;
    DefaultToolScene* scene = GetOwner()->GetScene();
    if (!core->GetProject())
    {
        // Without a project there is nothing to grab, but the hand still shows its gizmo.
        DrawGizmo(userSlot);
        if (scene)
            scene->SetDisplayFlag(false);
        return;
    }
    if (scene)
    {
        const VoxelProject* attached = core->GetAttachedProject();
        scene->SetDisplayFlag(core->GetProject()->GetMoveMeshOnly() || (attached && attached->GetMoveMeshOnly()));
    }
    SB::VR::IControllerPtr otherController;
    TransformationTool* other = OtherHandTool(controller, &otherController);
    const bool moved = UpdateSingleHandGrab(controller);
    bool taken = false;
    if (other)
        taken = TwoHandStep(*other, controller, otherController);
    if (moved && !taken)
        ApplySingleHand();
    UpdateBoundingBoxes();
    // A trigger grab ends when the trigger is no longer held, even when no release event
    // arrives (the pointer of the virtual display). A grip grab ends with its own release.
    VRSelector* selector = core->GetVRSelector();
    if (selector && selector->ShouldUseVirtualDisplay() && controller && m_grabState != GrabNone
        && m_grabButton == kTrigger)
    {
        const std::vector<int>& buttons = controller->GetButtons();
        if (buttons.size() > kTrigger && buttons[kTrigger] < 2)
            OnButtonRelease(controller, otherController, kTrigger);
    }
    // Mode 2 pairs points of two projects, so it draws nothing until one is attached.
    if (m_pointSetMode == 1 || (m_pointSetMode == 2 && core->GetAttachedProject()))
        DrawPointSet();
    DrawGizmo(userSlot);
}

// --- Point sets --------------------------------------------------------------------------------

void TransformationTool::ClearPointSet()
{
    s_shared.points.assign(1, PointPair{});
    s_shared.secondPoint = false;
}

bool TransformationTool::IsWaitingForSecondPoint() const { return s_shared.secondPoint; }

// The size counts the entry still being filled, so more than kMinEntries entries mean at least
// kMinEntries finished pairs.
bool TransformationTool::HasEnoughPointPairs() const { return s_shared.points.size() > kMinEntries; }

void TransformationTool::SetPointSetMode(int mode)
{
    m_pointSetMode = mode;
    // The owner's flag only tells whether a mode is on, so changing from mode 1 to mode 2 leaves
    // it set.
    GetOwner()->SetModeFlag(mode != 0);
}

void TransformationTool::Reset()
{
    ClearPointSet();
    SetPointSetMode(0);
    // Only the icon and label of this hand's entry go back; the projects' surfaces-only setting is
    // not touched.
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        radial->SetEntry(kSurfacesEntry, m_surfacesOnIcon, kSurfacesOnlyLabel);
}

// --- Radial entries, pointer and gizmo ---------------------------------------------------------

void TransformationTool::Initialize(const pugi::xml_node&)
{
    // The icons are kept as members because later calls swap them in the radial entries. They are
    // loaded before the check for a radial menu.
    m_blankIcon = Icon("blank.pvr");
    m_teleportIcon = Icon("Transformation_Teleport.pvr");
    m_resetIcon = Icon("Transformation_ResetMesh.pvr");
    m_pointerIcon = Icon("Transformation_LaserPointer.pvr");
    m_surfacesOnIcon = Icon("Transformation_SurfaceOnly_ON.pvr");
    m_surfacesOffIcon = Icon("Transformation_SurfaceOnly_OFF.pvr");
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetLabel(kCancelEntry, "Cancel");
    // Looks the component up at each event, so it does not matter whether the tool already has it
    // when the callbacks are set, or has one at all.
    const auto teleport = [this]() -> TeleportComponent* { return GetOwner()->GetComponent<TeleportComponent>(); };
    radial->SetIcon(kTeleportEntry, m_teleportIcon);
    radial->SetCallback(kTeleportEntry, RadialMenuComponent::KindActivate,
                        [teleport]
                        {
                            if (TeleportComponent* t = teleport())
                            {
                                // The setting is read when the event comes, not when the callback
                                // is made. If it was turned off while aiming, Reset ends the aim
                                // without a jump.
                                if (ConfigManager::GetBoolVariable("enableTeleport"))
                                    t->Unpress();
                                else
                                    t->Reset();
                            }
                        });
    radial->SetCallback(kTeleportEntry, RadialMenuComponent::KindEnter,
                        [teleport]
                        {
                            if (TeleportComponent* t = teleport())
                                if (ConfigManager::GetBoolVariable("enableTeleport"))
                                    t->Press();
                        });
    radial->SetCallback(kTeleportEntry, RadialMenuComponent::KindLeave,
                        [teleport]
                        {
                            // Not tied to the setting, so an aim begun before teleport was turned
                            // off ends here as well.
                            if (TeleportComponent* t = teleport())
                                t->Reset();
                        });
    radial->SetLabel(kTeleportEntry, "Teleport");
    radial->SetIcon(kResetEntry, m_resetIcon);
    // This and the other callbacks hold a plain pointer to the component, so the radial menu must
    // not call them once it is destroyed.
    radial->SetCallback(kResetEntry, RadialMenuComponent::KindActivate, [this] { ResetSurfaces(); });
    radial->SetLabel(kResetEntry, "Reset Surfaces");
    radial->SetIcon(kSurfacesEntry, m_surfacesOnIcon);
    radial->SetCallback(kSurfacesEntry, RadialMenuComponent::KindActivate, [this] { ToggleSurfacesOnly(); });
    radial->SetLabel(kSurfacesEntry, kSurfacesOnlyLabel);
    radial->SetIcon(kPointerEntry, m_pointerIcon);
    radial->SetCallback(kPointerEntry, RadialMenuComponent::KindActivate, [this] { TogglePointer(); });
    radial->SetLabel(kPointerEntry, m_pointerOn ? "Turn Off Pointer" : "Turn On Pointer");
    // Comes after the teleport icon and label have been set, because it may replace them with
    // blanks.
    RefreshTeleportEntry();
}

void TransformationTool::RefreshTeleportEntry()
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    if (!radial)
        return;
    // Changes the icon and label only. The callbacks stay in place, which is why those that aim or
    // jump check the setting themselves.
    if (ConfigManager::GetBoolVariable("enableTeleport"))
        radial->SetEntry(kTeleportEntry, m_teleportIcon, "Teleport");
    else
        radial->SetEntry(kTeleportEntry, m_blankIcon, "");
}

void TransformationTool::TogglePointer()
{
    m_pointerOn = !m_pointerOn;
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        radial->SetLabel(kPointerEntry, m_pointerOn ? "Turn Off Pointer" : "Turn On Pointer");
}

void TransformationTool::ToggleSurfacesOnly()
{
    const Target b = Describe(false);
    if (!b)
        return;
    // Each project is switched from its own present state: with the bound one on and the attached
    // one off, a click swaps them. A project without meshes is set to off.
    for (const bool attached : {false, true})
    {
        const Target t = Describe(attached);
        if (!t)
            continue;
        const bool hasMeshes = t.meshSet && t.meshSet->HasMeshes();
        t.project->SetMoveMeshOnly(hasMeshes && !t.project->GetMoveMeshOnly());
    }
    // The bound project alone decides the icon and label, and both hands show the same.
    const bool on = b.project->GetMoveMeshOnly();
    const std::shared_ptr<SB::Texture>& icon = on ? m_surfacesOffIcon : m_surfacesOnIcon;
    const char* label = on ? kAllObjectsLabel : kSurfacesOnlyLabel;
    if (TransformationTool* other = OtherHandTool(GetOwner()->GetController(), nullptr))
    {
        // Grabs in both hands are dropped, because their start matrices belong to the old mode.
        // Otherwise the next frame could write a volume's matrix to a mesh set.
        other->m_grabState = GrabNone;
        if (RadialMenuComponent* radial = other->GetOwner()->GetRadialMenuComponent())
            radial->SetEntry(kSurfacesEntry, icon, label);
    }
    m_grabState = GrabNone;
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        radial->SetEntry(kSurfacesEntry, icon, label);
}

void TransformationTool::ResetSurfaces()
{
    Core* core = GetOwner()->GetCore();
    if (!core || !core->GetProject())
        return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    for (const bool attached : {false, true})
    {
        const Target t = Describe(attached);
        if (!t.meshSet)
            continue;
        // A surface's place is the product of the set's transform and its own, so both have to
        // become the identity to bring it back.
        t.meshSet->SetTransform(glm::mat4(1.0f));
        // The voxel pointer needs no check here: Describe fills meshSet only from a voxel project.
        if (MeshManager* manager = t.voxel->GetMeshManager())
            if (const std::shared_ptr<SurfaceMesh> selected = manager->GetSelectedMesh())
                selected->SetTransform(glm::mat4(1.0f));
        t.meshSet->SetTransformDirty(true);
        for (const std::shared_ptr<SurfaceMesh>& mesh : t.meshSet->GetSurfaceMeshes())
        {
            if (!mesh)
                continue;
            mesh->SetTransform(glm::mat4(1.0f));
            // Overwrites the transform saved under this name; saving only the set's would leave
            // the surface's earlier one stored.
            t.meshSet->SaveMeshTransform(glm::mat4(1.0f), mesh->GetName());
            if (client)
                client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
        }
    }
}

void TransformationTool::ApplyWristSelection(const std::string& value)
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    SB::VR::IControllerPtr other;
    OtherHandTool(controller, &other);
    // The release is made before the value is read, so it happens even when the value is then
    // rejected.
    OnButtonRelease(controller, other, kTrigger);
    int n = 0;
    const char* end = value.data() + value.size();
    const auto [at, error] = std::from_chars(value.data(), end, n);
    // The whole text must be a number: "2x" is ignored although from_chars reads a 2 from it.
    if (error != std::errc() || at != end)
    {
        Print(PRINT_WARNING, "TransformationTool: ignored the wrist selection \"%s\" (a whole number is expected)",
              value.c_str());
        return;
    }
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    if (!radial)
        return;
    // Values below 2 show the surfaces entry and 2 blanks it; a larger number leaves the entry as
    // it is.
    if (n < 2)
        radial->SetEntry(kSurfacesEntry, m_surfacesOnIcon, kSurfacesOnlyLabel);
    else if (n == 2)
        radial->SetEntry(kSurfacesEntry, m_blankIcon, "");
}

glm::ivec3 TransformationTool::GizmoColour(int userSlot) const
{
    // The colour while nothing below overrides it, brighter as long as this hand holds something.
    glm::ivec3 colour = GuiColour(m_grabState != GrabNone ? "AccentBrightSolid" : "AccentSolid");
    Core* core = GetOwner()->GetCore();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
    const int n = narration ? narration->GetState() : 0;
    const glm::ivec3 avatar = ColourOfArgb(uint32_t(ConfigManager::GetIntVariable("avatarColorARGB")));
    const bool session = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    if (session || ((n == 2 || n == 3) && userSlot != -1))
    {
        // Narration state 1 gives the avatar colour both here and outside a session, so it takes
        // precedence over the shared state's colours.
        if (n == 1)
            return avatar;
        // The other user's colour from the shared state; the local user's own slot in a session.
        const int slot = userSlot != -1 ? userSlot : (client ? client->GetUserId() : -1);
        const StateSync::WorldState* state = core->GetWorldState();
        // A slot outside the table, or no shared state, keeps the GUI colour chosen at the top.
        // The range check is needed because slot can still be -1.
        if (state && slot >= 0 && slot < StateSync::WorldState::kUserSlots)
            colour = ColourOfArgb(state->GetUserColor(slot));
        return colour;
    }
    return n == 1 ? avatar : colour;
}

void TransformationTool::DrawGizmo(int userSlot)
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    Core* core = GetOwner()->GetCore();
    if (!controller || !core || m_pointSetMode != 0)
        return;
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // While key frames are captured, only a gizmo with a user slot is drawn.
    if (keyFrames && keyFrames->GetIsCapturing() && userSlot == -1)
        return;
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (!renderer)
        return;
    glm::vec3 p(0.0f);
    glm::mat4 w(1.0f);
    ControllerPoseInScene(*controller, p, w);
    const glm::vec3 c0(w[0]), c1(w[1]), c2(w[2]);
    const glm::vec3 centre = p - kPlacementDistance * c2;
    // The second and third controller axes turned by 45 degrees about the first. The factor
    // 1/sqrt(2) keeps them at unit length, so the three stay perpendicular and the sizes below
    // hold for each.
    const glm::vec3 axes[3] = {-0.7071068f * (c1 + c2), c0, 0.7071068f * (c1 - c2)};
    const glm::ivec3 colour = GizmoColour(userSlot);
    const float width = GizmoWidth();
    for (const glm::vec3& e : axes)
    {
        // Each axis is a line from -0.02 to 0.02 with a cone at either end, narrowing from 0.005
        // at 0.02 to nothing at 0.05. Each strip must be ended before the next begins, or their
        // vertices would join.
        renderer->AddOpaqueVertex(centre - 0.02f * e, width, colour);
        renderer->AddOpaqueVertex(centre + 0.02f * e, width, colour);
        renderer->EndLineStrip();
        renderer->AddOpaqueVertex(centre - 0.05f * e, 0.0f, colour);
        renderer->AddOpaqueVertex(centre - 0.02f * e, 0.005f, colour);
        renderer->EndCylinderStrip();
        renderer->AddOpaqueVertex(centre + 0.05f * e, 0.0f, colour);
        renderer->AddOpaqueVertex(centre + 0.02f * e, 0.005f, colour);
        renderer->EndCylinderStrip();
    }
}

void TransformationTool::PlacePoint(const SB::VR::IControllerPtr& controller)
{
    // At the limit further presses do nothing. The limit counts the entry being filled as well.
    if (s_shared.points.size() >= kMaxEntries || !controller)
        return;
    Core* core = GetOwner()->GetCore();
    // In mode 1 both points belong to the current project. In mode 2 the first belongs to the
    // attached project and the second to the bound one; ComputeRegistration and DrawPointSet
    // depend on the same assignment.
    VoxelProject* project = nullptr;
    if (m_pointSetMode == 1)
        project = core->GetCurrentProject();
    else if (m_pointSetMode == 2)
        project = s_shared.secondPoint ? BaseProject::ToVoxelProject(core->GetProject()) : core->GetAttachedProject();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return;
    // Kept in voxel space, so a point stays at its place in the data when the project is moved
    // before the pairs are complete.
    const glm::vec3 point = transformation->WorldToVoxel(PlacementPoint(controller));
    if (!s_shared.secondPoint)
    {
        s_shared.points.back().first = point;
    }
    else
    {
        // Finishing a pair opens the next one: after the second point of pair 1 the list holds two
        // entries, the pair and an empty one.
        s_shared.points.back().second = point;
        s_shared.points.emplace_back();
    }
    s_shared.secondPoint = !s_shared.secondPoint;
}

std::optional<glm::mat4> TransformationTool::ComputeRegistration(bool meshMode) const
{
    // Leaves out the last entry, which is still open even if its first point is already placed.
    std::vector<PointPair> pairs(s_shared.points.begin(), s_shared.points.end() - 1);
    if (!meshMode)
    {
        Core* core = GetOwner()->GetCore();
        VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
        BaseProject* bound = core ? core->GetProject() : nullptr;
        if (!attached || !bound || !attached->GetTransformation() || !bound->GetTransformation())
            return std::nullopt;
        for (PointPair& pair : pairs)
        {
            // The points lie in the voxel spaces of two different projects and can only be
            // compared in world space. With surfaces both points are in one project's voxel space,
            // so no conversion is needed.
            pair.first = attached->GetTransformation()->VoxelToWorld(pair.first);
            pair.second = bound->GetTransformation()->VoxelToWorld(pair.second);
        }
    }
    return FitSimilarityTransform(pairs, false);
}

bool TransformationTool::ConfirmPointSet()
{
    Core* core = GetOwner()->GetCore();
    VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
    if (!current)
        return false;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    // Used for each refusal with a reason: it logs, pulses and returns false. These exits come
    // before the first change, so the mode and the points remain and the user can go on placing.
    const auto refuse = [&](const char* why)
    {
        Print(PRINT_WARNING, "TransformationTool: the point-set registration was not applied: %s", why);
        Pulse(controller, kRefusePulse);
        return false;
    };
    if (m_pointSetMode == 0)
        return refuse("no point-set mode is on");
    if (!HasEnoughPointPairs())
        return refuse("it needs at least four point pairs");
    if (m_pointSetMode == 1)
    {
        const std::shared_ptr<MeshSet> meshSet = current->GetMeshSetPtr();
        if (!meshSet)
            return refuse("the project has no surfaces");
        const std::optional<glm::mat4> fit = ComputeRegistration(true);
        if (!fit)
            return refuse("the points do not determine a transform");
        // The first points were placed on the surfaces where the set's transform shows them: the
        // fit moves them from there, after that transform.
        meshSet->SetTransform(*fit * meshSet->GetTransform());
        meshSet->SetTransformDirty(true);
    }
    else
    {
        VoxelProject* attached = core->GetAttachedProject();
        if (!attached || !attached->GetTransformation())
            return refuse("there is no attached project");
        const std::optional<glm::mat4> fit = ComputeRegistration(false);
        if (!fit)
            return refuse("the points do not determine a transform");
        // Sent only when a fit exists, so a refused registration leaves the wrist selection alone.
        SB::BasicEvents::GUIAction action;
        action.name = "ToggleSelection";
        action.argument = "2";
        if (SB::EventManager* events = core->GetEventManager())
            events->SendEvent(action, kWristChannel);
        // The fit was made between world positions, so it is applied after the project's present
        // transform and stands on the left.
        attached->GetTransformation()->SetTransform(*fit * attached->GetTransformation()->GetTransform());
        attached->SetIsTransformationDirty(true);
    }
    // Ends the mode but keeps the points; ClearPointSet is what empties the list.
    SetPointSetMode(0);
    return true;
}

void TransformationTool::DrawPointSet()
{
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!core || !controller)
        return;
    // Where the first and the second points of the pairs live.
    BaseProject* projects[2] = {nullptr, nullptr};
    if (m_pointSetMode == 1)
        projects[0] = projects[1] = core->GetCurrentProject();
    else if (m_pointSetMode == 2)
    {
        projects[0] = core->GetAttachedProject();
        projects[1] = core->GetProject();
    }
    if (!projects[0] || !projects[1])
        return;
    ITransformation* transformations[2] = {projects[0]->GetTransformation(), projects[1]->GetTransformation()};
    GeometryRenderer* renderers[2] = {projects[0]->GetGrFront(), projects[1]->GetGrFront()};
    GeometryRenderer* crosses = core->GetGeometryRenderer();
    if (!transformations[0] || !transformations[1] || !renderers[0] || !renderers[1] || !crosses)
        return;
    // When the core has no shared recorder, a local one takes the calls and is thrown away, so the
    // code below needs no null checks for it.
    UserGeometrySync scratch;
    UserGeometrySync* shared = core->GetUserGeometrySync();
    UserGeometrySync& sync = shared ? *shared : scratch;
    // The front renderers draw in their project's voxel space: sizes given in scene units are
    // converted, so that markers, labels and box lines look the same on any voxel size and scale.
    const auto toVoxel = [&](int side, float length) { return transformations[side]->WorldToVoxelDistance(length); };

    if (m_pointSetMode == 2)
    {
        const ITransformation::BoundingBox attachedBox = transformations[0]->GetBoundingBox();
        // The shared recorder takes the boxes from the front renderers, placed in the scene.
        sync.SetSource(renderers[0], transformations[0]->GetCorrectedTransform());
        DrawBox(renderers[0], sync, attachedBox.min, attachedBox.max, glm::mat4(1.0f), toVoxel(0, 0.1f),
                toVoxel(0, 0.005f), kAttachedBoxColour);
        glm::ivec4 boundColour = kBoundBoxColour;
        const VoxelProject* boundVoxels = BaseProject::ToVoxelProject(projects[1]);
        // The bound project's box is faded unless it is a voxel project and the current one.
        if (!boundVoxels || !boundVoxels->GetIsCurrent())
            boundColour.a = kFadedBoxAlpha;
        const ITransformation::BoundingBox boundBox = transformations[1]->GetBoundingBox();
        sync.SetSource(renderers[1], transformations[1]->GetCorrectedTransform());
        DrawBox(renderers[1], sync, boundBox.min, boundBox.max, glm::mat4(1.0f), toVoxel(1, 0.1f), toVoxel(1, 0.005f),
                boundColour);
        // Clears the source, since the crosses drawn below are given in scene coordinates and not
        // in a project's voxel space.
        sync.SetSource(nullptr);
    }

    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    TextEngine* text = TextEngine::GetInstance();
    const int font = text ? text->GetFontId("ScaleBar") : 0;
    // The label lift in each project's voxel units.
    glm::vec3 labelOffset[2];
    // The fourth component 0 makes this a direction: rotation and scale apply but no translation.
    // Labels are thus lifted along the scene's third axis however the project is turned.
    for (int side = 0; side < 2; ++side)
        labelOffset[side] = glm::vec3(transformations[side]->GetInverseCorrectedTransform()
                                      * glm::vec4(0.0f, 0.0f, kLabelLift, 0.0f));
    const glm::vec3 placement = PlacementPoint(controller);
    const std::vector<int>& buttons = controller->GetButtons();
    const bool dragging = buttons.size() > kTrigger && buttons[kTrigger] > 2;
    // Only one point per frame can be hovered, the first in drawing order. Two points close
    // together are therefore not dragged as one.
    bool hovered = false;
    const glm::ivec4 colours[2] = {kFirstPointColour, kSecondPointColour};

    // Takes the point by reference, because dragging writes the new position straight into the
    // shared list. A hovered point is drawn as a cross instead of a sphere.
    const auto drawPoint = [&](glm::vec3& point, int side, const std::shared_ptr<SB::Texture>& label)
    {
        GeometryRenderer* renderer = renderers[side];
        ITransformation* transformation = transformations[side];
        if (label)
        {
            renderer->AddVertex(point + labelOffset[side], toVoxel(side, 0.0012f), glm::ivec4(0, 0, 0, 255));
            renderer->SetTexture(label, kLabelPixels, kLabelAnchor);
            renderer->EndBillboards();
        }
        const glm::vec3 world = transformation->VoxelToWorld(point);
        if (!hovered && glm::distance(placement, world) < kHoverDistance)
        {
            hovered = true;
            crosses->AddCross(sync, world, 0.01f, 0.001f, colours[side]);
            // Goes back to voxel space, like the points that PlacePoint stores. The cross was
            // drawn at the old place, so it follows one frame behind.
            if (dragging)
                point = transformation->WorldToVoxel(placement);
            return;
        }
        renderer->AddOpaqueVertex(point, toVoxel(side, 0.0035f), glm::ivec3(colours[side]));
        // The source is set just for the recorder's call and cleared again, and only then does the
        // renderer end its own spheres; keep this order.
        sync.SetSource(renderer, transformation->GetCorrectedTransform());
        sync.EndSWCSpheres();
        sync.SetSource(nullptr);
        renderer->EndSWCSpheres();
    };

    std::vector<PointPair>& points = s_shared.points;
    // A copy and not a reference, because drawPoint can change the entries while the loop runs.
    const PointPair last = points.back();
    for (size_t i = 0; i < points.size(); ++i)
    {
        PointPair& entry = points[i];
        // A point of exactly zero counts as not placed, as in an entry that has just been opened.
        const bool hasFirst = entry.first != glm::vec3(0.0f);
        // The entry being filled shows its first point only, while its second is awaited.
        const bool hasSecond = entry.second != glm::vec3(0.0f)
                               && !(s_shared.secondPoint && entry.first == last.first && entry.second == last.second);
        if (!hasFirst && !hasSecond)
            continue;
        // Numbers start at 1, so entry 0 reads " 1 ". Both points of a pair share the label, which
        // shows what belongs together.
        const std::string number = " " + std::to_string(i + 1) + " ";
        const std::shared_ptr<SB::Texture> label =
            labels ? labels->GetLabelTexture(number, glm::vec4(0.0f, 0.0f, 0.0f, 255.0f), glm::vec4(1.0f), font,
                                             kLabelPixels)
                   : nullptr;
        // The side, 0 for first and 1 for second points, selects the renderer, the transformation
        // and the colour.
        if (hasFirst)
            drawPoint(entry.first, 0, label);
        if (hasSecond)
            drawPoint(entry.second, 1, label);
    }
}
