// The narrator tool on the tool fixture, with a narration player whose state the test sets: the
// radial layout per state, the recording name (script, project, time; refused in a session),
// the menu's buttons per state, the library list (folders, recordings, presentations, the
// filter; an empty library), and the 2 s hold that deletes one narration file of a temporary
// library once and refreshes both hands.
#include "toolchain/components/narratortool/narratortoollogic.h"
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <regex>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "common/toolrig.h"
#include "configsettings/configmanager.h"
#include "datalibraries/narrationfile.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/baseproject.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "teleprompter/teleprompter.h"
#include "toolchain/components/radialmenucomponent.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class FixedNarration final : public NarrationPlayer
{
public:
    explicit FixedNarration(Core* core) : NarrationPlayer(core) {}
    int GetState() const override { return state; }
    int state = STATE_IDLE;
};

SB::FileHandle Memory(const std::string& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), boost::filesystem::path());
    file.Write(bytes.data(), bytes.size());
    return file;
}

class Narrator : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        auto fixed = std::make_unique<FixedNarration>(core);
        player = fixed.get();
        core->SetNarrationPlayer(std::move(fixed));
        tool = Equip("NarratorTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<NarratorToolLogic>();
        menu = dynamic_cast<NarratorToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(menu, nullptr);
        page = menu->LoadMenu();
        ASSERT_NE(page, nullptr) << "NarratorToolMenu.xml";
        library = core->GetNarrationLibrary();
        ASSERT_NE(library, nullptr);
        // Every test starts from an empty library (the program-data folder lives as long as
        // the test program).
        boost::system::error_code error;
        boost::filesystem::remove_all(SB::FileSystem::GetAbsolutePath("narration", SB::Location::ProgramData), error);
        boost::filesystem::remove(
            SB::FileSystem::GetAbsolutePath(NarrationLibrary::s_narrationLibraryFileName, SB::Location::ProgramData),
            error);
        library->ReloadLibrary();
    }
    void TearDown() override
    {
        page.reset();
        leftPage.reset();
        left.reset();
        tool.reset();
        ToolRig::TearDown();
    }
    void Action(NarratorToolMenuHandler* handler, const std::string& name, const std::string& argument = "",
                int index = 0)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.index = index;
        handler->OnEvent(action);
    }
    std::string Label(int entry) { return tool->GetRadialMenuComponent()->GetLabel(entry); }
    bool Enabled(const char* name)
    {
        auto* button = dynamic_cast<SB::InteractiveElement*>(page->GetElement(name));
        return button && button->IsEnabled();
    }
    SB::ScrollWindow* List(SB::GUIElement* root) const
    {
        return dynamic_cast<SB::ScrollWindow*>(root->GetElement("recordings_scrollwindow"));
    }
    // The rows of a list: each row's label text and its button's action.
    static std::vector<std::string> Rows(SB::ScrollWindow* list)
    {
        std::vector<std::string> rows;
        for (const auto& row : list->GetChildren())
        {
            auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel"));
            auto* button = dynamic_cast<SB::InteractiveElement*>(row->GetElement("Button"));
            rows.push_back((label ? label->GetText() : "?") + " | " + (button ? button->GetAction() : "?"));
        }
        return rows;
    }
    void AddNarration(const std::string& name, std::vector<std::string> projects = {})
    {
        SB::FileHandle preview = NewEmbeddedFile();
        EXPECT_EQ(library->CreateNarrationFile(1, name, Memory("rec"), 5, projects, {}, preview).generic_string(),
                  "narration/" + name + ".vxn");
    }

    FixedNarration* player = nullptr;
    NarratorToolLogic* logic = nullptr;
    NarratorToolMenuHandler* menu = nullptr;
    NarrationLibrary* library = nullptr;
    std::unique_ptr<SB::GUIElement> page;
    std::unique_ptr<SB::GUIElement> leftPage;
    std::shared_ptr<Tool> left;
};

// The radial entries follow the narration state.
TEST_F(Narrator, RadialLayoutPerState)
{
    struct Case
    {
        const char* name;
        int state;
        bool selection;
        const char* up;
        const char* down;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {"idle, nothing selected", NarrationPlayer::STATE_IDLE, false, "", "Record", "Previous Slide", "Next Slide"},
        {"idle, a selection", NarrationPlayer::STATE_IDLE, true, "Play", "Record", "Previous Slide", "Next Slide"},
        {"recording", NarrationPlayer::STATE_RECORDING, true, "", "Stop", "Previous Slide", "Next Slide"},
        {"playing", NarrationPlayer::STATE_PLAYING, true, "Pause", "Stop", "", "Fast Forward"},
        {"paused", NarrationPlayer::STATE_PAUSED, true, "Play", "Stop", "Previous Slide", "Next Slide"},
        {"recorded", NarrationPlayer::STATE_RECORDED, true, "Save", "Discard", "", ""},
    };
    for (const Case& c : cases)
    {
        if (c.selection)
            Action(menu, "selected_recording", "Tour");
        else
            menu->ClearSelection();
        player->state = c.state;
        Frame();
        EXPECT_EQ(Label(RadialMenuComponent::Up), c.up) << c.name;
        EXPECT_EQ(Label(RadialMenuComponent::Down), c.down) << c.name;
        EXPECT_EQ(Label(RadialMenuComponent::Left), c.left) << c.name;
        EXPECT_EQ(Label(RadialMenuComponent::Right), c.right) << c.name;
        EXPECT_EQ(Label(RadialMenuComponent::Center), "Cancel") << c.name;
    }
    // The recorded state puts the radial menu up; Save hides it on the next update.
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->IsViewVisible(5));
    logic->Save();
    EXPECT_EQ(player->GetHidePrompt(), std::make_pair(true, true));
    player->state = NarrationPlayer::STATE_IDLE;
    Frame();
    EXPECT_FALSE(display->IsViewVisible(5));
    EXPECT_EQ(player->GetHidePrompt(), std::make_pair(false, true)) << "the left hand's flag stays for it";
    // An unknown state is logged and leaves the default entries.
    player->state = 9;
    TestUtil::LogCapture log;
    Frame();
    EXPECT_TRUE(log.Contains("Unhandled state in NarrationToolLogic::Update()")) << log.Text();
    EXPECT_EQ(Label(RadialMenuComponent::Down), "Record");
}

// The name of a new recording: the teleprompter's script when it shows scripts, else the bound
// project, else the time; each a single safe file-name component; none during a session.
TEST_F(Narrator, RecordingNamePrecedence)
{
    // No project: the time.
    EXPECT_TRUE(std::regex_match(logic->RecordingName(), std::regex("\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d")))
        << logic->RecordingName();
    BaseProject* project = OpenProject();
    ASSERT_NE(project, nullptr);
    struct Case
    {
        const char* projectName;
        const char* expected; // empty: only checked to be one safe component
    };
    for (const Case c : {Case{"Brain", "Brain"}, Case{"Brain 2", "Brain_2"}, Case{"../../etc/passwd", ""},
                         Case{"a\\b/c", ""}, Case{"..", ""}})
    {
        core->GetProject()->SetProjectName(c.projectName);
        const std::string name = logic->RecordingName();
        if (*c.expected)
        {
            EXPECT_EQ(name, c.expected);
        }
        EXPECT_FALSE(name.empty()) << c.projectName;
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << c.projectName << " -> " << name;
        EXPECT_NE(name.front(), '.') << c.projectName << " -> " << name;
    }
    // A teleprompter showing scripts names it after the current script.
    TeleprompterScriptLibrary* scripts = core->GetTeleprompterScriptLibrary();
    Teleprompter* teleprompter = core->GetTeleprompter();
    ASSERT_NE(scripts, nullptr);
    ASSERT_NE(teleprompter, nullptr);
    ASSERT_TRUE(scripts->CreateScript("Lab Tour", "Welcome."));
    teleprompter->SetScript("Lab Tour");
    teleprompter->SetIsEnabled(true);
    EXPECT_EQ(logic->RecordingName(), "Lab_Tour");
    teleprompter->SetIsEnabled(false);
    core->GetProject()->SetProjectName("Brain");
    EXPECT_EQ(logic->RecordingName(), "Brain");
    // In a session nothing is recorded.
    core->GetMultiplayerClient()->Pause();
    EXPECT_EQ(logic->RecordingName(), "");
}

// The menu's buttons per state.
TEST_F(Narrator, MenuButtonsPerState)
{
    struct Case
    {
        const char* name;
        int state;
        bool stop, capture, pausePlay, playAll, trim, remove;
        const char* label;
    };
    Action(menu, "selected_recording", "Tour");
    const Case cases[] = {
        {"idle", NarrationPlayer::STATE_IDLE, false, true, true, true, false, true, "IDLE"},
        {"recording", NarrationPlayer::STATE_RECORDING, true, false, false, false, false, false, "RECORDING"},
        {"playing", NarrationPlayer::STATE_PLAYING, true, false, true, false, false, false, "PLAYING"},
        {"paused", NarrationPlayer::STATE_PAUSED, true, false, true, true, true, false, "PAUSED"},
        {"recorded", NarrationPlayer::STATE_RECORDED, false, false, false, false, false, false, "CONFIRM"},
    };
    for (const Case& c : cases)
    {
        player->state = c.state;
        Frame();
        EXPECT_EQ(Enabled("recording_stop_button"), c.stop) << c.name;
        EXPECT_EQ(Enabled("recording_capture_button"), c.capture) << c.name;
        EXPECT_EQ(Enabled("recording_pause_play_checkbox"), c.pausePlay) << c.name;
        EXPECT_EQ(Enabled("play_all_button"), c.playAll) << c.name;
        EXPECT_EQ(Enabled("trim_remaining_button"), c.trim) << c.name;
        EXPECT_EQ(Enabled("delete_current_recording_button"), c.remove) << c.name;
        auto* label = dynamic_cast<SB::Label*>(page->GetElement("state_description"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetText(), std::string("<b><c#FFFFFF88>") + c.label + "</c></b>") << c.name;
    }
    // While connected the capture button stays off.
    player->state = NarrationPlayer::STATE_IDLE;
    core->GetMultiplayerClient()->Pause();
    Frame();
    EXPECT_FALSE(Enabled("recording_capture_button"));
}

// An empty library shows the two header rows only: 170 - 30 = 140 points of content.
TEST_F(Narrator, EmptyLibraryHasTwoHeaderRows)
{
    Frame();
    SB::ScrollWindow* list = List(page.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"Narrations | narration_rootfolder",
                                                    "Presentations | presentation_folder"}));
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 140.0f);
}

// Folders and recordings of the current folder under the narrations row; the filter keeps the
// recordings of the open project; a folder opens and "previous_dir" goes back to the root.
TEST_F(Narrator, LibraryListFoldersRecordingsAndFilter)
{
    AddNarration("BrainTour", {"Brain"});
    AddNarration("HeartIntro", {"Heart"});
    ASSERT_TRUE(library->CreateFolder(SB::FileSystem::GetAbsolutePath("narration/Talks", SB::Location::ProgramData)));
    library->ReloadLibrary();
    Frame();
    std::vector<std::string> rows = Rows(List(page.get()));
    ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows.front(), "Narrations | narration_rootfolder");
    EXPECT_EQ(rows.back(), "Presentations | presentation_folder");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Talks | narration_subfolder"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "BrainTour | selected_recording"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "HeartIntro | selected_recording"), rows.end());
    EXPECT_FALSE(menu->GetSelectedName().empty()) << "an empty selection takes a recording";

    OpenProject();
    core->GetProject()->SetProjectName("Brain");
    auto* filter = dynamic_cast<SB::CheckBox*>(page->GetElement("filter_opened_projects_checkbox"));
    ASSERT_NE(filter, nullptr);
    filter->SetChecked(true);
    Action(menu, "filter_opened_projects");
    Frame();
    rows = Rows(List(page.get()));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "BrainTour | selected_recording"), rows.end());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "HeartIntro | selected_recording"), rows.end())
        << ::testing::PrintToString(rows);

    Action(menu, "narration_subfolder", "narration/Talks");
    Frame();
    EXPECT_EQ(menu->GetCurrentFolder().generic_string(), "narration/Talks");
    EXPECT_TRUE(page->GetElement("BackButton")->IsVisible());
    EXPECT_EQ(Rows(List(page.get())).front(), "Talks | narration_rootfolder");
    Action(menu, "narration_subfolder", "../outside");
    EXPECT_EQ(menu->GetCurrentFolder().generic_string(), "narration/Talks") << "no folder outside the library";
    Action(menu, "previous_dir");
    Frame();
    EXPECT_EQ(menu->GetCurrentFolder().generic_string(), "narration");
    EXPECT_FALSE(page->GetElement("BackButton")->IsVisible());
    Action(menu, "previous_dir");
    EXPECT_EQ(menu->GetCurrentFolder().generic_string(), "narration");
}

// Holding delete for more than 2 s removes the selected narration's file once, pulses, and
// refreshes this hand's list and, through "recording_deleted", the other hand's; letting go
// before 2 s deletes nothing; a name that is no plain file name is never deleted.
TEST_F(Narrator, HoldToDeleteRemovesOneFileOnce)
{
    AddNarration("DeleteMe");
    AddNarration("KeepMe");
    library->ReloadLibrary();
    // The left hand's narrator, shown on the core's event manager like the right hand's.
    left = Equip("NarratorTool", kLeft);
    ASSERT_NE(left, nullptr);
    auto* leftMenu = dynamic_cast<NarratorToolMenuHandler*>(left->GetMenuHandler());
    ASSERT_NE(leftMenu, nullptr);
    leftPage = leftMenu->LoadMenu();
    menu->Show(core->GetEventManager(), true);
    leftMenu->Show(core->GetEventManager(), false);
    Frame();
    EXPECT_FALSE(leftMenu->IsListDirty());

    const auto file = [&](const char* name) {
        return boost::filesystem::exists(
            SB::FileSystem::GetAbsolutePath(std::string("narration/") + name + ".vxn", SB::Location::ProgramData));
    };
    ASSERT_TRUE(file("DeleteMe"));
    Action(menu, "selected_recording", "DeleteMe");
    SB::BasicEvents::GUIPress press;
    press.name = "recording_delete_current";
    press.index = 0;

    // Released after 1 s: nothing.
    menu->OnEvent(press);
    Hold(kRight, kTrigger, true);
    for (int i = 0; i < 4; ++i)
        Frame(0.25f);
    Hold(kRight, kTrigger, false);
    Frame(0.25f);
    EXPECT_FALSE(menu->IsDeleteHoldActive());
    EXPECT_TRUE(file("DeleteMe"));

    // Another pointer's release does not end the hold; held past 2 s the file goes, once.
    Pulses(kRight);
    menu->OnEvent(press);
    Action(menu, "recording_delete_current", "", 1);
    EXPECT_TRUE(menu->IsDeleteHoldActive());
    Hold(kRight, kTrigger, true);
    for (int i = 0; i < 8; ++i)
        Frame(0.25f);
    EXPECT_TRUE(file("DeleteMe")) << "2.0 s is not more than 2.0 s";
    Frame(0.25f);
    EXPECT_FALSE(file("DeleteMe"));
    EXPECT_TRUE(file("KeepMe"));
    EXPECT_NE(menu->GetSelectedName(), "DeleteMe") << "the selection went with the file";
    for (int i = 0; i < 12; ++i)
        Frame(0.25f);
    Hold(kRight, kTrigger, false);
    EXPECT_TRUE(file("KeepMe")) << "deleted once";
    int strong = 0;
    for (const auto& pulse : Pulses(kRight))
        strong += pulse.microseconds == 1000 ? 1 : 0;
    EXPECT_EQ(strong, 1);
    std::vector<std::string> leftRows = Rows(List(leftPage.get()));
    EXPECT_EQ(std::find(leftRows.begin(), leftRows.end(), "DeleteMe | selected_recording"), leftRows.end())
        << "the other hand's list was rebuilt: " << ::testing::PrintToString(leftRows);

    // A selected name with a separator is refused.
    Action(menu, "selected_recording", "../KeepMe");
    menu->OnEvent(press);
    Hold(kRight, kTrigger, true);
    for (int i = 0; i < 10; ++i)
        Frame(0.25f);
    Hold(kRight, kTrigger, false);
    EXPECT_TRUE(file("KeepMe"));
}
} // namespace

namespace
{
TEST(NarratorPlayTime, MinutesAndSeconds)
{
    struct Case
    {
        int elapsed, total;
        const char* text;
    };
    for (const Case c : {Case{0, 0, "<c#aaaaaaff>0:00</c> <b>/ 0:00</b>"}, Case{59, 61, "<c#aaaaaaff>0:59</c> <b>/ 1:01</b>"},
                         Case{125, 3600, "<c#aaaaaaff>2:05</c> <b>/ 60:00</b>"},
                         Case{-3, 10, "<c#aaaaaaff>0:00</c> <b>/ 0:10</b>"}})
        EXPECT_EQ(NarratorToolLogic::FormatPlayTime(c.elapsed, c.total), c.text) << c.elapsed << " " << c.total;
}

// The overlay at the controller: the level meter's five bars (red base, green tip) unless the
// microphone is muted, the pulsing dot only while recording, and nothing while a key-frame
// video is captured.
TEST_F(Narrator, OverlayMeterDotAndCapture)
{
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    ASSERT_NE(renderer, nullptr);
    MultiplayerClient* client = core->GetMultiplayerClient();
    struct Case
    {
        const char* name;
        int state;
        bool muted;
        bool capturing;
        size_t vertices; // added by one update
    };
    const Case cases[] = {
        {"idle", NarrationPlayer::STATE_IDLE, false, false, 10},
        {"idle, muted", NarrationPlayer::STATE_IDLE, true, false, 0},
        {"recording", NarrationPlayer::STATE_RECORDING, false, false, 11},
        {"recording, muted", NarrationPlayer::STATE_RECORDING, true, false, 1},
        {"recording, capturing", NarrationPlayer::STATE_RECORDING, false, true, 0},
    };
    for (const Case& c : cases)
    {
        player->state = c.state;
        client->SetIsMuted(c.muted);
        core->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        const size_t before = renderer->GetVertices().size();
        logic->Update(0.25f);
        const size_t after = renderer->GetVertices().size();
        EXPECT_EQ(after - before, c.vertices) << c.name;
        if (c.vertices >= 10)
        {
            const GeometryRenderer::Vertex& base = renderer->GetVertices()[before];
            const GeometryRenderer::Vertex& tip = renderer->GetVertices()[before + 1];
            EXPECT_EQ(int(base.color[0]), 200) << c.name;
            EXPECT_EQ(int(tip.color[1]), 200) << c.name;
        }
        core->GetKeyFrameManager()->SetIsCapturing(false);
    }
    client->SetIsMuted(false);
}
} // namespace

namespace
{
// The playback volume goes to the slider, its label and the setting (and to the narration's
// audio source, which has no device here to read back); a value that is no volume changes
// nothing.
TEST_F(Narrator, VolumeSetsTheGainTheLabelAndTheSetting)
{
    struct Case
    {
        float value;
        float volume; // the setting afterwards
        const char* label;
    };
    for (const Case c : {Case{1.5f, 1.5f, "1.5x"}, Case{0.25f, 0.25f, "0.2x"}, Case{std::nanf(""), 0.25f, "0.2x"},
                         Case{-1.0f, 0.25f, "0.2x"}, Case{2.0f, 2.0f, "2.0x"}})
    {
        SB::BasicEvents::GUIAction action;
        action.name = "change_volume";
        action.value = c.value;
        action.inProgress = true;
        menu->OnEvent(action);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("narratorVolume"), c.volume) << c.value;
        auto* label = dynamic_cast<SB::Label*>(page->GetElement("volume_value"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetText(), c.label) << c.value;
    }
}
} // namespace
