// The mesh review tool: grading from the radial menu (Good 1, Bad 2, Skip leaves 0) reported to
// the mesh-review menu, strokes of review points spaced 0.025 in the scene whatever the project's
// scale, a stroke undone at once, the eraser (adds nothing, removes the nearest point within
// 0.02), laser mode adding nothing on a miss, the controller display's lines, the page's colour,
// laser and label settings, arguments that are not colours, and starting a review (menus closed
// down to the fourth, never the root; nothing while meshes still wait to be shown).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/meshreviewmenustate.h"
#include "menustates/rootmenustate.h"
#include "projectfileio/dbaccessor.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolmenuhandler.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/recordingcontroller.h"
#include "toolchain/tool.h"

namespace
{
// Initialising this at namespace scope registers the environment before the tests run. GoogleTest
// takes ownership and deletes it, so nothing here may free it.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// The button number handed to OnButtonPress and OnButtonRelease. The logic takes it in review
// mode, while button 2 is refused even there.
constexpr unsigned kTrigger = 4;

// Builds the tool by hand from its components around a recording controller, so a test can call
// the logic and the menu handler directly and read back the results. The mesh set starts without
// any surface mesh; what there is to review comes from the tags stored in the temporary database.
class MeshReviewToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        ASSERT_TRUE(db->Open((dir / "meta").string(), true, false));
        // Stored before the managers are given the database. These three names are the mesh data
        // that StartReview and the grading test depend on.
        db->Put<std::vector<std::string>>(db->FullKey(MeshKeys::kTags).c_str(),
                                          std::vector<std::string>{"a", "b", "c"});
        // The fixture keeps a plain pointer and never deletes the project, which is handed to the
        // core below. A test that takes the project away from the core must therefore null this
        // pointer too.
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        project->GetMeshManager()->InjectDB(db);
        project->GetMeshReviewPointManager()->InjectDB(db);
        set = std::make_shared<MeshSet>(core.get(), false);
        project->SetMeshSetPtr(set);
        tool = std::make_unique<Tool>(core.get(), "MeshReviewTool");
        tool->SetHand(true);
        radial = tool->AddComponent<RadialMenuComponent>();
        scene = tool->AddComponent<MeshReviewToolScene>();
        logic = tool->AddComponent<MeshReviewToolLogic>();
        handler = tool->AddComponent<MeshReviewToolMenuHandler>();
        pugi::xml_document doc;
        // Called once the radial menu, scene and handler are on the tool, with an element that has
        // no attributes or children. The document is local to SetUp, so the node is valid only
        // during this call.
        logic->Initialize(doc.append_child("component"));
        controller = std::make_shared<TestUtil::RecordingController>();
        tool->SetController(controller);
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
    }
    void TearDown() override
    {
        // Menus go first, while the tool, project and mesh set that their states may work with
        // still exist.
        menus->CloseAll();
        tool.reset();
        // Null after the test that runs without a project. Otherwise the project gives up its
        // reference to the mesh set before the fixture drops its own.
        if (project)
            project->SetMeshSetPtr(nullptr);
        set.reset();
    }
    MeshReviewPointManager& Points() { return *project->GetMeshReviewPointManager(); }
    // Switches the mesh set to review mode directly, without the handler's closing of menus or
    // opening of the review menu. A failed assertion ends this helper, not the test that called
    // it.
    void StartReview()
    {
        set->SetMeshReviewMode(true);
        ASSERT_NE(set->GetReviewedMesh(), nullptr);
    }
    // The controller (unrotated) at x along the scene's x axis, then one frame.
    void MoveTo(float x)
    {
        controller->SetPosition(glm::vec3(x, 0.0f, 0.0f));
        // One call adds at most one point however far x jumped: a stroke pulled at 0 and moved
        // straight to 0.1 gets a single point.
        logic->Update(0.016f);
    }
    // Stands in for a click on the page: select_review_color reads the argument, the check-box
    // actions read the checked flag.
    SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "", bool checked = false)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.checked = checked;
        return action;
    }
    // Review points are stored in the mesh set's own space, so they must go through its world
    // transform before they can be compared with controller positions.
    glm::vec3 InScene(const glm::vec3& local) const { return glm::vec3(set->GetWorldTransform() * glm::vec4(local, 1.0f)); }

    // Declared first, so it is destroyed last, after the core and the database that keeps its
    // files in this folder.
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    std::shared_ptr<MeshSet> set;
    std::unique_ptr<Tool> tool;
    // This pointer and the three below belong to the tool and dangle once TearDown has reset it.
    RadialMenuComponent* radial = nullptr;
    MeshReviewToolScene* scene = nullptr;
    MeshReviewToolLogic* logic = nullptr;
    MeshReviewToolMenuHandler* handler = nullptr;
    std::shared_ptr<TestUtil::RecordingController> controller;
    MenuStateMachine* menus = nullptr;
};

TEST_F(MeshReviewToolTest, RadialEntriesGradeAndMoveOnAndTellTheReviewMenu)
{
    const std::pair<int, const char*> labels[] = {{RadialMenuComponent::Right, "Good"},
                                                  {RadialMenuComponent::Left, "Bad"},
                                                  {RadialMenuComponent::Up, "Skip"},
                                                  {RadialMenuComponent::Down, "Undo"},
                                                  {RadialMenuComponent::Center, "Cancel"}};
    for (const auto& [button, label] : labels)
        EXPECT_EQ(radial->GetLabel(button), label);

    // Out of review mode nothing is graded.
    logic->GradeGood();
    for (const auto& [name, record] : project->GetMeshManager()->GetMeshRecords())
        EXPECT_EQ(record->grade, 0) << name;

    StartReview();
    auto* menu = menus->PushState<MeshReviewMenuState>();
    // Lets the menu take in its first list, so that the dirty flag is clear when the first entry
    // is tried.
    menus->Update(0.0f, nullptr);
    struct Case
    {
        std::function<void()> entry;
        int grade;
    };
    // Skip first: with three meshes each entry leaves another unreviewed one to move on to.
    const Case cases[] = {{[this] { logic->Skip(); }, 0}, {[this] { logic->GradeGood(); }, 1},
                          {[this] { logic->GradeBad(); }, 2}};
    // With Skip last, Good and Bad would already have graded two of the three meshes, and Skip
    // would have no other ungraded one to move to.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.grade);
        // Fetched before the entry runs, because the entry changes the reviewed mesh and the grade
        // has to be read from the one left behind.
        const std::shared_ptr<MeshRecord> reviewed = set->GetReviewedMesh();
        ASSERT_NE(reviewed, nullptr);
        // Cleared so that the flag found set below can only come from this entry.
        Points().SetIsDirty(false);
        ASSERT_FALSE(menu->IsListDirty());
        c.entry();
        EXPECT_EQ(reviewed->grade, c.grade);
        EXPECT_NE(set->GetReviewedMesh(), reviewed) << "the review moves on";
        EXPECT_TRUE(menu->IsListDirty()) << "the mesh-review menu hears of it";
        EXPECT_TRUE(Points().GetIsDirty());
        menus->Update(0.0f, nullptr);
    }
}

// Points are added every time the cursor has gone more than 0.025 in the scene from the last one
// (the first time from where the trigger was pulled); with the project at twice its size the
// spacing in the scene stays the same. The release closes the stroke and Undo takes it back whole.
TEST_F(MeshReviewToolTest, StrokeSpacingInTheSceneAndUndoOfAWholeStroke)
{
    // If the distance were compared in the project's own units, the step to 0.03 would count as
    // 0.015 and add no point.
    project->GetTransformation()->SetScale(2.0f);
    StartReview();
    const std::shared_ptr<MeshRecord> reviewed = set->GetReviewedMesh();
    controller->SetPosition(glm::vec3(0.0f));
    EXPECT_TRUE(logic->OnButtonPress(controller, nullptr, kTrigger));
    EXPECT_TRUE(logic->IsTriggerHeld());
    // (position along x, points after the frame)
    const std::pair<float, size_t> steps[] = {{0.0f, 0}, {0.02f, 0}, {0.03f, 1}, {0.05f, 1}, {0.056f, 2},
                                              {0.07f, 2}, {0.02f, 3}, {0.0f, 3}};
    // From the pull at 0, 0.02 is too near and 0.03 adds a point. 0.05 is 0.02 from that one and
    // adds nothing; 0.056 is 0.026 away and adds the second. 0.07 is only 0.014 further, but going
    // back to 0.02 covers 0.036 and adds the third. The last step, to 0, is 0.02 and adds nothing.
    for (const auto& [x, count] : steps)
    {
        SCOPED_TRACE(x);
        MoveTo(x);
        EXPECT_EQ(Points().GetPoints(reviewed).size(), count);
    }
    EXPECT_EQ(controller->pulses.size(), 3u) << "a pulse for every point";
    const std::vector<MeshReviewPointManager::ReviewPoint> points = Points().GetPoints(reviewed);
    ASSERT_EQ(points.size(), 3u);
    for (const MeshReviewPointManager::ReviewPoint& p : points)
    {
        EXPECT_EQ(p.color, 0);
        // The direction stays a unit vector although the project is scaled by 2.
        EXPECT_NEAR(glm::length(p.direction), 1.0f, 1e-5f);
    }
    EXPECT_NEAR(InScene(points[0].position).x, 0.03f, 1e-5f);
    EXPECT_NEAR(InScene(points[1].position).x, 0.056f, 1e-5f);
    EXPECT_NEAR(InScene(points[2].position).x, 0.02f, 1e-5f);

    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, kTrigger));
    EXPECT_FALSE(logic->IsTriggerHeld());
    // A second stroke of one point, then two undos: each takes one stroke back.
    EXPECT_TRUE(logic->OnButtonPress(controller, nullptr, kTrigger));
    MoveTo(0.1f);
    logic->OnButtonRelease(controller, nullptr, kTrigger);
    EXPECT_EQ(Points().GetPoints(reviewed).size(), 4u);
    // Undo counts strokes, not points: the first call takes the single point at 0.1 (4 to 3), the
    // second all three points of the first stroke (3 to 0).
    logic->Undo();
    EXPECT_EQ(Points().GetPoints(reviewed).size(), 3u);
    logic->Undo();
    EXPECT_EQ(Points().GetPoints(reviewed).size(), 0u);
}

TEST_F(MeshReviewToolTest, TheEraserAddsNothingAndRemovesTheNearestPointWithinReach)
{
    StartReview();
    const std::shared_ptr<MeshRecord> reviewed = set->GetReviewedMesh();
    logic->OnButtonPress(controller, nullptr, kTrigger);
    MoveTo(0.1f);
    logic->OnButtonRelease(controller, nullptr, kTrigger);
    ASSERT_EQ(Points().GetPoints(reviewed).size(), 1u);

    // Index 7 is the eraser, the entry after the colours.
    ASSERT_TRUE(scene->SetReviewColor(7));
    // (where the eraser is released, points left)
    const std::pair<float, size_t> releases[] = {{0.0f, 1}, {0.13f, 1}, {0.115f, 0}};
    // The point lies at 0.1. A release at 0 is 0.1 away and one at 0.13 is 0.03 away, both beyond
    // the reach of 0.02; a release at 0.115 is 0.015 away and removes it.
    for (const auto& [x, left] : releases)
    {
        SCOPED_TRACE(x);
        controller->SetPosition(glm::vec3(x, 0.0f, 0.0f));
        logic->OnButtonPress(controller, nullptr, kTrigger);
        // Out by 0.05, twice the point spacing, and back: with a colour selected this would add
        // points, so an unchanged count shows that the eraser paints nothing.
        MoveTo(x + 0.05f);
        MoveTo(x);
        logic->OnButtonRelease(controller, nullptr, kTrigger);
        EXPECT_EQ(Points().GetPoints(reviewed).size(), left);
    }
}

TEST_F(MeshReviewToolTest, LaserModeAddsNothingWhenTheRayMissesTheMeshes)
{
    StartReview();
    handler->OnEvent(Action("laser_mode", "", true));
    ASSERT_TRUE(logic->GetLaserMode());
    const std::shared_ptr<MeshRecord> reviewed = set->GetReviewedMesh();
    logic->OnButtonPress(controller, nullptr, kTrigger);
    // Each step is longer than 0.025 and would add a point without the laser. The mesh set holds
    // no surface mesh, so the ray has nothing to hit.
    for (float x : {0.05f, 0.1f, 0.2f})
        MoveTo(x);
    logic->OnButtonRelease(controller, nullptr, kTrigger);
    // A miss is reported as the zero vector.
    EXPECT_EQ(logic->GetLaserHitPoint(), glm::vec3(0.0f));
    EXPECT_TRUE(Points().GetPoints(reviewed).empty());
    handler->OnEvent(Action("laser_mode", "", false));
    EXPECT_FALSE(logic->GetLaserMode());
}

TEST_F(MeshReviewToolTest, InputOutsideReviewModeIsNotTaken)
{
    EXPECT_FALSE(logic->OnButtonPress(controller, nullptr, kTrigger));
    // A refused press must not leave the trigger marked as held, or later frames would take it for
    // a running stroke.
    EXPECT_FALSE(logic->IsTriggerHeld());
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, kTrigger));
    StartReview();
    EXPECT_FALSE(logic->OnButtonPress(controller, nullptr, 2)) << "only the trigger paints";
}

TEST_F(MeshReviewToolTest, TheDisplayNamesTheActionAndTheColour)
{
    const std::pair<int, const char*> cases[] = {{0, "Color: <c#a0a010ff>Red</c>"},
                                                 {3, "Color: <c#a0a010ff>Green</c>"},
                                                 {6, "Color: <c#a0a010ff>Violet</c>"},
                                                 {7, "<c#aa2222ff>ERASER MODE</c>"},
                                                 {11, "Color: <c#a0a010ff>Green</c>"},
                                                 {15, "<c#aa2222ff>ERASER MODE</c>"}};
    // The display repeats after eight entries: 11 shows the same line as 3, and 15 the eraser like
    // 7.
    for (const auto& [index, line] : cases)
    {
        ASSERT_TRUE(scene->SetReviewColor(index));
        EXPECT_EQ(scene->DisplayLines(), (std::vector<std::string>{"Action: <c#a0a010ff>Count</c>", line})) << index;
    }
    TestUtil::LogCapture log;
    EXPECT_FALSE(scene->SetReviewColor(-1));
    EXPECT_TRUE(log.Contains("W: "));
    // The refused -1 leaves the index as it was, and the stored value is the 15 that was set, not
    // the 7 it is shown as.
    EXPECT_EQ(scene->GetReviewColorIndex(), 15);
}

TEST_F(MeshReviewToolTest, ThePageSetsTheColourOnlyFromWholeNumbers)
{
    std::unique_ptr<SB::GUIElement> page = handler->LoadMenu();
    ASSERT_NE(page, nullptr);
    auto* radio = dynamic_cast<SB::RadioButton*>(page->GetElement("mesh_review_color_radio_button"));
    ASSERT_NE(radio, nullptr);
    // Eight choices, matching the eight entries after which the display repeats.
    EXPECT_EQ(radio->GetChildren().size(), 8u);
    EXPECT_EQ(radio->GetRows(), 4);
    EXPECT_EQ(radio->GetSelectedIndex(), 0);

    handler->OnEvent(Action("select_review_color", "5"));
    EXPECT_EQ(scene->GetReviewColorIndex(), 5);
    // The colour is 5 beforehand, so a parser that read "3x", " 3" or "+3" as 3 would show up. The
    // long number does not fit an int, and "-2" is whole but negative, which is refused as well.
    for (const char* bad : {"", "x", "3x", " 3", "+3", "99999999999999999999", "-2"})
    {
        SCOPED_TRACE(bad);
        // A new capture for each string, so a warning from an earlier one cannot satisfy the
        // check.
        TestUtil::LogCapture log;
        handler->OnEvent(Action("select_review_color", bad));
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
        EXPECT_EQ(scene->GetReviewColorIndex(), 5);
    }
    for (const bool on : {true, false})
    {
        handler->OnEvent(Action("color_all_supervoxels", "", on));
        EXPECT_EQ(ConfigManager::GetBoolVariable("colorMeshesByLabel"), on);
        // The setting outlives the page: a page loaded afresh must take its check mark from the
        // configuration.
        std::unique_ptr<SB::GUIElement> again = handler->LoadMenu();
        auto* box = dynamic_cast<SB::CheckBox*>(again->GetElement("color_all_supervoxels"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->IsChecked(), on);
    }
    // An unknown action name has to be tolerated; this passes as long as the call returns
    // normally.
    handler->OnEvent(Action("no_such_action"));
}

// (states open before, states after: the review menu on top of what is left)
TEST_F(MeshReviewToolTest, BeginningAReviewClosesMenusDownToTheFourthNeverTheRoot)
{
    // Six open menus are cut to four and the review menu makes five. Four stay four and become
    // five; two become three. The root alone stays and gives two.
    const std::pair<size_t, size_t> cases[] = {{6, 5}, {4, 5}, {2, 3}, {1, 2}};
    for (const auto& [before, after] : cases)
    {
        SCOPED_TRACE(before);
        menus->CloseAll();
        // Switched off again because the previous case left review mode on, and this case must
        // show that the action turns it on.
        set->SetMeshReviewMode(false);
        menus->PushState<RootMenuState>();
        while (menus->GetStateCount() < before)
            menus->PushState<HelpMenuState>();
        handler->OnEvent(Action("begin_mesh_review"));
        menus->Update(0.0f, nullptr);
        EXPECT_EQ(menus->GetStateCount(), after);
        EXPECT_NE(dynamic_cast<MeshReviewMenuState*>(menus->GetCurrentState()), nullptr);
        EXPECT_TRUE(set->GetMeshReviewMode());
        EXPECT_NE(set->GetReviewedMesh(), nullptr);
    }
    // Meshes still waiting to be shown: the menus are closed, the review waits.
    menus->CloseAll();
    set->SetMeshReviewMode(false);
    menus->PushState<RootMenuState>();
    for (int i = 0; i < 5; ++i)
        menus->PushState<HelpMenuState>();
    // Six states are open by now. The pending mesh has to be there before the action, which then
    // cuts the menus to four and pushes no review menu, so the count is 4 and not 5.
    set->AddPendingMesh("later.obj", MeshSet::BoundingBox{});
    handler->OnEvent(Action("begin_mesh_review"));
    EXPECT_EQ(menus->GetStateCount(), 4u);
    EXPECT_FALSE(set->GetMeshReviewMode());
}

TEST_F(MeshReviewToolTest, UnavailableOnlyWithAProjectThatShowsNoMeshes)
{
    // There are meshes to review by tag, but availability depends on the meshes in the set, and it
    // is still empty.
    EXPECT_TRUE(logic->IsUnavailable());
    set->AddMesh(std::make_shared<SurfaceMesh>("cell.obj"));
    EXPECT_FALSE(logic->IsUnavailable());
    project->SetMeshSetPtr(nullptr);
    core->SetProject(nullptr);
    // Keeps TearDown from reaching through a pointer to a project the core no longer has.
    project = nullptr;
    EXPECT_FALSE(logic->IsUnavailable()) << "no project";
    // Without a project a press is refused, and grading and the frame update must simply return.
    EXPECT_FALSE(logic->OnButtonPress(controller, nullptr, kTrigger));
    logic->GradeGood();
    logic->Update(0.016f);
}
} // namespace
