// The configuration menu: tab painting and switching (a switch replaces the handler table, a
// stale action is reported), one save per change, the rules of the Rendering tab (working set,
// depth, skybox with the shared value, table and chairs), the Video tab's cycles and its guards
// while a key-frame capture runs, the Audio tab's device lists and level meter, device display
// names checked against node's ECMAScript engine, and config.xml after a run of edits read back
// with xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "audio/fakeopenal.h"
#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "menustates/configmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/wireformat.h"
#include "presentations/roommanager.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbbasicevents.h"
#include "statesync/istateprocessor.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "screensaver/screensaver.h"
#include "statesync/worldstate.h"

namespace
{
// Registering here runs during static initialisation, before main starts the tests. GoogleTest
// owns the object and deletes it, so this pointer is borrowed and must not be freed. The cast is
// needed because the registration returns the base Environment pointer.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// A client that reports itself connected; its setters write the world state as a client without
// a session does.
class ConnectedClient : public MultiplayerClient
{
public:
    // The constructor's parameter is the world state handed to the base class. It hides the member
    // of the same name below, which holds the connection state and keeps its own initialiser.
    explicit ConnectedClient(StateSync::WorldState* state) : MultiplayerClient(state) {}
    // Reads a public field, so a test can change the connection in mid-run by writing
    // STATE_INACTIVE to it, with no session involved.
    int GetState() const override { return state; }
    int state = STATE_CONNECTED;
};

// The skybox values a client recorded (its records go into a recording while it records).
std::vector<int32_t> RecordedSkyboxValues(SB::FileHandle& recording)
{
    // The client has left the file position behind what it wrote, so the reading has to start
    // again from the front.
    recording.Seek(0);
    std::vector<int32_t> values;
    double time = 0;
    std::vector<char> body;
    // A body is searched byte by byte, since the lengths of other records are not known here. A
    // skybox record is eight bytes, a 4-byte type and a 4-byte value. Writing the bound as i + 8
    // <= size keeps the unsigned arithmetic from wrapping on a body shorter than eight bytes,
    // which then gives no value.
    while (ReadRecordingEntry(recording, time, body))
        for (size_t i = 0; i + 8 <= body.size(); ++i)
        {
            // The records can lie at any byte offset, so the integers are copied out with memcpy;
            // reading them through an int pointer could be misaligned.
            int32_t type = 0;
            std::memcpy(&type, body.data() + i, 4);
            if (type != int32_t(IStateProcessor::Types::SkyboxID))
                continue;
            int32_t value = 0;
            std::memcpy(&value, body.data() + i + 4, 4);
            values.push_back(value);
            // Seven here and one from the loop's own increment step over the eight bytes just
            // read, so the bytes of a value are not tested as a type.
            i += 7;
        }
    return values;
}

// A colour as a render proxy keeps it once set.
glm::vec4 AsSet(const glm::vec4& colour)
{
    // The expected colours take the same way through a proxy as the painted ones. The tests
    // compare them with ==, so both sides must have undergone whatever the setter does to a
    // colour.
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
}

// Fixture for all the tests: a core with the root menu and the configuration menu on top of it.
// Tests act on the menu by sending GUI actions and look at the result in the GUI, in ConfigManager
// and in the core's room and world state.
class ConfigMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scheme path comes first, so that it is set when the colour variables are loaded; the
        // painting tests read Background, FaintBackground and Accent from them.
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        GUILoader::GetInstance()->LoadColorVariables();
        // As the application starts: the settings are loaded, so what the menu saves is kept.
        ConfigManager::LoadConfig();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        // The selector is made after the fake OpenAL member exists, so it works on the fake's
        // devices and not on those of the machine.
        core->GetAudioScene()->SetDeviceSelector(std::make_shared<AudioDeviceSelector>());
        menus = core->GetMenuStateMachine();
        // The root menu goes on first, so that closing the configuration menu leaves a stack for
        // which IsRootOnly is true.
        menus->PushState<RootMenuState>();
        // Both menus and config are borrowed pointers. A test that closes the menu must not use
        // config once the state machine's next Update has run, and neither pointer outlives the
        // core.
        config = menus->PushState<ConfigMenuState>();
    }
    void TearDown() override
    {
        // The core goes first, so no menu or scene is left to use the settings when they are
        // reset. The reset keeps one test's edits out of the next.
        core.reset();
        ConfigManager::ResetConfig();
    }
    SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        // A finished action is the default, as sent by a click or a released slider. Slide
        // overrides it to imitate a drag.
        action.inProgress = false;
        return action;
    }
    void Send(const SB::BasicEvents::GUIAction& action)
    {
        // The action travels through the event manager on the channel of the menu states, so the
        // tests also cover the way from the event to the handler table of the tab shown.
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }
    void Send(const std::string& name, const std::string& argument = "") { Send(Action(name, argument)); }
    // The action carries the new state of the box and is not a toggle: sending true twice asks for
    // true twice.
    void Check(const std::string& name, bool checked)
    {
        SB::BasicEvents::GUIAction action = Action(name);
        action.checked = checked;
        Send(action);
    }
    void Slide(const std::string& name, float value, bool inProgress)
    {
        SB::BasicEvents::GUIAction action = Action(name);
        action.value = value;
        action.inProgress = inProgress;
        Send(action);
    }
    // Looks in the GUI of the menu opened by SetUp, even when another menu lies on top. An element
    // that is not there gives null, which some tests expect.
    SB::GUIElement* Element(const std::string& name) { return config->GetGUI()->GetElement(name); }
    std::string Text(const std::string& name)
    {
        auto* label = dynamic_cast<SB::Label*>(Element(name));
        // A missing element, or one that is no label, gives a text that names it. The comparison
        // in the test then fails with a readable message instead of a crash on a null pointer.
        return label ? label->GetText() : "<no label " + name + ">";
    }
    bool Checked(const std::string& name)
    {
        auto* box = dynamic_cast<SB::CheckBox*>(Element(name));
        // The check reports a missing box by itself, because the false returned below would
        // otherwise satisfy an EXPECT_FALSE on a box that does not exist.
        EXPECT_NE(box, nullptr) << name;
        return box && box->IsChecked();
    }
    // The numbers are 0 General, 1 Rendering, 2 Video and 3 Audio. Calling this for the tab
    // already shown is useful too: the tab is shown again and takes its labels and boxes from the
    // current settings, which tests rely on after writing a setting directly.
    void Tab(int tab)
    {
        static const char* const buttons[4] = {"button_generalTab", "button_octreeTab", "button_captureTab",
                                               "button_audioTab"};
        Send(buttons[tab]);
        // A failing ASSERT leaves this helper only; the calling test goes on.
        ASSERT_EQ(config->GetCurrentTab(), tab);
    }

    TestAudio::FakeOpenAL al; // outlives the core's device selector
    std::unique_ptr<Core> core;
    MenuStateMachine* menus = nullptr;
    ConfigMenuState* config = nullptr;
};

TEST_F(ConfigMenuTest, OpensOnTheGeneralTabPaintedActive)
{
    ASSERT_NE(config->GetGUI(), nullptr);
    EXPECT_EQ(config->GetType(), 2);
    EXPECT_TRUE(menus->AreMenusOpen());
    EXPECT_EQ(config->GetCurrentTab(), 0);
    const glm::vec4 background = AsSet(GUILoader::GetInstance()->GetColorVariable("Background"));
    const glm::vec4 faint = AsSet(GUILoader::GetInstance()->GetColorVariable("FaintBackground"));
    // If the scheme gave both variables the same colour, the colour checks below could not tell an
    // active tab from an inactive one.
    ASSERT_NE(background, faint);
    struct Row
    {
        const char* button;
        const char* label;
        const char* text;
        bool active;
    };
    for (const Row& row : {Row{"button_generalTab", "GeneralLabel", "<b><c#e89c38ff>General</c></b>", true},
                           Row{"button_octreeTab", "OctreeLabel", "Rendering", false},
                           Row{"button_captureTab", "VideoLabel", "Video", false},
                           Row{"button_audioTab", "AudioLabel", "Audio", false}})
    {
        SCOPED_TRACE(row.button);
        SB::GUIElement* button = Element(row.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetProxy().GetColor(), row.active ? background : faint);
        // The element called ActiveLine is shown on the tabs that are not active and hidden on the
        // active one, the reverse of what its name suggests.
        EXPECT_EQ(button->GetElement("ActiveLine")->IsVisible(), !row.active);
        EXPECT_EQ(Text(row.label), row.text);
    }
    // The General tab's list is the one in the tab content, and scrolls freely.
    SB::GUIElement* content = Element("TabContent");
    ASSERT_EQ(content->GetChildren().size(), 1u);
    EXPECT_NE(content->GetElement("check_showLabels"), nullptr);
    // A list is moved into the content and not copied, so the page of the shown tab has lost its
    // ScrollingList while the page of a hidden tab still holds its own.
    EXPECT_EQ(config->GetPage(0)->GetElement("ScrollingList"), nullptr);
    EXPECT_NE(config->GetPage(1)->GetElement("ScrollingList"), nullptr);
}

TEST_F(ConfigMenuTest, ATabSwitchReplacesTheHandlers)
{
    EXPECT_TRUE(config->HasHandler("showLabels"));
    Tab(2);
    EXPECT_EQ(Text("VideoLabel"), "<b><c#e89c38ff>Video</c></b>");
    EXPECT_EQ(Text("GeneralLabel"), "General");
    EXPECT_TRUE(Element("button_generalTab")->GetElement("ActiveLine")->IsVisible());
    EXPECT_FALSE(Element("button_captureTab")->GetElement("ActiveLine")->IsVisible());
    {
        TestUtil::LogCapture log;
        // The count is taken after the switch to the Video tab, so the comparison below covers the
        // stale action alone.
        const int saves = config->GetSaveCount();
        // showLabels belongs to the General tab. With the Video tab's table in place no handler
        // answers to it, so the action must end in a warning and must not reach the settings.
        Check("showLabels", true);
        EXPECT_TRUE(log.Contains("W: Unknown event: showLabels")) << log.Text();
        EXPECT_TRUE(log.Contains("File:menustates/configmenustate\nline:")) << log.Text();
        EXPECT_EQ(config->GetSaveCount(), saves);
    }
    // The video list went into the content, the general one back to its page.
    EXPECT_NE(config->GetPage(0)->GetElement("ScrollingList"), nullptr);
    EXPECT_EQ(Element("TabContent")->GetChildren().size(), 1u);
    EXPECT_NE(Element("TabContent")->GetElement("BitRateSlider"), nullptr);
    // The loop starts from the Video tab, so this order makes every step a real change of tab: 2
    // to 1, 3, 0 and back to 2. The close action and the four tab buttons must survive each
    // replacement of the table.
    for (int tab : {1, 3, 0, 2})
    {
        SCOPED_TRACE(tab);
        Tab(tab);
        for (const char* common : {"volaction_close", "button_generalTab", "button_octreeTab", "button_captureTab",
                                   "button_audioTab"})
            EXPECT_TRUE(config->HasHandler(common)) << common;
    }
    // Closing from a handler pops the menu.
    Send("volaction_close");
    EXPECT_TRUE(menus->IsRootOnly());
    // The popped menu has left the stack at once, but it is disposed of in this Update. That
    // happens here while the core is still whole; config is not to be used after it.
    menus->Update(0.0f, nullptr);
}

TEST_F(ConfigMenuTest, RefreshRebuildsOnlyAShownRenderingTab)
{
    ConfigManager::SetFloatVariable("blockStop", 0.5f);
    // With the argument "refresh" the button does not act as a click: while the General tab is
    // shown, the request must change neither the tab nor its handlers.
    Send("button_octreeTab", "refresh");
    EXPECT_EQ(config->GetCurrentTab(), 0);
    EXPECT_TRUE(config->HasHandler("showLabels"));
    Tab(1);
    // The label is built from blockStop with three decimals and a trailing space, which belongs to
    // the expected text.
    EXPECT_EQ(Text("label_workingset_size"), "0.500 ");
    // Writing the setting does not touch the label. That it reads 1.250 afterwards proves that the
    // refresh built the shown tab anew.
    ConfigManager::SetFloatVariable("blockStop", 1.25f);
    core->GetRoom()->SetChairCount(0);
    Send("button_octreeTab", "refresh");
    EXPECT_EQ(config->GetCurrentTab(), 1);
    EXPECT_EQ(Text("label_workingset_size"), "1.250 ");
}

TEST_F(ConfigMenuTest, EveryChangeSavesOnceAndSlidersStoreOnRelease)
{
    struct Case
    {
        int tab;
        const char* action;
        bool checked;
        float value;
        bool inProgress;
        int saves;
    };
    // The cases are grouped by tab and run in one menu, so each starts from what the earlier ones
    // left. A slider appears first as a drag, with no save, and then released, with one.
    // keepTVandFloor and showRoom act on the room and are expected to save nothing, and neither
    // does the output test.
    const Case cases[] = {
        {0, "showLabels", true, 0, false, 1},
        {0, "loop_control", true, 0, false, 1},
        {0, "colorBlind", true, 0, false, 1},
        {0, "interpolateVoxels", false, 0, false, 1},
        {0, "radiusMultiplier", false, 2.0f, true, 0},
        {0, "radiusMultiplier", false, 2.0f, false, 1},
        {0, "controllerSmoothingSlider", false, 0.4f, false, 1},
        {1, "showSubBoundingBoxes", true, 0, false, 1},
        {1, "volaction_inc_workingset", false, 0, false, 1},
        {1, "volaction_dec_maxdepth", false, 0, false, 1},
        {1, "skybox_next", false, 0, false, 1},
        {1, "autoBrightness", true, 0, false, 1},
        {1, "skyboxBrightness", false, 0.5f, true, 0},
        {1, "skyboxBrightness", false, 0.5f, false, 1},
        {1, "keepTVandFloor", true, 0, false, 0},
        {1, "showRoom", true, 0, false, 0},
        {2, "vidcapture_increase_framerate", false, 0, false, 1},
        {2, "vidcapture_increase_resolution", false, 0, false, 1},
        {2, "captureDataQuality", true, 0, false, 1},
        {2, "useMSAA", true, 0, false, 1},
        {3, "useSpatialAudio", false, 0, false, 1},
        {3, "button_audioOutputTest", false, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.action) + (c.inProgress ? " (dragging)" : ""));
        if (config->GetCurrentTab() != c.tab)
            Tab(c.tab);
        // Read after the possible change of tab, so that the difference counts the saves of this
        // one action.
        const int before = config->GetSaveCount();
        SB::BasicEvents::GUIAction action = Action(c.action);
        action.checked = c.checked;
        action.value = c.value;
        action.inProgress = c.inProgress;
        Send(action);
        EXPECT_EQ(config->GetSaveCount() - before, c.saves);
    }
    // The save counter alone would not show what was stored, so a few of the values are read back.
    // They must have lasted through the later cases and the changes of tab.
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("radiusMultiplier"), 2.0f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("controllerSmoothing"), 0.4f);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useSpatialAudio"));
}

TEST_F(ConfigMenuTest, SliderLabelsFollowTheDragAndStoreAtTheEnd)
{
    Tab(1);
    // The settings are written behind the menu's back, and the tab is then shown again to make its
    // controls take them up.
    ConfigManager::SetFloatVariable("roomBrightness", 0.3f);
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
    Tab(1);
    // This box is ticked while the brightness is automatic, in spite of its name.
    EXPECT_TRUE(Checked("check_manual_brightness"));
    // A drag moves the label and nothing else: 0.62 is shown as 62%, while the stored 0.3, the
    // automatic mode and its box stay as they were until the release.
    Slide("roomBrightness", 0.62f, true);
    EXPECT_EQ(Text("roomBrightnessValue"), "62%");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("roomBrightness"), 0.3f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    EXPECT_TRUE(Checked("check_manual_brightness"));
    Slide("roomBrightness", 0.75f, false);
    EXPECT_EQ(Text("roomBrightnessValue"), "75%");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("roomBrightness"), 0.75f);
    // Letting go of the slider is a choice by hand, so it stores 0.75 and also switches the
    // automatic brightness off and clears its box.
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    EXPECT_FALSE(Checked("check_manual_brightness"));
    // Foveation: 1.0 is 0 %, 2.5 is 50 %.
    Slide("Foveation", 2.5f, false);
    EXPECT_EQ(Text("FoveationValue"), "50%");
    Tab(0);
    Slide("menuBrightness", 0.35f, false);
    EXPECT_EQ(Text("menuBrightnessValue"), "35%");
    Slide("headClippingRadius", 1.25f, false);
    // 1.25 is exact in binary, so with one decimal it is a tie, and the even digit is shown: 1.2
    // and not 1.3.
    EXPECT_EQ(Text("headClippingRadiusValue"), "1.2x");
    Slide("surfaceCutOffset", 3.0f, false);
    EXPECT_EQ(Text("surfaceCutOffset_label"), "3.0");
}

TEST_F(ConfigMenuTest, WorkingSetWrapsAndDepthIsClamped)
{
    Tab(1);
    struct Case
    {
        float start;
        const char* action;
        float stored;
        const char* label;
    };
    // The step is 0.1 and the range runs from 0.1 to 2.0. From 1.95 a step up gives 2.05, past the
    // end, and wraps to 0.1; from 0.15 a step down gives 0.05 and wraps to 2.0. Starting between
    // the steps keeps float rounding at the limits out of the result.
    for (const Case& c : {Case{1.95f, "volaction_inc_workingset", 0.1f, "0.100 "},
                          Case{0.15f, "volaction_dec_workingset", 2.0f, "2.000 "},
                          Case{1.0f, "volaction_inc_workingset", 1.1f, "1.100 "},
                          Case{1.0f, "volaction_dec_workingset", 0.9f, "0.900 "}})
    {
        SCOPED_TRACE(std::string(c.action) + " from " + std::to_string(c.start));
        ConfigManager::SetFloatVariable("blockStop", c.start);
        Send(c.action);
        EXPECT_NEAR(ConfigManager::GetFloatVariable("blockStop"), c.stored, 1e-6);
        EXPECT_EQ(Text("label_workingset_size"), c.label);
    }
    struct Depth
    {
        int start;
        const char* action;
        int stored;
        const char* label;
    };
    // Unlike the working set, the depth stops at its ends, 0 and 10, and 0 reads "None". A stored
    // value beyond the range is brought back by the next step: 15 less 1 is 14, which becomes 10.
    for (const Depth& d : {Depth{0, "volaction_dec_maxdepth", 0, "None"}, Depth{0, "volaction_inc_maxdepth", 1, "1"},
                           Depth{10, "volaction_inc_maxdepth", 10, "10"}, Depth{1, "volaction_dec_maxdepth", 0, "None"},
                           Depth{15, "volaction_dec_maxdepth", 10, "10"}})
    {
        SCOPED_TRACE(std::string(d.action) + " from " + std::to_string(d.start));
        ConfigManager::SetIntVariable("maxLevel", d.start);
        Send(d.action);
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), d.stored);
        EXPECT_EQ(Text("label_maxdepth"), d.label);
    }
}

TEST_F(ConfigMenuTest, SkyboxArrowsCycleAndGreenScreenLocksThem)
{
    Tab(1);
    ConfigManager::SetIntVariable("skyboxID", 2);
    // The ids run -1 None, 0 Nebulae, 1 Sunny, 2 Sunset. Five steps from 2 visit -1, 0, 1, 2 and
    // -1 again, so both the wrap and the entry after it are seen.
    const char* forwards[] = {"None", "Nebulae", "Sunny", "Sunset", "None"};
    for (const char* name : forwards)
    {
        Send("skybox_next");
        EXPECT_EQ(Text("label_skybox_name"), name);
    }
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    ConfigManager::SetIntVariable("skyboxID", 0);
    // Backwards from 0 the ids are -1, 2, 1 and 0: None lies before Nebulae, and the step before
    // None wraps to Sunset.
    const char* backwards[] = {"None", "Sunset", "Sunny", "Nebulae"};
    for (const char* name : backwards)
    {
        Send("skybox_prev");
        EXPECT_EQ(Text("label_skybox_name"), name);
    }
    Check("enableGreenScreen", true);
    // Green screen is the id -2, outside the cycle of the arrows. While it is set, both arrows
    // must leave it alone.
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
    EXPECT_EQ(Text("label_skybox_name"), "Green Screen");
    Send("skybox_next");
    Send("skybox_prev");
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
    Check("enableGreenScreen", false);
    // Switching the green screen off goes to None. The id chosen before it, here 0, is not
    // restored.
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(Text("label_skybox_name"), "None");
    // Shown again, the tab reads the stored id.
    ConfigManager::SetIntVariable("skyboxID", -2);
    Tab(1);
    EXPECT_TRUE(Checked("check_enable_greenscreen"));
    // The name lookup is static and takes any integer; ids on either side of the known ones give a
    // text and not an error.
    EXPECT_EQ(ConfigMenuState::SkyboxName(7), "Unknown");
    EXPECT_EQ(ConfigMenuState::SkyboxName(-3), "Unknown");
}

TEST_F(ConfigMenuTest, ConnectedSkyboxUsesTheSharedValueWithTheKeepFlag)
{
    auto owned = std::make_unique<ConnectedClient>(core->GetWorldState());
    // The raw pointer is taken before the move, since the core owns the client afterwards. The
    // test needs it to record and to change the connection state later.
    ConnectedClient* client = owned.get();
    core->SetMultiplayerClient(std::move(owned));
    SB::FileHandle recording(new SB::MemoryFileAppenable(), "");
    client->Record(recording);
    StateSync::WorldState* world = core->GetWorldState();
    // 10: Sunset (2) with the keep-floor flag (8).
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, 10);
    // The stored setting differs from the shared id on purpose: Sunset in the label can only come
    // from the world state.
    ConfigManager::SetIntVariable("skyboxID", 0);
    Tab(1);
    EXPECT_EQ(Text("label_skybox_name"), "Sunset");
    EXPECT_TRUE(Checked("check_keepTVandFloor"));
    // From Sunset the next id is -1, and with the keep flag on, the value sent is -1 ^ 8 = -9.
    // This is the first value expected in the recording.
    Send("skybox_next");
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(Text("label_skybox_name"), "None");
    // A received -9 is None with the keep flag; -2 is green screen without it.
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, -9);
    Tab(1);
    EXPECT_EQ(Text("label_skybox_name"), "None");
    EXPECT_TRUE(Checked("check_keepTVandFloor"));
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, -2);
    Tab(1);
    EXPECT_EQ(Text("label_skybox_name"), "Green Screen");
    EXPECT_TRUE(Checked("check_enable_greenscreen"));
    EXPECT_FALSE(Checked("check_keepTVandFloor"));
    // Keeping the floor sends the shared id with the flag; green screen with the shared flag.
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, 1);
    // The shared id 1 goes out with the flag added, 1 ^ 8 = 9, the second recorded value. The
    // stored setting, -1 by now, plays no part.
    Check("keepTVandFloor", true);
    EXPECT_TRUE(core->GetRoom()->GetKeepTVandFloor());
    world->SetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID, 9);
    // The shared 9 carries the flag, so green screen is sent as -2 ^ 8 = -10, the third recorded
    // value.
    Check("enableGreenScreen", true);
    // Not connected (nor recording) nothing is sent.
    client->state = MultiplayerClient::STATE_INACTIVE;
    Send("skybox_next");
    client->Update(0.5f);
    // The whole list is compared, so a value too many fails as well. The ids written straight into
    // the world state above do not appear, since they did not pass through the client.
    EXPECT_EQ(RecordedSkyboxValues(recording), (std::vector<int32_t>{-9, 9, -2 ^ 8}));
}

TEST_F(ConfigMenuTest, SharedCutMeshValuesReachTheGeneralTab)
{
    auto owned = std::make_unique<ConnectedClient>(core->GetWorldState());
    ConnectedClient* client = owned.get();
    core->SetMultiplayerClient(std::move(owned));
    StateSync::WorldState* world = core->GetWorldState();
    // Settings and shared values are made to differ in both items, so every check below shows
    // which of the two the tab took.
    ConfigManager::SetBoolVariable("cutMesh", false);
    ConfigManager::SetFloatVariable("surfaceCutOffset", 1.0f);
    world->SetBlockValue<bool>(StateSync::StateBlock::kCutMeshes, true);
    world->SetBlockValue<float>(StateSync::StateBlock::kMeshCutDistance, 2.25f);
    // Shown while connected, the tab takes the shared values.
    Tab(0);
    EXPECT_TRUE(Checked("check_cutMesh"));
    EXPECT_EQ(Text("surfaceCutOffset_label"), "2.2");
    // Each frame with a newly applied state copies them again.
    world->SetBlockValue<bool>(StateSync::StateBlock::kCutMeshes, false);
    world->SetBlockValue<float>(StateSync::StateBlock::kMeshCutDistance, 4.0f);
    // With the change mark cleared, an update must leave the controls alone although the shared
    // values are already different. Setting the mark and updating again copies them.
    world->m_changed = false;
    config->Update(0.016f, nullptr);
    EXPECT_TRUE(Checked("check_cutMesh"));
    world->m_changed = true;
    config->Update(0.016f, nullptr);
    EXPECT_FALSE(Checked("check_cutMesh"));
    EXPECT_EQ(Text("surfaceCutOffset_label"), "4.0");
    // The slider has to follow as well as the label, or the next drag would begin from an old
    // position.
    EXPECT_FLOAT_EQ(dynamic_cast<SB::Slider*>(Element("CutSurfaceOffsetSlider"))->GetValue(), 4.0f);
    // Alone, the settings hold.
    client->state = MultiplayerClient::STATE_INACTIVE;
    // Shown without a connection, the tab returns to false and 1.0. That also shows that the
    // shared values were copied to the controls and did not overwrite the stored settings.
    Tab(0);
    EXPECT_FALSE(Checked("check_cutMesh"));
    EXPECT_EQ(Text("surfaceCutOffset_label"), "1.0");
    world->SetBlockValue<bool>(StateSync::StateBlock::kCutMeshes, true);
    config->Update(0.016f, nullptr);
    EXPECT_FALSE(Checked("check_cutMesh"));
}

TEST_F(ConfigMenuTest, TablesAndChairsFollowTheModeLimits)
{
    RoomManager* room = core->GetRoom();
    struct Case
    {
        const char* name;
        int mode;
        int chairs;
        const char* action;
        int expectedMode;
        int expectedChairs;
        const char* tableLabel; // null: not checked
    };
    // Modes are 0 off, 1 conference, 2 round table and 3 interview. Adding stops at the limit, 10
    // for the conference table and 8 for the round one, but removing from 0 goes round to that
    // limit. The interview keeps 2 chairs and adding with the table off does nothing. Changing to
    // the round table cuts 9 chairs to 8.
    const Case cases[] = {
        {"round table full, add", 2, 8, "add_chair", 2, 8, nullptr},
        {"conference empty, remove", 1, 0, "remove_chair", 1, 10, nullptr},
        {"round table empty, remove", 2, 0, "remove_chair", 2, 8, nullptr},
        {"conference, add", 1, 4, "add_chair", 1, 5, nullptr},
        {"interview, add", 3, 2, "add_chair", 3, 2, nullptr},
        {"off, add", 0, 0, "add_chair", 0, 0, nullptr},
        {"conference full, add", 1, 10, "add_chair", 1, 10, nullptr},
        {"off, next", 0, 0, "table_next", 1, 0, "Conference"},
        {"off with chairs, next", 0, 4, "table_next", 1, 4, "Conference"},
        {"conference keeps chairs", 1, 9, "table_next", 2, 8, "Round Table"},
        {"round table, next", 2, 5, "table_next", 3, 2, "Interview"},
        {"interview, next", 3, 2, "table_next", 0, 0, "OFF"},
        {"off, previous", 0, 0, "table_prev", 3, 2, "Interview"},
        {"round table, previous", 2, 6, "table_prev", 1, 6, "Conference"},
    };
    Tab(1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The starting state is put on the room directly and not through the menu, so the labels
        // are behind until the action brings them up to date.
        room->SetTableSeating(static_cast<uint8_t>(c.mode));
        room->SetChairCount(c.chairs);
        Send(c.action);
        EXPECT_EQ(room->GetTableMode(), c.expectedMode);
        EXPECT_EQ(room->GetChairCount(), c.expectedChairs);
        // Moving to the conference table leaves the chair count and its label as they were.
        if (!(c.tableLabel && c.expectedMode == 1))
        {
            EXPECT_EQ(Text("chair_label"), std::to_string(c.expectedChairs));
        }
        if (c.tableLabel)
        {
            EXPECT_EQ(Text("label_table"), c.tableLabel);
        }
    }
    // Shown with the interview table, the tab sets two chairs.
    room->SetTableSeating(3);
    // Seven chairs do not fit the interview table, so showing the tab has to correct the room
    // itself and not just its label.
    room->SetChairCount(7);
    Tab(1);
    EXPECT_EQ(room->GetChairCount(), 2);
    EXPECT_EQ(Text("label_table"), "Interview");
    EXPECT_EQ(Text("chair_label"), "2");
}

TEST_F(ConfigMenuTest, VideoModesResolutionsAndFrameRatesCycle)
{
    Tab(2);
    struct Case
    {
        const char* name;
        const char* mode;
        int resolution;
        int rate;
        const char* action;
        const char* expectedMode;
        int expectedResolution;
        int expectedRate;
        const char* resolutionLabel;
    };
    // The modes form a ring of Normal, Stereo for PC and Stereo for Phone, and a change of mode
    // takes the first resolution of the new one: 720, 4096 or 2048. Phone has a single resolution,
    // so its arrows stay put. A value not in a list counts as the list's first: 999 goes up to
    // 1080 as 720 does, and 25 behaves as 24, up to 30 and down to 60.
    const Case cases[] = {
        {"normal up", "Normal", 1080, 30, "vidcapture_increase_state", "Stereo for PC", 4096, 30, "4096 x 4096"},
        {"normal down", "Normal", 1080, 30, "vidcapture_decrease_state", "Stereo for Phone", 2048, 30, "2048 x 2048"},
        {"unknown mode up", "Sideways", 720, 30, "vidcapture_increase_state", "Stereo for PC", 4096, 30, "4096 x 4096"},
        {"unknown mode down", "Sideways", 720, 30, "vidcapture_decrease_state", "Stereo for Phone", 2048, 30,
         "2048 x 2048"},
        {"phone up", "Stereo for Phone", 2048, 30, "vidcapture_increase_state", "Normal", 720, 30, "1280 x 720"},
        {"phone resolution up", "Stereo for Phone", 2048, 30, "vidcapture_increase_resolution", "Stereo for Phone",
         2048, 30, "2048 x 2048"},
        {"phone resolution down", "Stereo for Phone", 2048, 30, "vidcapture_decrease_resolution",
         "Stereo for Phone", 2048, 30, "2048 x 2048"},
        {"normal resolution wraps", "Normal", 1440, 30, "vidcapture_increase_resolution", "Normal", 720, 30,
         "1280 x 720"},
        {"normal resolution down wraps", "Normal", 720, 30, "vidcapture_decrease_resolution", "Normal", 1440, 30,
         "2560 x 1440"},
        {"unknown height counts as the first", "Normal", 999, 30, "vidcapture_increase_resolution", "Normal", 1080,
         30, "1920 x 1080"},
        {"pc resolution", "Stereo for PC", 4096, 30, "vidcapture_increase_resolution", "Stereo for PC", 5120, 30,
         "5120 x 5120"},
        {"60 up", "Normal", 720, 60, "vidcapture_increase_framerate", "Normal", 720, 24, "1280 x 720"},
        {"24 down", "Normal", 720, 24, "vidcapture_decrease_framerate", "Normal", 720, 60, "1280 x 720"},
        {"25 up", "Normal", 720, 25, "vidcapture_increase_framerate", "Normal", 720, 30, "1280 x 720"},
        {"25 down", "Normal", 720, 25, "vidcapture_decrease_framerate", "Normal", 720, 60, "1280 x 720"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        ConfigManager::SetIntVariable("videoCaptureResolution", c.resolution);
        ConfigManager::SetIntVariable("captureFrameRate", c.rate);
        // Showing the tab again makes it read the three settings just written, including the ones
        // it does not know.
        Tab(2);
        Send(c.action);
        EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), c.expectedMode);
        EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), c.expectedResolution);
        EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), c.expectedRate);
        EXPECT_EQ(Text("label_current_capture_mode"), c.expectedMode);
        EXPECT_EQ(Text("label_current_resolution"), c.resolutionLabel);
        EXPECT_EQ(Text("label_current_framerate"), std::to_string(c.expectedRate));
    }
    // The resolution buttons of the page, and arguments that are not decimal integers.
    Send("stereoResolution", "5120");
    EXPECT_EQ(ConfigManager::GetIntVariable("stereoResolution"), 5120);
    // In turn: nothing at all, digits followed by letters, a number too large for an int, a sign
    // without digits, and a hexadecimal form. None may change the stored 1080, not even in part,
    // as reading "12ab" as 12 would.
    for (const char* bad : {"", "12ab", "99999999999", "-", "0x10"})
    {
        SCOPED_TRACE(bad);
        // A new capture for each argument, so that the warning of an earlier one cannot satisfy
        // the check.
        TestUtil::LogCapture log;
        Send("captureResolution", bad);
        EXPECT_EQ(ConfigManager::GetIntVariable("captureResolution"), 1080);
        EXPECT_TRUE(log.Contains("W: ConfigMenuState: captureResolution ignores the argument")) << log.Text();
    }
}

TEST_F(ConfigMenuTest, CaptureSettingsAreGuardedWhileCapturing)
{
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
    ConfigManager::SetFloatVariable("cameraSmoothing", 0.5f);
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
    // The settings are written before the tab is shown, so the labels start from them. The capture
    // begins after that, with the controls already built.
    Tab(2);
    EXPECT_EQ(Text("capture_bitRate_value"), "20.0 Mbps");
    EXPECT_EQ(Text("camera_smoothing_value"), "0.5");
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    keyFrames->SetIsCapturing(true);
    ASSERT_TRUE(keyFrames->GetIsCapturing());
    const int saves = config->GetSaveCount();
    for (const char* action : {"vidcapture_increase_state", "vidcapture_decrease_state", "vidcapture_increase_resolution",
                               "vidcapture_decrease_resolution", "vidcapture_increase_framerate",
                               "vidcapture_decrease_framerate"})
        Send(action);
    // Both the drag and the release are refused. The slider and its label must end at the stored
    // 20.0 again, or the tab would show a rate that is not in use.
    Slide("captureBitRate", 55.0f, true);
    Slide("captureBitRate", 60.0f, false);
    Check("captureDataQuality", true);
    EXPECT_EQ(config->GetSaveCount(), saves);
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Normal");
    EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), 1080);
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("captureBitRateMbps"), 20.0f);
    EXPECT_EQ(Text("capture_bitRate_value"), "20.0 Mbps");
    auto* bitRate = dynamic_cast<SB::Slider*>(Element("BitRateSlider"));
    ASSERT_NE(bitRate, nullptr);
    EXPECT_FLOAT_EQ(bitRate->GetValue(), 20.0f);
    EXPECT_FALSE(Checked("check_dataQuality"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useHighDataQuality"));
    // Camera smoothing and multisampling are not capture settings.
    Slide("captureCameraSmoothing", 0.8f, false);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("cameraSmoothing"), 0.8f);
    keyFrames->SetIsCapturing(false);
    // The same release that was refused during the capture is stored once it has ended, so it was
    // the capture that blocked it and not the value.
    Slide("captureBitRate", 60.0f, false);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("captureBitRateMbps"), 60.0f);
    EXPECT_EQ(Text("capture_bitRate_value"), "60.0 Mbps");
}

TEST_F(ConfigMenuTest, AudioListsAppearAtTheRefreshAndFollowTheDevices)
{
    al.inputs = {"Microphone (USB Audio)", "Headset (USB) 2", "Line In"};
    al.outputs = {"Speakers (Realtek)", "Headset (USB) 2"};
    al.defaultInput = "Headset (USB) 2";
    al.defaultOutput = "Speakers (Realtek)";
    // A new selector replaces the one from SetUp, now that the fake has its devices and defaults.
    core->GetAudioScene()->SetDeviceSelector(std::make_shared<AudioDeviceSelector>());
    Tab(3);
    SB::GUIElement* inputs = Element("audio_input_list_container");
    SB::GUIElement* outputs = Element("audio_output_list_container");
    ASSERT_NE(inputs, nullptr);
    ASSERT_NE(outputs, nullptr);
    EXPECT_TRUE(inputs->GetChildren().empty());
    // Time on other tabs does not count; 0.1 + 0.1 on the Audio tab reaches the refresh.
    config->Update(0.1f, nullptr);
    EXPECT_TRUE(inputs->GetChildren().empty());
    config->Update(0.1f, nullptr);
    ASSERT_EQ(inputs->GetChildren().size(), 3u);
    ASSERT_EQ(outputs->GetChildren().size(), 2u);
    const glm::vec4 accent = AsSet(GUILoader::GetInstance()->GetColorVariable("Accent"));
    struct Row
    {
        const char* device;
        const char* shown;
        bool current;
    };
    // An input shows what follows the first opening bracket to the end of the name, less one
    // closing bracket at the very end. "Headset (USB) 2" does not end in a bracket and so shows
    // "USB) 2". A name without brackets shows nothing.
    const Row inputRows[] = {{"Microphone (USB Audio)", "USB Audio", false}, {"Headset (USB) 2", "USB) 2", true},
                             {"Line In", "", false}};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(inputRows[i].device);
        SB::GUIElement* item = inputs->GetChildren()[i].get();
        // Items are placed 80 apart from the top, in the order of the device list.
        EXPECT_FLOAT_EQ(item->FindLayoutConstraint(SB::LayoutConstraint::TOP)->value, 80.0f * float(i));
        auto* root = dynamic_cast<SB::InteractiveElement*>(item->GetElement(std::string("item_root_") + inputRows[i].device));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetArgument(), inputRows[i].device);
        EXPECT_EQ(root->GetAction(), "select_audio_input");
        EXPECT_EQ(dynamic_cast<SB::Label*>(item->GetElement("item_name"))->GetText(), inputRows[i].shown);
        // Compared as two booleans, so the row also fails when a device that is not current has
        // the accent colour.
        EXPECT_EQ(root->GetProxy().GetColor() == accent, inputRows[i].current);
    }
    // An output's text ends at the last closing bracket, so the same device that reads "USB) 2"
    // among the inputs reads "USB" here.
    EXPECT_EQ(dynamic_cast<SB::Label*>(outputs->GetChildren()[1]->GetElement("item_name"))->GetText(), "USB");
    auto* inputWindow = dynamic_cast<SB::ScrollWindow*>(inputs);
    ASSERT_NE(inputWindow, nullptr);
    // The scrolled length comes to 90 for each item, 3 x 90 = 270 and 2 x 90 = 180, although the
    // items are 80 apart.
    EXPECT_FLOAT_EQ(inputWindow->GetInternalLength(), 270.0f);
    EXPECT_FLOAT_EQ(dynamic_cast<SB::ScrollWindow*>(outputs)->GetInternalLength(), 180.0f);

    // Choosing a device stores it; the list shows it current at the next refresh.
    const int saves = config->GetSaveCount();
    Send("select_audio_input", "Line In");
    EXPECT_EQ(config->GetSaveCount(), saves + 1);
    EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioInput"), "Line In");
    // The colour is looked up only after the next refresh, and through the container, since item
    // pointers taken before a refresh may no longer be valid.
    config->Update(0.2f, nullptr);
    EXPECT_EQ(inputs->GetElement("item_root_Line In")->GetProxy().GetColor(), accent);
    // A device that does not open stores nothing.
    Send("select_audio_output", "No Such Speakers");
    // The count still includes just the one save of the input chosen above; the failed choice must
    // add none.
    EXPECT_EQ(config->GetSaveCount(), saves + 1);
    EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioOutput"), "");
    // A device plugged in is listed at the next refresh.
    al.inputs.push_back("Webcam (HD)");
    // The last refresh started the timer afresh. 0.19 seconds fall just short, so the new device
    // is not listed yet, and the further 0.01 reaches the refresh.
    config->Update(0.19f, nullptr);
    EXPECT_EQ(inputs->GetChildren().size(), 3u);
    config->Update(0.01f, nullptr);
    EXPECT_EQ(inputs->GetChildren().size(), 4u);
}

TEST_F(ConfigMenuTest, SilentMicrophoneMeterBars)
{
    Tab(3);
    config->Update(0.25f, nullptr);
    // Level 1: min(1 x f + 0.05, 1) x 100 for the factors 0.0003, 0.0006, 0.0009, 0.0006, 0.0003.
    const float expected[5] = {5.03f, 5.06f, 5.09f, 5.06f, 5.03f};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        // The bars are named input1 to input5, one more than the index.
        SB::GUIElement* bar = Element("input" + std::to_string(i + 1));
        ASSERT_NE(bar, nullptr);
        const SB::LayoutConstraint* height = bar->FindLayoutConstraint(SB::LayoutConstraint::HEIGHT);
        ASSERT_NE(height, nullptr);
        // The heights are relative, so the numbers are percentages. In absolute units the same
        // 5.03 would be a different size.
        EXPECT_EQ(height->unit, SB::LayoutConstraint::REL);
        EXPECT_NEAR(height->value, expected[i], 1e-4);
    }
}

TEST_F(ConfigMenuTest, DeviceDisplayNamesMatchECMAScript)
{
    // The names cover no brackets, two pairs, an unclosed one, a reversed pair, an empty pair, a
    // doubled closing bracket, an empty name and a letter of two bytes. For "x (y))" the greedy
    // match runs to the last bracket, and both texts are "y)".
    const std::vector<std::string> names = {"Microphone (USB Audio)", "Headset (USB) 2", "Speakers", "(only)",
                                            "a (b) c (d)", "open ( never closed", ")(", "()", "x (y))", "",
                                            "Mic (R\xc3\xb8" "de)"};
    // node prints one line per name: the input and output display texts as JSON strings.
    std::string script = "const names = [";
    for (const std::string& name : names)
    {
        script += "\"";
        for (char c : name)
            script += c == '"' ? std::string("\\\"") : std::string(1, c);
        script += "\",";
    }
    // The script drops the opening bracket and one closing bracket at the end. The two patterns
    // differ in whether the closing bracket is optional: for "open ( never closed" the input text
    // is " never closed", while the output pattern finds no match and gives an empty text.
    script += "];\nconst shown = (m) => { if (!m) return ''; let t = m[0].slice(1); "
              "if (t.endsWith(')')) t = t.slice(0, -1); return t; };\n"
              "for (const s of names) console.log(JSON.stringify([shown(s.match(/\\(.*\\)?/)), "
              "shown(s.match(/\\(.*\\)/))]));\n";
    const std::filesystem::path file = std::filesystem::path(std::getenv("LUMETRA_HOME")) / "names.js";
    std::filesystem::create_directories(file.parent_path());
    TestUtil::WriteBytes(file, script.data(), script.size());
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("node " + TestUtil::ShellQuote(file.string()), &output), 0) << output;
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline would be dropped, but console.log ends each line with one. An
    // empty name still prints a line, so the number of lines must equal the number of names.
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    ASSERT_EQ(lines.size(), names.size()) << output;
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        // The two texts as JSON ("...","..."); none of the names holds a quote or backslash.
        const std::string expected =
            "[\"" + ConfigMenuState::InputDisplayName(names[i]) + "\",\"" + ConfigMenuState::OutputDisplayName(names[i]) + "\"]";
        EXPECT_EQ(lines[i], expected);
    }
}

TEST_F(ConfigMenuTest, ConfigFileAfterEditsReadsBackWithXmllint)
{
    Check("showLabels", true);
    Slide("radiusMultiplier", 2.5f, false);
    Tab(1);
    // Starting values are written directly so that one step gives a known result: 1.95 wraps to
    // 0.1, skybox 2 goes on to -1, and Normal becomes Stereo for PC, which brings the resolution
    // 4096 with it.
    ConfigManager::SetFloatVariable("blockStop", 1.95f);
    Send("volaction_inc_workingset");
    ConfigManager::SetIntVariable("skyboxID", 2);
    Send("skybox_next");
    Tab(2);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    Send("vidcapture_increase_state");
    Tab(3);
    Send("select_audio_output", "Headphones B");
    const std::string path =
        SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
    std::string output;
    // With --noout the file is only parsed, so this first run tests that it is well-formed before
    // single values are asked for.
    ASSERT_EQ(TestUtil::RunCommand("xmllint --noout " + TestUtil::ShellQuote(path) + " 2>&1", &output), 0) << output;
    struct Key
    {
        const char* xpath;
        const char* value;
    };
    // Each path names the element type as well as the key, so a setting written under the wrong
    // type is not found. string() of an empty result is an empty text, which matches none of the
    // expected values.
    for (const Key& key : {Key{"//bool[@name='showLabels']/@value", "True"},
                           Key{"//float[@name='radiusMultiplier']/@value", "2.5"},
                           Key{"//float[@name='blockStop']/@value", "0.1"},
                           Key{"//int[@name='skyboxID']/@value", "-1"},
                           Key{"//string[@name='videoCaptureMode']/@value", "Stereo for PC"},
                           Key{"//int[@name='videoCaptureResolution']/@value", "4096"},
                           Key{"//string[@name='defaultAudioOutput']/@value", "Headphones B"}})
    {
        SCOPED_TRACE(key.xpath);
        output.clear();
        ASSERT_EQ(TestUtil::RunCommand("xmllint --xpath " + TestUtil::ShellQuote(std::string("string(") + key.xpath + ")") +
                                           " " + TestUtil::ShellQuote(path) + " 2>&1",
                                       &output),
                  0)
            << output;
        // xmllint ends its output with a newline that is not part of the value.
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        // A float is written with its decimals; compare as numbers where the key is a float.
        if (std::string(key.xpath).find("float") != std::string::npos)
            EXPECT_NEAR(std::stod(output), std::stod(key.value), 1e-6) << output;
        else
            EXPECT_EQ(output, key.value);
    }
}

TEST_F(ConfigMenuTest, ExhibitModeClosesThisMenuAndTheOneBeneath)
{
    menus->PushState<ConfigMenuState>();
    ASSERT_EQ(menus->GetStateCount(), 3u);
    ConfigMenuState* top = static_cast<ConfigMenuState*>(menus->GetCurrentState());
    // The new menu must be a second object. The test needs two configuration menus above the root
    // to see that both are closed.
    ASSERT_NE(top, config);
    SB::BasicEvents::GUIAction action = Action("button_startExhibitMode");
    // The action is handed to the upper menu directly, without the event manager, so it is clear
    // which of the two menus handles it.
    top->EventReceiver_OnEvent(action);
    EXPECT_TRUE(core->GetScreenSaver()->GetIsExhibitMode());
    EXPECT_TRUE(menus->IsRootOnly());
    // Both popped menus are waiting to be deleted. After this update neither top nor config may be
    // used.
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menus->GetPendingDeleteCount(), 0u);
    core->GetScreenSaver()->SetIsExhibitMode(false);
}

TEST_F(ConfigMenuTest, WithoutAProjectTheDifferenceShaderIsRemovedAndColourBlindOnlyStores)
{
    // No project is loaded in this fixture. The check box is taken out of the GUI altogether,
    // whereas its label stays in the tree and is merely hidden.
    EXPECT_EQ(Element("check_useDifferenceShader"), nullptr);
    EXPECT_FALSE(Element("useDifferenceShaderLabel")->IsVisible());
    Check("useDifferenceShader", true); // nothing to act on
    Check("colorBlind", true);
    // The action colorBlind stores under another key, useColorBlindMode.
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
    // Going away and back moves the General list out of the content and in again. The removed box
    // must not return with it, nor turn up on the Rendering page.
    Tab(1);
    Tab(0);
    EXPECT_EQ(Element("check_useDifferenceShader"), nullptr);
    EXPECT_EQ(config->GetPage(1)->GetElement("check_useDifferenceShader"), nullptr);
}

TEST_F(ConfigMenuTest, MenuButtonClosesAndTheMenuIsFreedCleanly)
{
    Tab(3);
    // 0.3 seconds pass the refresh time, so the device lists are filled when the menu is closed
    // and freed.
    config->Update(0.3f, nullptr);
    menus->PressMenuButton();
    EXPECT_TRUE(menus->IsRootOnly());
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menus->GetPendingDeleteCount(), 0u);
    // A new opening starts on the General tab again.
    ConfigMenuState* again = menus->PushState<ConfigMenuState>();
    EXPECT_EQ(again->GetCurrentTab(), 0);
}

// Every switch of the configuration menu that changes the shared scene, used while a narration is
// recorded: the recording, replayed by the state processors into a world state of its own, holds
// the shared value the switch set (a value the replayed state does not start with).
TEST_F(ConfigMenuTest, EverySharedSwitchReachesTheRecording)
{
    namespace Block = StateSync::StateBlock;
    // This is the core's own client, without a connection: recording alone has to be enough for
    // the menu to send its changes.
    MultiplayerClient* client = core->GetMultiplayerClient();
    RoomManager* room = core->GetRoom();
    using Reader = std::function<double(const StateSync::WorldState&)>;
    // A shared value of the fixed block, of the given type, as a number.
    const auto item = [](size_t at, auto type) -> Reader {
        // The second argument of item serves only to carry a type; its value is not used. Every
        // block value becomes a double, so one table can hold flags, bytes, floats and ids.
        return [at](const StateSync::WorldState& w) { return double(w.GetBlockValue<decltype(type)>(at)); };
    };
    const auto flag = [&](size_t at) { return item(at, bool()); };
    const auto number = [&](size_t at) { return item(at, float()); };
    const auto byte = [&](size_t at) { return item(at, uint8_t()); };
    const Reader sky = item(Block::kSkyboxID, int32_t());
    // These two helpers run inside a row's action, after the recording has begun. Anything they
    // send themselves comes before the value of the switch, and the replay ends on the later one.
    const auto skyboxFrom = [&](int id, bool keep) {
        ConfigManager::SetIntVariable("skyboxID", id);
        room->KeepFloorAndTV(keep);
    };
    const auto seating = [&](int mode, int chairs) {
        room->SetTableSeating(static_cast<uint8_t>(mode));
        room->SetChairCount(chairs);
    };
    struct Row
    {
        const char* name;
        int tab;
        std::function<void()> use;
        Reader read;
        double expected;
        // Sets up the state the recording is replayed into, where its default is the expected value.
        std::function<void(StateSync::WorldState&)> seed = nullptr;
    };
    // The expected values follow the same rules as the tests above: the box before 0 with the
    // floor kept is -1 ^ 8 = -9, id 2 with the flag is 10, nine chairs become eight at the round
    // table, and the table before "off" is the interview with two chairs.
    const Row rows[] = {
        {"cut meshes on", 0, [&] { Check("volaction_cutMesh", true); }, flag(Block::kCutMeshes), 1.0},
        {"surface cut offset", 0,
         [&] {
             // The drag ends at another value than the release, so the row shows that the replay
             // ends on the released 3.5.
             Slide("surfaceCutOffset", 2.5f, true);
             Slide("surfaceCutOffset", 3.5f, false);
         },
         number(Block::kMeshCutDistance), 3.5},
        {"room off", 1, [&] { Check("showRoom", false); }, flag(Block::kIsRoomOn), 0.0},
        {"next sky box", 1, [&] { skyboxFrom(0, false); Send("skybox_next"); }, sky, 1.0},
        {"previous sky box, floor kept", 1, [&] { skyboxFrom(0, true); Send("skybox_prev"); }, sky, -1 ^ 8},
        {"keep floor and screens", 1, [&] { skyboxFrom(2, false); Check("keepTVandFloor", true); }, sky, 2 ^ 8},
        {"green screen", 1, [&] { skyboxFrom(1, false); Check("enableGreenScreen", true); }, sky, -2},
        {"room brightness", 1, [&] { Slide("roomBrightness", 0.3f, false); }, number(Block::kRoomBrightness), 0.3f},
        {"room brightness is manual", 1, [&] { Check("autoBrightness", true); Slide("roomBrightness", 0.3f, false); },
         flag(Block::kUseAutoBrightness), 0.0},
        {"automatic room brightness", 1, [&] { Check("autoBrightness", false); Check("autoBrightness", true); },
         flag(Block::kUseAutoBrightness), 1.0,
         [](StateSync::WorldState& w) { w.SetBlockValue<bool>(Block::kUseAutoBrightness, false); }},
        {"next table", 1, [&] { seating(1, 9); Send("table_next"); }, byte(Block::kFurnitureSettingID), 2.0},
        {"next table's chairs", 1, [&] { seating(1, 9); Send("table_next"); }, byte(Block::kChairCount), 8.0},
        {"previous table", 1, [&] { seating(0, 0); Send("table_prev"); }, byte(Block::kFurnitureSettingID), 3.0},
        {"previous table's chairs", 1, [&] { seating(0, 0); Send("table_prev"); }, byte(Block::kChairCount), 2.0},
        {"a chair more", 1, [&] { seating(1, 4); Send("add_chair"); }, byte(Block::kChairCount), 5.0},
        {"a chair less", 1, [&] { seating(2, 4); Send("remove_chair"); }, byte(Block::kChairCount), 3.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Tab(row.tab);
        // Each row is replayed into a state of its own, so no value left by an earlier row can
        // make a later one pass.
        StateSync::WorldState replayed;
        replayed.Init();
        if (row.seed)
            row.seed(replayed);
        // If the state already held the expected value, the row would pass even with nothing
        // recorded. Rows where the default is the expected value therefore need a seed.
        ASSERT_NE(row.read(replayed), row.expected) << "the replayed state starts elsewhere";
        SB::FileHandle recording(new SB::MemoryFileAppenable(), "");
        client->Record(recording);
        row.use();
        // The client is updated before the file is read, so that the records gathered during the
        // action are in the recording.
        client->Update(0.5f);
        recording.Seek(0);
        double time = 0.0;
        std::vector<char> body;
        while (ReadRecordingEntry(recording, time, body))
        {
            SB::FileHandle packet(new SB::MemoryFileAppenable(), "");
            packet.Write(body.data(), body.size());
            packet.Seek(0);
            // One entry can hold several records one after the other. Each call reads one from the
            // packet's position, and the loop goes on until the body is used up.
            while (packet.Tell() < packet.GetSize())
                StateProcessorRegister::ProcessState(&replayed, packet, false);
        }
        EXPECT_NEAR(row.read(replayed), row.expected, 1e-6);
    }
}
} // namespace
