// The radial menu on the right controller of the scripted OpenVR runtime: the direction table
// in both styles (dead zone 0.33, ties), the classic and the easier cycles with their callbacks,
// pulses, highlights and the view's visibility, the trigger in the easier style, callback kinds
// outside 0 to 3, labels, button suffixes, swipes blocked while the menu is in use, the open
// menu reported to the other users, and the menu handed to the menu-state machine.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbvr/vivevr/openvrapi.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

constexpr int kUp = RadialMenuComponent::Up, kDown = RadialMenuComponent::Down, kLeft = RadialMenuComponent::Left,
              kRight = RadialMenuComponent::Right, kCenter = RadialMenuComponent::Center,
              kNone = RadialMenuComponent::None;

class OpenMenuClient final : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return STATE_CONNECTED; }
    void UpdateAreRightRadialMenusOpen(const bool& open) override { right.push_back(open); }
    void UpdateAreLeftRadialMenusOpen(const bool& open) override { left.push_back(open); }
    std::vector<bool> right, left;
};

class RadialMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
        ASSERT_TRUE(vr.EnterOpenVR("HTC", "vive"));
        core = vr.core.get();
        controller = vr.toolchain->GetRightController();
        tool = std::make_unique<Tool>(core, "t");
        tool->SetHand(true);
        tool->SetController(controller);
        menu = tool->AddComponent<RadialMenuComponent>();
        swipe = tool->AddComponent<SwipeControlComponent>();
        swipe->Update(0.0f); // chooses the touch-pad variant
        for (int kind = 0; kind < RadialMenuComponent::kCallbackKinds; ++kind)
            for (int button = 0; button <= kNone; ++button)
                menu->SetCallback(button, kind, [this, kind, button] { calls.push_back({kind, button}); });
        Pulses();
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
        tool.reset();
    }
    bool Shown() const { return core->GetVirtualDisplay()->IsViewVisible(5); }
    // The finger on the pad at (x, y), then one frame.
    void Touch(float x, float y)
    {
        OpenVR::ControllerState& state = vr.RightState();
        state.axis[0] = {x, y};
        state.buttonTouched = 1ull << OpenVR::ButtonId_Axis0;
        menu->Update(0.0f);
    }
    void Lift()
    {
        vr.RightState().buttonTouched = 0;
        menu->OnUntouch(controller, nullptr, SB::VR::BUTTON_THUMB);
    }
    bool Press(int button) { return menu->OnButtonPress(controller, nullptr, unsigned(button)); }
    bool Release(int button) { return menu->OnButtonRelease(controller, nullptr, unsigned(button)); }
    std::vector<unsigned short> Pulses()
    {
        vr.selector->GetVR()->Update(0.0f);
        std::vector<unsigned short> out;
        for (const auto& pulse : vr.headsets.OpenVR().pulses)
            out.push_back(pulse.microseconds);
        vr.headsets.OpenVR().pulses.clear();
        return out;
    }
    // The callbacks since the last call, as (kind, button).
    std::vector<std::pair<int, int>> Calls()
    {
        std::vector<std::pair<int, int>> out;
        out.swap(calls);
        return out;
    }
    glm::vec4 ButtonColour(int index) const { return menu->GetMenu()->GetChildren()[size_t(index)]->GetProxy().GetColor(); }

    TestUtil::HeadsetCore vr;
    Core* core = nullptr;
    SB::VR::IControllerPtr controller;
    std::unique_ptr<Tool> tool;
    RadialMenuComponent* menu = nullptr;
    SwipeControlComponent* swipe = nullptr;
    std::vector<std::pair<int, int>> calls;
};

using Kinds = std::vector<std::pair<int, int>>;
constexpr int kEnter = RadialMenuComponent::KindEnter, kLeave = RadialMenuComponent::KindLeave,
              kActivate = RadialMenuComponent::KindActivate, kHold = RadialMenuComponent::KindHold;
} // namespace

// The button of a pad position, per style and current selection.
TEST(RadialMenuDirection, DeadZoneAndTies)
{
    struct Case
    {
        float x, y;
        bool easier;
        int selected;
        int expected;
    };
    const Case cases[] = {
        {0.1f, 0.1f, false, kNone, kCenter},  {0.5f, 0.5f, false, kNone, kRight},  // up = right: right
        {-0.5f, 0.5f, false, kNone, kLeft},   {0.2f, -0.6f, false, kNone, kDown},
        {0.1f, 0.9f, false, kNone, kUp},      {0.5f, -0.5f, false, kNone, kRight}, // down = right: right
        {-0.5f, -0.5f, false, kNone, kLeft},  {0.1f, 0.1f, false, kUp, kCenter},   // classic: always the centre
        {0.0f, 0.329f, false, kNone, kCenter}, {0.0f, 0.331f, false, kNone, kUp},
        {0.05f, 0.1f, true, kUp, kUp},        {0.05f, 0.1f, true, kNone, kCenter},
        {0.05f, 0.1f, true, kCenter, kCenter}, {0.0f, 0.0f, true, kUp, kLeft},     // the middle: left
        {0.0f, 0.0f, false, kNone, kCenter},  {-0.9f, 0.2f, true, kRight, kLeft},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RadialMenuComponent::Direction({c.x, c.y}, c.easier, c.selected), c.expected)
            << c.x << "," << c.y << (c.easier ? " easier" : " classic") << " selected " << c.selected;
}

TEST(RadialMenuNames, SuffixesAreExact)
{
    const std::pair<const char*, int> cases[] = {{"_up", 0},     {"_down", 1}, {"_left", 2}, {"_right", 3},
                                                 {"_center", 4}, {"_Up", 5},   {"up", 5},    {"", 5},
                                                 {"_centre", 5}};
    for (const auto& c : cases)
        EXPECT_EQ(RadialMenuComponent::GetButtonIndex(c.first), c.second) << c.first;
}

// Classic: the press shows the menu and clears the selection; sliding enters and leaves
// buttons, holds every frame; the release pulses, activates, marks the centre and hides.
TEST_F(RadialMenuTest, AClassicCycle)
{
    EXPECT_FALSE(Shown());
    EXPECT_FALSE(Press(SB::VR::BUTTON_THUMB)) << "the press stays available";
    EXPECT_TRUE(Shown());
    EXPECT_EQ(Calls(), (Kinds{{kLeave, kNone}}));
    EXPECT_TRUE(swipe->GetTouchpad()->IsBlocked());
    Touch(0.5f, 0.5f);
    EXPECT_EQ(Calls(), (Kinds{{kLeave, kNone}, {kEnter, kRight}, {kHold, kRight}}));
    Touch(0.6f, 0.4f);
    EXPECT_EQ(Calls(), (Kinds{{kHold, kRight}}));
    Touch(0.1f, 0.9f);
    EXPECT_EQ(Calls(), (Kinds{{kLeave, kRight}, {kEnter, kUp}, {kHold, kUp}}));
    // The selected button is lit, the others are 40/255 grey (stored linear).
    const float grey = std::pow(40.0f / 255.0f, 2.2f);
    EXPECT_NEAR(ButtonColour(kDown).r, grey, 1e-4f);
    EXPECT_NE(ButtonColour(kUp), ButtonColour(kDown));
    EXPECT_TRUE(Release(SB::VR::BUTTON_THUMB));
    EXPECT_EQ(Calls(), (Kinds{{kActivate, kUp}}));
    EXPECT_EQ(Pulses(), std::vector<unsigned short>{1000});
    EXPECT_FALSE(Shown());
    EXPECT_EQ(menu->GetSelected(), kNone);
    EXPECT_NEAR(ButtonColour(kUp).r, grey, 1e-4f);
    EXPECT_NE(ButtonColour(kCenter), ButtonColour(kUp)) << "the centre is marked";
}

// Classic release without a selection: no callback but the one stored for "none", still a
// pulse, and the menu hides; lifting the finger while shown clears the selection and keeps it.
TEST_F(RadialMenuTest, ReleasingWithoutASelectionAndLifting)
{
    Press(SB::VR::BUTTON_THUMB);
    Touch(0.0f, -0.9f);
    Lift();
    EXPECT_TRUE(Shown());
    EXPECT_EQ(menu->GetSelected(), kNone);
    Calls();
    EXPECT_TRUE(Release(SB::VR::BUTTON_THUMB));
    EXPECT_EQ(Calls(), (Kinds{{kActivate, kNone}}));
    EXPECT_EQ(Pulses().size(), 1u);
    EXPECT_FALSE(Shown());
}

// Easier: the first press only shows (its release activates nothing); a second press activates
// on its release; the trigger while shown is taken and activates; while hidden it is not taken.
TEST_F(RadialMenuTest, TheEasierStyle)
{
    ConfigManager::SetBoolVariable("easierTouchpadControls", true);
    EXPECT_FALSE(Press(SB::VR::BUTTON_TRIGGER));
    EXPECT_FALSE(Release(SB::VR::BUTTON_TRIGGER));
    Press(SB::VR::BUTTON_THUMB);
    EXPECT_TRUE(Release(SB::VR::BUTTON_THUMB));
    EXPECT_TRUE(Shown());
    EXPECT_TRUE(Pulses().empty());
    swipe->GetTouchpad()->OnTouch(controller, nullptr, SB::VR::BUTTON_THUMB); // lifts the block
    Touch(-0.6f, 0.1f);
    EXPECT_TRUE(swipe->GetTouchpad()->IsBlocked()) << "no swipe while the menu is open";
    Touch(-0.05f, 0.1f);
    EXPECT_EQ(menu->GetSelected(), kUp) << "near the middle a direction stays chosen, never the centre";
    Calls();
    Press(SB::VR::BUTTON_THUMB);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Release(SB::VR::BUTTON_THUMB));
    EXPECT_EQ(Calls(), (Kinds{{kActivate, kUp}}));
    EXPECT_FALSE(Shown());

    Press(SB::VR::BUTTON_THUMB);
    Release(SB::VR::BUTTON_THUMB);
    Touch(0.0f, -0.8f);
    Calls();
    EXPECT_TRUE(Press(SB::VR::BUTTON_TRIGGER));
    EXPECT_TRUE(Release(SB::VR::BUTTON_TRIGGER));
    EXPECT_EQ(Calls(), (Kinds{{kActivate, kDown}}));
    EXPECT_FALSE(Shown());
    EXPECT_FALSE(Release(SB::VR::BUTTON_TRIGGER)) << "one activation per trigger press";
}

// Only kinds 0 to 3 are stored; labels are kept per button; SetIcon and Activate hand the
// component's menu to the machine for the hand; the shown state goes to the other users.
TEST_F(RadialMenuTest, KindsLabelsHandOverAndSharing)
{
    bool seventh = false;
    menu->SetCallback(kUp, 7, [&] { seventh = true; });
    menu->SetCallback(kUp, -1, [&] { seventh = true; });
    Press(SB::VR::BUTTON_THUMB);
    Touch(0.0f, 0.9f);
    Release(SB::VR::BUTTON_THUMB);
    EXPECT_FALSE(seventh);

    EXPECT_EQ(menu->GetLabel(kUp), "");
    menu->SetLabel(kUp, "Undo");
    menu->SetLabel(kUp, "Redo");
    EXPECT_EQ(menu->GetLabel(kUp), "Redo");
    EXPECT_EQ(menu->GetLabel(9), "");

    MenuStateMachine* machine = core->GetMenuStateMachine();
    // The right-hand tool's page goes into the right hand's slot (read with the flag false);
    // activated on a left surface it goes into the left hand's (read with the flag true).
    menu->SetIcon(kDown, nullptr);
    EXPECT_EQ(machine->GetRadialMenu(false), menu->GetMenu());
    menu->SetIcon(17, nullptr); // no such button: only the hand-over
    machine->SetRadialMenu(nullptr, false);
    ASSERT_EQ(machine->GetRadialMenu(true), nullptr);
    menu->Activate(false);
    EXPECT_EQ(machine->GetRadialMenu(true), menu->GetMenu());

    auto client = std::make_unique<OpenMenuClient>();
    OpenMenuClient* sharing = client.get();
    core->SetMultiplayerClient(std::move(client));
    menu->Update(0.0f);
    Press(SB::VR::BUTTON_THUMB);
    menu->Update(0.0f);
    EXPECT_EQ(sharing->right, (std::vector<bool>{false, true}));
    EXPECT_TRUE(sharing->left.empty());
}
