// The podium as state (no GL): which of its twenty buttons show, in which colour and with which
// label, per mode, narration state and minimised flag; the actions of the buttons (scripts that
// wrap and rewind, the mode switch refused while a narration plays, fixed location, the
// teleprompter and studio-camera switches, mute); the desk that follows the view only beyond 60
// degrees; the image arc's slots for the shown slides; and "podiumOffset" kept when the podium
// goes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/stateplayer.h"
#include "common/idlemultiplayerclient.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "dronecamera/dronecamera.h"
#include "foundation/imagearc/imagearc.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "interactiveobject/interactiveobject.h"
#include "narration/narrationplayer.h"
#include "presentations/podium.h"
#include "presentations/podiumbutton.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "teleprompter/teleprompter.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::StatePlayer;

class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int state = 0;
    int GetState() const override { return state; }
};

// The designed colours of the podium's colour variables.
const glm::vec4 kMalibu(102 / 255.0f, 204 / 255.0f, 1.0f, 1.0f);
const glm::vec4 kCerise(222 / 255.0f, 49 / 255.0f, 99 / 255.0f, 1.0f);
const glm::vec4 kYellowSea(1.0f, 173 / 255.0f, 0.0f, 1.0f);

class PodiumTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("usePodium", true);
        ConfigManager::SetBoolVariable("toggleFixedLocation", false);
        ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(0.5f, -0.3f));
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto ownPlayer = std::make_unique<StatePlayer>();
        auto ownClient = std::make_unique<SessionClient>();
        player = ownPlayer.get();
        client = ownClient.get();
        core->SetNarrationPlayer(std::move(ownPlayer));
        core->SetMultiplayerClient(std::move(ownClient));
        podium = core->GetPodium();
        ASSERT_NE(podium, nullptr);
        core->GetCamera()->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    }
    void TearDown() override { core.reset(); }
    std::set<std::string> Shown()
    {
        std::set<std::string> names;
        for (const auto& [name, button] : podium->GetButtons())
            if (button->GetVisible())
                names.insert(name);
        return names;
    }
    PodiumButton& Button(const char* name)
    {
        PodiumButton* button = podium->GetButton(name);
        EXPECT_NE(button, nullptr) << name;
        return *button;
    }
    // A touch of the button's point, as a controller's grab fires it.
    void Press(const char* name) { Button(name).GetTouchPoint()->m_onGrab(); }
    void Expand()
    {
        podium->Update(0.0f);
        Press("minimize");
        podium->Update(0.0f);
        ASSERT_TRUE(podium->GetIsExpanded());
    }

    std::unique_ptr<Core> core;
    StatePlayer* player = nullptr;
    SessionClient* client = nullptr;
    Podium* podium = nullptr;
};

void ExpectColour(const glm::vec4& a, const glm::vec4& b, const char* what)
{
    EXPECT_NEAR(glm::distance(a, b), 0.0f, 1e-5f) << what << ": " << a.r << " " << a.g << " " << a.b << " " << a.a;
}
} // namespace

TEST_F(PodiumTest, AtStartOnlyTheRedMaximiseButtonShows)
{
    EXPECT_EQ(podium->GetMode(), Podium::kRecorderMode);
    EXPECT_EQ(podium->GetButtons().size(), 20u);
    podium->Update(0.016f);
    EXPECT_FALSE(podium->GetIsExpanded());
    EXPECT_EQ(Shown(), (std::set<std::string>{"minimize"}));
    EXPECT_EQ(Button("minimize").GetLabel(), "Maximize Podium");
    EXPECT_EQ(Button("minimize").GetLabelFont(), "ControllerLabel");
    ExpectColour(Button("minimize").m_colour, glm::vec4(1, 0, 0, 1), "minimised");
    EXPECT_TRUE(Button("minimize").GetTouchPoint()->m_enabled);
    EXPECT_FALSE(Button("record").GetTouchPoint()->m_enabled);
    // Without "usePodium" nothing shows.
    ConfigManager::SetBoolVariable("usePodium", false);
    podium->Update(0.016f);
    EXPECT_TRUE(Shown().empty());
}

// The buttons of each mode and state, with their colours and labels.
TEST_F(PodiumTest, ButtonsColoursAndLabelsPerModeAndState)
{
    Expand();
    const std::set<std::string> common = {"minimize", "toggleFixedPosition", "showPreview", "stateSwitch"};
    std::set<std::string> recorder = common;
    recorder.insert({"prevSlide", "nextSlide", "autoScroll", "prevScript", "nextScript", "record", "fullScript",
                     "toggleTeleprompter", "toggleDroneCamera"});
    std::set<std::string> viewer = common;
    viewer.insert({"togglePlay", "stop", "toggleFastForward"});
    EXPECT_EQ(Shown(), recorder);
    EXPECT_EQ(Button("stateSwitch").GetLabel(), "Current Mode: Recorder");
    EXPECT_EQ(Button("showPreview").GetLabel(), "Show Slides");
    EXPECT_EQ(Button("record").GetLabel(), "Record OFF");
    EXPECT_EQ(Button("minimize").GetLabel(), "Minimize Podium");
    ExpectColour(Button("record").m_colour, kCerise, "record off");
    ExpectColour(Button("nextSlide").m_colour, kMalibu, "next slide");
    ExpectColour(Button("prevSlide").m_colour, kCerise, "previous slide");
    ExpectColour(Button("stateSwitch").m_colour, kYellowSea, "mode switch");
    ExpectColour(Button("minimize").m_colour, kYellowSea, "minimise");
    ExpectColour(Button("autoScroll").m_colour, kCerise, "auto scroll off");

    player->state = NarrationPlayer::STATE_RECORDING;
    podium->Update(0.0f);
    EXPECT_EQ(Button("record").GetLabel(), "Record ON");
    ExpectColour(Button("record").m_colour, kMalibu, "recording");
    // A finished recording waits for keep or delete.
    player->state = NarrationPlayer::STATE_RECORDED;
    podium->Update(0.0f);
    std::set<std::string> deciding = recorder;
    deciding.insert({"recordAccept", "recordDecline"});
    EXPECT_EQ(Shown(), deciding);
    ExpectColour(Button("recordAccept").m_colour, kMalibu, "keep");
    ExpectColour(Button("recordDecline").m_colour, kCerise, "delete");

    player->state = NarrationPlayer::STATE_IDLE;
    Press("stateSwitch");
    podium->Update(0.0f);
    EXPECT_EQ(podium->GetMode(), Podium::kViewerMode);
    EXPECT_EQ(Shown(), viewer);
    EXPECT_EQ(Button("stateSwitch").GetLabel(), "Current Mode: Viewer");
    EXPECT_EQ(Button("showPreview").GetLabel(), "Show Scenes");
    EXPECT_EQ(Button("togglePlay").GetLabel(), "Paused");
    player->state = NarrationPlayer::STATE_PLAYING;
    podium->Update(0.0f);
    EXPECT_EQ(Button("togglePlay").GetLabel(), "Playing");
    ExpectColour(Button("togglePlay").m_colour, kMalibu, "playing");

    // The teleprompter's reset while it is enabled; the podium's reset while it stays fixed.
    player->state = NarrationPlayer::STATE_IDLE;
    core->GetTeleprompter()->SetIsEnabled(true);
    ConfigManager::SetBoolVariable("toggleFixedLocation", true);
    podium->Update(0.0f);
    EXPECT_TRUE(Button("resetTeleprompterPosition").GetVisible());
    EXPECT_TRUE(Button("resetPosition").GetVisible());
}

TEST_F(PodiumTest, ModeSwitchAndPlayback)
{
    Expand();
    // A narration that starts playing switches to viewer mode and turns the studio camera off.
    DroneCamera* drone = core->GetDroneCamera();
    drone->SetDroneEnabled(true);
    player->state = NarrationPlayer::STATE_PLAYING;
    podium->Update(0.0f);
    EXPECT_EQ(podium->GetMode(), Podium::kViewerMode);
    EXPECT_FALSE(drone->GetIsDroneEnabled());
    // Back to recorder only while the player is idle.
    for (int state : {NarrationPlayer::STATE_PLAYING, NarrationPlayer::STATE_PAUSED})
    {
        player->state = state;
        Press("stateSwitch");
        EXPECT_EQ(podium->GetMode(), Podium::kViewerMode) << state;
    }
    // "togglePlay" with the player idle plays the last narration of the library ("second", made
    // after "first").
    NarrationLibrary* library = core->GetNarrationLibrary();
    for (const char* name : {"first", "second"})
    {
        std::string stream;
        const double t = 0.0;
        const uint32_t empty = 0;
        stream.append(reinterpret_cast<const char*>(&t), 8).append(reinterpret_cast<const char*>(&empty), 4);
        SB::FileHandle file(new SB::MemoryFileAppenable(), boost::filesystem::path());
        file.Write(stream.data(), stream.size());
        ASSERT_FALSE(library->CreateNarrationFile(0, name, file, 2, {}, {}, SB::FileHandle()).empty()) << name;
    }
    ASSERT_EQ(library->GetFileNames().size(), 2u);
    ASSERT_EQ(boost::filesystem::path(library->GetFileNames().back()).stem().string(), "second");
    // The core's own player for this press (the test's player only reports a state).
    core->SetNarrationPlayer(std::make_unique<NarrationPlayer>(core.get()));
    Press("togglePlay");
    EXPECT_EQ(core->GetNarrationPlayer()->GetState(), NarrationPlayer::STATE_PLAYING);
    EXPECT_EQ(core->GetNarrationPlayer()->GetPlayingNarrationName(), "second");
    core->GetNarrationPlayer()->StopPlaying();
    auto ownPlayer = std::make_unique<StatePlayer>();
    player = ownPlayer.get();
    core->SetNarrationPlayer(std::move(ownPlayer));

    Press("stateSwitch");
    EXPECT_EQ(podium->GetMode(), Podium::kRecorderMode);
    // Recorder to viewer is always allowed.
    player->state = NarrationPlayer::STATE_PAUSED;
    Press("stateSwitch");
    EXPECT_EQ(podium->GetMode(), Podium::kViewerMode);
}

TEST_F(PodiumTest, ScriptButtonsWrapAndRewindAtTheLimit)
{
    TeleprompterScriptLibrary* library = core->GetTeleprompterScriptLibrary();
    for (const std::string& name : core->GetTeleprompter()->GetScriptNames())
        library->RemoveScript(name);
    for (const char* name : {"one", "two", "three"})
        ASSERT_TRUE(library->CreateScript(name, name));
    Teleprompter* teleprompter = core->GetTeleprompter();
    teleprompter->SetScript("three");
    podium->NextScript();
    EXPECT_EQ(teleprompter->GetScriptName(), "one");
    podium->NextScript();
    EXPECT_EQ(teleprompter->GetScriptName(), "two");
    // Before the panel has scrolled, offset and limit are both 0: the scroll is at its limit and
    // "previous" rewinds the current script instead of going back (the wrap from the first
    // script to the last is in the teleprompter's GL tests, where the limit is laid out).
    ASSERT_TRUE(teleprompter->IsScrollAtLimit());
    podium->PreviousScript();
    EXPECT_EQ(teleprompter->GetScriptName(), "two");
    // A fixed text is no script of the list: nothing happens.
    teleprompter->SetText("hello");
    podium->NextScript();
    podium->PreviousScript();
    EXPECT_EQ(teleprompter->GetScriptName(), "");
    // The auto-scroll button relabels itself.
    Press("autoScroll");
    EXPECT_TRUE(teleprompter->GetIsAutoScroll());
    EXPECT_EQ(Button("autoScroll").GetLabel(), "Auto Scroll ON");
    Press("autoScroll");
    EXPECT_EQ(Button("autoScroll").GetLabel(), "Auto Scroll OFF");
}

TEST_F(PodiumTest, SwitchButtonsAndMute)
{
    Teleprompter* teleprompter = core->GetTeleprompter();
    Press("toggleTeleprompter");
    EXPECT_TRUE(teleprompter->GetIsEnabled());
    Press("fullScript");
    EXPECT_TRUE(teleprompter->GetSingleScript());
    Press("toggleDroneCamera");
    EXPECT_TRUE(core->GetDroneCamera()->GetIsDroneEnabled());
    Press("toggleDroneCamera");
    EXPECT_FALSE(core->GetDroneCamera()->GetIsDroneEnabled());
    Press("toggleFixedPosition");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("toggleFixedLocation"));
    Press("toggleFixedPosition");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("toggleFixedLocation"));
    EXPECT_FALSE(client->GetIsMuted());
    podium->GetMicrophoneTouchPoint()->m_onGrab();
    EXPECT_TRUE(client->GetIsMuted());
    // "record" in a session does nothing (the player stays idle; no countdown is visible here,
    // but neither is a crash without a recording).
    client->state = MultiplayerClient::STATE_CONNECTED;
    Press("record");
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
    // With the core's own player: in a session, connected or paused, no countdown starts (the
    // player is still idle after it would have ended); outside one the recording starts.
    core->SetNarrationPlayer(std::make_unique<NarrationPlayer>(core.get()));
    for (const int session : {int(MultiplayerClient::STATE_CONNECTED), int(MultiplayerClient::STATE_PAUSED), 0})
    {
        client->state = session;
        Press("record");
        core->GetNarrationPlayer()->Update(3.5f);
        EXPECT_EQ(core->GetNarrationPlayer()->GetState(),
                  session == 0 ? NarrationPlayer::STATE_RECORDING : NarrationPlayer::STATE_IDLE)
            << session;
    }
    core->GetNarrationPlayer()->StopRecording();
    core->GetNarrationPlayer()->DiscardRecording();
    auto ownPlayer = std::make_unique<StatePlayer>();
    player = ownPlayer.get();
    core->SetNarrationPlayer(std::move(ownPlayer));
}

// The desk stays put while the view turns up to 60 degrees; beyond, forward moves towards the
// view by (view - forward) x seconds.
TEST_F(PodiumTest, TheDeskSwingsRoundOnlyBeyondSixtyDegrees)
{
    Expand();
    EXPECT_NEAR(glm::distance(podium->GetForward(), glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
    const float a = glm::radians(50.0f);
    core->GetCamera()->SetDirection(glm::vec3(std::sin(a), std::cos(a), 0.0f));
    podium->Update(0.5f);
    EXPECT_NEAR(glm::distance(podium->GetForward(), glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
    core->GetCamera()->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
    podium->Update(0.5f);
    // normalise((0, 1, 0) + ((1, 0, 0) - (0, 1, 0)) x 0.5) = (0.5, 0.5, 0) / |.|
    EXPECT_NEAR(glm::distance(podium->GetForward(), glm::vec3(0.70710678f, 0.70710678f, 0.0f)), 0.0f, 1e-5f);
    // The desk stands podiumOffset ahead of the head and at its height.
    const glm::vec3 head = core->GetVRWorldTransform()->GetWorldHeadPosition();
    EXPECT_NEAR(glm::distance(podium->GetDeskPosition(),
                              head + podium->GetForward() * 0.5f + glm::vec3(0.0f, 0.0f, -0.3f)),
                0.0f, 1e-5f);
}

// With the slides shown, the image arc has a slot for each image the image display shows, up to
// five, every frame: also when more images arrive after it showed fewer.
TEST_F(PodiumTest, TheImageArcHoldsTheShownImagesUpToFive)
{
    Expand();
    ImageRender* images = core->GetImageRender();
    ImageArc* arc = core->GetImageArc();
    ASSERT_NE(images, nullptr);
    ASSERT_NE(arc, nullptr);
    std::vector<std::shared_ptr<ImageObject>> slides;
    const auto add = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto slide = std::make_shared<ImageObject>();
            slide->SetKind(0);
            images->AddImage(slide);
            slides.push_back(slide);
        }
        // The display shows the slides' kind again, with the new ones.
        images->SetKindShown(0, true);
    };
    add(2);
    Press("showPreview");
    ASSERT_TRUE(podium->GetSlidesShown());
    const struct
    {
        int added, slots;
    } steps[] = {{0, 2}, {2, 4}, {3, 5}};
    for (const auto& step : steps)
    {
        add(step.added);
        SCOPED_TRACE(testing::Message() << slides.size() << " slides");
        podium->Update(0.0f);
        arc->Update(0.0f);
        EXPECT_EQ(arc->GetSlotCount(), step.slots);
    }
    Press("showPreview");
    for (const std::shared_ptr<ImageObject>& slide : slides)
        images->RemoveImage(slide);
}

TEST_F(PodiumTest, DraggingTheHandleStoresTheOffsetWhenThePodiumGoes)
{
    struct Case
    {
        glm::vec3 handle; // relative to the head, the view along +y
        glm::vec2 offset;
    };
    const Case cases[] = {{{0.0f, 0.5f, -0.2f}, {0.5f, -0.2f}}, {{0.3f, -0.4f, 0.1f}, {0.0f, 0.1f}}};
    for (const Case& c : cases)
    {
        {
            Podium own(core.get());
            own.Update(0.0f);
            own.GetButton("minimize")->GetTouchPoint()->m_onGrab();
            own.Update(0.0f);
            const glm::vec3 head = core->GetVRWorldTransform()->GetWorldHeadPosition();
            own.GetPodiumHandle()->m_grabbed = true;
            own.GetPodiumHandle()->m_position = head + c.handle;
            own.Update(0.0f);
        }
        const glm::vec2 stored = ConfigManager::GetVec2Variable("podiumOffset");
        EXPECT_NEAR(stored.x, c.offset.x, 1e-5f);
        EXPECT_NEAR(stored.y, c.offset.y, 1e-5f);
    }
}
