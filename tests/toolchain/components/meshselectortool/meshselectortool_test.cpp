// The mesh selector: labels of a selected mesh (name only, name and tags), selecting, selecting
// the same mesh or nothing again, hiding and clearing from the radial menu, the tag rows of its
// page (order, numbers, offsets), a slider that stores the opacity only when the drag ends and
// flags the other hand's list, and the opacity precedence parsed strictly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "toolchain/components/recordingcontroller.h"
#include "toolchain/components/meshselectortool/meshselectortoollogic.h"
#include "toolchain/components/meshselectortool/meshselectortoolmenuhandler.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "statesync/worldstate.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"

namespace
{
// Drives the selector's logic and its menu handler by direct calls, with no frame loop: a test
// names the mesh in the hand or builds a GUI action, calls the handler, and reads the outcome back
// from the mesh manager, the database, the page elements or the key frame track. The fixture wires
// one right-hand tool to a project holding two meshes and to a database in a temporary folder. The
// logic, the handler and a second, left-hand handler meet in the project's one mesh manager, so
// what one of them does shows through the others. A page has to be loaded before slider events are
// sent, and has to stay alive while they are.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using PulseCounter = TestUtil::RecordingController;

class MeshSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        ASSERT_TRUE(db->Open((dir / "meta").string(), true, false));
        // Stored out of order, so the rows a, b that the row test expects cannot simply follow the
        // storage order. The tags are written before the database reaches the manager, so they are
        // there whenever it reads them.
        db->Put<std::vector<std::string>>(db->FullKey(MeshKeys::kTags).c_str(), std::vector<std::string>{"b", "a"});
        // The fixture never deletes the project. It passes the bare pointer to the core and still
        // uses it in TearDown, which works because the core outlives that method.
        project = new VoxelProject(core.get(), false);
        core->SetProject(project);
        Manager().InjectDB(db);
        set = std::make_shared<MeshSet>(core.get(), false);
        project->SetMeshSetPtr(set);
        cell = std::make_shared<SurfaceMesh>("cell.obj");
        other = std::make_shared<SurfaceMesh>("other.obj");
        set->AddMesh(cell);
        set->AddMesh(other);
        tool = std::make_unique<Tool>(core.get(), "MeshSelectorTool");
        // True is the right hand. The opacity tests depend on it: this tool flags the left hand's
        // list at index 1 and leaves its own flag at index 0 alone.
        tool->SetHand(true);
        radial = tool->AddComponent<RadialMenuComponent>();
        logic = tool->AddComponent<MeshSelectorToolLogic>();
        handler = tool->AddComponent<MeshSelectorToolMenuHandler>();
        pugi::xml_document doc;
        // The node is empty, so none of the radial labels checked later can come from it. Its
        // document ends with this method, so the node must not be used after Initialize.
        logic->Initialize(doc.append_child("component"));
        controller = std::make_shared<PulseCounter>();
        tool->SetController(controller);
    }
    // The tool goes first, while the project and the core it was built with still exist. The
    // project then lets go of the mesh set before the fixture drops its own reference.
    void TearDown() override
    {
        tool.reset();
        project->SetMeshSetPtr(nullptr);
        set.reset();
    }
    MeshManager& Manager() { return *project->GetMeshManager(); }
    // Puts the mesh in the right hand directly, so no pointing is needed, and then lets the
    // trigger go: the selection changes on the release of button 4, not on the press. Null stands
    // for pointing at empty space.
    void TriggerOn(const std::shared_ptr<SurfaceMesh>& mesh)
    {
        Manager().SetHandMesh(mesh, true);
        EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 4));
    }
    // The defaults describe a finished action; a slider still being dragged needs inProgress set
    // to true.
    SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument, float value = 0.0f,
                                      bool inProgress = false)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.value = value;
        action.inProgress = inProgress;
        return action;
    }
    // Reads the database itself, past the manager's values in memory, so it shows what has really
    // been stored. Opacities are fractions such as 0.25, so -1 can only mean that there is no
    // entry.
    float StoredOpacity(const std::string& tag)
    {
        return db->Get<float>(db->FullKey(MeshKeys::kTagOpacity + tag).c_str(), -1.0f);
    }

    // Members are destroyed in reverse order, so the core goes before the fixture's hold on the
    // database, and that before the folder with the database's files. Keep this order when adding
    // members.
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    std::shared_ptr<MeshSet> set;
    std::shared_ptr<SurfaceMesh> cell, other;
    std::unique_ptr<Tool> tool;
    RadialMenuComponent* radial = nullptr;
    MeshSelectorToolLogic* logic = nullptr;
    MeshSelectorToolMenuHandler* handler = nullptr;
    std::shared_ptr<PulseCounter> controller;
};

TEST(MeshSelectorLabel, NameInBoldThenOneTagPerLine)
{
    // Without tags the text ends at the name, with no trailing line break mark.
    EXPECT_EQ(MeshSelectorToolLogic::LabelText("cell.obj", {}), "<b>cell.obj</b>");
    EXPECT_EQ(MeshSelectorToolLogic::LabelText("cell.obj", {"a", "b"}), "<b>cell.obj</b><n>a<n>b");
}

// The mask's place: the mesh box through the mesh-to-project matrix, bounded, clamped into the
// frame; the mask matrix takes voxel 0 to the low corner and voxel "size" to the high corner, both
// back in mesh space (values worked out by hand for each matrix).
TEST(MeshSelectorMask, BoxBoundsClampedAndMappedBackIntoMeshSpace)
{
    struct Case
    {
        const char* what;
        glm::vec3 boxMin, boxMax, frameMin, frameMax;
        glm::mat4 meshToProject;
        glm::vec3 lo, hi, meshAtLo, meshAtHi;
    };
    const glm::mat4 identity(1.0f);
    // The right factor acts first, so a point p goes to 2p + (10, 0, 0). The unit box becomes (10,
    // 0, 0) to (12, 2, 2), the frame cuts the high corner to (11, 2, 1), and that corner goes back
    // to ((11 - 10) / 2, 2 / 2, 1 / 2) = (0.5, 1, 0.5).
    const glm::mat4 shiftedDoubled = glm::translate(identity, glm::vec3(10, 0, 0)) * glm::scale(identity, glm::vec3(2));
    // Takes (x, y, z) to (-y, x, z), so the box (0, 0, 0) to (1, 2, 3) spans x from -2 to 0 and y
    // from 0 to 1. Its low corner (-2, 0, 0) comes back as (0, 2, 0), which is not the mesh box's
    // own low corner.
    const glm::mat4 quarterTurn = glm::rotate(identity, glm::half_pi<float>(), glm::vec3(0, 0, 1));
    const Case cases[] = {
        {"identity inside the frame", {0, 0, 0}, {1, 1, 1}, {-1, -1, -1}, {2, 2, 2}, identity, {0, 0, 0}, {1, 1, 1},
         {0, 0, 0}, {1, 1, 1}},
        {"scaled and moved, cut by the frame", {0, 0, 0}, {1, 1, 1}, {-5, -5, 0}, {11, 5, 1}, shiftedDoubled,
         {10, 0, 0}, {11, 2, 1}, {0, 0, 0}, {0.5f, 1, 0.5f}},
        {"a quarter turn about z", {0, 0, 0}, {1, 2, 3}, {-9, -9, -9}, {9, 9, 9}, quarterTurn, {-2, 0, 0}, {0, 1, 3},
         {0, 2, 0}, {1, 0, 3}},
        {"wholly outside the frame", {5, 5, 5}, {6, 6, 6}, {-1, -1, -1}, {1, 1, 1}, identity, {1, 1, 1}, {1, 1, 1},
         {1, 1, 1}, {1, 1, 1}},
    };
    // The counts differ on the three axes, so a matrix that swapped them would miss the expected
    // high corner.
    const glm::ivec3 size(8, 4, 12);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshSelectorToolLogic::MaskPlacement placement;
        // A box wholly outside the frame still succeeds: both of its corners are clamped to (1, 1,
        // 1), which leaves a box without extent. Only the voxel counts further down make the call
        // fail.
        ASSERT_TRUE(MeshSelectorToolLogic::PlaceMask(c.boxMin, c.boxMax, c.frameMin, c.frameMax, c.meshToProject, size,
                                                     placement));
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(placement.lo[axis], c.lo[axis], 1e-5f) << axis;
            EXPECT_NEAR(placement.hi[axis], c.hi[axis], 1e-5f) << axis;
        }
        const glm::vec3 atLo(placement.voxelToMesh * glm::vec4(0, 0, 0, 1));
        // Voxel "size" is one past the last index, 8 on x where the indices run from 0 to 7, so
        // this is the far corner of the last voxel.
        const glm::vec3 atHi(placement.voxelToMesh * glm::vec4(glm::vec3(size), 1));
        EXPECT_NEAR(glm::length(atLo - c.meshAtLo), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::length(atHi - c.meshAtHi), 0.0f, 1e-5f);
    }
    MeshSelectorToolLogic::MaskPlacement placement;
    // Each axis in turn gets a count of zero or below while the other two stay valid, so one bad
    // axis has to be enough for a refusal.
    for (const glm::ivec3 empty : {glm::ivec3(0, 4, 4), glm::ivec3(4, -1, 4), glm::ivec3(4, 4, 0)})
        EXPECT_FALSE(MeshSelectorToolLogic::PlaceMask(glm::vec3(0), glm::vec3(1), glm::vec3(-1), glm::vec3(1), identity,
                                                      empty, placement));
}

TEST_F(MeshSelectorTest, TheTriggerSelectsAndSelectingAgainClears)
{
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left), "Reset Meshes");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Hide Selection");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Right), "Clear Selection");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Create Mask");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Center), "Cancel");

    TriggerOn(cell);
    EXPECT_EQ(Manager().GetSelectedMesh(), cell);
    EXPECT_GE(Manager().GetMeshLabelSize().x, 50);
    EXPECT_GE(Manager().GetMeshLabelSize().y, 50);
    TriggerOn(cell);
    EXPECT_EQ(Manager().GetSelectedMesh(), nullptr) << "the selected mesh again clears";
    TriggerOn(other);
    EXPECT_EQ(Manager().GetSelectedMesh(), other);
    TriggerOn(nullptr);
    EXPECT_EQ(Manager().GetSelectedMesh(), nullptr) << "empty space clears";
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, 2));
    // Five releases have reached the logic by now, four through TriggerOn and one of button 2, and
    // the controller has recorded five pulses in total.
    EXPECT_EQ(controller->pulses.size(), 5u);

    TriggerOn(cell);
    // Clearing and hiding both end the selection; they differ in the mesh, which stays visible
    // after the first and is hidden after the second.
    logic->ClearSelection();
    EXPECT_EQ(Manager().GetSelectedMesh(), nullptr);
    EXPECT_TRUE(cell->IsVisible());
    TriggerOn(cell);
    logic->HideSelection();
    EXPECT_EQ(Manager().GetSelectedMesh(), nullptr);
    EXPECT_FALSE(cell->IsVisible());
    TestUtil::LogCapture log;
    TriggerOn(other);
    logic->CreateMask();
    EXPECT_TRUE(log.Contains("other.obj")) << "a mask that cannot be made is refused with the mesh's name";
}

TEST_F(MeshSelectorTest, TagRowsInOrderWithTheirNumbersAndOffsets)
{
    // The caller owns the page, but the handler goes on changing its elements on later events, so
    // the page has to outlive them.
    std::unique_ptr<SB::GUIElement> page = handler->LoadMenu();
    ASSERT_NE(page, nullptr);
    auto* list = dynamic_cast<SB::ScrollWindow*>(page->GetElement("mesh_tags_scrollwindow"));
    ASSERT_NE(list, nullptr);
    struct Row
    {
        std::string name, number, value;
        float top;
    };
    // "<b>All Surfaces</b>" sorts first ('<' before letters); a and b follow, numbered of 3.
    const Row expected[] = {{"<b>All Surfaces</b>", "", "100%", 0.0f}, {"a", "(1/3)", "100%", 165.0f},
                            {"b", "(2/3)", "100%", 330.0f}};
    ASSERT_EQ(list->GetChildren().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        SB::GUIElement* row = list->GetChildren()[i].get();
        EXPECT_EQ(row->GetName(), "item_root");
        EXPECT_EQ(dynamic_cast<SB::Label*>(row->GetElement("tag_name"))->GetText(), expected[i].name);
        EXPECT_EQ(dynamic_cast<SB::Label*>(row->GetElement("tag_number"))->GetText(), expected[i].number);
        // The label's element name ends in the tag, which lets one row's value be found from the
        // page as a whole, as the drag test does with "opacity_value_a".
        auto* value = dynamic_cast<SB::Label*>(row->GetElement("opacity_value_" + expected[i].name));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->GetText(), expected[i].value);
        const SB::LayoutConstraint* top = row->FindLayoutConstraint(SB::LayoutConstraint::TOP);
        ASSERT_NE(top, nullptr);
        EXPECT_FLOAT_EQ(top->value, expected[i].top);
        auto* slider = dynamic_cast<SB::Slider*>(row->GetElement("mesh_tag_opacity_slider"));
        ASSERT_NE(slider, nullptr);
        // The slider counts in percent while the manager and the database hold fractions: 40 on
        // the slider is 0.4 there. A tag without a stored opacity starts at 100.
        EXPECT_FLOAT_EQ(slider->GetValue(), 100.0f);
        // The argument carries the tag, which is how the opacity event tells the handler what the
        // slider belongs to.
        EXPECT_EQ(slider->GetArgument(), expected[i].name);
    }
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 495.0f);
    // A rebuild replaces the rows.
    handler->OnEvent(Action("wrist_selection_action", ""));
    // Rows added to the old ones would make six.
    EXPECT_EQ(list->GetChildren().size(), 3u);
}

TEST_F(MeshSelectorTest, OpacityIsStoredWhenTheDragEnds)
{
    std::unique_ptr<SB::GUIElement> page = handler->LoadMenu();
    // Both flags start cleared, so whatever is set later comes from the slider events.
    Manager().SetTransformFlags(false, false);
    const float before = StoredOpacity("a");
    handler->OnEvent(Action("mesh_tag_opacity", "a", 40.0f, true));
    // The manager takes the new value during the drag, so the change can be seen at once; the
    // database and the other hand's list wait for the end.
    EXPECT_FLOAT_EQ(Manager().GetTagOpacities()["a"], 0.4f);
    EXPECT_EQ(StoredOpacity("a"), before) << "not stored while dragging";
    EXPECT_EQ(dynamic_cast<SB::Label*>(page->GetElement("opacity_value_a"))->GetText(), "40%");
    // Only the dragged row stays shown.
    auto* list = page->GetElement("mesh_tags_scrollwindow");
    // Row 0 is the one for all surfaces and row 1 is tag a.
    EXPECT_FALSE(list->GetChildren()[0]->IsVisible());
    EXPECT_TRUE(list->GetChildren()[1]->IsVisible());
    EXPECT_EQ(Manager().GetTransformFlags(), (std::array<bool, 2>{false, false}));

    handler->OnEvent(Action("mesh_tag_opacity", "a", 25.0f, false));
    EXPECT_FLOAT_EQ(StoredOpacity("a"), 0.25f);
    EXPECT_TRUE(list->GetChildren()[0]->IsVisible());
    // The right hand flags the left hand's list.
    EXPECT_EQ(Manager().GetTransformFlags(), (std::array<bool, 2>{false, true}));

    // This row's name is no tag: its value goes to the manager's global opacity.
    handler->OnEvent(Action("mesh_tag_opacity", "<b>All Surfaces</b>", 60.0f, false));
    EXPECT_FLOAT_EQ(Manager().GetGlobalOpacity(), 0.6f);

    // The left hand's handler rebuilds once and clears its own request.
    Tool left(core.get(), "MeshSelectorTool");
    // A second tool on the same core shares the manager and the database with the first, so it
    // sees the flag set above at index 1.
    left.SetHand(false);
    auto* leftHandler = left.AddComponent<MeshSelectorToolMenuHandler>();
    std::unique_ptr<SB::GUIElement> leftPage = leftHandler->LoadMenu();
    leftHandler->Update(0.016f);
    EXPECT_EQ(Manager().GetTransformFlags(), (std::array<bool, 2>{false, false}));
    auto* value = dynamic_cast<SB::Label*>(leftPage->GetElement("opacity_value_a"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetText(), "25%");
}

// While a tag slider is dragged only the list stays in view (the opacity choice hidden, the
// list's backgrounds cleared, the list not scrolling); afterwards all comes back, the list's
// background in "AccentFaint". The drag's end records the new opacity in the key frame at the
// current time of the world-state track.
TEST_F(MeshSelectorTest, ADraggedSliderKeepsOnlyTheListInViewAndReRecordsTheKeyFrame)
{
    std::unique_ptr<SB::GUIElement> page = handler->LoadMenu();
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    ASSERT_NE(keyFrames, nullptr);
    // The shared pointer has to stay in scope, as the bare pointer taken from it below does not
    // keep the track alive.
    const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(1);
    auto* world = dynamic_cast<WorldStateTrack*>(track.get());
    ASSERT_NE(world, nullptr);
    // The end of the drag records into a key frame that exists, so one is placed at time 0 first.
    world->AddKeyFrame(0, 1000, false);
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(0, 1000));
    // Reads the state at time 0 into a fresh map on each call, so nothing is carried over from an
    // earlier reading; -1 means the key frame holds no opacity for tag a.
    const auto recorded = [&]() {
        std::map<std::string, float> opacities;
        world->GetStateAt(0).GetItemFile().ReadState(StateSync::Item::SurfaceTagOpacities, opacities);
        return opacities.count("a") ? opacities["a"] : -1.0f;
    };
    const float before = recorded();

    SB::GUIElement* choice = page->GetElement("mesh_opacity_radio_button");
    SB::GUIElement* tags = page->GetElement("mesh_tags_background");
    auto* window = dynamic_cast<SB::ScrollWindow*>(page->GetElement("mesh_tags_scrollwindow"));
    ASSERT_NE(choice, nullptr);
    ASSERT_NE(tags, nullptr);
    ASSERT_NE(window, nullptr);
    handler->OnEvent(Action("mesh_tag_opacity", "a", 30.0f, true));
    EXPECT_FALSE(choice->IsVisible());
    EXPECT_TRUE(tags->IsVisible());
    EXPECT_TRUE(window->IsVisible());
    EXPECT_TRUE(window->IsLocked());
    // The background stays visible as an element and only its colour is cleared to fully
    // transparent.
    EXPECT_EQ(tags->GetProxy().GetColor(), glm::vec4(0.0f));
    EXPECT_EQ(recorded(), before) << "not while dragging";

    // The value is the same 30 as during the drag, so the recording that follows is due to the
    // drag having ended and not to a new number.
    handler->OnEvent(Action("mesh_tag_opacity", "a", 30.0f, false));
    EXPECT_TRUE(choice->IsVisible());
    EXPECT_FALSE(window->IsLocked());
    SB::RenderProxy faint;
    faint.SetColor(GUILoader::GetInstance()->GetColorVariable("AccentFaint"));
    EXPECT_EQ(tags->GetProxy().GetColor(), faint.GetColor());
    EXPECT_FLOAT_EQ(recorded(), 0.3f) << "the key frame at the current time records the new opacity";
}

TEST_F(MeshSelectorTest, OpacityPrecedenceTakesOnlyWholeNumbers)
{
    // The number works as a sign test and not as an index: 7 counts like 1, and -2 like 0. The
    // last case leaves the option off, which the next loop builds on.
    const std::pair<const char*, bool> cases[] = {{"1", true}, {"0", false}, {"7", true}, {"-2", false}};
    for (const auto& [argument, highest] : cases)
    {
        SCOPED_TRACE(argument);
        handler->OnEvent(Action("opacity_precedence", argument));
        EXPECT_EQ(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"), highest);
    }
    // The option is off here, so reading "1x" or " 1" loosely as 1 would turn it on and be
    // noticed. The last entry, about 1e20, is too large even for 64 bits.
    for (const char* bad : {"", "x", "1x", " 1", "99999999999999999999"})
    {
        SCOPED_TRACE(bad);
        TestUtil::LogCapture log;
        handler->OnEvent(Action("opacity_precedence", bad));
        EXPECT_TRUE(log.Contains("W: ")) << log.Text();
        EXPECT_FALSE(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
    }
    handler->OnEvent(Action("no_such_action", ""));

    // The page's two options, the stored choice selected; each option sends its index.
    for (const bool highest : {false, true})
    {
        // The choice is written to the configuration before the page is loaded, as the page takes
        // its selected option from there.
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", highest);
        std::unique_ptr<SB::GUIElement> page = handler->LoadMenu();
        auto* radio = dynamic_cast<SB::RadioButton*>(page->GetElement("mesh_opacity_radio_button"));
        ASSERT_NE(radio, nullptr);
        ASSERT_EQ(radio->GetChildren().size(), 2u);
        EXPECT_EQ(radio->GetSelectedIndex(), highest ? 1 : 0);
        for (size_t i = 0; i < 2; ++i)
        {
            auto* option = dynamic_cast<SB::InteractiveElement*>(radio->GetChildren()[i]->GetElement("CheckBox"));
            ASSERT_NE(option, nullptr);
            EXPECT_EQ(option->GetAction(), "opacity_precedence");
            EXPECT_EQ(option->GetArgument(), std::to_string(i));
        }
    }
}
} // namespace
