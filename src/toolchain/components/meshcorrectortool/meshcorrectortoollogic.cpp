/*
 * Turns trigger releases and radial menu commands into mesh splits, merges and deletions, with
 * m_state deciding what each input means. Update casts the pointer ray and stores the mesh it hits
 * with the mesh manager; the next trigger release reads that mesh back and adds it to m_selected.
 * StartSplit and StartMerge set Busy and queue a worker task, whose completion queues the results
 * for saving and moves to a preview state. Accept and Discard end a preview or a pending deletion.
 * The manager's pending count ties these steps together: it is raised before work is queued and
 * lowered as the last part of a completion, and it holds back new work.
 */
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"

#include <algorithm>
#include <utility>

#include <glm/gtc/matrix_inverse.hpp>

#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
// The order of m_icons.
enum Icon
{
    IconSplit = 0,
    IconMerge = 1,
    IconErase = 2,
    IconCheck = 3,
    IconX = 4,
    IconBlank = 5
};
// Indexed by Icon: Initialize loads entry i into m_icons[i], so the enum and this list must be
// reordered together. IconErase is 2 and picks erase.pvr.
constexpr const char* kIconFiles[6] = {"splitMesh.pvr", "mergeMesh.pvr", "erase.pvr",
                                       "checkMark.pvr", "x.pvr",         "blank.pvr"};
// Upper limit for the drawn line, not for the ray cast: a hit at distance 250 is still selectable,
// but its line ends at 100.
constexpr float kPointerReach = 100.0f;
constexpr float kPointerWidth = 0.002f;

// The first three values serve both as modes (the index into kSelect in SetMode) and as rows of
// the table in SetModeButtons. RowConfirm is a row but not a mode, so it must not be passed to
// SetMode.
enum ButtonRow
{
    RowSplit = 0,
    RowMerge = 1,
    RowDelete = 2,
    RowConfirm = 3
};
} // namespace

int MeshCorrectorToolLogic::GetComponentTypeId()
{
    // The function-local static is initialized by the first call, so later calls return the same
    // id.
    static const int id = NextComponentTypeId();
    return id;
}

// m_alive holds a pointer to this object, and queued completions keep a weak reference to it
// instead of capturing this. Reset may run here because the member initializers have already
// finished; the icons are still empty at this point, so Initialize sets the buttons again once
// they are loaded.
MeshCorrectorToolLogic::MeshCorrectorToolLogic(Tool* owner)
    : ToolComponent(owner), m_alive(std::make_shared<MeshCorrectorToolLogic*>(this))
{
    Reset();
}

// A completion that has already locked m_alive would still hold the shared pointer, so the pointer
// inside is cleared too. That is why completions test both self and *self.
MeshCorrectorToolLogic::~MeshCorrectorToolLogic() { *m_alive = nullptr; }

// ---- access -------------------------------------------------------------------------------------

VoxelProject* MeshCorrectorToolLogic::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

MeshManager* MeshCorrectorToolLogic::Manager() const
{
    VoxelProject* project = CurrentProject();
    return project ? project->GetMeshManager() : nullptr;
}

std::shared_ptr<MeshSet> MeshCorrectorToolLogic::Set() const
{
    VoxelProject* project = CurrentProject();
    return project ? project->GetMeshSetPtr() : nullptr;
}

std::shared_ptr<SurfaceMesh> MeshCorrectorToolLogic::HandMesh() const
{
    MeshManager* manager = Manager();
    // This is the mesh DrawPointer last stored for this tool's hand, so it comes from the latest
    // frame that drew the pointer, not from a new ray cast.
    return manager && GetOwner() ? manager->GetHandMesh(GetOwner()->GetHand()) : nullptr;
}

void MeshCorrectorToolLogic::Pulse(const SB::VR::IControllerPtr& controller, float strength) const
{
    if (controller)
        controller->TriggerHapticPulse(strength, 0);
}

// Moves the controller's plane from the scene into the set's coordinates. The point uses w = 1 and
// so follows translation; the normal uses w = 0 and does not. With a set shifted by (1,0,0) and an
// upright controller at (3,0,0), the point becomes (2,0,0) and the normal stays (0,1,0). The
// normal is not rescaled to unit length, so its length follows the set's scale.
SplitPlane MeshCorrectorToolLogic::CutPlane(const glm::vec3& position, const glm::mat4& orientation,
                                            const glm::mat4& setWorld)
{
    const glm::mat4 toMesh = glm::inverse(setWorld);
    SplitPlane plane;
    plane.point = glm::vec3(toMesh * glm::vec4(position, 1.0f));
    plane.normal = glm::vec3(toMesh * (orientation * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)));
    return plane;
}

// ---- framework ----------------------------------------------------------------------------------

void MeshCorrectorToolLogic::Initialize(const pugi::xml_node&)
{
    // Without a GL context there is nothing to load the icons into.
    if (SB::GLFunctionsLoaded())
        for (size_t i = 0; i < m_icons.size(); ++i)
            m_icons[i] = SB::TextureManager::GetInstance()->GetTexture(kIconFiles[i], false);
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetLabel(RadialMenuComponent::Center, "Cancel");
    // Must come after the icon loading above, because the buttons receive the textures held in
    // m_icons at this moment. The row matches the SplitSelect state left by Reset.
    SetModeButtons(RowSplit);
    radial->SetLabel(RadialMenuComponent::Up, "Accept");
    radial->SetIcon(RadialMenuComponent::Up, m_icons[IconCheck]);
    // The callbacks capture this, so the radial menu must not call them once this component is
    // destroyed.
    radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { Accept(); });
    radial->SetLabel(RadialMenuComponent::Down, "Discard");
    radial->SetIcon(RadialMenuComponent::Down, m_icons[IconX]);
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { Discard(); });
}

bool MeshCorrectorToolLogic::IsUnavailable()
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    MeshManager* manager = project->GetMeshManager();
    // A mesh still waiting in the queue counts as present, so the tool stays available while a
    // project's meshes are arriving.
    const bool queued = set && !set->GetMeshQueue().empty();
    const bool shown = set && !set->GetSurfaceMeshes().empty();
    const bool pending = manager && manager->HasPendingTasks();
    return !queued && !shown && !pending;
}

// The return value tells whether the release was consumed. With a project open, a trigger release
// returns true even when it changed nothing, for example while Busy or with no mesh under the
// pointer; other buttons give the haptic pulse but return false.
bool MeshCorrectorToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (!CurrentProject())
        return false;
    Pulse(controller, 1.0f);
    if (button != kTrigger)
        return false;
    const std::shared_ptr<SurfaceMesh> hand = HandMesh();
    switch (m_state)
    {
    case SplitSelect:
        if (hand)
        {
            m_selected.push_back(hand);
            m_state = SplitMeshChosen;
        }
        break;
    // The second trigger needs no mesh under the pointer: the cut applies to the mesh already
    // chosen, and the controller's pose alone sets the plane.
    case SplitMeshChosen:
        StartSplit(controller);
        break;
    case MergeSelect:
        if (hand)
        {
            m_selected.push_back(hand);
            m_state = MergeFirstChosen;
        }
        break;
    case MergeFirstChosen:
        // Meshes are compared by name, so a second trigger on the first mesh is ignored instead of
        // merging it with itself.
        if (hand && !m_selected.empty() && hand->GetName() != m_selected.front()->GetName())
        {
            MeshManager* manager = Manager();
            // StartMerge does not test for pending work itself, so the test belongs here. Making
            // it before the push also keeps m_selected at one entry when the merge cannot start
            // yet.
            if (manager && !manager->HasPendingTasks())
            {
                m_selected.push_back(hand);
                StartMerge();
            }
        }
        break;
    // Nothing is removed yet. The mesh is only remembered and the menu switched to confirmation;
    // Accept does the removal.
    case DeleteSelect:
        if (hand)
        {
            m_selected.push_back(hand);
            m_state = DeleteChosen;
            EnterConfirmMode();
        }
        break;
    default:
        break;
    }
    return true;
}

// ---- split and merge ----------------------------------------------------------------------------

void MeshCorrectorToolLogic::StartSplit(const SB::VR::IControllerPtr& controller)
{
    // Returning before the state changes leaves SplitMeshChosen in place, so the user can pull the
    // trigger again once the pending work is done.
    MeshManager* manager = Manager();
    const std::shared_ptr<MeshSet> set = Set();
    if (!manager || !set || m_selected.empty() || manager->HasPendingTasks())
        return;
    m_state = Busy;
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    // Without a controller the plane falls back to the identity pose: through the scene origin,
    // with its normal along Y.
    if (controller)
        ControllerPoseInScene(*controller, position, orientation);
    m_planes.push_back(CutPlane(position, orientation, set->GetWorldTransform()));
    const std::shared_ptr<SurfaceMesh> source = m_selected.back();
    // Geometry is read back here, before the worker needs it. The completion frees it under the
    // same IsUnsaved test, so the two conditions must stay alike.
    if (!source->IsUnsaved())
        source->ReadBack(false);
    // Paired with the -1 at the end of the completion. Raising the count before AddTask means
    // there is no moment when the work is queued but not reported as pending.
    manager->AddPendingTasks(1);
    // The task captures copies of the plane, the names and the shared mesh pointers, so the worker
    // never reads this object's members.
    const SplitPlane plane = m_planes.back();
    // Accept rebuilds these names with the same suffixes when it copies material records, so both
    // places must change together.
    const std::string positiveName = MeshResultName(source->GetName(), "_p");
    const std::string negativeName = MeshResultName(source->GetName(), "_n");
    std::weak_ptr<MeshCorrectorToolLogic*> alive = m_alive;
    manager->AddTask(
        [=](std::function<void()>& completion)
        {
            // Worker: only the geometry, on meshes nobody else sees yet.
            auto positive = std::make_shared<SurfaceMesh>(positiveName);
            auto negative = std::make_shared<SurfaceMesh>(negativeName);
            // A cut counts only if each half has at least one triangle. A plane that leaves 900
            // indices on one side and 0 on the other is treated as a miss.
            const bool cut = SplitMeshByPlane(plane, *source, *positive, *negative) &&
                             positive->GetIndexCount() >= 3 && negative->GetIndexCount() >= 3;
            if (cut)
            {
                positive->BuildCollisionModel(false);
                negative->BuildCollisionModel(false);
            }
            completion = [=]()
            {
                // Done outside the check for a living logic, so the geometry is released even if
                // the tool was destroyed while the worker ran.
                if (!source->IsUnsaved())
                    source->FreeGeometryArrays();
                const std::shared_ptr<MeshCorrectorToolLogic*> self = alive.lock();
                if (self && *self)
                {
                    MeshCorrectorToolLogic& logic = **self;
                    // After a miss m_selected is untouched, so another trigger tries a new plane
                    // on the same mesh.
                    if (!cut)
                        logic.m_state = SplitMeshChosen;
                    else
                    {
                        logic.m_previewPositive = positive;
                        logic.m_previewNegative = negative;
                        // Hidden so that the halves can be seen in its place. ClearSelection makes
                        // it visible again, which is how Discard restores it.
                        source->SetVisible(false);
                        // Raised before the split's own -1 below: the count goes 1, 3, 2 and never
                        // touches zero between the split and its saves. Accept and Discard
                        // therefore stay blocked until the two saves are accounted for.
                        manager->AddPendingTasks(2);
                        // Each result takes the next counter value. After Reset the first split
                        // uses 0 and 1, and a merge that follows uses 2.
                        manager->QueueMeshSave(set, positiveName, positive, logic.m_newMeshCounter++);
                        manager->QueueMeshSave(set, negativeName, negative, logic.m_newMeshCounter++);
                        logic.m_state = SplitPreview;
                        logic.EnterConfirmMode();
                    }
                    logic.m_planes.clear();
                }
                // Runs whether or not the logic still exists. If it were skipped, the manager
                // would report pending work for good, and every later split, merge and Accept
                // would be refused.
                manager->AddPendingTasks(-1);
                Print(PRINT_INFO, "mesh splitting tasks done.");
            };
        });
    Print(PRINT_INFO, "2 mesh splitting tasks have been pushed to queue.");
}

// The caller must already have checked that no work is pending and placed two different meshes in
// m_selected. The result's name comes from the mesh chosen first, whichever of the two is larger.
void MeshCorrectorToolLogic::StartMerge()
{
    MeshManager* manager = Manager();
    const std::shared_ptr<MeshSet> set = Set();
    if (!manager || !set || m_selected.size() < 2)
        return;
    m_state = Busy;
    const std::shared_ptr<SurfaceMesh> a = m_selected[0];
    const std::shared_ptr<SurfaceMesh> b = m_selected[1];
    const std::string name = MeshResultName(a->GetName(), "_m");
    for (const auto& mesh : {a, b})
        if (!mesh->IsUnsaved())
            mesh->ReadBack(true);
    // The mesh with more indices goes first into MergeMeshes. With 900 and 300 indices a is first;
    // with equal counts the test fails and b is first.
    const std::shared_ptr<SurfaceMesh> first = a->GetIndexCount() > b->GetIndexCount() ? a : b;
    const std::shared_ptr<SurfaceMesh> second = first == a ? b : a;
    manager->AddPendingTasks(1);
    std::weak_ptr<MeshCorrectorToolLogic*> alive = m_alive;
    manager->AddTask(
        [=](std::function<void()>& completion)
        {
            auto merged = std::make_shared<SurfaceMesh>(name);
            const bool joined = MergeMeshes(*first, *second, *merged);
            completion = [=]()
            {
                for (const auto& mesh : {first, second})
                    if (!mesh->IsUnsaved())
                        mesh->FreeGeometryArrays();
                const std::shared_ptr<MeshCorrectorToolLogic*> self = alive.lock();
                if (self && *self)
                {
                    MeshCorrectorToolLogic& logic = **self;
                    if (!joined)
                    {
                        // Nothing to preview (logged by the merge): back to one mesh chosen.
                        logic.m_selected.resize(1);
                        logic.m_state = MergeFirstChosen;
                    }
                    else
                    {
                        // As in the split, the count for the save is added before the merge's own
                        // is taken off: 1, 2, 1.
                        manager->AddPendingTasks(1);
                        manager->QueueMeshSave(set, name, merged, logic.m_newMeshCounter++);
                        logic.m_state = MergePreview;
                        logic.EnterConfirmMode();
                    }
                }
                manager->AddPendingTasks(-1);
            };
        });
    Print(PRINT_INFO, "1 mesh merging task has been pushed to queue.");
}

// ---- accept, discard, modes ---------------------------------------------------------------------

void MeshCorrectorToolLogic::Accept()
{
    MeshManager* manager = Manager();
    const std::shared_ptr<MeshSet> set = Set();
    // A preview cannot be accepted while its meshes are still being saved, because those saves
    // keep the pending count raised.
    if (!manager || !set || manager->HasPendingTasks() || m_selected.empty())
        return;
    std::weak_ptr<MeshCorrectorToolLogic*> alive = m_alive;
    // Builds the completion that ends an accepted operation. The state must leave Busy before the
    // mode is set, because SetSplitMode and SetMergeMode do nothing while Busy. The mode call then
    // finds its own mode current, so it drops nothing and just leaves confirm mode and restores
    // the buttons. The number of commits matches the new meshes: 2 for a split, 1 for a merge, 0
    // for a deletion.
    auto finish = [alive, manager](MeshCorrectorState state, int row, int commits, std::shared_ptr<MeshSet> set)
    {
        return [=]()
        {
            for (int i = 0; i < commits; ++i)
                set->CommitPreviewMesh();
            const std::shared_ptr<MeshCorrectorToolLogic*> self = alive.lock();
            if (self && *self)
            {
                MeshCorrectorToolLogic& logic = **self;
                logic.ClearSelection();
                logic.m_state = state;
            }
            manager->AddPendingTasks(-1);
            if (self && *self)
            {
                MeshCorrectorToolLogic& logic = **self;
                if (row == RowSplit)
                    logic.SetSplitMode();
                else if (row == RowMerge)
                    logic.SetMergeMode();
                else
                    logic.SetDeleteMode();
            }
        };
    };
    // A mesh that leaves the set: a new one first stops counting as a preview.
    auto commitIfNew = [&set](const std::shared_ptr<SurfaceMesh>& mesh)
    {
        // Clearing the flag together with the commit means a mesh is committed once, even if this
        // is called for it again.
        if (mesh->IsUnsaved())
        {
            mesh->SetUnsaved(false);
            set->CommitPreviewMesh();
        }
    };
    // Commits before removing, so that a mesh made by an earlier operation no longer counts as a
    // preview when it leaves the set. m_selected still shares ownership, which keeps the mesh
    // valid until ClearSelection runs in the completion.
    auto drop = [&](const std::shared_ptr<SurfaceMesh>& mesh)
    {
        commitIfNew(mesh);
        set->RemoveMesh(mesh->GetName());
        manager->DeleteMeshRecords(mesh->GetName());
    };
    switch (m_state)
    {
    case SplitPreview:
    {
        m_state = Busy;
        manager->AddPendingTasks(1);
        const std::shared_ptr<SurfaceMesh> source = m_selected.back();
        commitIfNew(source);
        const bool textured = source->HasMaterials();
        // Two separate conditions: the halves in memory get the material if either test holds,
        // while the stored records are copied in the task below only when HasMaterials was true.
        if (textured || source->GetMaterialCount() > 0)
            for (const auto& half : {m_previewPositive, m_previewNegative})
                if (half)
                    half->CopyMaterial(source);
        // Copied because the task and the set removal below work by name, after this function has
        // let go of the mesh.
        const std::string sourceName = source->GetName();
        const std::vector<std::string> halves = {MeshResultName(sourceName, "_p"), MeshResultName(sourceName, "_n")};
        m_previewPositive.reset();
        m_previewNegative.reset();
        set->RemoveMesh(sourceName);
        m_confirmMode = false;
        // The halves are the set's trailing previews until the completion commits them.
        manager->QueueSaveMeshSet(set);
        auto done = finish(SplitSelect, RowSplit, 2, set);
        manager->AddTask(
            [=](std::function<void()>& completion)
            {
                if (textured)
                {
                    manager->CopyMeshMaterial(sourceName, halves);
                    Print(PRINT_INFO, "New materials saved.");
                }
                // Must follow CopyMeshMaterial, which takes the source's name and so needs its
                // records still in place. This is why the split deletes them in the task instead
                // of calling drop.
                manager->DeleteMeshRecords(sourceName);
                completion = done;
            });
        break;
    }
    case MergePreview:
    {
        if (m_selected.size() < 2)
            return;
        m_state = Busy;
        manager->AddPendingTasks(1);
        drop(m_selected[0]);
        drop(m_selected[1]);
        manager->QueueSaveMeshSet(set);
        auto done = finish(MergeSelect, RowMerge, 1, set);
        // The task has no work of its own and just supplies the completion. The tool stays Busy
        // until that runs, so no trigger or Discard can act in between.
        manager->AddTask([=](std::function<void()>& completion) { completion = done; });
        break;
    }
    case DeleteChosen:
    {
        m_state = Busy;
        manager->AddPendingTasks(1);
        drop(m_selected.back());
        auto done = finish(DeleteSelect, RowDelete, 0, set);
        manager->AddTask([=](std::function<void()>& completion) { completion = done; });
        break;
    }
    default:
        break;
    }
}

// Steps back to the select state of the current mode. The select states and Busy fall through to
// default and are left alone.
void MeshCorrectorToolLogic::Discard()
{
    if (!CurrentProject())
        return;
    MeshManager* manager = Manager();
    const std::shared_ptr<MeshSet> set = Set();
    const bool pending = manager && manager->HasPendingTasks();
    switch (m_state)
    {
    // Confirm mode has not been entered yet, so the mode buttons are still correct and need no
    // reset; the same holds for MergeFirstChosen.
    case SplitMeshChosen:
        m_state = SplitSelect;
        ClearSelection();
        break;
    case SplitPreview:
        // The preview meshes may still be in the save queue, so the command is ignored and the
        // user has to repeat it later.
        if (pending)
            return;
        m_state = SplitSelect;
        m_previewPositive.reset();
        m_previewNegative.reset();
        if (set)
            set->RemovePreviewMeshes();
        // Shows the source again, which the split had hidden. The mode call after it brings back
        // the two mode buttons that confirm mode had blanked.
        ClearSelection();
        SetSplitMode();
        break;
    case MergeFirstChosen:
        ClearSelection();
        m_state = MergeSelect;
        break;
    case MergePreview:
        if (pending)
            return;
        m_state = MergeSelect;
        if (set)
            set->RemovePreviewMeshes();
        ClearSelection();
        SetMergeMode();
        break;
    // No pending test is needed: choosing a mesh for deletion queued no work and changed nothing
    // in the set.
    case DeleteChosen:
        ClearSelection();
        m_state = DeleteSelect;
        SetDeleteMode();
        break;
    default:
        break;
    }
}

void MeshCorrectorToolLogic::SetSplitMode()
{
    if (m_state != Busy)
        SetMode(RowSplit);
}

void MeshCorrectorToolLogic::SetMergeMode()
{
    if (m_state != Busy)
        SetMode(RowMerge);
}

// Unlike the other two, the delete-mode command also relabels while Busy (the state stays).
void MeshCorrectorToolLogic::SetDeleteMode() { SetMode(RowDelete); }

// Expects 0 to 2, since mode indexes kSelect. Example: in MergeFirstChosen a switch to split gives
// current = 1 and mode = 0, so the chosen mesh is released, the state becomes SplitSelect and row
// 0 is shown.
void MeshCorrectorToolLogic::SetMode(int mode)
{
    if (!CurrentProject())
        return;
    static constexpr MeshCorrectorState kSelect[3] = {SplitSelect, MergeSelect, DeleteSelect};
    const auto modeOf = [](MeshCorrectorState state)
    {
        switch (state)
        {
        case SplitSelect:
        case SplitMeshChosen:
        case SplitPreview:
            return int(RowSplit);
        case MergeSelect:
        case MergeFirstChosen:
        case MergePreview:
            return int(RowMerge);
        case DeleteSelect:
        case DeleteChosen:
            return int(RowDelete);
        // Busy belongs to no mode. The -1 skips the switch below, so running work keeps its state
        // and just the labels change.
        default:
            return -1;
        }
    };
    const int current = modeOf(m_state);
    // A state of another mode gives way to the new mode's select state, dropping its choice or
    // its preview (a preview only when no mesh work is pending; otherwise nothing changes).
    if (current != -1 && current != mode)
    {
        switch (m_state)
        {
        case SplitSelect:
        case MergeSelect:
        case DeleteSelect:
            break;
        case SplitPreview:
        case MergePreview:
        {
            MeshManager* manager = Manager();
            if (manager && manager->HasPendingTasks())
                return;
            m_previewPositive.reset();
            m_previewNegative.reset();
            if (const std::shared_ptr<MeshSet> set = Set())
                set->RemovePreviewMeshes();
            ClearSelection();
            break;
        }
        // SplitMeshChosen, MergeFirstChosen and DeleteChosen hold a selection but no preview, so
        // releasing the meshes is enough, even while other work is pending.
        default:
            ClearSelection();
            break;
        }
        m_state = kSelect[mode];
    }
    m_confirmMode = false;
    SetModeButtons(mode);
}

// Undoes what the tool did to the chosen meshes: the highlight set by Update and the hiding done
// by a split. Update highlights again each frame in the chosen and preview states, so callers pair
// this with a change to a select state.
void MeshCorrectorToolLogic::ClearSelection()
{
    for (const auto& mesh : m_selected)
    {
        mesh->SetHighlighted(false);
        mesh->SetVisible(true);
    }
    m_selected.clear();
}

void MeshCorrectorToolLogic::EnterConfirmMode()
{
    if (!CurrentProject())
        return;
    m_confirmMode = true;
    SetModeButtons(RowConfirm);
}

// Also called from the constructor, where the owner may have no radial menu yet; SetModeButtons
// then records the row and returns.
void MeshCorrectorToolLogic::Reset()
{
    m_state = SplitSelect;
    m_newMeshCounter = 0;
    m_planes.clear();
    m_selected.clear();
    m_confirmMode = false;
    m_wristSelectionDeferred = false;
    if (GetOwner())
        GetOwner()->SetLabelState(0);
    SetModeButtons(RowSplit);
}

void MeshCorrectorToolLogic::SetModeButtons(int row)
{
    m_buttonRow = row;
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    struct Entry
    {
        const char* label;
        int icon;
        void (MeshCorrectorToolLogic::*action)();
    };
    // Each row offers the two modes that are not active, in the cycle split, merge, delete: Left
    // is the previous one and Right the next. In merge mode (row 1) Left is split and Right is
    // delete. The entries must follow the order of ButtonRow.
    static const Entry rows[4][2] = {
        {{"Delete Mode", IconErase, &MeshCorrectorToolLogic::SetDeleteMode},
         {"Merge Mode", IconMerge, &MeshCorrectorToolLogic::SetMergeMode}},
        {{"Split Mode", IconSplit, &MeshCorrectorToolLogic::SetSplitMode},
         {"Delete Mode", IconErase, &MeshCorrectorToolLogic::SetDeleteMode}},
        {{"Merge Mode", IconMerge, &MeshCorrectorToolLogic::SetMergeMode},
         {"Split Mode", IconSplit, &MeshCorrectorToolLogic::SetSplitMode}},
        {{"", IconBlank, nullptr}, {"", IconBlank, nullptr}},
    };
    for (int k = 0; k < 2; ++k)
    {
        const Entry& entry = rows[row][k];
        const int button = k == 0 ? RadialMenuComponent::Left : RadialMenuComponent::Right;
        radial->SetLabel(button, entry.label);
        radial->SetIcon(button, m_icons[size_t(entry.icon)]);
        const auto action = entry.action;
        // The confirm row replaces the callbacks too, not just the labels. Its action is null, so
        // pressing a blank button does nothing and cannot switch modes during a confirmation.
        radial->SetCallback(button, RadialMenuComponent::KindActivate, [this, action] {
            if (action)
                (this->*action)();
        });
    }
}

// ---- wrist menu ---------------------------------------------------------------------------------

void MeshCorrectorToolLogic::OnWristSelection()
{
    if (m_state == Busy)
    {
        // The work that ends Busy completes on this thread: wait for it in a later frame.
        if (!m_wristSelectionDeferred)
            Print(PRINT_INFO, "wait for the task");
        m_wristSelectionDeferred = true;
        return;
    }
    RunWristSelection();
}

void MeshCorrectorToolLogic::RunWristSelection()
{
    // Cleared before the early return below; otherwise Update would run this again every frame
    // when there is no previous project.
    m_wristSelectionDeferred = false;
    Pulse(GetOwner() ? GetOwner()->GetController() : nullptr, 1.0f);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // The choice and previews belong to the project that was open before the switch, so its mesh
    // set and manager are used here, not those from Set() and Manager().
    VoxelProject* previous = core ? core->GetPreviousProject() : nullptr;
    if (!previous)
        return;
    const std::shared_ptr<MeshSet> set = previous->GetMeshSetPtr();
    MeshManager* manager = previous->GetMeshManager();
    const bool pending = manager && manager->HasPendingTasks();
    switch (m_state)
    {
    case SplitMeshChosen:
        m_state = SplitSelect;
        ClearSelection();
        break;
    case SplitPreview:
    case MergePreview:
        if (pending)
            break;
        // The target depends on the old state, so both previews are resolved in this one
        // assignment before anything else changes.
        m_state = m_state == SplitPreview ? SplitSelect : MergeSelect;
        m_previewPositive.reset();
        m_previewNegative.reset();
        if (set)
            set->RemovePreviewMeshes();
        ClearSelection();
        break;
    case MergeFirstChosen:
        ClearSelection();
        m_state = MergeSelect;
        break;
    default:
        break;
    }
}

// ---- per frame ----------------------------------------------------------------------------------

void MeshCorrectorToolLogic::Update(float)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    // Both views are hidden because the one shown depended on which hand held the controller. The
    // previews are released so that the tool does not keep meshes of a closed project alive.
    if (!CurrentProject())
    {
        if (m_confirmMode)
        {
            m_confirmMode = false;
            if (display)
            {
                display->SetViewVisible(5, false);
                display->SetViewVisible(4, false);
            }
        }
        if (m_previewPositive && m_previewNegative)
        {
            m_previewPositive.reset();
            m_previewNegative.reset();
        }
        return;
    }
    // A completion has ended Busy since the selection was deferred, so the postponed cleanup can
    // run now, before anything is drawn from the old state.
    if (m_wristSelectionDeferred && m_state != Busy)
        RunWristSelection();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (m_confirmMode && controller && display)
        display->SetViewVisible(controller->IsRight() ? 5 : 4, true);
    // The pointer is drawn while a mesh can still be picked. MergeFirstChosen is included because
    // the second mesh is yet to come; SplitMeshChosen shows the cut marker instead.
    if (m_state == SplitSelect || m_state == MergeSelect || m_state == MergeFirstChosen || m_state == DeleteSelect)
        DrawPointer();
    if (m_state == MergePreview && m_selected.size() > 1)
        m_selected[1]->SetHighlighted(true);
    if ((m_state == SplitMeshChosen || m_state == SplitPreview || m_state == MergeFirstChosen ||
         m_state == MergePreview || m_state == DeleteChosen) &&
        !m_selected.empty())
        m_selected[0]->SetHighlighted(true);
    if (m_state == SplitMeshChosen)
        DrawCutPlaneMarker();
    // The controller's light is on while mesh work is pending.
    if (DefaultToolScene* scene = GetOwner()->GetScene())
    {
        MeshManager* manager = Manager();
        scene->SetIndicatorVisible(manager && manager->HasPendingTasks());
    }
}

void MeshCorrectorToolLogic::DrawPointer()
{
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const std::shared_ptr<MeshSet> set = Set();
    MeshManager* manager = Manager();
    if (!core || !controller || !set || !manager)
        return;
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    // While the controller points at the display with menus open, neither the line is drawn nor
    // the hand mesh updated, so the pointer does not compete with the menu.
    if (menus && menus->AreMenusOpen() && display && display->GetIntersection(controller, false).distance > 0.0f)
        return;
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(*controller, position, orientation);
    // The controller points along its negative local Z axis: the identity orientation gives
    // (0,0,-1).
    const glm::vec3 direction = -glm::vec3(orientation[2]);
    const auto [distance, mesh] = set->Raycast(position, direction);
    glm::ivec3 colour(120, 120, 10);
    if (m_state == MergeSelect || m_state == MergeFirstChosen)
        colour = glm::ivec3(10, 10, 120);
    else if (m_state == DeleteSelect)
        colour = glm::ivec3(120, 10, 10);
    DrawPointerLine(controller, std::min(distance, kPointerReach), kPointerWidth, colour, false);
    // This hands the ray's result to the next trigger release, which reads it through HandMesh.
    manager->SetHandMesh(mesh, GetOwner()->GetHand());
}

void MeshCorrectorToolLogic::DrawCutPlaneMarker()
{
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    VoxelProject* project = CurrentProject();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!controller || !renderer || !project || !project->GetTransformation())
        return;
    // The pointer position is given in project coordinates and has to be brought into the scene,
    // where the marker is drawn.
    const glm::vec3 centre = glm::vec3(project->GetTransformation()->GetCorrectedTransform() *
                                       glm::vec4(GetPointerPositionInProject(controller), 1.0f));
    glm::vec3 position(0.0f);
    glm::mat4 orientation(1.0f);
    ControllerPoseInScene(*controller, position, orientation);
    // The same local Y axis that CutPlane uses as its normal, so the marker lies in the plane the
    // next trigger will cut with.
    const glm::vec3 up = glm::vec3(orientation * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    const auto* scene = dynamic_cast<const MeshCorrectorToolScene*>(GetScene());
    // The user-adjustable radius lives in the tool's scene component. If the scene is of another
    // type, the radius of the start step is used.
    const float radius = scene ? scene->GetMarkerRadius()
                               : MeshCorrectorToolScene::MarkerRadiusOfStep(MeshCorrectorToolScene::kMarkerStartStep);
    const glm::ivec4 colour(50, 0, 0, 255);
    // Two rings make a very flat cone that looks like a disc: with a radius of 0.1 it narrows from
    // 0.1 to 0.001 over a height of 0.001 along the plane's normal.
    renderer->AddVertex(centre, radius, colour);
    renderer->AddVertex(centre + 0.001f * up, 0.001f, colour);
    renderer->EndCylinderStrip();
}
