/*
 * Turns the controller's pose into cuts of the current project and draws their outlines on the
 * data box. Button events only set or clear a dragging flag; Update does the work each frame: it
 * reads the dial, takes the pose, places a plane or a slab, then draws. The pose is stored in
 * m_position and m_direction in world space, and the placing methods and the patch transform read
 * it from there, so TakeControllerPose has to run before them. The free functions at the top hold
 * the geometry and depend on no project. Per-hand settings are read from ConfigManager at each
 * use, which lets the radial menu and the menu page act on the same values.
 */
#include "toolchain/components/cutplanetool/cutplane.h"

#include <algorithm>
#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"
#include "vrselector/vrselector.h"

namespace
{
constexpr int kWorldStateTrack = 1;
constexpr int kOculusHeadset = 1;
constexpr int kNextEntry = RadialMenuComponent::Up, kPatchEntry = RadialMenuComponent::Down,
              kResetEntry = RadialMenuComponent::Left, kSlabEntry = RadialMenuComponent::Right,
              kCancelEntry = RadialMenuComponent::Center;
// Dashes per outline edge at most, so that a damaged transformation cannot stall a frame.
constexpr int kMaxDashesPerEdge = 10000;

// The comparison is exact: a plane with tiny coefficients is not an empty slot, and one holding a
// not-a-number value is not zero either, so PlaneOutline tests for finite values separately.
bool IsZero(const glm::vec4& p) { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f && p.w == 0.0f; }

// Removes only exactly equal points that stand next to each other. The last point is not compared
// with the first; if those two are equal, OutlineDashes skips the closing edge because its length
// is zero.
void DropRepeatedNeighbours(std::vector<glm::vec3>& points)
{
    points.erase(std::unique(points.begin(), points.end()), points.end());
}
} // namespace

// --- Plane math --------------------------------------------------------------------------------

glm::vec3 SnapToAxis(const glm::vec3& v)
{
    // Example: (0.2, -0.9, 0.3) picks k = 1 and gives (0, -1, 0). The strict comparison below
    // keeps the earlier axis on a tie, and a zero vector ends as (-1, 0, 0), so the result is a
    // unit vector even for a zero input.
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(v[i]) > std::abs(v[k]))
            k = i;
    glm::vec3 axis(0.0f);
    axis[k] = v[k] > 0.0f ? 1.0f : -1.0f;
    return axis;
}

std::vector<glm::vec3> PlaneBoxIntersection(const glm::vec4& plane, const glm::vec3& m, const glm::vec3& M)
{
    std::vector<glm::vec3> points;
    const float a = plane.x, b = plane.y, c = plane.z, d = plane.w;
    // Solves the plane equation along one box edge: numerator is the plane's value at the edge's
    // start, denominator its change over the whole edge. For the plane (1, 0, 0, -5) and a box
    // from 0 to 10, the edges along x give -5 and 10, so t = 0.5 and the crossing lies at x = 5.
    const auto add = [&](float numerator, float denominator, const glm::vec3& start, int axis, float length)
    {
        // A zero denominator means the edge runs parallel to the plane or has no length; dividing
        // by it would give no usable t.
        if (!(denominator != 0.0f))
            return;
        const float t = -numerator / denominator;
        // Leaving out t = 0 means a plane lying exactly on the box's lower x, y or z face has no
        // crossings, while one on the upper face has four. The negated form also refuses a t that
        // is not a number.
        if (!(t > 0.0f && t <= 1.0f))
            return;
        glm::vec3 p = start;
        p[axis] = start[axis] + t * length;
        points.push_back(p);
    };
    const float lx = M.x - m.x, ly = M.y - m.y, lz = M.z - m.z;
    for (const glm::vec2 yz : {glm::vec2(m.y, m.z), glm::vec2(M.y, m.z), glm::vec2(m.y, M.z), glm::vec2(M.y, M.z)})
        add(a * m.x + b * yz.x + c * yz.y + d, a * lx, glm::vec3(m.x, yz.x, yz.y), 0, lx);
    for (const glm::vec2 xz : {glm::vec2(m.x, m.z), glm::vec2(M.x, m.z), glm::vec2(m.x, M.z), glm::vec2(M.x, M.z)})
        add(a * xz.x + b * m.y + c * xz.y + d, b * ly, glm::vec3(xz.x, m.y, xz.y), 1, ly);
    for (const glm::vec2 xy : {glm::vec2(m.x, m.y), glm::vec2(M.x, m.y), glm::vec2(m.x, M.y), glm::vec2(M.x, M.y)})
        add(a * xy.x + b * xy.y + c * m.z + d, c * lz, glm::vec3(xy.x, xy.y, m.z), 2, lz);
    // A plane through the box's upper corner meets three edges at their ends and adds that corner
    // three times, so callers must expect duplicates. The points come in edge order, not in order
    // around the outline.
    return points;
}

std::vector<glm::vec3> NearestBoxFace(const glm::vec4& plane, const glm::vec3& m, const glm::vec3& M)
{
    // Neighbours in this list are not always neighbours on a face, which is why PlaneOutline still
    // has to order the four chosen corners before they form a polygon.
    std::vector<glm::vec3> corners = {{M.x, M.y, M.z}, {m.x, M.y, M.z}, {M.x, M.y, m.z}, {m.x, M.y, m.z},
                                      {m.x, m.y, m.z}, {m.x, m.y, M.z}, {M.x, m.y, m.z}, {M.x, m.y, M.z}};
    const float norm = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    const auto distance = [&](const glm::vec3& p)
    { return std::abs(plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w) / norm; };
    // When the plane is parallel to a box face, the four corners of the nearer face share the
    // smallest distance and come first. The plane (1, 0, 0, 3) on a box from 0 to 10 is 3 away
    // from the corners at x = 0 and 13 from those at x = 10.
    std::stable_sort(corners.begin(), corners.end(),
                     [&](const glm::vec3& p, const glm::vec3& q) { return distance(p) < distance(q); });
    corners.resize(4);
    return corners;
}

bool OrientationLess(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& n)
{
    // The sign tells on which side of the line from c to b the point a lies, seen along n. With c
    // at the origin, n = (0, 0, 1), a = (0, 1, 0) and b = (1, 0, 0) the value is -1, so a comes
    // before b: the order runs clockwise when n points at the viewer.
    const float value = glm::dot(glm::cross(a - c, b - c), n);
    return std::isnan(value) || value < 0.0f;
}

std::vector<glm::vec3> PlaneOutline(const glm::vec4& plane, const glm::vec3& m, const glm::vec3& M, bool snap)
{
    // An empty slot, or a plane that is not a plane (a damaged one from a peer), draws nothing.
    if (IsZero(plane) || !std::isfinite(plane.x) || !std::isfinite(plane.y) || !std::isfinite(plane.z) ||
        !std::isfinite(plane.w))
        return {};
    std::vector<glm::vec3> points = PlaneBoxIntersection(plane, m, M);
    // Without snap, a plane that misses the box has no outline. With snap the nearest corners
    // stand in, which also covers a plane lying exactly on a lower face, where no crossing is
    // counted.
    if (points.empty() && snap)
        points = NearestBoxFace(plane, m, M);
    DropRepeatedNeighbours(points);
    if (points.empty())
        return points;
    // The pivot is itself a corner of the convex outline, so the other points lie within half a
    // turn around it and the sign test is enough to order them. A pivot inside the outline would
    // not allow that.
    const glm::vec3 c = points.front();
    const glm::vec3 n(plane);
    // The first point stays first; the rest are put in order around it by insertion, which is
    // safe for any comparison (a not-a-number comparison counts as less).
    for (size_t i = 2; i < points.size(); ++i)
        for (size_t j = i; j > 1 && OrientationLess(points[j], points[j - 1], c, n); --j)
            std::swap(points[j], points[j - 1]);
    // Ordering can bring equal points together that were apart in edge order, so the pass is
    // needed a second time.
    DropRepeatedNeighbours(points);
    return points;
}

std::vector<std::pair<glm::vec3, glm::vec3>> OutlineDashes(const std::vector<glm::vec3>& polygon, float dash)
{
    std::vector<std::pair<glm::vec3, glm::vec3>> dashes;
    if (!(dash > 0.0f) || !std::isfinite(dash))
        return dashes;
    const size_t count = polygon.size();
    for (size_t k = 0; k < count; ++k)
    {
        const glm::vec3 a = polygon[k];
        // The remainder joins the last point back to the first. A polygon of one point meets
        // itself here and yields nothing.
        const glm::vec3 b = polygon[(k + 1) % count];
        const float length = glm::distance(a, b);
        if (!(length > 0.0f) || !std::isfinite(length))
            continue;
        const glm::vec3 u = (b - a) / length;
        float s = 0.0f;
        // The cap also ends the loop when the dash is so small against s that adding it no longer
        // changes the float.
        for (int n = 0; n < kMaxDashesPerEdge; ++n)
        {
            const glm::vec3 from = a + u * s;
            s = std::min(s + dash, length);
            dashes.emplace_back(from, a + u * s);
            s += dash;
            if (s >= length)
                break;
        }
    }
    return dashes;
}

// --- The component -----------------------------------------------------------------------------

CutPlane::CutPlane(Tool* owner) : ToolComponent(owner) {}

CutPlane::~CutPlane() = default;

int CutPlane::GetComponentTypeId()
{
    // The id is drawn on the first call and stays the same for the life of the program.
    static const int id = NextComponentTypeId();
    return id;
}

std::string CutPlane::HandSetting(const char* base) const
{
    // "showPatch" becomes "showPatchR" for the right hand and "showPatchL" otherwise, including
    // when there is no owner.
    return std::string(base) + (GetOwner() && GetOwner()->GetHand() ? "R" : "L");
}

VoxelProject* CutPlane::Current() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

// The second project that receives the cuts. It is null unless a project is bound and the previous
// project differs from the current one; without that test the same project would be cut twice, or
// advanced by two slots in NextCutPlane.
VoxelProject* CutPlane::Attached() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->HasBoundProject())
        return nullptr;
    VoxelProject* other = core->GetPreviousProject();
    return other != core->GetCurrentProject() ? other : nullptr;
}

CutPlaneToolMenuHandler* CutPlane::Menu() const
{
    return dynamic_cast<CutPlaneToolMenuHandler*>(GetMenuHandler());
}

void CutPlane::Pulse() const
{
    if (const SB::VR::IControllerPtr& controller = GetOwner()->GetController())
        controller->TriggerHapticPulse(kPulse, 0);
}

void CutPlane::SendPlanes(const std::vector<glm::vec4>& planes) const
{
    Core* core = GetOwner()->GetCore();
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
    {
        // The client gets a copy, so whatever it does with the list leaves the caller's planes as
        // they are.
        std::vector<glm::vec4> copy = planes;
        client->UpdateCutplanes(copy);
    }
}

void CutPlane::RecaptureKeyFrame() const
{
    Core* core = GetOwner()->GetCore();
    KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    if (!keyFrames)
        return;
    const glm::ivec2 time = keyFrames->GetKeyFrameTime(kWorldStateTrack);
    // A time of (-1, -1) is taken as no key frame to record again. Callers must change the project
    // first, since the frame is meant to hold the new cuts.
    if (time.x == -1 && time.y == -1)
        return;
    if (const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(kWorldStateTrack))
        track->AddKeyFrame(time.x, time.y, false);
}

bool CutPlane::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger)
        return false;
    // Only the flag changes here; the first cut is placed by the next Update, from the pose of
    // that frame.
    m_dragging = true;
    return true;
}

bool CutPlane::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger)
        return false;
    m_dragging = false;
    return true;
}

void CutPlane::Initialize(const pugi::xml_node&)
{
    // The icons are loaded before the radial menu is looked up because the toggles reuse them
    // later to swap an entry's picture.
    m_lockIcon = Icon("Cutplane_LockCut.pvr");
    m_resetIcon = Icon("Cutplane_ResetCut.pvr");
    m_slabOnIcon = Icon("Cutplane_SlabON.pvr");
    m_slabOffIcon = Icon("Cutplane_SlabOFF.pvr");
    m_patchOnIcon = Icon("Cutplane_PatchON.pvr");
    m_patchOffIcon = Icon("Cutplane_PatchOFF.pvr");
    m_showAllPlanes = ConfigManager::GetBoolVariable("showAllPlanes");
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetEntry(kNextEntry, m_lockIcon, "Next Cutplane");
    // The callbacks capture this, so they must not be called once the component has been
    // destroyed.
    radial->SetCallback(kNextEntry, RadialMenuComponent::KindActivate, [this] { NextCutPlane(); });
    const bool patch = ConfigManager::GetBoolVariable(HandSetting("showPatch").c_str());
    // Entry pictures and texts name what a press will do, not the present state: while the patch
    // shows, the entry offers to hide it. The slab entry follows the same rule.
    radial->SetEntry(kPatchEntry, patch ? m_patchOffIcon : m_patchOnIcon,
                     patch ? "Hide Raw Data Patch" : "Show Raw Data Patch");
    radial->SetCallback(kPatchEntry, RadialMenuComponent::KindActivate, [this] { TogglePatch(); });
    radial->SetEntry(kResetEntry, m_resetIcon, "Reset Cuts");
    radial->SetCallback(kResetEntry, RadialMenuComponent::KindActivate, [this] { ResetCuts(); });
    ShowSlabClippingButton(ConfigManager::GetBoolVariable(HandSetting("useSlabClipping").c_str()));
    radial->SetCallback(kSlabEntry, RadialMenuComponent::KindActivate, [this] { ToggleSlabClipping(); });
    radial->SetLabel(kCancelEntry, "Cancel");
}

CutPlane::VoxelCut CutPlane::CarryIntoProject(const ITransformation& transformation, const glm::vec3& position,
                                              const glm::vec3& direction, bool snap)
{
    VoxelCut cut;
    // The point is carried with w = 1 so that translation applies; the direction goes through the
    // 3x3 part, which drops it. The two also use different inverse matrices, so they can't be
    // merged into one call.
    cut.point = glm::vec3(transformation.GetInverseCorrectedTransform() * glm::vec4(position, 1.0f));
    glm::vec3 normal = glm::mat3(transformation.GetInverseTransform()) * direction * transformation.GetVoxelScale();
    const float length = glm::length(normal);
    // A direction that shrinks to zero length stays a zero normal instead of dividing by zero.
    // With snap on, SnapToAxis then turns it into (-1, 0, 0).
    normal = length > 0.0f ? normal / length : glm::vec3(0.0f);
    cut.normal = snap ? SnapToAxis(normal) : normal;
    return cut;
}

float CutPlane::StepSlabWidth(float width, int current, int previous, bool& stepped)
{
    const int last = kDialDetents - 1;
    // Going from 0 to 24 looks like a rise but is a step down across the wrap, and 24 to 0 is a
    // step up; the exclusions here and below keep the two cases apart. From detent 3 to 4 a width
    // of 0.1 becomes 0.099, from 24 to 0 likewise, and from 0 to 24 it becomes 0.101. A larger
    // jump still counts as one step.
    const bool up = current > previous && !(previous == 0 && current == last);
    const bool upWrap = previous == last && current == 0;
    const bool down = current < previous && !(previous == last && current == 0);
    const bool downWrap = previous == 0 && current == last;
    // This is true even at a limit where the width stays the same, so the caller has to compare
    // the widths to learn whether there is anything to save.
    stepped = true;
    if (up || upWrap)
        return width > kMinWidth ? width - kWidthStep : width;
    if (down || downWrap)
        return width < kMaxWidth ? width + kWidthStep : width;
    stepped = false;
    return width;
}

float CutPlane::PatchSize() const
{
    VoxelProject* project = Current();
    const ITransformation* t = project ? project->GetTransformation() : nullptr;
    const float factor = ConfigManager::GetFloatVariable(HandSetting("slicePatchSize").c_str());
    // Without a transformation, or with a normalisation scale of 0, the setting is used unscaled,
    // which avoids the division. Otherwise a setting of 0.2 with scale 3 and normalisation scale 2
    // gives 0.3.
    const bool normalised = t && t->GetNormalizationScale() != 0.0f;
    const float s = normalised ? factor * t->GetScale() / t->GetNormalizationScale() : factor;
    // A size that is not a number (a hand-edited settings file) would carry into the cut's
    // position and every plane placed from it: no patch instead.
    return std::isfinite(s) ? s : 0.0f;
}

void CutPlane::TakeControllerPose()
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    Core* core = GetOwner()->GetCore();
    if (!controller || !core)
        return;
    const glm::mat4 orientation = controller->GetTransform();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 m = world ? world->ApplyToMatrix(orientation) : orientation;
    // Column 1 of the matrix is the controller's up axis. It is taken after the world transform,
    // so the direction is in world space like the position.
    m_direction = -glm::vec3(m[1]);
    glm::vec3 local = controller->GetPosition();
    if (ConfigManager::GetBoolVariable(HandSetting("showPatch").c_str()))
    {
        const float s = PatchSize();
        VRSelector* selector = core->GetVRSelector();
        const std::shared_ptr<SB::VR::IVR> vr = selector ? selector->GetVR() : nullptr;
        const float z0 = vr && vr->GetHMDType() == kOculusHeadset ? -0.08f : -0.02f;
        // Moves the cutting point from the controller to a place beside it that depends on the
        // patch size. With s = 0.1 the offset is -0.07 in x and -0.07 in z, or -0.13 in z for the
        // headset type tested above. The w of 0 makes the matrix rotate the offset without adding
        // the controller's translation.
        const glm::vec4 offset(-0.02f - s / 2.0f, 0.0f, z0 - s / 2.0f, 0.0f);
        local += glm::vec3(orientation * offset);
    }
    // The offset was added in local space, so the conversion to world space has to come last.
    m_position = world ? world->LocalToWorld(local) : local;
}

void CutPlane::PlaceCutPlane()
{
    VoxelProject* project = Current();
    if (!project || !project->GetTransformation())
        return;
    const VoxelCut cut = CarryIntoProject(*project->GetTransformation(), m_position, m_direction, m_snapToAxis);
    // The fourth coefficient is chosen so that the cut point satisfies the plane equation: normal
    // (0, 0, 1) through (3, 4, 5) gives (0, 0, 1, -5).
    project->SetCutPlaneObject(glm::vec4(cut.normal, -glm::dot(cut.normal, cut.point)), true);
    if (VoxelProject* attached = Attached())
        if (attached->GetTransformation())
        {
            // The attached project has its own transformation, so the world pose is carried over
            // again rather than reusing the plane found above. Its normal is not snapped.
            const VoxelCut own = CarryIntoProject(*attached->GetTransformation(), m_position, m_direction, false);
            attached->SetCutPlaneObject(glm::vec4(own.normal, -glm::dot(own.normal, own.point)), true);
        }
    // The list is read after the new plane has been set, so the other users receive the cut just
    // placed.
    if (OctreeDriver* octree = project->GetOctree())
        SendPlanes(octree->GetPlaneList());
    RecaptureKeyFrame();
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->MarkListsStale(true);
}

void CutPlane::PlaceSlab()
{
    VoxelProject* project = Current();
    if (!project || !project->GetTransformation())
        return;
    const ITransformation& t = *project->GetTransformation();
    const VoxelCut cut = CarryIntoProject(t, m_position, m_direction, m_snapToAxis);
    const float w = ConfigManager::GetFloatVariable(HandSetting("slabWidth").c_str());
    // The second face starts one slab width along the direction, in world units, and is carried
    // into voxel space on its own.
    const glm::vec3 q = m_position + w * m_direction;
    const glm::vec3 qv = glm::vec3(t.GetInverseCorrectedTransform() * glm::vec4(q, 1.0f));
    const glm::vec4 front(cut.normal, -glm::dot(cut.normal, cut.point));
    // The back plane uses the opposite normal, so both plane values are zero or more between the
    // faces. With normal (0, 0, 1), front point z = 5 and back point z = 8 the planes are z - 5
    // and 8 - z, which are both positive only from 5 to 8. The thickness is the offset measured
    // along the cut normal.
    const glm::vec4 back(-cut.normal, glm::dot(cut.normal, qv));
    project->SetSlab(front, back, true);
    if (VoxelProject* attached = Attached())
        attached->SetSlab(front, back, false);
    RecaptureKeyFrame();
}

void CutPlane::NextCutPlane()
{
    VoxelProject* project = Current();
    if (!project)
        return;
    project->NextCutplaneObject();
    Pulse();
    // The attached project advances too, so that the next cut goes to its next slot as well.
    if (VoxelProject* attached = Attached())
        attached->NextCutplaneObject();
}

void CutPlane::ResetCuts()
{
    if (VoxelProject* project = Current())
    {
        project->ResetCutPlaneObject();
        project->SetHasOnScreenCutPlaneConfig(false);
        if (VoxelProject* attached = Attached())
        {
            attached->ResetCutPlaneObject();
            attached->SetHasOnScreenCutPlaneConfig(false);
        }
    }
    // An all-zero plane stands for an empty slot, so ten of them clear every slot for the other
    // users. This is sent even when there is no current project.
    SendPlanes(std::vector<glm::vec4>(kSlots, glm::vec4(0.0f)));
    RecaptureKeyFrame();
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->MarkListsStale(true);
    Pulse();
}

void CutPlane::ToggleSlabClipping()
{
    const std::string name = HandSetting("useSlabClipping");
    // The new value is the stored one inverted. It is saved first and then shown both in the menu
    // page's check box and in the radial entry; changing only one of them would leave the two
    // displays disagreeing.
    const bool slab = !ConfigManager::GetBoolVariable(name.c_str());
    ConfigManager::SetBoolVariable(name.c_str(), slab);
    ConfigManager::SaveConfig();
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->SetSlabClippingCheckbox(slab);
    ShowSlabClippingButton(slab);
}

void CutPlane::ShowSlabClippingButton(bool slab)
{
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        radial->SetEntry(kSlabEntry, slab ? m_slabOffIcon : m_slabOnIcon, slab ? "Use Plane Cuts" : "Use Slab Clipping");
}

void CutPlane::TogglePatch()
{
    const std::string name = HandSetting("showPatch");
    // This setting also moves the cut: TakeControllerPose adds the patch offset while it is on, so
    // toggling during a drag shifts the plane in the next frame.
    const bool patch = !ConfigManager::GetBoolVariable(name.c_str());
    ConfigManager::SetBoolVariable(name.c_str(), patch);
    ConfigManager::SaveConfig();
    if (CutPlaneToolMenuHandler* menu = Menu())
        menu->SetPatchCheckbox(patch);
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        radial->SetEntry(kPatchEntry, patch ? m_patchOffIcon : m_patchOnIcon,
                         patch ? "Hide Raw Data Patch" : "Show Raw Data Patch");
}

glm::mat4 CutPlane::GetPatchTransform() const
{
    VoxelProject* project = Current();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    Core* core = GetOwner()->GetCore();
    if (!project || !project->GetTransformation() || !controller)
        return glm::mat4(1.0f);
    const ITransformation& t = *project->GetTransformation();
    const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const glm::mat4 orientation = world ? world->ApplyToMatrix(controller->GetTransform()) : controller->GetTransform();
    // Without snap the patch simply follows the controller's orientation, carried into voxel
    // space.
    if (!m_snapToAxis)
        return t.GetInverseCorrectedTransform() * orientation;
    // Snap is forced on here to find the axis of the cut; it relies on the pose stored by the last
    // TakeControllerPose.
    const glm::vec3 a = CarryIntoProject(t, m_position, m_direction, true).normal;
    glm::mat4 f(1.0f);
    // The exact comparison works because SnapToAxis writes exactly 1 or -1. For a cut along z the
    // matrix f turns the y axis onto z, for a cut along x it turns y onto negative x, and for a
    // cut along y it stays the identity.
    if (std::abs(a.z) == 1.0f)
    {
        f[1] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
        f[2] = glm::vec4(0.0f, -1.0f, 0.0f, 0.0f);
    }
    else if (std::abs(a.x) == 1.0f)
    {
        f[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
        f[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    }
    return f * t.GetInverseCorrectedTransform() * t.GetRotation();
}

void CutPlane::DrawPlaneOutline(int slot)
{
    VoxelProject* project = Current();
    Core* core = GetOwner()->GetCore();
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    GeometryRenderer* front = project ? project->GetGrFront() : nullptr;
    if (!octree || !front || !project->GetTransformation() || slot < 0 || slot >= kSlots)
        return;
    const std::vector<glm::vec4> planes = octree->GetPlaneList();
    // The plane list may be shorter than the slot count, so the slot is checked against it as well
    // as against kSlots.
    if (size_t(slot) >= planes.size())
        return;
    const ITransformation& t = *project->GetTransformation();
    const ITransformation::BoundingBox box = t.GetBoundingBox();
    // White is used when no project is bound or it has no cut plane manager.
    glm::ivec4 colour(255);
    BaseProject* bound = core ? core->GetProject() : nullptr;
    if (CutPlaneManager* manager = bound ? bound->GetCutPlaneManager() : nullptr)
        colour = glm::ivec4(manager->GetColor(slot));
    const std::vector<glm::vec3> polygon = PlaneOutline(planes[size_t(slot)], box.min, box.max, m_snapToAxis);
    // The other users see the outline where this user does: the shared recorder takes it from
    // the front renderer, placed in the scene by the project's transform.
    UserGeometrySync* sync = core ? core->GetUserGeometrySync() : nullptr;
    if (sync)
        sync->SetSource(front, t.GetCorrectedTransform());
    // The dash length is converted from world to voxel units because the polygon is in voxel
    // coordinates. Each dash is a line strip of its own; without ending the strip the gaps would
    // be joined up.
    for (const auto& [from, to] : OutlineDashes(polygon, t.WorldToVoxelDistance(kOutlineDash)))
    {
        front->AddVertex(from, kOutlineVertexSize, colour);
        front->AddVertex(to, kOutlineVertexSize, colour);
        if (sync)
            sync->EndLineStrip();
        front->EndLineStrip();
    }
    // Detaches the recorder from the front renderer again, so the source set for this outline does
    // not stay in force after it.
    if (sync)
        sync->SetSource(nullptr);
}

void CutPlane::Update(float)
{
    VoxelProject* project = Current();
    Core* core = GetOwner()->GetCore();
    if (!project || !core)
        return;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    VRSelector* selector = core->GetVRSelector();
    // With the virtual display the drag also ends when the trigger's state reads below 2, without
    // waiting for OnButtonRelease.
    if (selector && selector->ShouldUseVirtualDisplay() && controller && m_dragging)
    {
        const std::vector<int>& buttons = controller->GetButtons();
        if (buttons.size() > kTrigger && buttons[kTrigger] < 2)
            m_dragging = false;
    }
    // The dial is handled before the drag, and PlaceSlab reads the width from the settings, so a
    // new width already counts for the slab placed in this same frame.
    if (auto* scene = dynamic_cast<CutPlaneToolScene*>(GetScene()))
    {
        const std::string name = HandSetting("slabWidth");
        bool stepped = false;
        const float width = ConfigManager::GetFloatVariable(name.c_str());
        const float next = StepSlabWidth(width, scene->GetDialIndex(), scene->GetPreviousDialIndex(), stepped);
        if (stepped)
        {
            // At a limit the width does not change, and the settings file is then not written.
            if (next != width)
            {
                ConfigManager::SetFloatVariable(name.c_str(), next);
                ConfigManager::SaveConfig();
            }
            if (CutPlaneToolMenuHandler* menu = Menu())
                menu->SetSlabWidth(next);
            if (m_dragging)
            {
                TakeControllerPose();
                PlaceSlab();
            }
            if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl())
                swipe->BlockSwipe();
        }
    }
    if (m_dragging)
    {
        TakeControllerPose();
        if (ConfigManager::GetBoolVariable(HandSetting("useSlabClipping").c_str()))
            PlaceSlab();
        else
            PlaceCutPlane();
        // The raw data patch shows the voxels at the cut, live, beside the controller.
        auto* scene = dynamic_cast<CutPlaneToolScene*>(GetScene());
        // Uses the pose taken at the start of this block, so the patch shows the voxels at the
        // position where the cut was just placed.
        if (scene && project->GetTransformation() && ConfigManager::GetBoolVariable(HandSetting("showPatch").c_str()))
            scene->RenderDataPatch(project->GetTransformation()->WorldToVoxel(m_position), GetPatchTransform(),
                                   PatchSize());
    }
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    // Only the outlines are left out while key frames are captured; dial steps and cuts above
    // still take effect.
    if (keyFrames && keyFrames->GetIsCapturing())
        return;
    if (m_showAllPlanes)
    {
        for (int i = 0; i < kSlots; ++i)
            DrawPlaneOutline(i);
    }
    else if (OctreeDriver* octree = project->GetOctree())
    {
        DrawPlaneOutline(octree->GetCurrentPlaneIndex());
    }
}
