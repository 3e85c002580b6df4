// The menu-state machine without GL: the stack's life cycle seen by spy states (pausing and
// resuming receivers and key bindings, deferred deletion, a state popping itself inside its own
// handler), the depth queries, the root that is never popped, the non-GUI pass, the menu button
// (and the tutorial step that locks it), the reports to a recording fake client, and the
// tool-menu actions that reach the machine on the core's event manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "core.h"
#include "inputmanager/inputmanager.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "statesync/worldstate.h"
#include "tutorial/tutorial.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using SB::BasicEvents::GUIAction;

// What the spies saw, in order: "<name>:<what>".
std::vector<std::string> g_log;

// A state that records its life and answers with configurable type, open flag and non-GUI draw.
// It receives GUI actions on the machine's event manager (channel 1) and binds the key with code
// 3 on press.
class SpyState : public MenuState, public SB::EventReceiver<GUIAction>
{
public:
    explicit SpyState(MenuStateMachine* machine) : MenuState(machine) {}
    ~SpyState() override { g_log.push_back(m_name + ":deleted"); }

    // Set by the test right after the push; the push itself logs as "?".
    void Configure(std::string name, uint8_t type, bool open, bool nonGuiDraw = false)
    {
        m_name = std::move(name);
        m_type = type;
        m_open = open;
        m_nonGuiDraw = nonGuiDraw;
    }

    void Build() override
    {
        g_log.push_back(m_name + ":build");
        if (SB::EventManager* events = MenuState::GetEventManager())
            events->AddReceiver<GUIAction>(this, MenuStateMachine::kStateChannel);
        AddInputCallback(3, InputManager::Press, [this] { g_log.push_back(m_name + ":key"); });
    }
    void OnExit() override { g_log.push_back(m_name + ":exit"); }
    void Update(float, SB::Camera*) override { g_log.push_back(m_name + ":update"); }
    void NonGUIDraw(int pass) override { g_log.push_back(m_name + ":draw" + std::to_string(pass)); }
    bool HasNonGUIDraw() const override { return m_nonGuiDraw; }
    void OnMenuButton() override { g_log.push_back(m_name + ":menubutton"); }
    bool IsMenuOpen() const override { return m_open; }
    uint8_t GetType() const override { return m_type; }

    void EventReceiver_OnEvent(const GUIAction& action) override
    {
        g_log.push_back(m_name + ":action " + action.name);
        if (action.name == "close")
        {
            // Pops itself inside its own handler, then keeps using its members.
            m_machine->PopState();
            m_afterPop = m_name + " still here";
            g_log.push_back(m_afterPop);
        }
    }

private:
    std::string m_name = "?";
    std::string m_afterPop;
    uint8_t m_type = 0;
    bool m_open = false;
    bool m_nonGuiDraw = false;
};

// A client whose state and user id the test sets, recording what the machine tells it.
class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return userId; }
    void UpdateNarrationMenuState(uint16_t value) override { calls.push_back("menu " + std::to_string(value)); }
    void UpdateAreMenusOpen(uint32_t bits, bool open) override
    {
        calls.push_back("open " + std::to_string(bits) + " " + (open ? "true" : "false"));
    }
    void UpdateNarrationMenuTransform(const glm::mat4&) override { calls.push_back("transform"); }

    int state = 0;
    int userId = 0;
    std::vector<std::string> calls;
};

class MenuStateMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_log.clear();
        // Where the application keeps its GUI pages (the machine loads its radial pages).
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<RecordingClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        menus = core->GetMenuStateMachine();
    }
    void TearDown() override
    {
        core.reset();
        g_log.clear();
    }

    SpyState* Push(const std::string& name, uint8_t type = 0, bool open = true, bool nonGuiDraw = false)
    {
        SpyState* state = menus->PushState<SpyState>();
        state->Configure(name, type, open, nonGuiDraw);
        return state;
    }
    void Send(const std::string& name, uint8_t mask = MenuStateMachine::kStateChannel)
    {
        GUIAction action;
        action.name = name;
        core->GetEventManager()->SendEvent(action, mask);
    }
    void Key() { core->GetInputManager()->Dispatch(3, InputManager::Press); }

    std::unique_ptr<Core> core;
    RecordingClient* client = nullptr;
    MenuStateMachine* menus = nullptr;
};

TEST_F(MenuStateMachineTest, APushPausesTheStateBelowAndAPopResumesIt)
{
    Push("root", 0, false);
    EXPECT_TRUE(menus->IsRootOnly());
    g_log.clear();
    Send("a");
    Key();
    EXPECT_EQ(g_log, (std::vector<std::string>{"root:action a", "root:key"}));

    SpyState* top = Push("top");
    EXPECT_FALSE(menus->IsRootOnly());
    EXPECT_EQ(menus->GetCurrentState(), top);
    g_log.clear();
    Send("b");
    Key();
    // Only the new top hears the action and the key.
    EXPECT_EQ(g_log, (std::vector<std::string>{"top:action b", "top:key"}));

    g_log.clear();
    menus->PopState();
    EXPECT_TRUE(menus->IsRootOnly());
    // The popped state left at once but lives until the next Update.
    EXPECT_EQ(g_log, (std::vector<std::string>{"top:exit"}));
    EXPECT_EQ(menus->GetPendingDeleteCount(), 1u);
    g_log.clear();
    Send("c");
    Key();
    EXPECT_EQ(g_log, (std::vector<std::string>{"root:action c", "root:key"}));

    g_log.clear();
    menus->Update(0.016f, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"root:update", "top:deleted"}));
    EXPECT_EQ(menus->GetPendingDeleteCount(), 0u);
    g_log.clear();
    menus->Update(0.016f, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"root:update"}));
}

TEST_F(MenuStateMachineTest, AStatePoppedInsideItsOwnHandlerIsDeletedOnceAtTheNextUpdate)
{
    Push("root", 0, false);
    Push("menu");
    g_log.clear();
    Send("close");
    EXPECT_EQ(g_log, (std::vector<std::string>{"menu:action close", "menu:exit", "menu still here"}));
    EXPECT_TRUE(menus->IsRootOnly());
    // An action sent after the pop reaches the resumed root only.
    g_log.clear();
    Send("next");
    EXPECT_EQ(g_log, (std::vector<std::string>{"root:action next"}));

    g_log.clear();
    menus->Update(0.0f, nullptr);
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"root:update", "menu:deleted", "root:update"}));
}

TEST_F(MenuStateMachineTest, DepthQueriesFollowTheStack)
{
    struct Row
    {
        size_t depth;
        bool rootOnly, third, fourth;
    };
    const Row rows[] = {{1, true, false, false}, {2, false, false, false}, {3, false, true, false},
                        {4, false, false, true}, {5, false, false, false}};
    for (const Row& row : rows)
    {
        while (menus->GetStateCount() < row.depth)
            Push("s" + std::to_string(menus->GetStateCount()));
        EXPECT_EQ(menus->IsRootOnly(), row.rootOnly) << row.depth;
        EXPECT_EQ(menus->IsThirdLevel(), row.third) << row.depth;
        EXPECT_EQ(menus->IsFourthLevel(), row.fourth) << row.depth;
    }
}

TEST_F(MenuStateMachineTest, PoppingWhileMenusAreOpenStopsAtTheRoot)
{
    menus->PushState<RootMenuState>();
    EXPECT_FALSE(menus->AreMenusOpen());
    Push("main", 1);
    Push("help", 6);
    EXPECT_TRUE(menus->AreMenusOpen());
    int pops = 0;
    while (menus->AreMenusOpen() && pops < 10)
    {
        menus->PopState();
        ++pops;
    }
    EXPECT_EQ(pops, 2);
    EXPECT_TRUE(menus->IsRootOnly());
    // Even asked directly, the root stays.
    menus->PopState();
    EXPECT_EQ(menus->GetStateCount(), 1u);
    EXPECT_NE(dynamic_cast<RootMenuState*>(menus->GetCurrentState()), nullptr);
}

TEST_F(MenuStateMachineTest, TheNonGuiPassGoesToTheHighestStateThatDrawsButNeverToTheRoot)
{
    Push("root", 0, false, true);
    g_log.clear();
    menus->NonGUIDraw(1);
    EXPECT_TRUE(g_log.empty());

    Push("open", 0, false, true);
    Push("menu", 1, true, false);
    g_log.clear();
    menus->NonGUIDraw(2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"open:draw2"}));

    menus->PopState();
    menus->PopState();
    g_log.clear();
    menus->NonGUIDraw(3);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(MenuStateMachineTest, CloseAllDeletesEveryStateAtOnceAndReportsNothing)
{
    Push("root", 0, false);
    Push("menu", 1);
    client->state = MultiplayerClient::STATE_RECORDING;
    client->calls.clear();
    g_log.clear();
    menus->CloseAll();
    EXPECT_EQ(g_log, (std::vector<std::string>{"menu:exit", "menu:deleted", "root:exit", "root:deleted"}));
    EXPECT_EQ(menus->GetStateCount(), 0u);
    EXPECT_TRUE(client->calls.empty());
    // An empty stack: the per-frame calls do nothing and the menu button is ignored.
    menus->Update(0.1f, nullptr);
    menus->PreDrawGUI();
    menus->DrawGUI(nullptr);
    core->GetInputManager()->Dispatch(MenuStateMachine::kMenuButtonCodes[0], MenuStateMachine::kMenuButtonAction);
    EXPECT_EQ(g_log.size(), 4u);
}

TEST_F(MenuStateMachineTest, ReportsGoToTheSessionAsItsStateAsks)
{
    struct Row
    {
        const char* what;
        int state;
        int userId;
        int presenter; // the user in the high byte of the shared narration menu state
        std::vector<std::string> push; // calls for pushing the help menu (type 6, open)
        std::vector<std::string> pop;  // calls for popping it back to the root (type 0, not open)
    };
    const Row rows[] = {
        {"recording", MultiplayerClient::STATE_RECORDING, 0, 0, {"menu 6", "open 0 true"}, {"menu 0", "open 0 false"}},
        // 3 * 256 + 6 = 0x0306.
        {"connected presenter", MultiplayerClient::STATE_CONNECTED, 3, 3, {"menu 774"}, {"menu 768"}},
        {"connected listener", MultiplayerClient::STATE_CONNECTED, 3, 2, {}, {}},
        {"no session", MultiplayerClient::STATE_INACTIVE, 3, 3, {}, {}},
        {"paused", MultiplayerClient::STATE_PAUSED, 3, 3, {}, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        menus->CloseAll();
        Push("root", 0, false);
        client->state = row.state;
        client->userId = row.userId;
        core->GetWorldState()->SetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState,
                                                       static_cast<uint16_t>(row.presenter << 8));
        client->calls.clear();
        // The push reports before the test names the type: the state's own answers count.
        SpyState* help = menus->PushState<SpyState>();
        (void)help;
        client->calls.clear();
        help->Configure("help", 6, true);
        menus->ReportMenuState();
        EXPECT_EQ(client->calls, row.push);
        client->calls.clear();
        menus->PopState();
        EXPECT_EQ(client->calls, row.pop);
        client->state = 0;
        menus->Update(0.0f, nullptr);
    }
}

TEST_F(MenuStateMachineTest, TheMenuButtonGoesToTheTopUnlessTheTutorialLocksIt)
{
    Push("root", 0, false);
    Push("menu", 1);
    g_log.clear();
    InputManager* input = core->GetInputManager();
    input->Dispatch(MenuStateMachine::kMenuButtonCodes[0], MenuStateMachine::kMenuButtonAction);
    input->Dispatch(MenuStateMachine::kMenuButtonCodes[1], MenuStateMachine::kMenuButtonAction);
    // A press alone (bit 1) is not the menu button.
    input->Dispatch(MenuStateMachine::kMenuButtonCodes[0], InputManager::Press);
    EXPECT_EQ(g_log, (std::vector<std::string>{"menu:menubutton", "menu:menubutton"}));

    // In a session the open flag follows the press, with the shared mask.
    client->state = MultiplayerClient::STATE_CONNECTED;
    client->userId = 2;
    core->GetWorldState()->SetBlockValue<uint32_t>(StateSync::StateBlock::kAreMenusOpen, 0x11u);
    client->calls.clear();
    menus->PressMenuButton();
    EXPECT_EQ(client->calls, (std::vector<std::string>{"open 17 true"}));
    client->state = 0;

    // The tutorial's steps lock the menu button while they set "NoMenuButton" (the first four of
    // the shipped tutorial), and release it on the first step that does not.
    Tutorial* tutorial = Tutorial::GetInstance();
    tutorial->Load();
    const std::vector<Tutorial::Step>& steps = tutorial->GetSteps();
    ASSERT_GE(steps.size(), 2u);
    ASSERT_TRUE(steps[0].vars.count("NoMenuButton"));
    tutorial->Start();
    int blocked = 0;
    while (tutorial->IsActive() && steps[size_t(tutorial->GetCurrentStep())].vars.count("NoMenuButton"))
    {
        g_log.clear();
        menus->PressMenuButton();
        EXPECT_TRUE(g_log.empty()) << "step " << tutorial->GetCurrentStep();
        ++blocked;
        const Tutorial::Step& step = steps[size_t(tutorial->GetCurrentStep())];
        if (!step.endevent.empty())
            tutorial->RaiseEvent(step.endevent);
        else
            tutorial->Update(float(step.duration) / 1000.0f + 1.0f);
    }
    EXPECT_EQ(blocked, 4);
    ASSERT_TRUE(tutorial->IsActive());
    g_log.clear();
    menus->PressMenuButton();
    EXPECT_EQ(g_log, (std::vector<std::string>{"menu:menubutton"}));
    // Let the tutorial run out so that it does not outlive this test.
    for (int guard = 0; tutorial->IsActive() && guard < 100; ++guard)
    {
        tutorial->RaiseEvent(tutorial->GetSteps()[size_t(tutorial->GetCurrentStep())].endevent);
        tutorial->Update(1000.0f);
    }
    EXPECT_FALSE(tutorial->IsActive());
}

TEST_F(MenuStateMachineTest, TheOpenFlagOfTheSessionFollowsTheTopEachFrame)
{
    Push("root", 0, false);
    client->state = MultiplayerClient::STATE_CONNECTED;
    client->userId = 4;
    StateSync::WorldState* world = core->GetWorldState();
    struct Row
    {
        uint32_t shared;
        bool open;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {0x00u, false, {}},
        {0x10u, false, {"open 16 false"}},
        {0x00u, true, {"open 0 true"}},
        {0x13u, true, {}},
    };
    for (const Row& row : rows)
    {
        menus->CloseAll();
        Push("top", 1, row.open);
        world->SetBlockValue<uint32_t>(StateSync::StateBlock::kAreMenusOpen, row.shared);
        client->calls.clear();
        menus->Update(0.0f, nullptr);
        EXPECT_EQ(client->calls, row.calls) << row.shared << " " << row.open;
    }
    client->state = 0;
}

TEST_F(MenuStateMachineTest, TheToolMenuActionsReachTheMachineOnChannelsTwoAndFour)
{
    menus->PushState<RootMenuState>();
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_EQ(display->GetTransitionState(), 0);
    // Channel 1 (a menu page) does not reach the machine.
    Send("minmax", 1);
    EXPECT_EQ(display->GetTransitionState(), 0);
    Send("minmax", 4);
    EXPECT_EQ(display->GetTransitionState(), 2); // towards the dedicated mode
    // While a transition runs the action does nothing.
    Send("minmax", 2);
    EXPECT_EQ(display->GetTransitionState(), 2);
}

TEST_F(MenuStateMachineTest, BothRadialAccessorsAddressTheSameSlots)
{
    MenuStateMachine& machine = *menus;
    SB::GUIElement* left = machine.GetRadialMenu(true);
    SB::GUIElement* right = machine.GetRadialMenu(false);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_NE(left, right);
    // The page has the five buttons up, down, left, right and centre first.
    ASSERT_GE(left->GetChildren().size(), 5u);
    SB::GUIElement page;
    machine.SetRadialMenu(&page, false);
    EXPECT_EQ(machine.GetRadialMenu(true), &page);
    EXPECT_EQ(machine.GetRadialMenu(false), right);
    machine.SetRadialMenu(&page, true);
    EXPECT_EQ(machine.GetRadialMenu(false), &page);
    machine.SetRadialMenu(left, false);
    machine.SetRadialMenu(right, true);
}
} // namespace
