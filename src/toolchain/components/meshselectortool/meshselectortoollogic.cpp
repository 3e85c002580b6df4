/*
 * Casts a ray from the controller into the mesh sets of the current and the attached project and
 * stores the result in each project's MeshManager as this hand's mesh. A trigger release then
 * makes that stored mesh the selection, so the choice depends on an earlier Update. Selection,
 * label size and label texture also live in the MeshManager, where the radial entries and the
 * label drawing read them. Mask creation turns the selected mesh's box into a placement in the
 * project's frame and passes it to the ROIManager.
 */
#include "toolchain/components/meshselectortool/meshselectortoollogic.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
// Limits the drawn line alone; a mesh farther away is still stored as the hand's mesh.
constexpr float kReach = 100.0f;
constexpr float kWidth = 0.002f;
// Half extent in scene units per label pixel: a label 400 pixels wide reaches 0.06 to each side of
// its centre, 0.12 in all.
constexpr float kLabelScale = 0.00015f;
// Added once to the width and once to the height of the measured text, so 300 by 40 pixels become
// 350 by 90.
constexpr int kLabelMargin = 50;
} // namespace

int MeshSelectorToolLogic::GetComponentTypeId()
{
    // The id is drawn on the first call and kept, so later calls return the same number.
    static const int id = NextComponentTypeId();
    return id;
}

std::string MeshSelectorToolLogic::LabelText(const std::string& name, const std::vector<std::string>& tags)
{
    std::string text = "<b>" + name + "</b>";
    for (const std::string& tag : tags)
        text += "<n>" + tag;
    return text;
}

void MeshSelectorToolLogic::Initialize(const pugi::xml_node&)
{
    SB::TextureManager* textures = SB::TextureManager::GetInstance();
    m_textures[0] = textures->GetTexture("citationBackground.pvr", false);
    // Icon i lands in slot i + 1 because slot 0 holds the label background. The texture numbers in
    // the entry table below follow this order, so the two lists must change together.
    const char* icons[4] = {"Transformation_ResetMesh.pvr", "hide.pvr", "Decorator_ArrowX.pvr", "mask.pvr"};
    for (size_t i = 0; i < 4; ++i)
        m_textures[i + 1] = textures->GetTexture(icons[i], true);
    // The textures are loaded before this test, so the label has its background even when the tool
    // has no radial menu.
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    struct Entry
    {
        int button;
        size_t texture;
        const char* label;
        void (MeshSelectorToolLogic::*action)();
    };
    const Entry entries[4] = {{RadialMenuComponent::Left, 1, "Reset Meshes", &MeshSelectorToolLogic::ResetMeshes},
                              {RadialMenuComponent::Up, 2, "Hide Selection", &MeshSelectorToolLogic::HideSelection},
                              {RadialMenuComponent::Right, 3, "Clear Selection", &MeshSelectorToolLogic::ClearSelection},
                              {RadialMenuComponent::Down, 4, "Create Mask", &MeshSelectorToolLogic::CreateMask}};
    for (const Entry& entry : entries)
    {
        radial->SetIcon(entry.button, m_textures[entry.texture]);
        radial->SetLabel(entry.button, entry.label);
        // The member pointer is copied into the lambda because the entry table ends with this
        // method. The captured this pointer requires that the component outlive the callbacks.
        const auto action = entry.action;
        radial->SetCallback(entry.button, RadialMenuComponent::KindActivate, [this, action] { (this->*action)(); });
    }
    radial->SetLabel(RadialMenuComponent::Center, "Cancel");
}

bool MeshSelectorToolLogic::IsUnavailable()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return MeshReviewToolLogic::ShowsNoMeshes(core ? core->GetCurrentProject() : nullptr);
}

bool MeshSelectorToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetCurrentProject())
        return false;
    // The pulse comes before the button test, so with a project open the release of any button is
    // felt, while the trigger alone is reported as handled.
    if (controller)
        controller->TriggerHapticPulse(1.0f, 0);
    if (button != kTrigger)
        return false;
    // The conversion may yield null here, since Select returns at once for a missing project.
    Select(BaseProject::ToVoxelProject(core->GetProject()));
    if (VoxelProject* attached = core->GetAttachedProject())
        Select(attached);
    return true;
}

void MeshSelectorToolLogic::Select(VoxelProject* project)
{
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
        return;
    // Takes the mesh DrawRay last stored for this hand; no new ray is cast at the release.
    // Comparing it with the selection makes a second trigger release on the same mesh a
    // deselection.
    const std::shared_ptr<SurfaceMesh> hand = manager->GetHandMesh(GetOwner()->GetHand());
    if (!hand || hand == manager->GetSelectedMesh())
    {
        manager->SetSelectedMesh(nullptr);
        return;
    }
    manager->SetSelectedMesh(hand);
    const std::string text = LabelText(hand->GetName(), manager->GetMeshSpecificTags(hand));
    TextEngine* engine = TextEngine::GetInstance();
    engine->SetDPI(72, 72);
    const int font = engine->GetFontId("Large");
    const glm::ivec2 size = engine->MeasureText(text, glm::ivec4(255), font) + glm::ivec2(kLabelMargin);
    // Kept next to the texture because DrawLabel derives the label's extent and position from this
    // size. The texture below is requested with the same text, font and size, so the two agree.
    manager->SetMeshLabelSize(size);
    Core* core = GetOwner()->GetCore();
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    // Without loaded GL functions the mesh is still selected and its label size set; just the
    // texture request is left out.
    if (labels && SB::GLFunctionsLoaded())
        manager->SetMeshLabelTexture(labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.005f), font, size));
}

void MeshSelectorToolLogic::ResetMeshes()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    if (project && project->GetMeshSetPtr())
        project->GetMeshSetPtr()->ShowAllMeshes();
}

void MeshSelectorToolLogic::HideSelection()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    // Either entry may be null, and the loop passes over it. A project that appears twice does no
    // harm, since the first pass has already dropped its selection.
    for (VoxelProject* project : {core->GetCurrentProject(), core->GetAttachedProject()})
        if (MeshManager* manager = project ? project->GetMeshManager() : nullptr)
            if (const std::shared_ptr<SurfaceMesh> selected = manager->GetSelectedMesh())
            {
                // The shared pointer holds the mesh while it is hidden and deselected. Hiding
                // comes with deselecting so that no label is drawn for a mesh that can't be seen.
                selected->SetVisible(false);
                manager->SetSelectedMesh(nullptr);
            }
}

void MeshSelectorToolLogic::ClearSelection()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    for (VoxelProject* project : {core->GetCurrentProject(), core->GetAttachedProject()})
        if (MeshManager* manager = project ? project->GetMeshManager() : nullptr)
            if (manager->GetSelectedMesh())
                manager->SetSelectedMesh(nullptr);
}

bool MeshSelectorToolLogic::PlaceMask(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::vec3& frameMin,
                                      const glm::vec3& frameMax, const glm::mat4& meshToProject,
                                      const glm::ivec3& volumeSize, MaskPlacement& placement)
{
    // Rejects a zero axis before the division by the volume size below; the placement is then left
    // as the caller passed it.
    if (glm::any(glm::lessThan(volumeSize, glm::ivec3(1))))
        return false;
    glm::vec3 lo(1e12f), hi(-1e24f);
    for (int corner = 0; corner < 8; ++corner)
    {
        // Each bit of the counter picks the maximum on one axis: corner 5, binary 101, takes
        // maximum x, minimum y and maximum z. The eight corners are all needed, because after a
        // rotation any of them can be the outermost.
        const glm::vec3 p((corner & 1) ? boxMax.x : boxMin.x, (corner & 2) ? boxMax.y : boxMin.y,
                          (corner & 4) ? boxMax.z : boxMin.z);
        // The fourth component is dropped without a division, so meshToProject has to be affine.
        const glm::vec3 q(meshToProject * glm::vec4(p, 1.0f));
        lo = glm::min(lo, q);
        hi = glm::max(hi, q);
    }
    // In a frame from 0 to 10 a box from 2 to 12 is cut to 2 to 10. A box wholly outside on an
    // axis collapses onto the frame's border there and has zero extent. The frame's minimum must
    // not exceed its maximum.
    placement.lo = glm::clamp(lo, frameMin, frameMax);
    placement.hi = glm::clamp(hi, frameMin, frameMax);
    // Size of one mask voxel in project space: from 2 to 10 with 4 voxels gives a step of 2.
    const glm::vec3 step = (placement.hi - placement.lo) / glm::vec3(volumeSize);
    // Applied from right to left: scale the voxel coordinate, shift it to lo, then go back to mesh
    // space. With lo 2 and step 2, voxel coordinate 3 lies at 8 in the project before the inverse
    // is applied. meshToProject must therefore be invertible.
    placement.voxelToMesh =
        glm::inverse(meshToProject) * glm::translate(glm::mat4(1.0f), placement.lo) * glm::scale(glm::mat4(1.0f), step);
    return true;
}

void MeshSelectorToolLogic::CreateMask()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    const std::shared_ptr<SurfaceMesh> mesh = manager ? manager->GetSelectedMesh() : nullptr;
    // With nothing selected the entry does nothing and logs nothing; the later refusals each log
    // the mesh's name.
    if (!mesh)
        return;
    if (!set || !project->GetROIManager() || !project->GetTransformation())
    {
        Print(PRINT_WARNING, "No mask made from mesh %s: the project has no region manager.", mesh->GetName().c_str());
        return;
    }
    // A name the table does not hold counts as a zero box.
    const MeshSet::BoundingBox box = set->GetMeshesByName()[mesh->GetName()];
    const ITransformation::BoundingBox frame = project->GetTransformation()->GetBoundingBox();
    // The project hands out a weak reference. Locking it keeps the renderer alive through the size
    // query and the mask call, and a null result means it no longer exists.
    const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    if (!renderer)
    {
        Print(PRINT_WARNING, "No mask made from mesh %s: the volume is not shown.", mesh->GetName().c_str());
        return;
    }
    MaskPlacement placement;
    // The normalization is applied to the mesh's box first and the set's transform second;
    // swapping the factors would place the mask elsewhere.
    if (!PlaceMask(box.min, box.max, frame.min, frame.max, set->GetTransform() * set->GetNormalization(),
                   renderer->GetVolumeSize(), placement))
    {
        Print(PRINT_WARNING, "No mask made from mesh %s: the volume has no voxels.", mesh->GetName().c_str());
        return;
    }
    project->GetROIManager()->MeshToMask({placement.lo, placement.hi}, {frame.min, frame.max}, placement.voxelToMesh,
                                         renderer, mesh->GetSharedCollisionMesh());
}

void MeshSelectorToolLogic::Update(float)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* current = core ? core->GetCurrentProject() : nullptr;
    // The controller's light is on while the project's region-of-interest work runs.
    if (DefaultToolScene* scene = GetOwner() ? GetOwner()->GetScene() : nullptr)
    {
        // Evaluated before the return for a missing project, so the light also goes out once no
        // project is open.
        const ROIManager* roi = current ? current->GetROIManager() : nullptr;
        scene->SetIndicatorVisible(roi && roi->GetHasRunningTasks());
    }
    if (!current)
        return;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    // A distance above 0 counts as pointing at the display. No ray is then cast for either
    // project, and their hand meshes stay as last stored.
    const bool onMenu = controller && menus && menus->AreMenusOpen() && display &&
                        display->GetIntersection(controller, false).distance > 0.0f;
    if (!onMenu)
    {
        DrawRay(current);
        if (VoxelProject* attached = core->GetAttachedProject())
            DrawRay(attached);
    }
    if (MeshManager* manager = current->GetMeshManager(); manager && manager->GetSelectedMesh())
        DrawLabel(BaseProject::ToVoxelProject(core->GetProject()));
    if (VoxelProject* attached = core->GetAttachedProject())
        if (attached->GetMeshManager() && attached->GetMeshManager()->GetSelectedMesh())
            DrawLabel(attached);
}

void MeshSelectorToolLogic::DrawRay(VoxelProject* project)
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshManager* manager = project->GetMeshManager();
    // With any of these missing the stored hand mesh is left unchanged.
    if (!controller || !set || !manager)
        return;
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(*controller, position, orientation);
    // The third column of the orientation is the controller's z axis, and the ray leaves along its
    // negative direction.
    const auto [distance, mesh] = set->Raycast(position, -glm::vec3(orientation[2]));
    DrawPointerLine(controller, std::min(distance, kReach), kWidth, glm::ivec3(232, 156, 56), true);
    // Stored on each cast, including when the ray returned no mesh, so that leaving a mesh also
    // takes it from the hand. Select relies on this to clear the selection when the trigger is
    // released over nothing.
    manager->SetHandMesh(mesh, GetOwner()->GetHand());
}

void MeshSelectorToolLogic::DrawLabel(VoxelProject* project)
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!renderer || !manager || !controller)
        return;
    const glm::ivec2 size = manager->GetMeshLabelSize();
    const float w = float(size.x), h = float(size.y);
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(*controller, position, orientation);
    const glm::vec3 X(orientation[0]), Y(orientation[1]), Z(orientation[2]);
    // Centre of the label. The sideways shift contains the half width, so the near edge of the
    // text stays 0.075 from the controller whatever the name's length: at 400 pixels the centre is
    // at 0.135 and the half width is 0.06.
    const glm::vec3 anchor = position + 0.05f * Z + (w * kLabelScale + 0.075f) * X;
    const glm::ivec4 white(255, 255, 255, 255);
    // Half extents of the background, which is 10 pixels larger than the text in each direction
    // and so shows a border 5 pixels wide around it.
    const float a = (w + 10.0f) * kLabelScale, c = (h + 10.0f) * kLabelScale;
    renderer->SetTexture(m_textures[0], size + glm::ivec2(10), size / 2);
    renderer->AddVertex(anchor + a * X - c * Z, 0.0003f, white);
    renderer->AddVertex(anchor + a * X + c * Z, 0.0003f, white);
    renderer->AddVertex(anchor - a * X - c * Z, 0.0003f, white);
    renderer->EndPlanes();
    // Lifts the text slightly off the background along the controller's y axis; in one plane the
    // two would compete for the same depth.
    const glm::vec3 front = anchor + 0.001f * Y;
    const float a2 = w * kLabelScale, c2 = h * kLabelScale;
    renderer->SetTexture(manager->GetMeshLabelTexture(), size, size / 2);
    renderer->AddVertex(front - a2 * X + c2 * Z, 0.0003f, white);
    renderer->AddVertex(front + a2 * X + c2 * Z, 0.0003f, white);
    renderer->AddVertex(front - a2 * X - c2 * Z, 0.0003f, white);
    renderer->EndPlanes();
}
