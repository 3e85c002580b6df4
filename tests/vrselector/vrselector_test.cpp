// The VR selector's start-up and input: Init loads the desktop prompt and wires its controls to
// send (not to listen) on the event manager, the desktop mouse reaches the controls through the
// selector, and the controls' GUI actions drive the VR state, the messages, the settings and the
// look of the prompt.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "audio/fakeopenal.h"
#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "common/engineenvironment.h"
#include "common/fakeheadsets.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"
#include "sbframework/sbvr/vivevr/vivevr.h"
#include "taskmanager/taskmanager.h"
#include "vrselector/vrselector.h"

namespace
{
using namespace SB::BasicEvents;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

constexpr int kWidth = 1000;
constexpr int kHeight = 500;

// A core with graphics (no GL context) whose selector is initialised and registered as the
// application does it.
class VRSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        m_events = m_core->GetEventManager();
        m_selector = m_core->GetVRSelector();
        m_toolchain = std::make_shared<Toolchain>(m_core.get());
        m_core->GetMenuStateMachine()->PushState<RootMenuState>();
        m_selector->Init(m_events, m_core->GetMenuStateMachine(), m_toolchain);
        m_events->AddReceiver<OnMouseButtonEvent>(m_selector, 255);
        m_events->AddReceiver<OnMouseMoveEvent>(m_selector, 255);
        m_events->AddReceiver<GUIAction>(m_selector, 255);
        ASSERT_NE(m_selector->GetPage(), nullptr);
        // The desktop's GUI plane for a 1000 x 500 window at 96 DPI.
        SB::GUIScreen screen;
        screen.aspect = static_cast<float>(kWidth) / kHeight;
        screen.width = kWidth;
        screen.height = kHeight;
        screen.pointsPerPixelX = screen.pointsPerPixelY = 72.0f / 96.0f;
        m_selector->GetPage()->Layout(screen, 0.0f, true);
    }

    SB::GUIElement* Element(const char* name) { return m_selector->GetPage()->GetElement(name); }

    // Puts the selector into a state, with a headset runtime where needed.
    void EnterState(int state)
    {
        m_headsets.SetPresent(true, true);
        ASSERT_TRUE(m_selector->TrySetState(state));
        m_headsets.SetPresent(false, false);
    }

    // A left click (press and release) with the mouse at the window pixel (x, y).
    void Click(float x, float y, int button = 0)
    {
        m_events->SendEvent(OnMouseMoveEvent{x, y, kWidth, kHeight}, 255);
        m_events->SendEvent(OnMouseButtonEvent{button, 1}, 255);
        m_events->SendEvent(OnMouseButtonEvent{button, 2}, 255);
    }
    // A click on the middle of a control, from its rectangle in the GUI plane.
    void ClickOn(const char* name, int button = 0)
    {
        const glm::vec2 centre = Element(name)->GetCentre();
        Click((centre.x * kHeight + kWidth) / 2.0f, (1.0f - centre.y) * kHeight / 2.0f, button);
    }

    void SendAction(const std::string& name, bool checked = false)
    {
        GUIAction action;
        action.name = name;
        action.checked = checked;
        m_events->SendEvent(action, 1);
    }

    // Neither runtime finds a headset unless a test says so.
    TestUtil::FakeHeadsets m_headsets{false, false};
    std::unique_ptr<Core> m_core;
    SB::EventManager* m_events = nullptr;
    VRSelector* m_selector = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
};

// The prompt's colours as designed. Messages: four ints 0 to 255. Controls: RGBA floats as given
// to a control's render proxy, which keeps them linear (Linear below); the active colour is the
// GUI colour variable "AccentBrightSolid" of the loaded scheme.
const glm::ivec4 kWhiteMessage{255, 255, 255, 255};
const glm::ivec4 kRedMessage{255, 20, 20, 255};
const glm::vec4 kIdle{1.0f, 1.0f, 1.0f, 0.39f};
const glm::vec4 kDimmed{0.3f, 0.3f, 0.3f, 0.1f};
const glm::vec4 kMuted{0.8f, 0.2f, 0.2f, 0.5f};
const glm::vec4 kPlain{1.0f, 1.0f, 1.0f, 1.0f};
const glm::vec4 kFullscreen{1.0f, 1.0f, 1.0f, 0.6f};

glm::vec4 Linear(const glm::vec4& colour)
{
    return SB::RenderProxy::ToLinear(colour);
}

TEST_F(VRSelectorTest, InitLoadsThePromptAndLetsItsControlsSendButNotListen)
{
    EXPECT_EQ(m_selector->GetEventManager(), m_events);
    EXPECT_EQ(m_selector->GetMenuStateMachine(), m_core->GetMenuStateMachine());
    EXPECT_EQ(m_selector->GetToolchain(), m_toolchain);
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    ASSERT_NE(dynamic_cast<SB::Label*>(Element(VRSelector::kPromptElement)), nullptr);

    const auto& moves = m_events->GetDispatcher<OnPointerMoveEvent>()->GetReceivers();
    const auto& buttons = m_events->GetDispatcher<OnPointerButtonEvent>()->GetReceivers();
    for (const char* name : VRSelector::kControls)
    {
        auto* control = dynamic_cast<SB::InteractiveElement*>(Element(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->GetAttachedManager(), m_events) << name;
        EXPECT_EQ(control->GetChannelMask(), 1) << name;
        for (const auto* receiver : moves)
            EXPECT_NE(receiver, static_cast<SB::EventReceiver<OnPointerMoveEvent>*>(control)) << name;
        for (const auto* receiver : buttons)
            EXPECT_NE(receiver, static_cast<SB::EventReceiver<OnPointerButtonEvent>*>(control)) << name;
    }
    // On the desktop the runtime buttons are hidden; the full-screen switch has its own colour.
    EXPECT_FALSE(Element("vr_oculus")->IsVisible());
    EXPECT_FALSE(Element("vr_vive")->IsVisible());
    EXPECT_FALSE(Element("split_eye")->IsVisible());
    EXPECT_EQ(Element("fullscreen")->GetProxy().GetColor(), Linear(kFullscreen));
    EXPECT_EQ(Element("vr_enable")->GetProxy().GetColor(), Linear(kIdle));

    // The three receivers leave the manager with the selector.
    {
        VRSelector other(m_core.get());
        m_events->AddReceiver<GUIAction>(&other, 255);
        m_events->AddReceiver<OnMouseMoveEvent>(&other, 255);
        // The core's tablet, its menu-state machine and the machine's wrist-menu handler
        // receive the GUI actions too.
        EXPECT_EQ(m_events->GetDispatcher<GUIAction>()->GetReceivers().size(), 5u);
    }
    EXPECT_EQ(m_events->GetDispatcher<GUIAction>()->GetReceivers().size(), 4u);
    EXPECT_EQ(m_events->GetDispatcher<OnMouseMoveEvent>()->GetReceivers().size(), 1u);
}

// The desktop mouse, mapped into the GUI plane, clicks the prompt's controls, whose actions come
// back to the selector through the event manager.
TEST_F(VRSelectorTest, MouseClicksOnTheControlsSwitchTheState)
{
    const auto colour = [&](const char* name) { return Element(name)->GetProxy().GetColor(); };
    // The right button and a click beside the control do nothing.
    ClickOn("vr_enable", 1);
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    Click(kWidth / 2.0f, kHeight / 2.0f);
    EXPECT_EQ(m_selector->GetCurrentState(), 0);

    ClickOn("vr_enable");
    EXPECT_EQ(m_selector->GetCurrentState(), 1);
    EXPECT_EQ(m_selector->GetMessage(), "Select VR device:");
    EXPECT_TRUE(Element("vr_oculus")->IsVisible());
    EXPECT_TRUE(Element("vr_vive")->IsVisible());
    EXPECT_EQ(colour("vr_oculus"), Linear(kIdle));
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid");
    EXPECT_EQ(colour("vr_enable"), Linear(accent));
    const auto* prompt = dynamic_cast<SB::Label*>(Element(VRSelector::kPromptElement));
    EXPECT_EQ(prompt->GetText(), "Select VR device:");
    EXPECT_EQ(prompt->GetColor(), kWhiteMessage);

    // No Oculus runtime: back to choosing, with the refusal in red.
    ClickOn("vr_oculus");
    EXPECT_EQ(m_selector->GetCurrentState(), 1);
    EXPECT_EQ(prompt->GetText(), "No oculus detected");
    EXPECT_EQ(prompt->GetColor(), kRedMessage);

    // With an OpenVR headset ready.
    m_headsets.SetPresent(true, false);
    ClickOn("vr_vive");
    EXPECT_EQ(m_selector->GetCurrentState(), 3);
    EXPECT_TRUE(m_selector->ShouldUseVirtualDisplay());
    EXPECT_EQ(prompt->GetText(), "");
    EXPECT_FALSE(Element("vr_oculus")->IsVisible());
    EXPECT_FALSE(Element("vr_vive")->IsVisible());
    EXPECT_EQ(colour("vr_vive"), Linear(accent));
    EXPECT_EQ(colour("vr_oculus"), Linear(kDimmed));
    EXPECT_EQ(colour("catalogue"), Linear(kDimmed));
    EXPECT_TRUE(Element("split_eye")->IsVisible());

    ClickOn("vr_enable");
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    EXPECT_EQ(colour("vr_enable"), Linear(kIdle));
}

// The look of the prompt in each state: the switch, the two runtime buttons, the catalogue button
// and the split-eye switch (off here), shown or hidden and coloured as designed.
TEST_F(VRSelectorTest, PromptLookInEveryState)
{
    ConfigManager::SetBoolVariable("splitEyeDisplay", false);
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid");
    struct Look
    {
        bool shown;
        glm::vec4 colour;
    };
    const struct
    {
        int state;
        glm::vec4 enable;
        Look oculus, vive;
        glm::vec4 catalogue;
        Look splitEye;
    } rows[] = {
        {0, kIdle, {false, kDimmed}, {false, kDimmed}, kIdle, {false, kDimmed}},
        {1, accent, {true, kIdle}, {true, kIdle}, kIdle, {false, kDimmed}},
        {2, accent, {false, accent}, {false, kDimmed}, kDimmed, {true, kIdle}},
        {3, accent, {false, kDimmed}, {false, accent}, kDimmed, {true, kIdle}},
    };
    ASSERT_NE(accent, kIdle); // else the rows could not tell the two apart
    for (const auto& row : rows)
    {
        SCOPED_TRACE("state " + std::to_string(row.state));
        EnterState(0);
        EnterState(row.state);
        ASSERT_EQ(m_selector->GetCurrentState(), row.state);
        EXPECT_EQ(Element("vr_enable")->GetProxy().GetColor(), Linear(row.enable));
        EXPECT_EQ(Element("catalogue")->GetProxy().GetColor(), Linear(row.catalogue));
        for (const auto& [name, look] : {std::pair{"vr_oculus", row.oculus}, std::pair{"vr_vive", row.vive},
                                         std::pair{"split_eye", row.splitEye}})
        {
            EXPECT_EQ(Element(name)->IsVisible(), look.shown) << name;
            EXPECT_EQ(Element(name)->GetProxy().GetColor(), Linear(look.colour)) << name;
        }
    }
}

TEST_F(VRSelectorTest, GUIActions)
{
    const auto red = kRedMessage;
    const auto white = kWhiteMessage;
    struct Case
    {
        const char* what;
        int from;
        bool runtime; // a headset of either runtime answers
        const char* action;
        int to;
        const char* message;
        glm::ivec4 colour;
    };
    const Case cases[] = {
        {"switch on", 0, false, "vr_enable", 1, "Select VR device:", white},
        {"switch off while choosing", 1, false, "vr_enable", 0, "", white},
        {"switch off in a headset", 2, true, "vr_enable", 0, "", white},
        {"Oculus is not offered on the desktop", 0, true, "vr_oculus", 0, "", white},
        {"OpenVR again in OpenVR changes nothing", 3, true, "vr_vive", 3, "", white},
        {"OpenVR to a missing Oculus runtime", 3, false, "vr_oculus", 1, "No oculus detected", red},
        {"Oculus to OpenVR", 2, true, "vr_vive", 3, "", white},
        {"choosing OpenVR without a headset", 1, false, "vr_vive", 1, "No HMD detected", red},
        {"no tutorial outside OpenVR", 2, true, "vr_tutorial", 2, "No tutorial available", red},
        {"the tutorial in OpenVR", 3, true, "vr_tutorial", 3, "", white},
        {"no catalogue picture in a headset", 3, true, "catalogue", 3, "Use VR camera tool", red},
        {"a catalogue picture on the desktop", 1, false, "catalogue", 1, "Saving image...", white},
        {"another panel's action", 1, false, "some_other_action", 1, "Select VR device:", white},
    };
    for (const Case& c : cases)
    {
        EnterState(0);
        EnterState(c.from);
        m_headsets.SetPresent(c.runtime, c.runtime);
        TestUtil::LogCapture log;
        SendAction(c.action);
        EXPECT_EQ(m_selector->GetCurrentState(), c.to) << c.what;
        EXPECT_EQ(m_selector->GetMessage(), c.message) << c.what;
        EXPECT_EQ(m_selector->GetMessageColour(), c.colour) << c.what;
        // The prompt shows the message.
        const auto* prompt = dynamic_cast<SB::Label*>(Element(VRSelector::kPromptElement));
        EXPECT_EQ(prompt->GetText(), c.message) << c.what;
        EXPECT_EQ(prompt->GetColor(), c.colour) << c.what;
    }
}

// The tutorial in OpenVR closes the menus down to the root.
TEST_F(VRSelectorTest, TheTutorialClosesTheMenus)
{
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    menus->PushState<RootMenuState>();
    menus->PushState<RootMenuState>();
    ASSERT_EQ(menus->GetStateCount(), 3u);
    // An earlier action may have started the tutorial: with no steps loaded, a frame ends it.
    Tutorial* tutorial = Tutorial::GetInstance();
    tutorial->Update(0.0f);
    ASSERT_FALSE(tutorial->IsActive());
    EnterState(2);
    SendAction("vr_tutorial");
    EXPECT_EQ(menus->GetStateCount(), 3u);
    EXPECT_FALSE(tutorial->IsActive());
    EnterState(3);
    SendAction("vr_tutorial");
    EXPECT_EQ(menus->GetStateCount(), 1u);
    // The tutorial runs from its first step.
    EXPECT_TRUE(tutorial->IsActive());
    EXPECT_EQ(tutorial->GetCurrentStep(), 0);
    EXPECT_EQ(tutorial->GetElapsedMs(), 0);
    menus->CloseAll();
    SendAction("vr_tutorial"); // an empty stack stays empty
    EXPECT_EQ(menus->GetStateCount(), 0u);
}

// The check boxes: split-eye mirroring is a saved setting shown in a headset, the mute flag goes
// to the multi-user client, full screen needs a window.
TEST_F(VRSelectorTest, SplitEyeMuteAndFullScreen)
{
    auto* splitEye = dynamic_cast<SB::CheckBox*>(Element("split_eye"));
    ASSERT_NE(splitEye, nullptr);
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid");
    EnterState(3);
    for (bool on : {true, false, true})
    {
        SendAction("split_eye", on);
        EXPECT_EQ(ConfigManager::GetBoolVariable("splitEyeDisplay"), on);
        EXPECT_TRUE(splitEye->IsVisible());
        EXPECT_EQ(splitEye->IsChecked(), on);
        EXPECT_EQ(splitEye->GetProxy().GetColor(), Linear(on ? accent : kIdle));
    }
    // On the desktop the control is hidden and off, the setting kept.
    EnterState(0);
    EXPECT_FALSE(splitEye->IsVisible());
    EXPECT_FALSE(splitEye->IsChecked());
    EXPECT_TRUE(ConfigManager::GetBoolVariable("splitEyeDisplay"));
    ConfigManager::SetBoolVariable("splitEyeDisplay", false);

    // Muting without a client only colours the control; with one it sets the client's flag.
    SendAction("mute_button", true);
    EXPECT_EQ(Element("muteButton2D")->GetProxy().GetColor(), Linear(kMuted));
    auto client = std::make_unique<MultiplayerClient>(m_core->GetWorldState());
    MultiplayerClient* clientPtr = client.get();
    m_core->SetMultiplayerClient(std::move(client));
    SendAction("mute_button", true);
    EXPECT_TRUE(clientPtr->GetIsMuted());
    SendAction("mute_button", false);
    EXPECT_FALSE(clientPtr->GetIsMuted());
    EXPECT_EQ(Element("muteButton2D")->GetProxy().GetColor(), Linear(kPlain));

    // No window here: full screen is refused with a log line.
    TestUtil::LogCapture log;
    SendAction("fullscreen", true);
    EXPECT_FALSE(m_selector->GetFullscreen());
    EXPECT_TRUE(log.Contains("VRSelector: no window or monitor to switch to full screen")) << log.Text();
}

// The devices behind the states: a failing runtime's device is gone before the desktop's is made,
// and the selector always has a device.
TEST_F(VRSelectorTest, DevicesAreMadeWithTheFallbackToTheDesktopDevice)
{
    EXPECT_NE(dynamic_cast<SB::VR::NullVR*>(m_selector->GetVR().get()), nullptr);
    EnterState(3);
    EXPECT_NE(dynamic_cast<SB::VR::ViveVR*>(m_selector->GetVR().get()), nullptr);
    TestUtil::LogCapture log;
    EXPECT_FALSE(m_selector->TrySetState(2));
    EXPECT_EQ(m_selector->GetCurrentState(), 1);
    EXPECT_NE(dynamic_cast<SB::VR::NullVR*>(m_selector->GetVR().get()), nullptr);
    EXPECT_EQ(m_selector->GetMessage(), "No oculus detected");
    EXPECT_EQ(m_selector->GetMessageColour(), kRedMessage);
    const std::string text = log.Text();
    const size_t exitVive = text.find("I: Exiting ViveVR"), createOculus = text.find("I: Creating OculusVR"),
                 exitOculus = text.find("I: Exiting OculusVR"), createNull = text.find("I: Creating NullVR");
    ASSERT_NE(createNull, std::string::npos) << text;
    EXPECT_LT(exitVive, createOculus);
    EXPECT_LT(createOculus, exitOculus);
    EXPECT_LT(exitOculus, createNull);

    m_headsets.SetPresent(false, true);
    EXPECT_TRUE(m_selector->TrySetState(2));
    EXPECT_NE(dynamic_cast<SB::VR::OculusVR*>(m_selector->GetVR().get()), nullptr);
    // Back to choosing from a headset makes the desktop device again.
    EXPECT_TRUE(m_selector->TrySetState(1));
    EXPECT_NE(dynamic_cast<SB::VR::NullVR*>(m_selector->GetVR().get()), nullptr);
    // Other states change nothing but report the state they did not reach.
    EXPECT_FALSE(m_selector->TrySetState(7));
    EXPECT_EQ(m_selector->GetCurrentState(), 1);
    m_selector->SetVR(nullptr);
    EXPECT_NE(m_selector->GetVR(), nullptr);
}

// The tools are reset only when the headset changes between the two runtimes.
TEST_F(VRSelectorTest, ToolsResetOnlyBetweenTheRuntimes)
{
    EnterState(1);
    EnterState(3);
    EXPECT_EQ(m_toolchain->GetResetCount(), 0);
    EnterState(3);
    EXPECT_EQ(m_toolchain->GetResetCount(), 0);
    EnterState(2);
    EXPECT_EQ(m_toolchain->GetResetCount(), 1);
    EnterState(0);
    EnterState(2);
    EXPECT_EQ(m_toolchain->GetResetCount(), 1);
    // A failed switch resets nothing.
    EXPECT_FALSE(m_selector->TrySetState(3));
    EXPECT_EQ(m_toolchain->GetResetCount(), 1);
    EnterState(3);
    EXPECT_EQ(m_toolchain->GetResetCount(), 2);
}

// "Saving image..." goes after 2 seconds, a refusal stays; the VR-off timer switches VR off once
// it runs out and is then 0; arming it with 0 disarms it.
TEST_F(VRSelectorTest, MessageAndVROffTimers)
{
    const SB::ScreenBufferSizes sizes{kWidth, kHeight, kWidth, kHeight};
    const glm::vec2 ppp(0.75f);
    SendAction("catalogue");
    EXPECT_EQ(m_selector->GetMessage(), "Saving image...");
    m_selector->Update(sizes, ppp, 1.0f);
    EXPECT_EQ(m_selector->GetMessage(), "Saving image...");
    m_selector->Update(sizes, ppp, 1.0f);
    EXPECT_EQ(m_selector->GetMessage(), "");
    EXPECT_EQ(dynamic_cast<SB::Label*>(Element(VRSelector::kPromptElement))->GetText(), "");

    EnterState(3);
    SendAction("catalogue");
    for (int i = 0; i < 5; ++i)
        m_selector->Update(sizes, ppp, 1.0f);
    EXPECT_EQ(m_selector->GetMessage(), "Use VR camera tool");

    m_selector->SetVrOffTimer(1.0f);
    m_selector->Update(sizes, ppp, 0.6f);
    EXPECT_EQ(m_selector->GetCurrentState(), 3);
    m_selector->Update(sizes, ppp, 0.6f);
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    EXPECT_EQ(m_selector->GetVrOffTimer(), 0.0f);
    EXPECT_NE(dynamic_cast<SB::VR::NullVR*>(m_selector->GetVR().get()), nullptr);
    EnterState(3);
    m_selector->SetVrOffTimer(1.0f);
    m_selector->SetVrOffTimer(0.0f);
    m_selector->Update(sizes, ppp, 5.0f);
    EXPECT_EQ(m_selector->GetCurrentState(), 3);
}

// Switching VR off, by the state request and by the VR-off timer, grounds the drone: its
// pictures stop (the capture manager's receiver goes) and the desktop device takes over.
TEST_F(VRSelectorTest, SwitchingVROffGroundsTheDrone)
{
    const SB::ScreenBufferSizes sizes{kWidth, kHeight, kWidth, kHeight};
    DroneCamera* drone = m_core->GetDroneCamera();
    ASSERT_NE(drone, nullptr);
    CaptureManager* captures = m_core->GetCaptureManager();
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"TrySetState(0)", [&] { EXPECT_TRUE(m_selector->TrySetState(0)); }},
        {"the VR-off timer",
         [&]
         {
             m_selector->SetVrOffTimer(0.5f);
             m_selector->Update(sizes, glm::vec2(0.75f), 1.0f);
         }},
    };
    for (const auto& [name, switchOff] : ways)
    {
        SCOPED_TRACE(name);
        EnterState(3);
        drone->SetDroneEnabled(true);
        ASSERT_TRUE(drone->GetIsDroneEnabled());
        ASSERT_NE(captures->GetCaptureReceiver(), nullptr);
        switchOff();
        EXPECT_EQ(m_selector->GetCurrentState(), 0);
        EXPECT_FALSE(drone->GetIsDroneEnabled());
        EXPECT_EQ(captures->GetCaptureReceiver(), nullptr);
        EXPECT_NE(dynamic_cast<SB::VR::NullVR*>(m_selector->GetVR().get()), nullptr);
    }
}

// A hidden prompt is not drawn, but its controls still take the mouse.
TEST_F(VRSelectorTest, HiddenPromptStillTakesTheMouse)
{
    m_selector->Update({kWidth, kHeight, kWidth, kHeight}, glm::vec2(0.75f), 0.0f);
    m_selector->SetIsHidden(true);
    m_selector->Draw();
    EXPECT_FALSE(m_selector->GetPage()->IsVisible());
    ClickOn("vr_enable");
    EXPECT_EQ(m_selector->GetCurrentState(), 1);
    m_selector->SetIsHidden(false);
    m_selector->Draw();
    EXPECT_TRUE(m_selector->GetPage()->IsVisible());
}

// The intro title: the citation trimmed on a second line (none when blank), the style by the
// window's area in square points, the alpha fading with the square root of the time.
TEST_F(VRSelectorTest, TitleTextFontAndFade)
{
    EXPECT_EQ(VRSelector::TitleText("Brain", " \t\n "), "<b>Brain</b>");
    EXPECT_EQ(VRSelector::TitleText("Brain", "  Smith et al. 2020\n"), "<b>Brain</b>\nSmith et al. 2020");
    const std::pair<float, const char*> fonts[] = {
        {149999.0f, "Small"},  {150000.0f, "Regular"}, {249999.0f, "Regular"},  {250000.0f, "Medium"},
        {999999.0f, "Medium"}, {1000000.0f, "Large"},  {1200000.0f, "Large"},   {1200001.0f, "Heading2"},
        // 1280 x 720 pixels at 96 DPI: 960 x 540 points.
        {960.0f * 540.0f, "Medium"}};
    for (const auto& [area, font] : fonts)
        EXPECT_STREQ(VRSelector::TitleFontForArea(area), font) << area;
    EXPECT_EQ(VRSelector::TitleAlpha(0.0f), 200);
    EXPECT_EQ(VRSelector::TitleAlpha(0.25f), 125);
    EXPECT_EQ(VRSelector::TitleAlpha(1.0f), 50);
    EXPECT_EQ(VRSelector::TitleAlpha(1.78f), 0);
    EXPECT_EQ(VRSelector::TitleAlpha(4.0f), 0);
    // The title timer grows while no intro plays.
    m_selector->Update({kWidth, kHeight, kWidth, kHeight}, glm::vec2(0.75f), 0.5f);
    m_selector->Update({kWidth, kHeight, kWidth, kHeight}, glm::vec2(0.75f), 0.25f);
    EXPECT_FLOAT_EQ(m_selector->GetTitleTimer(), 0.75f);
}

// Every request applies the configured audio devices when they are connected (exact names only).
TEST_F(VRSelectorTest, AudioDefaultsFollowTheSettings)
{
    TestAudio::FakeOpenAL openal;
    ConfigManager::SetStringVariable("defaultAudioInput", "");
    ConfigManager::SetStringVariable("defaultAudioOutput", "");
    const std::shared_ptr<AudioDeviceSelector> before = m_core->GetAudioScene()->GetDeviceSelector();
    auto made = std::make_shared<AudioDeviceSelector>();
    AudioDeviceSelector& devices = *made;
    m_core->GetAudioScene()->SetDeviceSelector(made);
    ASSERT_EQ(devices.GetCurrentInputDeviceName(), "Mic 1");
    ASSERT_EQ(devices.GetCurrentOutputDeviceName(), "Speakers A");
    ConfigManager::SetStringVariable("defaultAudioInput", "Mic 2");
    ConfigManager::SetStringVariable("defaultAudioOutput", "Headphones");
    EXPECT_FALSE(m_selector->TrySetState(7));
    EXPECT_EQ(devices.GetCurrentInputDeviceName(), "Mic 2");
    EXPECT_EQ(devices.GetCurrentOutputDeviceName(), "Speakers A");
    ConfigManager::SetStringVariable("defaultAudioOutput", "Headphones B");
    EnterState(1);
    EXPECT_EQ(devices.GetCurrentOutputDeviceName(), "Headphones B");
    m_core->GetAudioScene()->SetDeviceSelector(before);
    ConfigManager::SetStringVariable("defaultAudioInput", "");
    ConfigManager::SetStringVariable("defaultAudioOutput", "");
}

// On the desktop without a project the next captured frame becomes a PNG in the user's pictures
// folder, named after the local date and time; Pillow reads it back upright.
TEST_F(VRSelectorTest, CataloguePictureWithoutAProjectIsAPNG)
{
    SendAction("catalogue");
    CaptureManager* captures = m_core->GetCaptureManager();
    ASSERT_NE(captures->GetCaptureReceiver(), nullptr);
    EXPECT_EQ(captures->GetCaptureReceiver()->GetSize(), glm::ivec2(2560, 1440));
    // A small picture stands for the frame: red bottom row, blue top row (rows bottom-up).
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 2, 1));
    const uint8_t rows[2][3] = {{255, 0, 0}, {0, 0, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
        {
            uint8_t* pixel = picture.GetScanLinePtr(y, 0) + x * 3;
            std::copy(rows[y], rows[y] + 3, pixel);
        }
    ASSERT_TRUE(captures->PushCapturedFrame(picture));
    TaskManager::GetInstance()->WaitForAll();
    const std::filesystem::path folder = SB::FileSystem::GetBaseDirectory(SB::Location::UserPictures).string();
    std::vector<std::filesystem::path> pngs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".png")
            pngs.push_back(entry.path());
    ASSERT_EQ(pngs.size(), 1u);
    // "YYYY-MM-DD_hh-mm-ss.png"
    const std::string name = pngs[0].filename().string();
    const std::string pattern = "dddd-dd-dd_dd-dd-dd.png";
    ASSERT_EQ(name.size(), pattern.size()) << name;
    for (size_t i = 0; i < name.size(); ++i)
        EXPECT_TRUE(pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(name[i])) != 0 : name[i] == pattern[i])
            << name;
    const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                               "print(im.size, im.getpixel((0, 0)), im.getpixel((3, 1)))\n";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {pngs[0].string()}, &output), 0);
    EXPECT_EQ(output, "(4, 2) (0, 0, 255) (255, 0, 0)\n");
}
} // namespace
