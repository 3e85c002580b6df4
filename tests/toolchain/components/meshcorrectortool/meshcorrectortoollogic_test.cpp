// The mesh corrector's states against its events (trigger on a mesh, Accept, Discard, the three
// mode commands, the end of queued work), with a real project, mesh set and mesh manager whose
// pool is drained between steps: previews, the mesh set and the store after Accept and Discard,
// the colour counter, the radial menu's labels, haptic pulses, the pending-work counter back at 0
// and the deferred project switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "toolchain/components/recordingcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"

namespace
{
// Drives the mesh corrector tool through its states without a headset or a frame loop. Each test
// starts from a fixture holding two stored cubes, calls the logic or menu handler directly, then
// drains the mesh manager so queued cuts, merges, stores and deletions complete on demand. A state
// read before the drain shows Busy; the result can be judged after it. The logic, radial menu and
// handler sit on one tool, so a mode command is checked both by the logic's state and by the
// menu's labels.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using PulseCounter = TestUtil::RecordingController;

// A stored (not unsaved) unit cube at an offset, with its arrays in memory.
std::shared_ptr<SurfaceMesh> Cube(const std::string& name, const glm::vec3& offset)
{
    // Bits 0, 1 and 2 of the vertex number give x, y and z, so vertex 5 (binary 101) is the corner
    // (1, 0, 1) plus the offset. The fourth word is padding to the 4-word vertex.
    auto mesh = std::make_shared<SurfaceMesh>(name);
    std::vector<float> words;
    for (int i = 0; i < 8; ++i)
        words.insert(words.end(), {offset.x + float(i & 1), offset.y + float((i >> 1) & 1), offset.z + float((i >> 2) & 1), 0.0f});
    mesh->SetVertexData(words, 4);
    std::vector<uint16_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh->SetIndices16(idx);
    mesh->SetBoundingBox(offset, offset + glm::vec3(1.0f));
    // Needs the vertices and indices set above.
    mesh->BuildCollisionModel(false);
    mesh->SetUnsaved(false);
    return mesh;
}

// Owns the whole setup for one test. The members refer to each other, so the order of building in
// SetUp and of release in TearDown matters.
class MeshCorrectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        // With no rotation or translation left in the world transform, the controller positions
        // set by AimAt are predictable.
        core->GetVRWorldTransform()->SetRotation(0.0f);
        core->GetVRWorldTransform()->SetTranslation(glm::vec3(0.0f));
        ASSERT_TRUE(db->Open((dir / "meta").string(), true, false));
        // The fixture keeps a bare pointer and never deletes the project; it is handed to the core
        // on the next line.
        project = new VoxelProject(core.get(), false);
        core->SetProject(project);
        // The store goes in before the mesh set, so it is in place before the tests' first mesh
        // work.
        Manager().InjectDB(db);
        set = std::make_shared<MeshSet>(core.get(), false);
        project->SetMeshSetPtr(set);
        a = Cube("a.obj", glm::vec3(0.0f));
        b = Cube("b.obj", glm::vec3(3.0f, 0.0f, 0.0f));
        set->AddMesh(a);
        set->AddMesh(b);
        tool = std::make_unique<Tool>(core.get(), "MeshCorrectorTool");
        tool->SetHand(true);
        radial = tool->AddComponent<RadialMenuComponent>();
        logic = tool->AddComponent<MeshCorrectorToolLogic>();
        handler = tool->AddComponent<MeshCorrectorToolMenuHandler>();
        pugi::xml_document doc;
        // An empty element carries no attributes, so the logic starts from its defaults. The
        // document lives only until SetUp returns.
        logic->Initialize(doc.append_child("component"));
        controller = std::make_shared<PulseCounter>();
        tool->SetController(controller);
        // The middle of cube a: a cut from here runs at y = 0.5 and gives two equal halves. Tests
        // that need another plane aim again.
        AimAt(glm::vec3(0.5f, 0.5f, 0.5f));
    }
    void TearDown() override
    {
        // Work still queued by a test is finished while the tool exists; its completions change
        // the logic's state. The tool then goes before the set and, as a later member, before the
        // core it was built with.
        Drain();
        tool.reset();
        project->SetMeshSetPtr(nullptr);
        set.reset();
    }
    MeshManager& Manager() { return *project->GetMeshManager(); }
    // New cubes a and b in place of every mesh of the set (a cut or merge frees the arrays of a
    // stored source, which only a GPU read-back brings back).
    void FreshMeshes()
    {
        // Names() returns a copy, so removing meshes does not disturb the list being walked.
        for (const std::string& name : Names())
            set->RemoveMesh(name);
        a = Cube("a.obj", glm::vec3(0.0f));
        b = Cube("b.obj", glm::vec3(3.0f, 0.0f, 0.0f));
        set->AddMesh(a);
        set->AddMesh(b);
    }
    // The controller sits at p (in mesh coordinates), unrotated: its cut plane is y = p.y.
    void AimAt(const glm::vec3& p)
    {
        // w = 1 lets the set's translation apply to the point.
        controller->SetPosition(glm::vec3(set->GetWorldTransform() * glm::vec4(p, 1.0f)));
        controller->SetTransform(glm::mat4(1.0f));
    }
    // Runs queued work and its completions until nothing is pending (bounded).
    void Drain()
    {
        // One pass may leave more work pending, so both calls repeat. After 20 passes it returns
        // without an error; a counter that never reaches 0 then fails the tests' own
        // GetPendingTasks checks.
        for (int i = 0; i < 20; ++i)
        {
            Manager().WaitForTasks();
            Manager().Update();
            if (!Manager().HasPendingTasks())
                break;
        }
    }
    // Puts the mesh under the tool's own hand, then releases button 4, the one the logic answers
    // with true. A null mesh means the hand touches nothing, which is also how a cut is started
    // once a mesh is chosen.
    bool Trigger(const std::shared_ptr<SurfaceMesh>& on)
    {
        Manager().SetHandMesh(on, tool->GetHand());
        return logic->OnButtonRelease(controller, nullptr, 4);
    }
    std::vector<std::string> SortedNames() const
    {
        std::vector<std::string> names = Names();
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& mesh : set->GetSurfaceMeshes())
            names.push_back(mesh->GetName());
        return names;
    }
    bool Stored(const std::string& name) const
    {
        // Looks for the mesh's geometry record; the bytes read are ignored, since presence is the
        // question.
        std::string bytes;
        return db->Get(db->FullKey(MeshKeys::Key(MeshKeys::kGeometry, name)).c_str(), bytes);
    }
    std::pair<std::string, std::string> ModeLabels() const
    {
        // Left and Right are the two entries that change with the mode, so one comparison covers
        // both.
        return {radial->GetLabel(RadialMenuComponent::Left), radial->GetLabel(RadialMenuComponent::Right)};
    }

    // Members are destroyed in reverse order, so the directory is declared first: it outlasts the
    // core and the fixture's handle on the store inside it.
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    std::shared_ptr<MeshSet> set;
    std::shared_ptr<SurfaceMesh> a, b;
    std::unique_ptr<Tool> tool;
    RadialMenuComponent* radial = nullptr;
    MeshCorrectorToolLogic* logic = nullptr;
    MeshCorrectorToolMenuHandler* handler = nullptr;
    std::shared_ptr<PulseCounter> controller;
};

using Labels = std::pair<std::string, std::string>;

TEST_F(MeshCorrectorTest, StartsInSplitModeWithItsRadialMenu)
{
    EXPECT_EQ(logic->GetState(), SplitSelect);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Accept");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Discard");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Center), "Cancel");
    EXPECT_EQ(ModeLabels(), (Labels{"Delete Mode", "Merge Mode"}));
    EXPECT_FALSE(logic->IsUnavailable());
}

TEST_F(MeshCorrectorTest, SplitPreviewThenDiscardRestoresTheMesh)
{
    EXPECT_TRUE(Trigger(nullptr));
    EXPECT_EQ(logic->GetState(), SplitSelect) << "a release without a mesh chooses nothing";
    EXPECT_TRUE(Trigger(a));
    EXPECT_EQ(logic->GetState(), SplitMeshChosen);
    TestUtil::LogCapture log;
    // The second release needs no mesh under the hand: a stays chosen and the controller's plane
    // cuts it.
    EXPECT_TRUE(Trigger(nullptr));
    EXPECT_EQ(logic->GetState(), Busy);
    EXPECT_TRUE(log.Contains("2 mesh splitting tasks have been pushed to queue."));
    // The mode commands that would drop work wait; delete mode relabels only.
    logic->SetSplitMode();
    logic->SetMergeMode();
    logic->SetDeleteMode();
    EXPECT_EQ(logic->GetState(), Busy);
    EXPECT_EQ(ModeLabels(), (Labels{"Merge Mode", "Split Mode"}));
    Drain();
    EXPECT_TRUE(log.Contains("mesh splitting tasks done."));
    // The finished work still ends in the split preview, although delete mode was asked for
    // meanwhile.
    ASSERT_EQ(logic->GetState(), SplitPreview);
    EXPECT_EQ(Manager().GetPendingTasks(), 0);
    EXPECT_TRUE(logic->IsConfirmMode());
    EXPECT_EQ(ModeLabels(), (Labels{"", ""}));
    // The halves reach the set in the order their uploads finish.
    EXPECT_EQ(SortedNames(), (std::vector<std::string>{"a.obj", "a_n.obj", "a_p.obj", "b.obj"}));
    ASSERT_NE(logic->GetPreviewPositive(), nullptr);
    EXPECT_EQ(logic->GetPreviewPositive()->GetName(), "a_p.obj");
    // The cut at y = 0.5: two open halves of 14 triangles each.
    EXPECT_EQ(logic->GetPreviewPositive()->GetIndexCount(), 42);
    // 14 triangles are 42 indices: the 2 of the uncut end face, plus 3 from each of the 4 side
    // faces. A side face has two triangles crossing the plane; one leaves 1 piece on this side and
    // the other leaves 2.
    EXPECT_EQ(logic->GetPreviewNegative()->GetIndexCount(), 42);
    // One count for each half.
    EXPECT_EQ(logic->GetNewMeshCounter(), 2);
    EXPECT_FALSE(a->IsVisible());
    // No frame loop runs here, so the test makes one update by hand before looking at the
    // highlight.
    logic->Update(0.016f);
    EXPECT_TRUE(a->IsHighlighted());

    logic->Discard();
    EXPECT_EQ(logic->GetState(), SplitSelect);
    EXPECT_TRUE(a->IsVisible());
    EXPECT_FALSE(a->IsHighlighted());
    EXPECT_EQ(logic->GetPreviewPositive(), nullptr);
    // Unsorted on purpose: with the halves gone, the two cubes are back in the order SetUp added
    // them.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.obj", "b.obj"}));
    EXPECT_FALSE(Stored("a_p.obj"));
    EXPECT_FALSE(logic->IsConfirmMode());
    EXPECT_EQ(ModeLabels(), (Labels{"Delete Mode", "Merge Mode"}));
}

TEST_F(MeshCorrectorTest, AcceptedSplitStoresBothHalvesAndDropsTheSource)
{
    Trigger(a);
    Trigger(nullptr);
    Drain();
    ASSERT_EQ(logic->GetState(), SplitPreview);
    // Accepting queues work of its own and passes through Busy again, so the set and the store are
    // checked after a second drain.
    logic->Accept();
    EXPECT_EQ(logic->GetState(), Busy);
    Drain();
    EXPECT_EQ(logic->GetState(), SplitSelect);
    EXPECT_EQ(Manager().GetPendingTasks(), 0);
    EXPECT_EQ(SortedNames(), (std::vector<std::string>{"a_n.obj", "a_p.obj", "b.obj"}));
    EXPECT_TRUE(Stored("a_p.obj"));
    EXPECT_TRUE(Stored("a_n.obj"));
    EXPECT_EQ(set->GetPreviewCount(), 0u);
    EXPECT_EQ(logic->GetSelected().size(), 0u);
    // A second split goes on counting colours; a reset starts again at 0.
    AimAt(glm::vec3(3.5f, 0.25f, 0.5f));
    Trigger(b);
    Trigger(nullptr);
    Drain();
    ASSERT_EQ(logic->GetState(), SplitPreview);
    // 2 from the accepted split and 2 from this one; the cut at y = 0.25 lies inside b, which
    // spans 0 to 1.
    EXPECT_EQ(logic->GetNewMeshCounter(), 4);
    logic->Discard();
    handler->ResetMenu();
    EXPECT_EQ(logic->GetNewMeshCounter(), 0);
    EXPECT_EQ(logic->GetState(), SplitSelect);
}

TEST_F(MeshCorrectorTest, APlaneThatMissesLeavesTheMeshChosen)
{
    // y = 7 is far above the cube's 0 to 1, so no triangle is cut. The mesh stays chosen, no
    // colour is counted, and the user can aim again.
    AimAt(glm::vec3(0.5f, 7.0f, 0.5f));
    Trigger(a);
    Trigger(nullptr);
    Drain();
    EXPECT_EQ(logic->GetState(), SplitMeshChosen);
    EXPECT_EQ(logic->GetNewMeshCounter(), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.obj", "b.obj"}));
    EXPECT_TRUE(a->IsVisible());
    EXPECT_EQ(Manager().GetPendingTasks(), 0);
    logic->Discard();
    EXPECT_EQ(logic->GetState(), SplitSelect);
}

TEST_F(MeshCorrectorTest, MergePreviewAcceptAndDiscard)
{
    logic->SetMergeMode();
    EXPECT_EQ(logic->GetState(), MergeSelect);
    EXPECT_EQ(ModeLabels(), (Labels{"Split Mode", "Delete Mode"}));
    Trigger(a);
    EXPECT_EQ(logic->GetState(), MergeFirstChosen);
    Trigger(a);
    EXPECT_EQ(logic->GetState(), MergeFirstChosen) << "the same mesh again does nothing";
    TestUtil::LogCapture log;
    // A second, different mesh starts the merge at once; unlike a split, no further release is
    // needed.
    Trigger(b);
    EXPECT_EQ(logic->GetState(), Busy);
    EXPECT_TRUE(log.Contains("1 mesh merging task has been pushed to queue."));
    Drain();
    ASSERT_EQ(logic->GetState(), MergePreview);
    // The single result is appended after its sources, so the order is fixed and needs no sorting.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.obj", "b.obj", "a_m.obj"}));
    EXPECT_TRUE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    // 36 indices from each cube.
    EXPECT_EQ(set->GetMeshByName("a_m.obj")->GetIndexCount(), 72);
    logic->Update(0.016f);
    EXPECT_TRUE(a->IsHighlighted());
    EXPECT_TRUE(b->IsHighlighted());

    logic->Discard();
    EXPECT_EQ(logic->GetState(), MergeSelect);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.obj", "b.obj"}));
    EXPECT_EQ(Manager().GetPendingTasks(), 0);
}

TEST_F(MeshCorrectorTest, AcceptedMergeKeepsOnlyTheMergedMesh)
{
    logic->SetMergeMode();
    Trigger(b);
    Trigger(a);
    Drain();
    ASSERT_EQ(logic->GetState(), MergePreview);
    EXPECT_EQ(Names().back(), "b_m.obj") << "named after the mesh chosen first";
    // The fixture never writes the cubes to the store. Without this record, the check that a.obj
    // is gone after Accept would pass even if nothing were deleted.
    db->Put<int32_t>(db->FullKey(MeshKeys::Key(MeshKeys::kGeometry, "a.obj")).c_str(), 1);
    logic->Accept();
    Drain();
    EXPECT_EQ(logic->GetState(), MergeSelect);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b_m.obj"}));
    EXPECT_TRUE(Stored("b_m.obj"));
    EXPECT_FALSE(Stored("a.obj"));
    EXPECT_EQ(Manager().GetPendingTasks(), 0);
}

TEST_F(MeshCorrectorTest, DeleteUntilNothingIsLeft)
{
    logic->SetDeleteMode();
    EXPECT_EQ(ModeLabels(), (Labels{"Merge Mode", "Split Mode"}));
    Trigger(a);
    EXPECT_EQ(logic->GetState(), DeleteChosen);
    EXPECT_TRUE(logic->IsConfirmMode());
    logic->Discard();
    EXPECT_EQ(logic->GetState(), DeleteSelect);
    EXPECT_EQ(Names().size(), 2u);
    // The list holds its own shared pointers, so each mesh object outlives its removal from the
    // set.
    for (const auto& mesh : {a, b})
    {
        Trigger(mesh);
        logic->Accept();
        EXPECT_EQ(logic->GetState(), Busy);
        Drain();
        EXPECT_EQ(logic->GetState(), DeleteSelect);
    }
    EXPECT_TRUE(Names().empty());
    // An empty mesh set makes the tool unavailable; having no project at all does not, as the
    // pulse test shows.
    EXPECT_TRUE(logic->IsUnavailable());
    EXPECT_EQ(Manager().GetPendingTasks(), 0);
}

TEST_F(MeshCorrectorTest, ModeCommandsFromEveryState)
{
    // Each row: how to reach the state, the command, the state after it, whether the choice
    // is dropped.
    struct Case
    {
        const char* what;
        std::function<void()> reach;
        MeshCorrectorState before;
        int command; // 0 split, 1 merge, 2 delete mode
        MeshCorrectorState after;
        Labels labels;
    };
    auto split = [&] { logic->SetSplitMode(); };
    auto merge = [&] { logic->SetMergeMode(); };
    auto erase = [&] { logic->SetDeleteMode(); };
    auto chooseSplit = [&] { Trigger(a); };
    auto chooseMerge = [&] { logic->SetMergeMode(), Trigger(a); };
    auto chooseDelete = [&] { logic->SetDeleteMode(), Trigger(a); };
    // Uses the aim left by SetUp, y = 0.5 through a.
    auto preview = [&] { Trigger(a), Trigger(nullptr), Drain(); };
    auto mergePreview = [&] { logic->SetMergeMode(), Trigger(a), Trigger(b), Drain(); };
    const Labels splitRow{"Delete Mode", "Merge Mode"}, mergeRow{"Split Mode", "Delete Mode"},
        deleteRow{"Merge Mode", "Split Mode"};
    const Case cases[] = {
        {"split select, merge", split, SplitSelect, 1, MergeSelect, mergeRow},
        {"split select, delete", split, SplitSelect, 2, DeleteSelect, deleteRow},
        {"split select, split", split, SplitSelect, 0, SplitSelect, splitRow},
        {"mesh chosen, merge", chooseSplit, SplitMeshChosen, 1, MergeSelect, mergeRow},
        {"mesh chosen, split", chooseSplit, SplitMeshChosen, 0, SplitMeshChosen, splitRow},
        {"split preview, merge", preview, SplitPreview, 1, MergeSelect, mergeRow},
        {"split preview, delete", preview, SplitPreview, 2, DeleteSelect, deleteRow},
        {"merge select, split", merge, MergeSelect, 0, SplitSelect, splitRow},
        {"first chosen, delete", chooseMerge, MergeFirstChosen, 2, DeleteSelect, deleteRow},
        {"first chosen, split", chooseMerge, MergeFirstChosen, 0, SplitSelect, splitRow},
        {"merge preview, split", mergePreview, MergePreview, 0, SplitSelect, splitRow},
        {"merge preview, delete", mergePreview, MergePreview, 2, DeleteSelect, deleteRow},
        {"delete select, merge", erase, DeleteSelect, 1, MergeSelect, mergeRow},
        {"delete chosen, split", chooseDelete, DeleteChosen, 0, SplitSelect, splitRow},
        {"delete chosen, merge", chooseDelete, DeleteChosen, 1, MergeSelect, mergeRow},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // chooseSplit and preview set no mode themselves, so each row must begin in split mode.
        // Resetting first also ends the previous row's choice before its meshes are replaced.
        handler->ResetMenu();
        FreshMeshes();
        c.reach();
        // Stops a row whose setup failed from testing the command against the wrong state.
        ASSERT_EQ(logic->GetState(), c.before);
        if (c.command == 0)
            logic->SetSplitMode();
        else if (c.command == 1)
            logic->SetMergeMode();
        else
            logic->SetDeleteMode();
        EXPECT_EQ(logic->GetState(), c.after);
        EXPECT_EQ(ModeLabels(), c.labels);
        EXPECT_FALSE(logic->IsConfirmMode());
        // Asking for the mode already active keeps the choice: "mesh chosen, split" stays in
        // SplitMeshChosen with a still selected, so an empty selection is expected only when the
        // state changes.
        if (c.after != c.before)
        {
            EXPECT_TRUE(logic->GetSelected().empty());
            EXPECT_TRUE(a->IsVisible());
            EXPECT_EQ(Names(), (std::vector<std::string>{"a.obj", "b.obj"})) << "previews removed";
        }
        Drain();
        EXPECT_EQ(Manager().GetPendingTasks(), 0);
    }
}

TEST_F(MeshCorrectorTest, EveryReleaseWithAProjectPulses)
{
    for (unsigned button : {0u, 2u, 3u})
        EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, button));
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 4));
    // Three releases that returned false and one that returned true: the pulse does not depend on
    // the button being handled.
    ASSERT_EQ(controller->pulses.size(), 4u);
    EXPECT_EQ(controller->pulses[0], 1.0f);

    project->SetMeshSetPtr(nullptr);
    core->SetProject(nullptr);
    // Cleared with the core's pointer, so nothing below uses the old project by mistake.
    project = nullptr;
    controller->pulses.clear();
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, 4));
    EXPECT_TRUE(controller->pulses.empty());
    EXPECT_FALSE(logic->IsUnavailable());
    // Put a project back for the tear-down.
    project = new VoxelProject(core.get(), false);
    // TearDown reaches the mesh manager and the mesh set through the project, so it would
    // dereference null without one.
    core->SetProject(project);
    project->GetMeshManager()->InjectDB(db);
    project->SetMeshSetPtr(set);
}

TEST_F(MeshCorrectorTest, AProjectSwitchWhileBusyWaitsForTheWork)
{
    Trigger(a);
    Trigger(nullptr);
    ASSERT_EQ(logic->GetState(), Busy);
    TestUtil::LogCapture log;
    SB::BasicEvents::GUIAction action;
    action.name = "wrist_selection_action";
    // Sent while the split is still queued, so the request is remembered instead of carried out.
    handler->OnEvent(action);
    EXPECT_TRUE(log.Contains("wait for the task"));
    EXPECT_TRUE(logic->IsWristSelectionDeferred());
    Drain();
    // The deferred request is looked at again after the work has drained and one update has run.
    logic->Update(0.016f);
    EXPECT_FALSE(logic->IsWristSelectionDeferred());
    action.name = "something_else";
    handler->OnEvent(action);
    EXPECT_TRUE(log.Contains("Unexpected event something_else"));
    action.name = "mesh_bounded_slice";
    // Drops the earlier messages, so the empty text below shows that this action name is accepted
    // silently.
    log.Clear();
    handler->OnEvent(action);
    EXPECT_EQ(log.Text(), "");
}
} // namespace
