// The main menu over a temporary volume library without GL: listing (folders first, names
// ignoring case, missing files left out, the sort reversal), folders and the parent folder, the
// letter index and the walk of the highlighted letter, the grid's columns, exhibit keywords, the
// compare slots, the action table (view switch, help, exhibit mode, unknown actions) and opening
// a project three states deep, or only announcing it to a session.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "menustates/helpmenustate.h"
#include "menustates/configmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/openprojectmenustate.h"
#include "menustates/rootmenustate.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "screensaver/screensaver.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "taskmanager/taskmanager.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using Names = std::vector<std::string>;

// Stands in for a live session: a test sets the state that the menu will see and then reads back
// which project names were announced, in call order. The lists grow until a test clears them.
class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    void UpdateOpenedProject(const std::string& name) override { opened.push_back(name); }
    void UpdateAttachedProject(const std::string& name) override { attached.push_back(name); }
    // The values used below are 0 (a pick opens here and nothing is announced), 2 (it is only
    // announced) and 3 (both happen).
    int state = 0;
    Names opened, attached;
};

class MainMenuTest : public ::testing::Test
{
protected:
    // The library is filled before the main menu is pushed, and the closing Update builds the
    // first list, so each test starts from a finished list that is not dirty.
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        // The setting belongs to the process, not to the core, so it is put into a known state
        // before the menu reads it; the view switch tests rely on starting from the list view.
        ConfigManager::SetBoolVariable("useProjectGridView", false);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<SessionClient>();
        // The raw pointer has to be taken before the move, because the core owns the client
        // afterwards and the local unique_ptr is empty.
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        VolumeLibrary* library = core->GetVolumeLibrary();
        library->AddFolder("Zeta", false, false);
        library->AddFolder("Zeta/Inner", false, false);
        Add("apple", "");
        Add("Banana", "");
        Add("3d", "");
        Add("cherry", "", "show");
        Add("deep", "Zeta", "show");
        Add("gone", "", "", false); // its file is missing
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
        menu = menus->PushState<MainMenuState>();
        menus->Update(0.0f, nullptr);
    }
    // Destroying the core here leaves client, menus and menu dangling, so nothing may use them
    // afterwards. The view setting is put back because a test that stops halfway may leave the
    // grid view switched on.
    void TearDown() override
    {
        core.reset();
        ConfigManager::SetBoolVariable("useProjectGridView", false);
    }
    // Only displayPath places an entry in a library folder; the files all lie side by side in the
    // temporary directory. Add("deep", "Zeta", "show") writes deep.json directly there, yet the
    // menu lists it inside Zeta. With file set to false the entry exists but its path leads
    // nowhere.
    void Add(const std::string& name, const std::string& folder, const std::string& notes = "", bool file = true)
    {
        VolumeLibrary::LibraryEntry entry;
        entry.name = name;
        entry.path = (dir.Path() / (name + ".json")).string();
        entry.displayPath = folder;
        entry.notes = notes;
        if (file)
            std::ofstream(entry.path) << "{}";
        core->GetVolumeLibrary()->PutEntry(entry, "", false);
    }
    void Send(const std::string& name, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }
    // Gives "-" when the row, its label or the label's visibility is missing. Each result is one
    // character wide here, so three of them joined read as a picture of the rows: "-21" means
    // apple has none, Banana 2 and cherry 1.
    std::string Number(const std::string& name)
    {
        SB::GUIElement* element = menu->GetGUI()->GetElement(name);
        auto* label = dynamic_cast<SB::Label*>(element ? element->GetElement("Number") : nullptr);
        return label && label->IsVisible() ? label->GetText() : "-";
    }

    // Declared before the core so that it is destroyed after it, and the project files outlast
    // their user.
    TestUtil::TempDir dir;
    std::unique_ptr<Core> core;
    SessionClient* client = nullptr;
    MenuStateMachine* menus = nullptr;
    MainMenuState* menu = nullptr;
};

TEST_F(MainMenuTest, AFreshMenuListsTheTopLevelFoldersFirstThenProjectsIgnoringCase)
{
    // A case-sensitive order would put Banana before apple. Inner and deep are absent because they
    // lie one level down, and gone because its file does not exist.
    EXPECT_EQ(menu->GetListedNames(), (Names{"Zeta", "3d", "apple", "Banana", "cherry"}));
    EXPECT_FALSE(menu->GetGUI()->GetElement("ConfirmButton")->IsVisible());
    EXPECT_FALSE(menu->GetGUI()->GetElement("FirstProjectButton")->IsVisible());
    EXPECT_FALSE(menu->GetGUI()->GetElement("SecondProjectButton")->IsVisible());
    EXPECT_FALSE(menu->GetGUI()->GetElement("BackButton")->IsVisible());
    auto* box = dynamic_cast<SB::CheckBox*>(menu->GetGUI()->GetElement("ButtonIconCheckBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->IsChecked());
    EXPECT_EQ(menu->GetType(), 1);
    // The voice grammar of the main menu is on while it is on the stack.
    EXPECT_EQ(core->GetVoiceCommandManager()->GetRuleStack().back(), 1);

    // The action flips the direction and marks the list dirty; the rows themselves change in the
    // next Update. Reversal applies to the projects, while the folder keeps its place at the
    // front.
    Send("sort_name");
    EXPECT_TRUE(menu->IsListDirty());
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menu->GetListedNames(), (Names{"Zeta", "cherry", "Banana", "apple", "3d"}));
}

TEST_F(MainMenuTest, FoldersAreEnteredAndLeft)
{
    Send("folder_action", "Zeta");
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menu->GetListedNames(), (Names{"Inner", "deep"}));
    EXPECT_TRUE(menu->GetGUI()->GetElement("BackButton")->IsVisible());
    // The argument is a bare folder name that is joined to the current folder, so Inner resolves
    // only because Zeta was entered before.
    Send("folder_action", "Inner");
    auto* label = dynamic_cast<SB::Label*>(menu->GetGUI()->GetElement("CurrentDirLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), (boost::filesystem::path("Zeta") / "Inner").string());
    menus->Update(0.0f, nullptr);
    // Both steps are sent without an Update between them, which works because the current folder
    // changes at once and only the list waits: Zeta/Inner becomes Zeta, then the top level.
    Send("previous_dir");
    Send("previous_dir");
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menu->GetListedNames(), (Names{"Zeta", "3d", "apple", "Banana", "cherry"}));
    // At the top level going up changes nothing and rebuilds nothing.
    Send("previous_dir");
    EXPECT_FALSE(menu->IsListDirty());
    EXPECT_TRUE(menu->GetCurrentFolder().empty());
}

TEST_F(MainMenuTest, TheLetterIndexAndItsHighlightFollowTheRows)
{
    // The folder takes row 0; projects follow, 85 points apart.
    const std::map<std::string, float> expected = {
        {"#", 85.0f}, {"A", 170.0f}, {"B", 255.0f}, {"C", 340.0f}, {MainMenuState::kTopKey, 0.0f}};
    EXPECT_EQ(menu->GetLetterOffsets(), expected);
    // At the top no pair of neighbouring keys holds the scroll offset: the last key ("↑").
    EXPECT_EQ(menu->GetHighlightedKey(), MainMenuState::kTopKey);
    auto* list = dynamic_cast<SB::ScrollWindow*>(menu->GetGUI()->GetElement("ScrollList"));
    ASSERT_NE(list, nullptr);
    struct Row
    {
        const char* key;
        float points;          // where the jump goes
        const char* highlight; // the letter group then in view
    };
    // A key is highlighted when the scroll offset lies between its own offset and that of the next
    // key. At 255 that is B, since C starts at 340. C itself is followed by the top key with
    // offset 0, so no pair can hold 340.
    const Row rows[] = {
        {"B", 255.0f, "B"},
        {"A", 170.0f, "A"},
        {"#", 85.0f, "#"},
        // No D: the largest offset; the last group has no following key, so the top key shows.
        {"D", 340.0f, MainMenuState::kTopKey},
        {"b", 340.0f, MainMenuState::kTopKey}, // 'b' comes after every upper-case key
        {MainMenuState::kTopKey, 0.0f, MainMenuState::kTopKey},
    };
    const SB::GUIScreen surface = core->GetVirtualDisplay()->GetSurface(0);
    // Dividing points by points per pixel gives pixels, and the full surface height spans 2 units.
    // On a surface 1000 pixels high with one point per pixel, 255 points would be 0.51 units.
    const float unitsPerPoint = 2.0f / float(surface.height) / surface.pointsPerPixelY;
    for (const Row& row : rows)
    {
        Send("letter", row.key);
        EXPECT_NEAR(list->GetScrollPosition(), row.points * unitsPerPoint, 1e-5f) << row.key;
        // The jump moves the scroll position while the event is handled, but the highlight is
        // worked out from that position in Update, so checking it earlier would show the previous
        // key.
        menus->Update(0.0f, nullptr);
        EXPECT_EQ(menu->GetHighlightedKey(), row.highlight) << row.key;
    }
    // One label per key, the current one white.
    auto* b = menu->GetGUI()->GetElement("B");
    ASSERT_NE(b, nullptr);
    // The last row of the table scrolled back to the top, so B has to be chosen again before its
    // label can turn white.
    Send("letter", "B");
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(dynamic_cast<SB::Label*>(b->GetElement("ButtonLabel"))->GetText(), "<c#ffffffff>B</c>");
}

TEST(MainMenuGrid, ColumnsAndPitchOfTheGrid)
{
    struct Row
    {
        float width;
        int columns;
        float pitch;
    };
    // a = 0.8 w; n = floor(a / 200) at least 1; pitch = (a - 200 n) / (n - 1) + 200, 200 alone.
    const Row rows[] = {{1000.0f, 4, 200.0f},  {1100.0f, 4, 880.0f / 3.0f - 800.0f / 3.0f + 200.0f},
                        {2000.0f, 8, 200.0f},  {300.0f, 1, 200.0f},
                        {0.0f, 1, 200.0f},     {NAN, 1, 200.0f},
                        {500.0f, 2, 200.0f}};
    for (const Row& row : rows)
    {
        int columns = 0;
        float pitch = 0.0f;
        MainMenuState::GridLayout(row.width, columns, pitch);
        EXPECT_EQ(columns, row.columns) << row.width;
        EXPECT_NEAR(pitch, row.pitch, 1e-3f) << row.width;
        EXPECT_TRUE(std::isfinite(pitch)) << row.width;
    }
}

TEST_F(MainMenuTest, InExhibitModeOnlyProjectsWithAKeywordAreListed)
{
    ConfigManager::SetStringVariable("exhibitModeKeywords", "show,demo");
    core->GetScreenSaver()->SetIsExhibitMode(true);
    // Changing the mode or the keywords is followed by two sort actions: together they leave the
    // direction as it was, but the list is now dirty and the next Update filters it anew. Of the
    // top-level projects only cherry has "show" in its notes; the folder stays listed.
    Send("sort_name");
    Send("sort_name");
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menu->GetListedNames(), (Names{"Zeta", "cherry"}));
    // An empty keyword matches every entry.
    ConfigManager::SetStringVariable("exhibitModeKeywords", "");
    Send("sort_name");
    Send("sort_name");
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menu->GetListedNames(), (Names{"Zeta", "3d", "apple", "Banana", "cherry"}));
    // Help is not offered in exhibit mode.
    Send("mm_help");
    EXPECT_EQ(menus->GetCurrentState(), menu);
    core->GetScreenSaver()->SetIsExhibitMode(false);
    Send("mm_help");
    EXPECT_NE(dynamic_cast<HelpMenuState*>(menus->GetCurrentState()), nullptr);
    // The main menu below hears nothing until the help menu closes.
    TestUtil::LogCapture log;
    // The last Update cleared the dirty flag, so a false here shows that the event did not reach
    // the covered menu. After the pop the same event gets through without an Update first.
    Send("sort_name");
    EXPECT_FALSE(menu->IsListDirty());
    menus->PopState();
    Send("sort_name");
    EXPECT_TRUE(menu->IsListDirty());
}

// Picks fill the two slots alternately. Picking a project that already holds the other slot swaps
// the two instead of storing it twice: with cherry first and Banana second, picking cherry for the
// second slot moves Banana to the first.
TEST_F(MainMenuTest, CompareSlotsFillInTurnsAndSwap)
{
    Send("select_multiple");
    menus->Update(0.0f, nullptr);
    EXPECT_TRUE(menu->GetGUI()->GetElement("ConfirmButton")->IsVisible());
    // P, Q, R, R with P = apple, Q = Banana, R = cherry.
    struct Row
    {
        const char* pick;
        const char* first;
        const char* second;
        // Tells which slot the next pick will fill, after the pick of this row has been handled.
        bool firstNext;
        std::string numbers; // apple, Banana, cherry
    };
    const Row rows[] = {
        {"apple", "apple", "", false, "1--"},
        {"Banana", "apple", "Banana", true, "12-"},
        {"cherry", "cherry", "Banana", false, "-21"},
        {"cherry", "Banana", "cherry", true, "-12"},
    };
    for (const Row& row : rows)
    {
        Send("dense_voxel_action", row.pick);
        EXPECT_EQ(menu->GetFirstProject(), row.first) << row.pick;
        EXPECT_EQ(menu->GetSecondProject(), row.second) << row.pick;
        EXPECT_EQ(menu->GetFillFirstNext(), row.firstNext) << row.pick;
        EXPECT_EQ(Number("apple") + Number("Banana") + Number("cherry"), row.numbers) << row.pick;
    }
    EXPECT_EQ(menus->GetStateCount(), 2u); // nothing opened

    // The table ends with the first slot next in turn, so the flag has to change during these two
    // actions for the checks to hold.
    Send("first_project");
    Send("second_project");
    EXPECT_FALSE(menu->GetFillFirstNext());
    EXPECT_TRUE(menu->GetFillSecondNext());
}

TEST_F(MainMenuTest, ConfirmingNeedsTwoProjectsAndOpensThemSideBySide)
{
    Send("select_multiple");
    menus->Update(0.0f, nullptr);
    Send("dense_voxel_action", "apple");
    // With one slot filled the confirmation is ignored and the selection is kept, so adding Banana
    // is enough for the second attempt.
    Send("confirm_selection");
    EXPECT_EQ(menus->GetStateCount(), 2u);
    Send("dense_voxel_action", "Banana");
    Send("confirm_selection");
    // These three checks stop the test on failure, because the lines after them dereference both
    // projects.
    ASSERT_TRUE(menus->IsThirdLevel());
    ASSERT_NE(core->GetProject(), nullptr);
    ASSERT_NE(core->GetAttachedProject(), nullptr);
    EXPECT_EQ(core->GetProject()->GetProjectName(), "apple");
    EXPECT_EQ(core->GetAttachedProject()->GetProjectName(), "Banana");
    // The attached project is bound like the main one, but it must not count as the current
    // project.
    EXPECT_TRUE(core->GetAttachedProject()->GetIsBound());
    EXPECT_FALSE(core->GetAttachedProject()->GetIsCurrent());
    // Closing the project goes back to [root, main menu] and closes both.
    menus->PopState();
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menus->GetStateCount(), 2u);
    EXPECT_EQ(menus->GetCurrentState(), menu);
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_EQ(core->GetAttachedProject(), nullptr);
}

// Each row sets the session state before the pick and compares both effects separately: what was
// announced and whether the project opened here. A case that opened must be closed again, so that
// the next one starts from root and main menu with no project.
TEST_F(MainMenuTest, APickedProjectOpensThreeDeepOrIsOnlyAnnouncedToASession)
{
    struct Row
    {
        const char* what;
        int state;
        bool opensHere;
        Names announced;
    };
    const Row rows[] = {
        {"alone", 0, true, {}},
        {"connected", 2, false, {"apple"}},
        {"recording", 3, true, {"apple"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        client->state = row.state;
        client->opened.clear();
        Send("dense_voxel_action", "apple");
        EXPECT_EQ(client->opened, row.announced);
        EXPECT_EQ(menus->IsThirdLevel(), row.opensHere);
        EXPECT_EQ(core->GetProject() != nullptr, row.opensHere);
        if (row.opensHere)
        {
            EXPECT_EQ(core->GetProject()->GetProjectName(), "apple");
            menus->PopState();
            menus->Update(0.0f, nullptr);
        }
        // Back to no session, so that the unknown name below is tried in the state where a known
        // name would open.
        client->state = 0;
    }
    // A name the library does not hold does nothing.
    Send("dense_voxel_action", "no such project");
    EXPECT_EQ(menus->GetStateCount(), 2u);
}

TEST_F(MainMenuTest, TheViewSwitchFlipsAndSavesTheSettingAndRebuilds)
{
    // SetUp switched the grid view off, so the first switch must give true and the second false.
    // The row count stays 5 in both views: one folder and four projects.
    for (const bool expected : {true, false})
    {
        Send("icon_view");
        EXPECT_EQ(ConfigManager::GetBoolVariable("useProjectGridView"), expected);
        EXPECT_TRUE(menu->IsListDirty());
        menus->Update(0.0f, nullptr);
        EXPECT_FALSE(menu->IsListDirty());
        EXPECT_EQ(menu->GetListedNames().size(), 5u);
    }
}

TEST_F(MainMenuTest, UnknownActionsAreReportedAndTheConfigurationMenuOpensOnTop)
{
    TestUtil::LogCapture log;
    Send("no_such_action");
    // An exact count rather than a mere search: a second report of the same event, for instance
    // from a state further down the stack, would fail here.
    EXPECT_EQ(log.Count("W: Unknown event: no_such_action"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("File:menustates/mainmenustate\nline:1008\n")) << log.Text();
    Send("mm_config");
    EXPECT_NE(dynamic_cast<ConfigMenuState*>(menus->GetCurrentState()), nullptr);
}

TEST_F(MainMenuTest, TheMenuButtonOnTheRootOpensTheMainMenu)
{
    menus->PopState();
    menus->Update(0.0f, nullptr);
    // Measured after the main menu from SetUp has been closed and freed, so the size holds no rule
    // of it and the comparisons below see only the newly opened menu.
    const size_t grammar = core->GetVoiceCommandManager()->GetRuleStack().size();
    ASSERT_TRUE(menus->IsRootOnly());
    menus->PressMenuButton();
    ASSERT_EQ(menus->GetStateCount(), 2u);
    EXPECT_NE(dynamic_cast<MainMenuState*>(menus->GetCurrentState()), nullptr);
    EXPECT_EQ(core->GetVoiceCommandManager()->GetRuleStack().size(), grammar + 1);
    menus->PressMenuButton();
    // Both the stack and the voice grammar are checked without an Update, so closing must take the
    // rule off at once and not when the state is freed.
    EXPECT_TRUE(menus->IsRootOnly());
    EXPECT_EQ(core->GetVoiceCommandManager()->GetRuleStack().size(), grammar);
}
} // namespace

namespace
{
// Pillow writes the pictures and tells what it decodes them to.
const char* const kPillowScript = R"(
import base64, sys
from PIL import Image
out = sys.argv[1]
def save(name, image, fmt="PNG"):
    image.save(out + "/" + name, fmt)
    open(out + "/" + name + ".rgba", "wb").write(Image.open(out + "/" + name).convert("RGBA").tobytes())
    open(out + "/" + name + ".b64", "w").write(base64.b64encode(open(out + "/" + name, "rb").read()).decode())
rgba = Image.new("RGBA", (5, 3))
rgba.putdata([(i * 17 % 256, i * 53 % 256, 255 - i * 9, 40 + i * 11) for i in range(15)])
save("rgba.png", rgba)
save("rgb.png", rgba.convert("RGB"))
save("palette.png", rgba.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=7))
save("grey.png", rgba.convert("L"))
save("wide.png", Image.new("RGB", (2049, 1), (9, 8, 7)))
save("edge.png", Image.new("RGB", (2048, 1), (9, 8, 7)))
)";

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MainMenuThumbnail, DecodesToPillowsPixelsAndRefusesDamagedOrHugePictures)
{
    TestUtil::TempDir dir;
    ASSERT_EQ(TestUtil::RunPython(kPillowScript, {dir.Str()}), 0);
    // The sources differ in pixel format, but the result must be four bytes per pixel in each
    // case, like Pillow's RGBA conversion. The edge picture is 2048 wide and must pass, while the
    // one 2049 wide is among the refused ones below.
    for (const char* name : {"rgba.png", "rgb.png", "palette.png", "grey.png", "edge.png"})
    {
        SCOPED_TRACE(name);
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(MainMenuState::DecodeThumbnail(ReadAll(dir / name), width, height, rgba));
        const std::string expected = ReadAll(dir / (std::string(name) + ".rgba"));
        // The sizes must agree before the comparison, since std::equal takes its length from the
        // first range and would read past a shorter second one.
        ASSERT_EQ(rgba.size(), expected.size());
        EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), reinterpret_cast<const uint8_t*>(expected.data())));
        EXPECT_EQ(size_t(width) * size_t(height) * 4u, expected.size());
    }
    const std::string good = ReadAll(dir / "rgba.png");
    const struct
    {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"not a picture", "this is not a picture at all"},
        {"cut after the header", good.substr(0, 40)},
        {"wider than the cap", ReadAll(dir / "wide.png")},
    };
    for (const auto& b : bad)
    {
        // Filled with values other than the expected ones, so the checks below show that a refusal
        // clears the outputs and does not merely leave them alone.
        int width = 7, height = 7;
        std::vector<uint8_t> rgba(3);
        EXPECT_FALSE(MainMenuState::DecodeThumbnail(b.bytes, width, height, rgba)) << b.what;
        EXPECT_TRUE(rgba.empty()) << b.what;
        EXPECT_EQ(width, 0) << b.what;
    }
}

TEST_F(MainMenuTest, ThumbnailsOfARebuiltOrClosedListAreDropped)
{
    TestUtil::TempDir pictures;
    ASSERT_EQ(TestUtil::RunPython(kPillowScript, {pictures.Str()}), 0);
    const std::string text = ReadAll(pictures / "rgba.png.b64");
    for (const char* name : {"apple", "Banana"})
    {
        // The entry is a local copy, so the thumbnail takes effect only when it is put back under
        // the same name. The list built in SetUp had no thumbnails and adds nothing to the counts
        // below.
        VolumeLibrary::LibraryEntry entry = core->GetVolumeLibrary()->GetEntry(name);
        entry.thumbnail = text;
        core->GetVolumeLibrary()->PutEntry(entry, "", false);
    }
    // A damaged thumbnail keeps the default picture.
    VolumeLibrary::LibraryEntry cherry = core->GetVolumeLibrary()->GetEntry("cherry");
    cherry.thumbnail = "bm90IGEgcGljdHVyZQ==";
    core->GetVolumeLibrary()->PutEntry(cherry, "", false);
    TaskManager* tasks = TaskManager::GetInstance();

    // Decoded, then the list is rebuilt before the completions run: those of the first list find
    // nothing to touch, those of the rebuilt list reach its buttons.
    TestUtil::LogCapture log;
    Send("sort_name");
    menus->Update(0.0f, nullptr);
    // Waiting finishes the decoding but leaves the completions queued; they run in the Update of
    // the task manager. This is what lets the second list replace the first while its results are
    // still pending.
    tasks->WaitForAll();
    Send("sort_name");
    menus->Update(0.0f, nullptr);
    tasks->WaitForAll();
    tasks->Update();
    // Three entries carry a thumbnail and the list is built twice, so six completions split into 3
    // dropped and 3 applied. Cherry is counted in both groups although it does not decode, and its
    // warning appears once because the dropped completion reports nothing.
    EXPECT_EQ(menu->GetDroppedThumbnails(), 3);
    EXPECT_EQ(menu->GetAppliedThumbnails(), 3);
    EXPECT_EQ(log.Count("thumbnail of \"cherry\" does not decode"), 1u) << log.Text();

    // The menu goes before its completions run.
    Send("sort_name");
    menus->Update(0.0f, nullptr);
    menus->PopState();
    // This Update frees the popped menu while its completions are still queued, so they must
    // notice that it is gone and not touch it. The menu pointer is invalid from here on, which is
    // why only the stack is checked.
    menus->Update(0.0f, nullptr);
    tasks->WaitForAll();
    tasks->Update();
    EXPECT_TRUE(menus->IsRootOnly());
}
} // namespace

namespace
{
// Grid view sizes each part of a cell: the picture 171 pt square inside a 175 pt frame, the
// caption and its backing below the picture (the backing at least 175 pt wide), the lock at the
// left, the compare number near the top left; the list view keeps the template's rows.
TEST_F(MainMenuTest, GridCellsSizeEachOfTheirParts)
{
    using C = SB::LayoutConstraint;
    // Looks the element up anew on each call, because a rebuild replaces the buttons and a kept
    // pointer would go stale. A missing part gives an empty list.
    auto constraints = [&](const char* button, const char* part)
    {
        SB::GUIElement* element = menu->GetGUI()->GetElement(button);
        SB::GUIElement* found = element ? element->GetElement(part) : nullptr;
        return found ? found->GetLayoutConstraints() : std::vector<C>{};
    };
    auto has = [](const std::vector<C>& list, int32_t kind, int32_t unit, float value)
    { return std::find(list.begin(), list.end(), C{kind, unit, value}) != list.end(); };
    // Recorded before the switch to the grid and compared at the end, to show that sizing the grid
    // cells leaves no trace in the rows of the list view.
    const std::vector<C> listLabel = constraints("apple", "ButtonLabel");
    ASSERT_FALSE(listLabel.empty());

    Send("icon_view");
    menus->Update(0.0f, nullptr);
    ASSERT_TRUE(ConfigManager::GetBoolVariable("useProjectGridView"));
    struct Row
    {
        const char* part;
        std::vector<C> expected; // the whole list, in order
    };
    const Row rows[] = {
        {"thumbnailContainer", {{C::WIDTH, C::PT, 175}, {C::HEIGHT, C::PT, 175}, {C::LEFT, C::PT, 0}, {C::BOTTOM, C::ABS, 0}}},
        {"Button", {{C::WIDTH, C::PT, 171}, {C::HEIGHT, C::PT, 171}, {C::TOP, C::PT, 0}, {C::LEFT, C::PT, 0}}},
        {"Gray", {{C::WIDTH, C::PT, 175}, {C::HEIGHT, C::PT, 25}, {C::LEFT, C::PT, 0}, {C::BOTTOM, C::PT, -25}}},
        {"Number", {{C::WIDTH, C::PT, 50}, {C::HEIGHT, C::PT, 15}, {C::LEFT, C::REL, 5}, {C::TOP, C::REL, 2}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.part);
        // "Button" is the cell itself (the folder "Zeta" comes first, at the row's left end);
        // its parts are inside it.
        const std::vector<C> got = std::string(row.part) == "Button"
                                       ? menu->GetGUI()->GetElement("Zeta")->GetLayoutConstraints()
                                       : constraints("apple", row.part);
        EXPECT_EQ(got, row.expected);
    }
    const std::vector<C> picture = constraints("apple", "thumbnail");
    EXPECT_TRUE(has(picture, C::WIDTH, C::PT, 171));
    EXPECT_TRUE(has(picture, C::HEIGHT, C::PT, 171));
    // The 171 point picture is centred in the 175 point frame, which leaves (175 - 171) / 2 = 2
    // points on each side.
    EXPECT_TRUE(has(picture, C::LEFT, C::PT, 2));
    const std::vector<C> caption = constraints("apple", "ButtonLabel");
    EXPECT_TRUE(has(caption, C::LEFT, C::PT, 5));
    EXPECT_TRUE(has(caption, C::BOTTOM, C::PT, -20));
    EXPECT_FALSE(menu->GetGUI()->GetElement("apple")->GetElement("ButtonLabel")->IsVisible());
    const std::vector<C> lock = constraints("apple", "lock");
    EXPECT_TRUE(has(lock, C::LEFT, C::PT, 2));
    // The lock must be placed by its left edge alone; a RIGHT constraint still in the list fails
    // the check.
    EXPECT_FALSE(std::any_of(lock.begin(), lock.end(), [](const C& c) { return c.kind == C::RIGHT; }));

    // The compare numbers of the grid; back in the list view the rows are as before.
    Send("select_multiple");
    menus->Update(0.0f, nullptr);
    Send("dense_voxel_action", "apple");
    EXPECT_EQ(Number("apple"), "1");
    Send("icon_view");
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(constraints("apple", "ButtonLabel"), listLabel);
}
} // namespace
