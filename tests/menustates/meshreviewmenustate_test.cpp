// The mesh-review menu: rows of the project's mesh records with their status, the progress line,
// sorting by name and by status, choosing the mesh under review, a grade change reported by the
// review tool, leaving review mode, the menu button (never past the root), the warning for an
// unknown action and the shortening of long names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "menustates/densevoxelactionmenustate.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/meshreviewmenustate.h"
#include "menustates/rootmenustate.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"

namespace
{
// Drives the mesh-review menu through a real Core and menu-state machine, with three mesh records
// seeded in a temporary database. Tests send GUI actions on the event manager, let the machine's
// Update rebuild the list, and then read the labels and buttons back from the GUI tree. An action
// that changes what the list shows marks it dirty, so row checks come after an Update. The fixture
// shares its record pointers and mesh set with the project, which lets tests change grades
// directly and compare the mesh under review by identity. The two tests outside the fixture cover
// a core without a project and the static text helpers.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

class MeshReviewMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must precede the Core, whose menu machine loads its radial pages from this path.
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        ASSERT_TRUE(db->Open((dir / "meta").string(), true, false));
        // The stored order matches neither the ascending nor the descending name order, so a list
        // that skipped sorting would fail the order checks.
        db->Put<std::vector<std::string>>(db->FullKey("meshTags").c_str(),
                                          std::vector<std::string>{"beta", "Alpha", "gamma"});
        project = new VoxelProject(core.get(), false);
        core->SetProject(project);
        // The tags have to be in the database by the time the records are fetched below; the size
        // check confirms one record per tag.
        project->GetMeshManager()->InjectDB(db);
        set = std::make_shared<MeshSet>(core.get(), false);
        project->SetMeshSetPtr(set);
        records = project->GetMeshManager()->GetMeshRecords();
        ASSERT_EQ(records.size(), 3u);
        // Alpha becomes Good and gamma Bad, while beta stays at grade 0, Unreviewed. That gives
        // one row per status and a starting progress of 2 / 3.
        records["Alpha"]->grade = 1;
        records["gamma"]->grade = 2;
        menus = core->GetMenuStateMachine();
        // The root takes the bottom of the stack, so a menu opened next makes the depth 2 and has
        // something to return to.
        menus->PushState<RootMenuState>();
    }
    void TearDown() override
    {
        // The states go first, while the project and mesh set they work with still exist. Then the
        // project's and the fixture's references to the set are dropped before the Core it was
        // built with is destroyed.
        menus->CloseAll();
        project->SetMeshSetPtr(nullptr);
        set.reset();
    }
    void Send(const std::string& name, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        // Delivery is synchronous: tests check the menu's reaction straight after this call, with
        // no Update in between.
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }
    SB::ScrollWindow* List(MeshReviewMenuState* menu)
    {
        // Null when the element is absent or is not a scroll window; the listing test asserts this
        // once before relying on it.
        return dynamic_cast<SB::ScrollWindow*>(menu->GetGUI()->GetElement("ScrollList"));
    }
    std::string Text(SB::GUIElement* root, const char* name)
    {
        auto* label = root ? dynamic_cast<SB::Label*>(root->GetElement(name)) : nullptr;
        // A missing label yields a marker text instead of a null access, so the failed comparison
        // names the element that was not found.
        return label ? label->GetText() : "<missing " + std::string(name) + ">";
    }
    // The rows as (label, status, button argument).
    std::vector<std::vector<std::string>> Rows(MeshReviewMenuState* menu)
    {
        std::vector<std::vector<std::string>> rows;
        // Follows child order, so a row's index here is also its position in the sorted list.
        for (const auto& row : List(menu)->GetChildren())
        {
            auto* button = dynamic_cast<SB::InteractiveElement*>(row->GetElement("Button"));
            rows.push_back({Text(row.get(), "ButtonLabel"), Text(row.get(), "ButtonStatusLabel"),
                            button ? button->GetAction() + ":" + button->GetArgument() : "<no button>"});
        }
        return rows;
    }
    MeshReviewMenuState* Open()
    {
        auto* menu = menus->PushState<MeshReviewMenuState>();
        // Runs the first list build, so callers start with rows in place and a clean dirty flag.
        // The machine owns the returned state; once popped, it is deleted at a following Update.
        menus->Update(0.0f, nullptr);
        return menu;
    }

    // Members are destroyed in reverse order, so the directory, declared first, outlives the Core
    // and the database opened inside it.
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    std::shared_ptr<MeshSet> set;
    std::map<std::string, std::shared_ptr<MeshRecord>> records;
    MenuStateMachine* menus = nullptr;
};

using RowList = std::vector<std::vector<std::string>>;

TEST_F(MeshReviewMenuTest, ListsTheRecordsWithStatusAndProgress)
{
    // Pushed directly rather than through Open(), whose Update would already have built the rows.
    MeshReviewMenuState* menu = menus->PushState<MeshReviewMenuState>();
    ASSERT_NE(menu->GetGUI(), nullptr);
    ASSERT_NE(List(menu), nullptr);
    // Built lazily: no row until the machine's update.
    EXPECT_TRUE(menu->IsListDirty());
    EXPECT_EQ(List(menu)->GetChildren().size(), 0u);
    menus->Update(0.0f, nullptr);
    EXPECT_FALSE(menu->IsListDirty());
    EXPECT_EQ(Text(menu->GetGUI(), "ProgressLabel"), "Progress Reviewed: 2 / 3");
    // Names compared without case: Alpha, beta, gamma.
    EXPECT_EQ(Rows(menu), (RowList{{"Alpha", "Good", "mesh_action:Alpha"},
                                {"beta", "Unreviewed", "mesh_action:beta"},
                                {"gamma", "Bad", "mesh_action:gamma"}}));
    const auto& children = List(menu)->GetChildren();
    for (size_t i = 0; i < children.size(); ++i)
    {
        const SB::LayoutConstraint* top = children[i]->FindLayoutConstraint(SB::LayoutConstraint::TOP);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->unit, SB::LayoutConstraint::PT);
        // Rows are stacked 60 points apart: tops at 0, 60 and 120, which makes the scroll length 3
        // * 60 = 180.
        EXPECT_FLOAT_EQ(top->value, 60.0f * float(i));
    }
    EXPECT_FLOAT_EQ(List(menu)->GetInternalLength(), 180.0f);
    // The sorted column's header carries the direction marker; the other keeps just the space
    // after its tag.
    EXPECT_EQ(Text(menu->GetGUI(), "TextName"), "<b>Name</b> \xE2\x96\xB2");
    EXPECT_EQ(Text(menu->GetGUI(), "TextType"), "<b>Status</b> ");
    // Being open and the reported type are separate answers: this menu counts as open although its
    // type is 0.
    EXPECT_TRUE(menus->AreMenusOpen());
    EXPECT_EQ(menu->GetType(), 0);
}

TEST_F(MeshReviewMenuTest, HeadersSortByNameAndByStatus)
{
    MeshReviewMenuState* menu = Open();
    struct Step
    {
        const char* action;
        int column, direction;
        std::vector<std::string> order;
        const char* nameHeader;
        const char* typeHeader;
    };
    // The steps build on each other, starting from name ascending (0, 0). Choosing the active
    // column flips its direction, 0 to 1 and back, while switching column restarts at 0. The last
    // step shows this: status was left at direction 1, yet name comes back ascending.
    const Step steps[] = {
        {"sort_name", 0, 1, {"gamma", "beta", "Alpha"}, "<b>Name</b> \xE2\x96\xBC", "<b>Status</b> "},
        {"sort_name", 0, 0, {"Alpha", "beta", "gamma"}, "<b>Name</b> \xE2\x96\xB2", "<b>Status</b> "},
        // Status texts byte-wise: Bad, Good, Unreviewed.
        {"sort_type", 1, 0, {"gamma", "Alpha", "beta"}, "<b>Name</b> ", "<b>Status</b> \xE2\x96\xB2"},
        {"sort_type", 1, 1, {"beta", "Alpha", "gamma"}, "<b>Name</b> ", "<b>Status</b> \xE2\x96\xBC"},
        {"sort_name", 0, 0, {"Alpha", "beta", "gamma"}, "<b>Name</b> \xE2\x96\xB2", "<b>Status</b> "},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.action + std::string(" -> ") + step.nameHeader + " / " + step.typeHeader);
        Send(step.action);
        // The action itself just records the new sort; rows and headers change in the Update that
        // follows.
        EXPECT_TRUE(menu->IsListDirty());
        menus->Update(0.0f, nullptr);
        EXPECT_EQ(menu->GetSortColumn(), step.column);
        EXPECT_EQ(menu->GetSortDirection(), step.direction);
        std::vector<std::string> order;
        for (const auto& row : Rows(menu))
            order.push_back(row[0]);
        EXPECT_EQ(order, step.order);
        EXPECT_EQ(Text(menu->GetGUI(), "TextName"), step.nameHeader);
        EXPECT_EQ(Text(menu->GetGUI(), "TextType"), step.typeHeader);
        auto* name = dynamic_cast<SB::Label*>(menu->GetGUI()->GetElement("TextName"));
        ASSERT_NE(name, nullptr);
        // Rewriting the header text must leave its font unchanged, so this is checked after every
        // step.
        EXPECT_EQ(name->GetFontId(), 3);
    }
}

TEST_F(MeshReviewMenuTest, AGradeChangeReportedByTheToolReachesTheList)
{
    MeshReviewMenuState* menu = Open();
    // Writes to the record the project also holds, so the new grade is there at once while the
    // label still shows the last build.
    records["beta"]->grade = 2;
    // Nothing changes until the tool reports it.
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(Text(menu->GetGUI(), "ProgressLabel"), "Progress Reviewed: 2 / 3");
    // The tool sends the update on the GUI channel it uses (mask 6 reaches the menu's 255).
    SB::BasicEvents::GUIAction update;
    update.name = "meshReview_update";
    // Send() is not used here because it sends on channel 1, which mask 6 (2 + 4) leaves out. The
    // menu still hears it, since 6 & 255 is not zero.
    core->GetEventManager()->SendEvent(update, 6);
    EXPECT_TRUE(menu->IsListDirty());
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(Text(menu->GetGUI(), "ProgressLabel"), "Progress Reviewed: 3 / 3");
    // Row 1 is beta in the default name order and column 1 is its status. Grade 2 counts as
    // reviewed just as grade 1 does, hence 3 / 3.
    EXPECT_EQ(Rows(menu)[1][1], "Bad");
}

TEST_F(MeshReviewMenuTest, ChoosingARowPutsItsMeshUnderReview)
{
    MeshReviewMenuState* menu = Open();
    Send("mesh_action", "gamma");
    // Compares shared pointers, so the set must hold the project's own record and not an equal
    // copy.
    EXPECT_EQ(set->GetReviewedMesh(), records["gamma"]);
    EXPECT_TRUE(menu->IsListDirty());
    menus->Update(0.0f, nullptr);
    // The proxy is compared in linear colour, so the scheme's variable has to be converted first.
    const glm::vec4 accent = SB::RenderProxy::ToLinear(GUILoader::GetInstance()->GetColorVariable("Accent"));
    const auto& rows = List(menu)->GetChildren();
    ASSERT_EQ(rows.size(), 3u);
    // Row 2 is gamma; its highlight appears with the rebuild, not with the action.
    EXPECT_EQ(rows[2]->GetElement("Button")->GetProxy().GetColor(), accent);
    EXPECT_NE(rows[0]->GetElement("Button")->GetProxy().GetColor(), accent);
    // A name the project does not have changes nothing.
    Send("mesh_action", "delta");
    EXPECT_EQ(set->GetReviewedMesh(), records["gamma"]);
    // The Update above left the list clean, so a flag set here could come only from the unknown
    // name.
    EXPECT_FALSE(menu->IsListDirty());
}

TEST_F(MeshReviewMenuTest, ReturnEndsReviewModeAndClosesOneLevel)
{
    menus->PushState<HelpMenuState>();
    set->SetMeshReviewMode(true);
    ASSERT_TRUE(set->GetMeshReviewMode());
    Open();
    Send("meshReview_return");
    EXPECT_FALSE(set->GetMeshReviewMode());
    // From root, help and review (3 states), one pop leaves root and help.
    EXPECT_EQ(menus->GetStateCount(), 2u);
}

TEST_F(MeshReviewMenuTest, MenuButtonClosesItAndItsOpenerButNeverTheRoot)
{
    menus->PushState<HelpMenuState>();
    Open();
    // From depth 3 this closes two levels, the review menu and the help menu that stands in for
    // its opener.
    menus->PressMenuButton();
    EXPECT_TRUE(menus->IsRootOnly());

    // Opened right above the root (as the review tool does): it closes alone, no refusal.
    Open();
    // Capturing starts after the menu is open, so the empty log below speaks for the button press
    // alone. At depth 2 a second pop would hit the root, and the menu must not even attempt it.
    TestUtil::LogCapture log;
    menus->PressMenuButton();
    EXPECT_TRUE(menus->IsRootOnly());
    EXPECT_EQ(log.Text(), "");
    // Popped states are deleted at the next Update, so this one lets the closed menu go.
    menus->Update(0.0f, nullptr);
}

TEST_F(MeshReviewMenuTest, AnUnknownActionIsReportedWithFileAndLine)
{
    MeshReviewMenuState* menu = Open();
    TestUtil::LogCapture log;
    Send("no_such_action");
    EXPECT_TRUE(log.Contains("W: Unknown event: no_such_action")) << log.Text();
    // The location is part of the expected text, so the warning has to keep reporting exactly this
    // file name, without extension, and this number.
    EXPECT_TRUE(log.Contains("File:menustates/meshreviewmenustate\nline:331\n")) << log.Text();
    EXPECT_EQ(menus->GetCurrentState(), menu);
}

TEST(MeshReviewMenuWithoutProject, ShowsItsPageAndAnswersNoAction)
{
    // The fixture's SetUp does not run for a plain TEST, so the path is set here too, again before
    // the Core.
    GUILoader::GetInstance()->SetSchemePath("Menus/");
    Core core(glm::ivec2(96, 96), true);
    MenuStateMachine* menus = core.GetMenuStateMachine();
    menus->PushState<RootMenuState>();
    MeshReviewMenuState* menu = menus->PushState<MeshReviewMenuState>();
    ASSERT_NE(menu->GetGUI(), nullptr);
    // The list build must cope with a core that has no project.
    menus->Update(0.0f, nullptr);
    TestUtil::LogCapture log;
    SB::BasicEvents::GUIAction action;
    // A valid action in the other tests; without a project it falls through to the unknown-event
    // warning.
    action.name = "sort_name";
    core.GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    EXPECT_TRUE(log.Contains("W: Unknown event: sort_name")) << log.Text();
    menus->CloseAll();
}

TEST(MeshReviewMenuNames, LongNamesAreCutToWholeCharactersWithAnEllipsis)
{
    // One pixel per byte.
    const auto bytes = [](const std::string& s) { return int(s.size()); };
    // Three bytes long, so it takes three pixels of the width under the measure above.
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string e = "\xC3\xA9"; // two bytes
    std::string accented;
    for (int i = 0; i < 300; ++i)
        accented += e;
    std::string accented254;
    for (int i = 0; i < 254; ++i)
        accented254 += e;
    // A name of 540 pixels is kept whole; at 541 it is cut so that text and ellipsis fit in 512:
    // 509 + 3. With two-byte characters 509 would split the 255th, so 254 remain: 508 + 3 = 511.
    const std::pair<std::string, std::string> cases[] = {
        {"short", "short"},
        {std::string(540, 'a'), std::string(540, 'a')},
        {std::string(541, 'a'), std::string(509, 'a') + ellipsis},
        {std::string(2000, 'b'), std::string(509, 'b') + ellipsis},
        // 600 bytes: cut at a character boundary (508 bytes), never inside a character.
        {accented, accented254 + ellipsis},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(MeshReviewMenuState::ShortenName(name, bytes), expected) << name.size();
    EXPECT_STREQ(MeshReviewMenuState::StatusText(0), "Unreviewed");
    EXPECT_STREQ(MeshReviewMenuState::StatusText(1), "Good");
    EXPECT_STREQ(MeshReviewMenuState::StatusText(2), "Bad");
}
} // namespace

namespace
{
// In mesh review mode the volume action menu opens the mesh-review menu over itself at the
// first update after its build, never onto the half-built menu.
TEST_F(MeshReviewMenuTest, TheVolumeActionMenuOpensItInReviewMode)
{
    // Set before the push, so the volume menu finds review mode already on while it is being
    // built.
    set->SetMeshReviewMode(true);
    auto* volume = menus->PushState<DenseVoxelActionMenuState>();
    // Still on top after its own build: the review menu has not been pushed yet.
    EXPECT_EQ(menus->GetCurrentState(), volume);
    menus->Update(0.0f, nullptr);
    EXPECT_NE(dynamic_cast<MeshReviewMenuState*>(menus->GetCurrentState()), nullptr);
    // Review mode is still on, so this second update would stack another review menu if the
    // opening were repeated.
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menus->GetStateCount(), 3u) << "root, volume action menu, mesh review: opened once";
}
} // namespace
