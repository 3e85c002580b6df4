/*
 * Lets the user grade meshes from the radial menu and mark them with coloured points, or erase
 * points, using the trigger. A press only records a starting position and sets a held flag; Update
 * then places points along the stroke, and the release closes the action and, with the eraser,
 * removes the nearest point. ReviewProject is the gate for all of this, and outside review mode
 * Update draws just a hint. The cursor is either the controller's pointer or, in laser mode, the
 * hit that CastLaser stores. Points and that hit are kept in the mesh set's space, while drawing
 * and reach tests use scene space.
 */
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"

#include <algorithm>

#include <glm/geometric.hpp>

#include "core.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "menustates/menustatemachine.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
// Limits both the drawn laser line and what counts as a hit, in scene units.
constexpr float kReach = 100.0f;
constexpr float kLineWidth = 0.002f;
constexpr float kCrossHalfLength = 0.01f;
constexpr float kCrossLine = 0.001f;
// The channels of the tool bar and the tool menu, where the mesh-review menu listens too.
constexpr uint8_t kReviewUpdateMask = 2 | 4;
const glm::ivec2 kHintSize(250, 20);
const glm::ivec4 kRed(255, 0, 0, 255);

// The fourth component 1 makes the matrix's translation apply, so this is for points; directions
// are transformed with 0 instead.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }
} // namespace

int MeshReviewToolLogic::GetComponentTypeId()
{
    // The id is drawn once, on the first call, and stays the same for this type for the rest of
    // the run.
    static const int id = NextComponentTypeId();
    return id;
}

bool MeshReviewToolLogic::ShowsNoMeshes(VoxelProject* project)
{
    // No project counts as "not known to be empty", so IsUnavailable is false then.
    if (!project)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshManager* manager = project->GetMeshManager();
    // Queued meshes and pending manager tasks count as meshes too, so the tool stays available
    // while the first ones are still being made.
    return !(set && !set->GetMeshQueue().empty()) && !(set && !set->GetSurfaceMeshes().empty()) &&
           !(manager && manager->HasPendingTasks());
}

bool MeshReviewToolLogic::IsUnavailable()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return ShowsNoMeshes(core ? core->GetCurrentProject() : nullptr);
}

void MeshReviewToolLogic::Initialize(const pugi::xml_node&)
{
    m_laserMode = false;
    SB::TextureManager* textures = SB::TextureManager::GetInstance();
    const char* icons[4] = {"checkMark.pvr", "x.pvr", "skip.pvr", "Transformation_ResetMesh.pvr"};
    for (size_t i = 0; i < 4; ++i)
        m_icons[i] = textures->GetTexture(icons[i], true);
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    struct Entry
    {
        int button;
        // An index into m_icons, which follows the order of the file names above.
        size_t icon;
        const char* label;
        void (MeshReviewToolLogic::*action)();
    };
    const Entry entries[4] = {{RadialMenuComponent::Right, 0, "Good", &MeshReviewToolLogic::GradeGood},
                              {RadialMenuComponent::Left, 1, "Bad", &MeshReviewToolLogic::GradeBad},
                              {RadialMenuComponent::Up, 2, "Skip", &MeshReviewToolLogic::Skip},
                              {RadialMenuComponent::Down, 3, "Undo", &MeshReviewToolLogic::Undo}};
    for (const Entry& entry : entries)
    {
        radial->SetEntry(entry.button, m_icons[entry.icon], entry.label);
        // The table is local to this function, so the callback keeps its own copy of the method
        // pointer. It also holds this, so it must not be called once the component is gone.
        const auto action = entry.action;
        radial->SetCallback(entry.button, RadialMenuComponent::KindActivate, [this, action] { (this->*action)(); });
    }
    radial->SetLabel(RadialMenuComponent::Center, "Cancel");
}

VoxelProject* MeshReviewToolLogic::ReviewProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    // A non-null result implies an owner, a core and a mesh set in review mode; callers rely on
    // this and use them without testing again.
    return set && set->GetMeshReviewMode() ? project : nullptr;
}

MeshReviewToolScene* MeshReviewToolLogic::ReviewScene() const
{
    // Null when the tool's scene is of another type. Callers then fall back to colour 0 and never
    // erase.
    return dynamic_cast<MeshReviewToolScene*>(GetScene());
}

void MeshReviewToolLogic::Grade(int grade)
{
    VoxelProject* project = ReviewProject();
    if (!project)
        return;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    // Grade 0 records nothing and just moves on to the next mesh. Any other grade is stored before
    // the move, while the judged mesh is still the reviewed one.
    if (grade != 0)
        set->SetReviewGrade(grade);
    set->ReviewNextMesh();
    Core* core = GetOwner()->GetCore();
    if (SB::EventManager* events = core->GetEventManager())
    {
        SB::BasicEvents::GUIAction update;
        update.name = "meshReview_update";
        events->SendEvent(update, kReviewUpdateMask);
    }
    // The reviewed mesh has changed, so the points are marked for renewal.
    if (MeshReviewPointManager* points = project->GetMeshReviewPointManager())
        points->SetIsDirty(true);
}

void MeshReviewToolLogic::Undo()
{
    VoxelProject* project = ReviewProject();
    MeshReviewPointManager* points = project ? project->GetMeshReviewPointManager() : nullptr;
    if (points)
        points->UndoLastAction(project->GetMeshSetPtr()->GetReviewedMesh(), project);
}

glm::vec3 MeshReviewToolLogic::CursorInScene(const MeshSet& set) const
{
    // The laser hit is stored in the mesh set's space and has to be brought into the scene,
    // whereas the pointer is already there. CursorLocal is the mirror image, so the two must
    // change together.
    if (m_laserMode)
        return Apply(set.GetWorldTransform(), m_laserHit);
    return GetPointerPosition(GetOwner()->GetController());
}

glm::vec3 MeshReviewToolLogic::CursorLocal(const MeshSet& set) const
{
    if (m_laserMode)
        return m_laserHit;
    return Apply(glm::inverse(set.GetWorldTransform()), GetPointerPosition(GetOwner()->GetController()));
}

bool MeshReviewToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    VoxelProject* project = ReviewProject();
    if (!project || button != kTrigger)
        return false;
    // The stroke's first point is placed once the cursor has moved on from here (both points in
    // the mesh set's space).
    m_lastPoint = Apply(glm::inverse(project->GetMeshSetPtr()->GetWorldTransform()), GetPointerPosition(controller));
    // No point is placed here; Update does that for as long as the flag is set.
    m_triggerHeld = true;
    return true;
}

bool MeshReviewToolLogic::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    VoxelProject* project = ReviewProject();
    if (!project || button != kTrigger)
        return false;
    ReleaseTrigger(project);
    return true;
}

void MeshReviewToolLogic::ReleaseTrigger(VoxelProject* project)
{
    // Cleared before the early returns, so the stroke ends even when there is no point manager or
    // controller. Both the release event and Update's check of the trigger state come through
    // here.
    m_triggerHeld = false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshReviewPointManager* points = project->GetMeshReviewPointManager();
    MeshReviewToolScene* scene = ReviewScene();
    if (!points || !GetOwner()->GetController())
        return;
    const std::shared_ptr<MeshRecord> record = set->GetReviewedMesh();
    // Closes the action for the eraser as well as for the colours, before anything is erased.
    points->EndAction(record);
    if (!scene || scene->GetReviewColor() != kEraser)
        return;
    const glm::vec3 local = CursorLocal(*set);
    const MeshReviewPointManager::ReviewPoint nearest = points->GetNearestPoint(local, project);
    // An id of -1 means that no point was found.
    if (nearest.id == -1)
        return;
    const glm::mat4 world = set->GetWorldTransform();
    // Both positions are moved into the scene before measuring, so the eraser's reach does not
    // shrink or grow with the mesh. At a scale of 10, points 0.001 apart in the mesh set are 0.01
    // apart here.
    if (glm::distance(Apply(world, nearest.position), Apply(world, local)) < kEraserReach)
    {
        // The point is taken out of the manager's own store and out of the mesh record; doing just
        // one would leave the two disagreeing.
        points->RemovePoint(nearest, project);
        points->RemovePointFromMesh(nearest, record);
    }
}

void MeshReviewToolLogic::DrawHint()
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!renderer || !labels || !controller || !SB::GLFunctionsLoaded())
        return;
    TextEngine* engine = TextEngine::GetInstance();
    const std::shared_ptr<SB::Texture> label =
        labels->GetLabelTexture("Please enable Mesh Review to use this tool", glm::vec4(255.0f),
                                glm::vec4(0.0f, 0.0f, 0.0f, 255.0f), engine->GetFontId("ScaleBar"), kHintSize);
    renderer->SetTexture(label, kHintSize, kHintSize / 2);
    renderer->AddVertex(GetPointerPosition(controller), 0.0012f, kRed);
    renderer->EndBillboards();
}

void MeshReviewToolLogic::CastLaser(const MeshSet& set, int colour)
{
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!controller)
        return;
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    // A controller aimed at the display while menus are open is working the menu: no line is
    // drawn, and the hit is set to the zero vector, which the painting and cursor code reads as
    // "no hit".
    if (menus && menus->AreMenusOpen() && display && display->GetIntersection(controller, false).distance > 0.0f)
    {
        m_laserHit = glm::vec3(0.0f);
        return;
    }
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(*controller, position, orientation);
    // The controller points along its negative Z axis, and the matrix's third column is Z.
    const glm::vec3 direction = -glm::vec3(orientation[2]);
    const float distance = set.Raycast(position, direction).first;
    // The line is cut off at the reach: a distance of 2.5 draws 2.5, a distance of 250 draws 100.
    DrawPointerLine(controller, std::min(distance, kReach), kLineWidth, MeshReviewPointManager::GetColorByID(colour),
                    true);
    // Strictly less, so a distance of exactly 100 is already a miss.
    const bool hit = distance < kReach;
    m_laserHit = hit ? Apply(glm::inverse(set.GetWorldTransform()), position + distance * direction) : glm::vec3(0.0f);
}

void MeshReviewToolLogic::DrawEraserCursor(VoxelProject* project, const MeshSet& set)
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    MeshReviewPointManager* points = project->GetMeshReviewPointManager();
    if (!renderer || !sync || !points)
        return;
    const glm::vec3 cursor = CursorInScene(set);
    renderer->AddCross(*sync, cursor, kCrossHalfLength, kCrossLine, kRed);
    // Uses the same nearest point and the same scene-space reach as ReleaseTrigger, so the second
    // cross marks the point that letting go would remove. A change to one test belongs in the
    // other too.
    const MeshReviewPointManager::ReviewPoint nearest = points->GetNearestPoint(CursorLocal(set), project);
    if (nearest.id == -1)
        return;
    const glm::vec3 onMesh = Apply(set.GetWorldTransform(), nearest.position);
    if (glm::distance(onMesh, cursor) < kEraserReach)
        renderer->AddCross(*sync, onMesh, kCrossHalfLength, kCrossLine, kRed);
}

void MeshReviewToolLogic::DrawColourCursor(const MeshSet& set, int colour)
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    VoxelProject* project = core->GetCurrentProject();
    MeshReviewPointManager* points = project ? project->GetMeshReviewPointManager() : nullptr;
    // In laser mode without a hit there is no surface position to show, so no cursor is drawn.
    if (!renderer || !points || (m_laserMode && m_laserHit == glm::vec3(0.0f)))
        return;
    renderer->AddVertex(CursorInScene(set), points->GetPointRadius(),
                        glm::ivec4(MeshReviewPointManager::GetColorByID(colour), 255));
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->EndPoints();
    renderer->EndPoints();
}

void MeshReviewToolLogic::Update(float)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
    if (!current)
        return;
    VoxelProject* project = ReviewProject();
    if (!project)
    {
        DrawHint();
        return;
    }
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshReviewToolScene* scene = ReviewScene();
    const int colour = scene ? scene->GetReviewColor() : 0;
    const std::shared_ptr<MeshRecord> record = set->GetReviewedMesh();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!record || !controller)
        return;
    // Has to run before the painting and cursor code, which read this frame's hit through
    // CursorLocal and CursorInScene.
    if (m_laserMode)
        CastLaser(*set, colour);
    MeshReviewPointManager* points = project->GetMeshReviewPointManager();
    // Points are placed only under action 0 of the scene; without a review scene the held trigger
    // is enough.
    const bool painting = m_triggerHeld && (!scene || scene->GetActionIndex() == 0);
    if (painting && colour != kEraser && points && !(m_laserMode && m_laserHit == glm::vec3(0.0f)))
    {
        const glm::vec3 candidate = CursorLocal(*set);
        const ITransformation* transformation = project->GetTransformation();
        const float scale = transformation ? transformation->GetScale() : 1.0f;
        // The distance is measured in the mesh set's space, so the spacing is divided by the scale
        // to stay constant in the scene: at scale 2 the points may lie half as far apart locally.
        // Testing the scale first also prevents a division by zero.
        if (scale > 0.0f && glm::distance(candidate, m_lastPoint) > kStrokeSpacing / scale)
        {
            glm::vec3 position(0.0f);
            glm::mat4 orientation(1.0f);
            ControllerPoseInScene(*controller, position, orientation);
            // The fourth component 0 leaves out the translation, as befits a direction.
            const glm::vec3 forward(glm::inverse(set->GetWorldTransform()) * glm::vec4(-glm::vec3(orientation[2]), 0.0f));
            // The inverse transform can change the length, so the direction is normalised again; a
            // zero length yields the zero vector instead of a division by zero.
            const float length = glm::length(forward);
            points->IncrementColorCount(candidate, colour);
            points->AddPoint(candidate, length > 0.0f ? forward / length : glm::vec3(0.0f), colour, record);
            // Moves only when a point is placed, so small movements add up over several frames
            // until the spacing is exceeded.
            m_lastPoint = candidate;
            controller->TriggerHapticPulse(1.0f, 0);
        }
    }
    if (colour == kEraser)
        DrawEraserCursor(project, *set);
    else
        DrawColourCursor(*set, colour);
    // With the virtual display in use a release can be lost: the trigger's state ends the stroke.
    VRSelector* selector = core->GetVRSelector();
    if (m_triggerHeld && selector && selector->ShouldUseVirtualDisplay())
    {
        const std::vector<int>& buttons = controller->GetButtons();
        // States 0 and 1 lack the pressed bit (value 2) and count as let go; 2 and 3 keep the
        // stroke alive. ReleaseTrigger clears the held flag, so this does not repeat on the next
        // frame.
        if (buttons.size() > kTrigger && buttons[kTrigger] < 2)
            ReleaseTrigger(project);
    }
}
