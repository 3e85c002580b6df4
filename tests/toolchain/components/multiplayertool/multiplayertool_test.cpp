// The multiplayer tool without a network: a recording client stands for the session. Confetti
// and party mode connected and not, the other hand's trigger release, the lost release, the slide
// show's wrap, the card offer and its refusal, the mute toggle; the users' rows, gains, emotions,
// teacher buttons, a hostile shared state, and the teleport onto another user's head checked
// against scipy's rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <pugixml.hpp>

#include "audio/audioscene.h"
#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "confettimanager.h"
#include "core.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "presentations/podium.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/multiplayertool/multiplayertoollogic.h"
#include "toolchain/components/multiplayertool/multiplayertoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"

namespace
{
// Runs two complete tools, one for each hand, on one core, so both share its client, confetti
// manager, audio scene and world state. A test sets the client's fields or writes into the world
// state, then calls a button handler, Update or a GUI action, and reads the result from the
// client's message lists, a page or the manager concerned. Radial labels follow in Update or on
// the touchpad's release, so one of these has to run before a label is read. Page rows are built
// from the shared state, so that state is set before the page is loaded or updated.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));


// A colour as a GUI element's proxy stores it.
glm::vec4 Stored(const glm::vec4& rgba)
{
    // The proxy need not hand back the exact floats it was given, so an expected colour takes the
    // same way through a proxy before it is compared for equality.
    SB::RenderProxy proxy;
    proxy.SetColor(rgba);
    return proxy.GetColor();
}

// A session without a network: the state, user id and slots the test sets, and every message
// the tool sends, in order.
class RecordingClient final : public MultiplayerClient
{
public:
    // Calls that are not overridden here, such as SetAreMenusDirty and GetIsMuted, run the base
    // class's own code, so the tests check its real flags.
    int GetState() const override { return state; }
    int GetUserId() const override { return userId; }
    uint32_t GetClientSlots() const override { return slots; }
    double GetTime() const override { return time; }
    void UpdateConfetti(const std::pair<double, bool>& confetti) override { confettis.push_back(confetti); }
    void UpdatePartyMode(double t) override { parties.push_back(t); }
    void UpdateAvatarEmotion(uint8_t emotion) override { emotions.push_back(emotion); }
    void UpdateNarrationMenuState(uint16_t s) override { menuStates.push_back(s); }

    int state = STATE_CONNECTED;
    int userId = 1;
    uint32_t slots = 0;
    // Goes out with the start of a stream and with party mode. It differs from the 0.0 that
    // announces a stop, and it is exact in binary, so the messages can be compared for equality.
    double time = 12.5;
    std::vector<std::pair<double, bool>> confettis;
    std::vector<double> parties;
    std::vector<int> emotions;
    std::vector<uint16_t> menuStates;
};

// A controller whose trigger the test holds or lets go of.
class HeldController final : public SB::VR::VRController
{
public:
    explicit HeldController(bool right) : VRController(right ? "right" : "left", right ? 1 : 0, right) {}
    // Returns the vector the tests write to, so a change shows at the next call. Index 4 is the
    // trigger: the tests use 3 for held, and 0 or 1 for let go.
    const std::vector<int>& GetButtons() override { return buttons; }
    std::vector<int> buttons = std::vector<int>(5, 0);
};

class MultiplayerTest : public ::testing::Test
{
protected:
    // The users' gains live in OpenAL sources: OpenAL Soft's silent output gives them a device
    // without touching a sound card (set before OpenAL is first used, for these tests alone).
    static void SetUpTestSuite()
    {
        // The old value is copied, because the pointer from getenv may not survive the setenv that
        // follows. An empty optional records that the variable was not set at all, which is not
        // the same as set to nothing.
        const char* drivers = std::getenv("ALSOFT_DRIVERS");
        s_drivers = drivers ? std::optional<std::string>(drivers) : std::nullopt;
        ::setenv("ALSOFT_DRIVERS", "null", 1);
    }
    static void TearDownTestSuite()
    {
        // A variable that was not set before is removed again instead of being left behind empty.
        s_drivers ? (void)::setenv("ALSOFT_DRIVERS", s_drivers->c_str(), 1) : (void)::unsetenv("ALSOFT_DRIVERS");
    }
    static inline std::optional<std::string> s_drivers;

    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        // The core takes ownership; the bare pointer kept here is valid until TearDown resets the
        // core.
        auto owned = std::make_unique<RecordingClient>();
        client = owned.get();
        // Done before any tool is made, so no component can pick up a different client first.
        core->SetMultiplayerClient(std::move(owned));
        // The right hand is made first and lands at index 0, the left at index 1. The accessors
        // below rely on this order in each of the vectors.
        for (bool right : {true, false})
        {
            auto tool = std::make_unique<Tool>(core.get(), "MultiplayerTool");
            tool->SetHand(right);
            auto controller = std::make_shared<HeldController>(right);
            tool->SetController(controller);
            controllers.push_back(controller);
            radials.push_back(tool->AddComponent<RadialMenuComponent>());
            logics.push_back(tool->AddComponent<MultiplayerToolLogic>());
            logics.back()->Initialize(pugi::xml_node());
            handlers.push_back(tool->AddComponent<MultiplayerToolMenuHandler>());
            tools.push_back(std::move(tool));
        }
    }
    // The pages go before the handlers that built them, and the tools before the core they were
    // made with. The bare pointers in the other members dangle from here on.
    void TearDown() override
    {
        pages.clear();
        tools.clear();
        core.reset();
    }
    MultiplayerToolLogic& Logic(bool right) { return *logics[right ? 0 : 1]; }
    RadialMenuComponent& Radial(bool right) { return *radials[right ? 0 : 1]; }
    MultiplayerToolMenuHandler& Handler(bool right) { return *handlers[right ? 0 : 1]; }
    SB::VR::IControllerPtr Controller(bool right) { return controllers[right ? 0 : 1]; }
    // The trigger's state is set before the handler runs, as Update compares the stream with that
    // state later; without it the next Update would take the trigger for released and stop the
    // stream. Other buttons reach the handler without a state.
    void Press(bool right, unsigned button)
    {
        if (button == 4)
            controllers[right ? 0 : 1]->buttons[4] = 3;
        Logic(right).OnButtonPress(Controller(right), Controller(!right), button);
    }
    void Release(bool right, unsigned button)
    {
        if (button == 4)
            controllers[right ? 0 : 1]->buttons[4] = 0;
        Logic(right).OnButtonRelease(Controller(right), Controller(!right), button);
    }
    // The slide show of that folder with these files (written into the library's folder).
    void Slides(const std::string& folder, const std::vector<std::string>& files)
    {
        const boost::filesystem::path root =
            SB::FileSystem::GetAbsolutePath("supplemental/" + folder, SB::Location::ProgramData);
        std::filesystem::create_directories(root.string());
        for (const std::string& file : files)
            std::ofstream((root / file).string()) << "slide";
        // The reload comes after the files are written, so that the library can find them, and
        // before the folder is made the active list.
        core->GetSupplementalLibrary()->ReloadLibrary();
        core->GetSupplementalLibrary()->SetActiveFilesList(folder);
        // Slide positions depend on the number of files, so a count that differs, for instance
        // through files already in the folder, is caught here.
        ASSERT_EQ(core->GetSupplementalLibrary()->GetActiveFilesList().size(), files.size());
    }
    int SlideIndex() const { return core->GetSupplementalFileManager()->GetSlideIndex(); }
    // The fixture keeps the page and returns a borrowed pointer that holds until TearDown. Loading
    // more pages does not invalidate it, since the growing vector moves the owners and not the
    // pages.
    SB::GUIElement* Page(bool right)
    {
        pages.push_back(Handler(right).LoadMenu());
        return pages.back().get();
    }
    StateSync::WorldState& World() { return *core->GetWorldState(); }
    // The heads lie one after another in the block, indexed by slot: a matrix has 64 bytes, so
    // slot 3 starts 192 bytes after the first.
    void SetHead(int slot, const glm::mat4& head)
    {
        World().SetBlockValue(StateSync::StateBlock::kHeadTransform + size_t(slot) * sizeof(glm::mat4), head);
    }
    void SetNames(const std::vector<std::string>& names)
    {
        World().GetItemFile().WriteState(StateSync::Item::UserNames, names);
    }
    // Picks the user rows out of the list's children by their element name. The pointers are
    // borrowed, so call this again after anything that may rebuild the list.
    std::vector<SB::GUIElement*> Rows(SB::GUIElement* page)
    {
        std::vector<SB::GUIElement*> rows;
        for (const auto& child : page->GetElement("user_volumes_scrollwindow")->GetChildren())
            if (child->GetName() == "item_root")
                rows.push_back(child.get());
        return rows;
    }

    std::unique_ptr<Core> core;
    RecordingClient* client = nullptr;
    std::vector<std::unique_ptr<Tool>> tools; // right, left
    std::vector<std::shared_ptr<HeldController>> controllers;
    std::vector<RadialMenuComponent*> radials;
    std::vector<MultiplayerToolLogic*> logics;
    std::vector<MultiplayerToolMenuHandler*> handlers;
    std::vector<std::unique_ptr<SB::GUIElement>> pages;
};

TEST_F(MultiplayerTest, UnavailableUnlessConnected)
{
    // The states are plain numbers here, so renumbering the client's constants so that connected
    // is no longer 2 makes this test fail instead of following along.
    const std::pair<int, bool> cases[] = {{0, true}, {1, true}, {2, false}, {3, true}, {4, true}};
    for (const auto& [state, unavailable] : cases)
    {
        client->state = state;
        EXPECT_EQ(Logic(true).IsUnavailable(), unavailable) << "state " << state;
    }
}

// The trigger streams confetti from the hand; the stream is announced only in an active session
// (connected or recording); party mode bursts locally when not in a session.
TEST_F(MultiplayerTest, ConfettiAndPartyModeConnectedAndNot)
{
    struct Case
    {
        int state;
        bool announced;
    };
    for (const Case& c : {Case{MultiplayerClient::STATE_INACTIVE, false}, Case{MultiplayerClient::STATE_READY, false},
                          Case{MultiplayerClient::STATE_CONNECTED, true}, Case{MultiplayerClient::STATE_RECORDING, true}})
    {
        SCOPED_TRACE("state " + std::to_string(c.state));
        client->state = c.state;
        // The client lives through all four rounds, so its lists are emptied to hold one round's
        // messages.
        client->confettis.clear();
        client->parties.clear();
        Press(false, 4);
        EXPECT_TRUE(Logic(false).IsConfettiTarget());
        EXPECT_FALSE(Logic(true).IsConfettiTarget());
        // The local stream runs in all four states; the session only decides whether it is
        // announced.
        ASSERT_NE(core->GetConfettiManager()->GetSharedTarget(), nullptr);
        Release(false, 4);
        EXPECT_EQ(core->GetConfettiManager()->GetSharedTarget(), nullptr);
        // A message is a time and a hand, where false is the left. The press sends the session
        // time and the release sends 0.0, which means the stream has ended.
        const std::vector<std::pair<double, bool>> expected =
            c.announced ? std::vector<std::pair<double, bool>>{{12.5, false}, {0.0, false}}
                        : std::vector<std::pair<double, bool>>{};
        EXPECT_EQ(client->confettis, expected);

        // Bursts of earlier rounds may still be in the manager, so only the increase is counted.
        const size_t before = core->GetConfettiManager()->GetBursts().size();
        // In a session the call sends its message and adds no burst of its own at this point;
        // outside one it sends nothing and bursts at once.
        Logic(true).PartyMode();
        const size_t burst = core->GetConfettiManager()->GetBursts().size() - before;
        EXPECT_EQ(client->parties, c.announced ? std::vector<double>{12.5} : std::vector<double>{});
        // The celebration is 48 bursts (two on each of the 24 border cells of a 7 x 7 grid).
        EXPECT_EQ(burst, c.announced ? 0u : 48u);
    }
}

TEST_F(MultiplayerTest, TheOtherHandsReleaseStopsOnlyItsOwnStreamButAnnouncesIt)
{
    Press(true, 4);
    ASSERT_TRUE(Logic(true).IsConfettiTarget());
    // The left hand has no stream to stop, yet its release is still announced, as a stop for the
    // left hand.
    Release(false, 4);
    EXPECT_TRUE(Logic(true).IsConfettiTarget()) << "the right hand's stream goes on";
    ASSERT_EQ(client->confettis.size(), 2u);
    EXPECT_EQ(client->confettis[0], std::make_pair(12.5, true));
    EXPECT_EQ(client->confettis[1], std::make_pair(0.0, false));

    // The grip stops every stream and says so for its own hand.
    Logic(false).OnButtonPress(Controller(false), Controller(true), 2);
    // The stream belonged to the right hand and the grip was pressed on the left, so the grip does
    // not look at whose stream it is.
    EXPECT_EQ(core->GetConfettiManager()->GetSharedTarget(), nullptr);
    EXPECT_EQ(client->confettis.back(), std::make_pair(0.0, false));
}

TEST_F(MultiplayerTest, AStreamNeverOutlivesTheHeldTrigger)
{
    Press(true, 4);
    Logic(true).Update(0.01f);
    EXPECT_TRUE(Logic(true).IsConfettiTarget()) << "still held";
    // The release event is lost: the button states say the trigger is up.
    controllers[0]->buttons[4] = 1;
    // The state is 1 and not 0, so a test for "not zero" would wrongly count the trigger as held.
    Logic(true).Update(0.01f);
    EXPECT_EQ(core->GetConfettiManager()->GetSharedTarget(), nullptr);
}

// n slides and the position n that shows none: forward from n gives 0, back from 0 gives n.
TEST_F(MultiplayerTest, SlidesWrapThroughThePositionThatShowsNone)
{
    Slides("pictures", {"a.png", "b.png", "c.png"});
    // Starting from another mode means the first step has to switch the podium itself.
    core->GetPodium()->SetMode(Podium::kViewerMode);
    core->GetSupplementalFileManager()->SetSlideIndex(3);
    struct Step
    {
        bool forward;
        int index;
    };
    ASSERT_NE(core->GetPreview(), nullptr);
    // Three files make four positions, 0 to 3. Forward from 3 gives (3 + 1) mod 4 = 0 and back
    // from 0 gives (0 + 3) mod 4 = 3, so the index runs 3, 0, 1, 0, 3, 2.
    for (const Step& s : {Step{true, 0}, Step{true, 1}, Step{false, 0}, Step{false, 3}, Step{false, 2}})
    {
        s.forward ? Logic(true).NextSlide() : Logic(true).PreviousSlide();
        EXPECT_EQ(SlideIndex(), s.index);
        EXPECT_EQ(core->GetPodium()->GetMode(), Podium::kRecorderMode);
    }
}

// A card slide is offered once; declining it keeps the normal entries until the slide changes
// through the tool; a touchpad press on another card brings the offer back.
TEST_F(MultiplayerTest, CardOfferAndDecline)
{
    Slides("cards", {"a.png", "b.vxc", "c.vxc"});
    MultiplayerToolLogic& logic = Logic(true);
    RadialMenuComponent& radial = Radial(true);
    logic.Update(0.0f);
    EXPECT_EQ(radial.GetLabel(0), "Party Mode");
    EXPECT_EQ(radial.GetLabel(1), "Mute");

    struct Step
    {
        const char* what;
        std::function<void()> act;
        const char* entry0;
        const char* entry1;
        bool normal;
    };
    // Each step goes on from where the one before it ended, so their order matters. The slide
    // index after the steps is 0, 1, 1, 1, 2, 2, 1, 3, where 1 and 2 are the cards and 3 shows no
    // slide. In the fifth step the index is set past the tool, and the touchpad press is what
    // makes the tool notice the new card.
    const Step steps[] = {
        {"to a.png", [&] { core->GetSupplementalFileManager()->SetSlideIndex(3); logic.NextSlide(); }, "Party Mode", "Mute", true},
        {"to b.vxc", [&] { logic.NextSlide(); }, "Launch Data", "Don't Launch Data", false},
        {"decline b", [&] { logic.DeclineCardLaunch(); }, "Party Mode", "Mute", true},
        {"pad on declined b", [&] { Press(true, 3); Release(true, 3); }, "Party Mode", "Mute", true},
        {"b shown by someone else, then c", [&] { core->GetSupplementalFileManager()->SetSlideIndex(2); Press(true, 3); },
         "Launch Data", "Don't Launch Data", false},
        {"decline c", [&] { logic.DeclineCardLaunch(); }, "Party Mode", "Mute", true},
        {"back to b forgets c", [&] { logic.PreviousSlide(); }, "Launch Data", "Don't Launch Data", false},
        {"to none", [&] { logic.NextSlide(); logic.NextSlide(); }, "Party Mode", "Mute", true},
    };
    for (const Step& step : steps)
    {
        step.act();
        // The labels follow the slide only when Update runs, so it comes between the action and
        // the checks.
        logic.Update(0.0f);
        EXPECT_EQ(radial.GetLabel(0), step.entry0) << step.what;
        EXPECT_EQ(radial.GetLabel(1), step.entry1) << step.what;
        EXPECT_EQ(logic.GetNormalEntriesShown(), step.normal) << step.what;
    }
    EXPECT_EQ(logic.GetDeclinedCard(), "");
}

TEST_F(MultiplayerTest, MuteMarksBothPagesAndTheLabelFollowsOnTheTouchpadRelease)
{
    MultiplayerToolLogic& logic = Logic(true);
    logic.Update(0.0f);
    client->SetAreMenusDirty({false, false});
    logic.ToggleMute();
    EXPECT_TRUE(client->GetIsMuted());
    // Both hands' pages are marked here, while a changed gain marks only the page of the other
    // hand.
    EXPECT_EQ(client->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(Radial(true).GetLabel(1), "Mute") << "not yet";
    Press(true, 3);
    EXPECT_TRUE(logic.OnButtonRelease(Controller(true), Controller(false), 3));
    EXPECT_EQ(Radial(true).GetLabel(1), "Unmute");
}

// Three other users in slots 0, 2 and 5, the own user in 1: rows 165 points apart, the list
// 495 points long, a gain of 0 shows the user's mute mark.
TEST_F(MultiplayerTest, RowsForTheOtherUsers)
{
    client->userId = 1;
    // One bit for each slot in use: 0, 1, 2 and 5 give four users, and leaving out the own slot 1
    // gives three rows.
    client->slots = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 5);
    SetNames({"ann", "me", "bob", "", "", "eve"});
    // A colour takes four bytes, so slot 2 lies 8 bytes in. From the highest byte down the value
    // holds alpha, red, green and blue: FF, 33, 66, 99, the colour expected of bob's row below.
    World().SetBlockValue<uint32_t>(StateSync::StateBlock::kUserColors + 2 * 4, 0xFF336699u);
    core->GetAudioScene()->SetUserGain(5, 0.0f);
    core->GetAudioScene()->SetUserGain(2, 1.25f);
    SB::GUIElement* page = Page(true);
    const std::vector<SB::GUIElement*> rows = Rows(page);
    ASSERT_EQ(rows.size(), 3u);
    const char* names[] = {"ann", "bob", "eve"};
    const int slots[] = {0, 2, 5};
    for (size_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(names[k]);
        const SB::LayoutConstraint* top = rows[k]->FindLayoutConstraint(SB::LayoutConstraint::TOP);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->value, 165.0f * float(k));
        EXPECT_EQ(dynamic_cast<SB::Label*>(rows[k]->GetElement("username"))->GetText(), names[k]);
        const std::string slot = std::to_string(slots[k]);
        EXPECT_EQ(dynamic_cast<SB::InteractiveElement*>(rows[k]->GetElement("user_volume_slider"))->GetArgument(), slot);
        EXPECT_EQ(dynamic_cast<SB::InteractiveElement*>(rows[k]->GetElement("multiplayer_teleport_button"))->GetArgument(),
                  slot);
        ASSERT_NE(rows[k]->GetElement("mute_icon_" + slot), nullptr);
        EXPECT_EQ(rows[k]->GetElement("mute_icon_" + slot)->IsVisible(), slots[k] == 5);
    }
    // One decimal is shown. 1.25 is exact in binary and lies halfway between 1.2 and 1.3, and the
    // tie goes to the even digit 2.
    EXPECT_EQ(dynamic_cast<SB::Label*>(rows[1]->GetElement("user_volume_value_2"))->GetText(), "1.2x");
    EXPECT_EQ(rows[1]->GetElement("user_color")->GetProxy().GetColor(),
              Stored(glm::vec4(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f)));
    EXPECT_EQ(dynamic_cast<SB::ScrollWindow*>(page->GetElement("user_volumes_scrollwindow"))->GetInternalLength(), 495.0f);

    // Not connected: no rows.
    client->state = MultiplayerClient::STATE_PAUSED;
    // Update empties the page that is already loaded. The row pointers collected above must not be
    // used after it, so the rows are asked for anew.
    Handler(true).Update(0.0f);
    EXPECT_TRUE(Rows(page).empty());
}

TEST_F(MultiplayerTest, DraggingAGainMarksTheOtherPageOnlyOnRelease)
{
    // The own user is 1 by default, so the page has a single row, for slot 0.
    client->slots = 1u | 2u;
    SB::GUIElement* page = Page(true);
    client->SetAreMenusDirty({false, false});
    SB::BasicEvents::GUIAction drag;
    drag.name = "user_volume";
    drag.argument = "0";
    drag.value = 0.0f;
    drag.inProgress = true;
    // During the drag the gain, its label and the mute mark follow at once, and only the message
    // to the other page is held back.
    Handler(true).OnEvent(drag);
    EXPECT_EQ(core->GetAudioScene()->GetUserGain(0), 0.0f);
    EXPECT_EQ(dynamic_cast<SB::Label*>(page->GetElement("user_volume_value_0"))->GetText(), "0.0x");
    EXPECT_TRUE(page->GetElement("mute_icon_0")->IsVisible());
    EXPECT_EQ(client->GetAreMenusDirty(), std::make_pair(false, false));
    drag.value = 0.5f;
    drag.inProgress = false;
    Handler(true).OnEvent(drag);
    EXPECT_FALSE(page->GetElement("mute_icon_0")->IsVisible());
    // The pair is ordered right hand, left hand; the right hand made the change, so the second
    // flag is set.
    EXPECT_EQ(client->GetAreMenusDirty(), std::make_pair(false, true)) << "the left hand's page";
}

TEST_F(MultiplayerTest, EmotionsUnknownNamesAreNeutral)
{
    const std::pair<const char*, int> cases[] = {{"neutral", 0}, {"happy", 1}, {"sad", 2},  {"angry", 3},
                                                 {"party", 4},   {"Happy", 0}, {"", 0},     {"sleepy", 0}};
    SB::GUIElement* page = Page(false);
    for (const auto& [name, id] : cases)
    {
        // The setting starts at 3, so an unknown name has to write 0 and cannot pass by leaving
        // the old value alone. Names are matched with their case: "Happy" counts as unknown.
        ConfigManager::SetIntVariable("avatarEmotion", 3);
        SB::BasicEvents::GUIAction event;
        event.name = "emotion";
        event.argument = name;
        Handler(false).OnEvent(event);
        EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), id) << name;
        EXPECT_EQ(client->emotions.back(), id) << name;
        const glm::vec4 chosen = Stored(GUILoader::GetInstance()->GetColorVariable("AccentDark"));
        const char* buttons[] = {"neutral_button", "happy_button", "sad_button", "angry_button", "party_button"};
        EXPECT_EQ(page->GetElement(buttons[id])->GetProxy().GetColor(), chosen) << name;
    }
    EXPECT_TRUE(client->GetAreMenusDirty().first) << "the right hand's page is marked";
}

// The teacher is present while the shared menu state is not 0; the user in slot 0 can be it.
TEST_F(MultiplayerTest, TeacherButtons)
{
    struct Case
    {
        uint16_t menuState;
        int ownId;
        bool setEnabled, resetEnabled;
        int leaderSlot; // the row showing the teacher's mark, -1 none
    };
    // In these cases the high byte is the teacher's slot: 0x0203 is slot 2, 0x0103 slot 1, and
    // 0x0003 slot 0, present because the low byte is not 0. Setting is possible only without a
    // teacher and resetting only for the teacher itself. The own user has no row, so no mark shows
    // when it is the teacher.
    const Case cases[] = {
        {0x0000, 1, true, false, -1},
        {0x0203, 1, false, false, 2},
        {0x0103, 1, false, true, -1},
        {0x0003, 0, false, true, -1},
        {0x0003, 1, false, false, 0},
    };
    client->slots = 0b111;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.menuState);
        client->userId = c.ownId;
        World().SetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState, c.menuState);
        SB::GUIElement* page = Page(true);
        auto* set = dynamic_cast<SB::InteractiveElement*>(page->GetElement("set_teacher_button"));
        auto* reset = dynamic_cast<SB::InteractiveElement*>(page->GetElement("reset_teacher_button"));
        ASSERT_TRUE(set && reset);
        EXPECT_EQ(set->IsEnabled(), c.setEnabled);
        EXPECT_EQ(reset->IsEnabled(), c.resetEnabled);
        for (SB::GUIElement* row : Rows(page))
        {
            // The row does not hold its slot directly, so it is read from the slider's argument.
            // For a leaderSlot of -1 no row matches, and the mark has to be hidden in each of
            // them.
            const std::string slot = dynamic_cast<SB::InteractiveElement*>(row->GetElement("user_volume_slider"))->GetArgument();
            EXPECT_EQ(row->GetElement("leader_icon")->IsVisible(), slot == std::to_string(c.leaderSlot)) << slot;
        }
    }
    SB::BasicEvents::GUIAction event;
    event.name = "reset_teacher";
    Handler(true).OnEvent(event);
    // Compares the whole list, so besides checking the 0 that means no teacher, it shows that
    // loading the pages above sent no menu state.
    EXPECT_EQ(client->menuStates, std::vector<uint16_t>{0});
}

TEST_F(MultiplayerTest, DisconnectWhileInactiveDoesNothing)
{
    client->state = MultiplayerClient::STATE_INACTIVE;
    client->slots = 0b11;
    SB::BasicEvents::GUIAction event;
    event.name = "disconnect_multiplayer";
    Page(true);
    Handler(true).OnEvent(event);
    // The qualified call goes past the override, which would only return the field the test set,
    // and reads the state the base class keeps itself.
    EXPECT_EQ(client->MultiplayerClient::GetState(), MultiplayerClient::STATE_INACTIVE);
}

// The local eye looks along a random heading; after the teleport the local head stands on the
// remote head and the world turn is the one scipy finds between the two headings.
TEST_F(MultiplayerTest, TeleportToUserTurnsLikeScipy)
{
    // For each case the script takes two random orientations and a position, flattens both viewing
    // directions (minus the z column) onto the horizontal plane, and asks for the rotation from
    // the local to the remote one. Pairing the z axis with itself keeps that rotation about the
    // vertical. A line holds twelve numbers: four for the local quaternion, four for the remote
    // one, three for the position and the angle.
    const char* const script = R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation as R
rng = np.random.default_rng(int(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    local = R.random(random_state=rng)
    remote = R.random(random_state=rng)
    p = rng.uniform(-3, 3, 3)
    e = -local.as_matrix()[:, 2]; r = -remote.as_matrix()[:, 2]
    e[2] = 0; r[2] = 0
    e /= np.linalg.norm(e); r /= np.linalg.norm(r)
    turn, _ = R.align_vectors([r, [0, 0, 1]], [e, [0, 0, 1]])
    yaw = turn.as_rotvec()[2]
    print(' '.join('%.9g' % v for v in list(local.as_quat()) + list(remote.as_quat()) + list(p) + [yaw]))
)";
    std::string output;
    // The arguments are the random seed and the number of cases; the fixed seed gives the same
    // sequence on a repeated run.
    ASSERT_EQ(TestUtil::RunPython(script, {"93", "12"}, &output), 0) << output;
    std::istringstream lines(output);
    client->slots = 0b1001;
    client->userId = 0;
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
    {
        std::istringstream in(line);
        double q[8], p[3], yaw;
        for (double& v : q)
            in >> v;
        for (double& v : p)
            in >> v;
        in >> yaw;
        ASSERT_TRUE(in) << line;
        // scipy's quaternions are (x, y, z, w).
        const glm::mat4 eye = glm::mat4_cast(glm::quat(float(q[3]), float(q[0]), float(q[1]), float(q[2])));
        // The constructor of glm::quat takes w first, hence index 7 before 4, 5 and 6.
        glm::mat4 head = glm::mat4_cast(glm::quat(float(q[7]), float(q[4]), float(q[5]), float(q[6])));
        head[3] = glm::vec4(float(p[0]), float(p[1]), float(p[2]), 1.0f);
        // The world starts turned and moved, so a teleport that only added to the old transform
        // would miss: the expected angle does not contain the 0.3.
        world->SetRotation(0.3f);
        world->SetTranslation(glm::vec3(0.5f, -1.0f, 0.25f));
        world->SetEyeMatrix(eye);
        // The head stands away from the tracking origin, so turning the world also moves it, and
        // the translation has to make up for that.
        world->SetHeadPosition(glm::vec3(0.1f, 0.2f, 1.6f));
        SetHead(3, head);
        SB::BasicEvents::GUIAction event;
        event.name = "teleport_to";
        event.argument = "3";
        Handler(true).OnEvent(event);
        const float angle = world->GetRotationAngle();
        // Cosine and sine are compared instead of the angle, so results a full turn apart agree,
        // while the sine still tells a left turn from a right one.
        EXPECT_NEAR(std::cos(angle), std::cos(yaw), 1e-4) << line;
        EXPECT_NEAR(std::sin(angle), std::sin(yaw), 1e-4) << line;
        const glm::vec3 at = world->GetWorldHeadPosition();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(at[i], p[i], 1e-4) << line;
    }
    // Without this an empty output would pass, as the loop would check nothing.
    EXPECT_EQ(count, 12);
}

// What the other users send cannot break the page: a names list shorter than the slots, a head
// that is not a number, a head looking straight down, a slot beyond 31 or no number at all.
TEST_F(MultiplayerTest, HostileSharedStateChangesNothing)
{
    client->userId = 0;
    // Slot 31 is the highest bit of the mask. Without the own slot 0 two rows remain, and both of
    // their slots lie beyond the end of the one-name list.
    client->slots = (1u << 0) | (1u << 7) | (1u << 31);
    SetNames({"me"});
    SB::GUIElement* page = Page(true);
    const std::vector<SB::GUIElement*> rows = Rows(page);
    ASSERT_EQ(rows.size(), 2u);
    for (SB::GUIElement* row : rows)
        EXPECT_EQ(dynamic_cast<SB::Label*>(row->GetElement("username"))->GetText(), "");

    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    // A turn and a shift that are not zero reveal a reset to the identity as well as a wrong move.
    world->SetRotation(0.7f);
    world->SetTranslation(glm::vec3(1.0f, 2.0f, 3.0f));
    glm::mat4 nan(1.0f);
    // A single coordinate of the position is spoilt and the rotation stays valid, so looking at
    // the heading alone would not find it.
    nan[3].x = std::numeric_limits<float>::quiet_NaN();
    SetHead(7, nan);
    glm::mat4 down(1.0f); // the face looks along -z: straight down
    // Flattened onto the horizontal plane, this viewing direction has length zero, so it gives no
    // heading to turn to, and normalising it would divide by zero.
    SetHead(31, down);
    std::vector<float> gains;
    for (int slot = 0; slot < 32; ++slot)
        gains.push_back(core->GetAudioScene()->GetUserGain(slot));
    // The first two are proper slots with unusable heads, the next two are numbers outside 0 to
    // 31, and the rest are not whole numbers that fit: "3 " has a trailing blank, and the last one
    // exceeds 32 bits.
    for (const char* argument : {"7", "31", "40", "-1", "x", "", "3 ", "99999999999"})
    {
        SB::BasicEvents::GUIAction event;
        event.name = "teleport_to";
        event.argument = argument;
        Handler(true).OnEvent(event);
        EXPECT_FLOAT_EQ(world->GetRotationAngle(), 0.7f) << argument;
        EXPECT_EQ(world->GetTranslation(), glm::vec3(1.0f, 2.0f, 3.0f)) << argument;
    }
    // Slots 7 and 31 are missing from this list because a gain may be set for them; 32 is the
    // first number past the end. The value 0 on a finished drag would silence whichever slot a
    // wrongly accepted argument reached.
    for (const char* argument : {"32", "40", "-1", "x", "", "3 ", "99999999999"})
    {
        SB::BasicEvents::GUIAction event;
        event.name = "user_volume";
        event.argument = argument;
        event.value = 0.0f;
        event.inProgress = false;
        Handler(true).OnEvent(event);
    }
    // All 32 gains are compared, so an argument that ended up at some other slot would be found
    // too. Equality is exact, since nothing should have been written.
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_EQ(core->GetAudioScene()->GetUserGain(slot), gains[size_t(slot)]) << slot;
}
} // namespace
