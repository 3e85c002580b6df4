// The toolchain with the real menu-state machine (whose SetActiveTool re-enters SetLeftTool and
// SetRightTool), controllers of the scripted OpenVR runtime and a tool list of the test's own:
// equipping new controllers, the grip swap and its pulse, demo mode, pruning, exhibit mode,
// the unavailable tools, event routing, the usage key, sharing the hands with a recording
// client, and drawing other users' tools from a 32-slot world state.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "common/componentclasstestutil.h"
#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "narration/narrationplayer.h"
#include "screensaver/screensaver.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/componentclassregistry.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "usagereporter/usagereporter.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

struct Event
{
    std::string kind;
    SB::VR::IControllerPtr controller;
    SB::VR::IControllerPtr other;
    unsigned button;
};

// A component that notes every event and frame it gets; answers IsUnavailable as its element
// says.
class RecordingComponent final : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    static int GetComponentTypeId()
    {
        static const int id = NextComponentTypeId();
        return id;
    }
    void Initialize(const pugi::xml_node& element) override { unavailable = element.attribute("unavailable").as_bool(); }
    bool OnButtonPress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, unsigned b) override { return Note("press", c, o, b); }
    bool OnButtonRelease(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, unsigned b) override { return Note("release", c, o, b); }
    bool OnTouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, unsigned b) override { return Note("touch", c, o, b); }
    bool OnUntouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, unsigned b) override { return Note("untouch", c, o, b); }
    void Update(float) override { ++updates; }
    bool IsUnavailable() override { return unavailable; }

    bool Note(const char* kind, SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, unsigned b)
    {
        events.push_back({kind, c, o, b});
        return true;
    }
    std::vector<Event> events;
    int updates = 0;
    bool unavailable = false;
};

// What a scene drew: the tool, its hand flag and the pose of the controller it was drawn on.
struct Drawn
{
    std::string tool;
    bool hand;
    std::string controller;
    glm::vec3 position;
    glm::mat4 transform;
    bool controllerRight;
};
std::vector<Drawn> g_drawn;

// A scene that loads no model and notes each Render.
class RecordingScene final : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
    void CreateDisplay(bool) override {}
    void Render(SB::RenderQueue&, SB::Camera*) override
    {
        const Tool* tool = GetOwner();
        const SB::VR::IControllerPtr& c = tool->GetController();
        g_drawn.push_back({tool->GetName(), tool->GetHand(), c ? c->GetName() : "", c ? c->GetPosition() : glm::vec3(0.0f),
                           c ? c->GetTransform() : glm::mat4(1.0f), c && c->IsRight()});
    }
};

// A menu handler that counts the GUI actions it receives.
class CountingMenuHandler final : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    void OnEvent(const SB::BasicEvents::GUIAction&) override { ++actions; }
    std::unique_ptr<SB::GUIElement> LoadMenu() override { return nullptr; }
    int actions = 0;
};

// Registered by the first test that needs them (not while the program loads: the registry's
// own tests in this program see only the system's classes).
void RegisterTestClasses(TestUtil::TestComponentClasses& classes)
{
    classes.Add<CountingMenuHandler>("CountingMenuHandler")
        .Add<RecordingComponent>("RecordingComponent")
        .Add<RecordingScene>("RecordingScene");
}

const char* const kToolList = R"(<?xml version="1.0"?>
<tools>
  <tool name="transformTool" displayName="Transform Tool" order="0">
    <component class="CountingMenuHandler"/>
    <component class="DefaultToolDevices"/>
    <component class="RecordingComponent"/>
    <component class="RecordingScene"/>
  </tool>
  <tool name="CutplaneTool" displayName="Cutplane Tool" order="1">
    <component class="DefaultToolDevices"/>
    <component class="RecordingComponent" unavailable="true"/>
    <component class="RecordingScene"/>
  </tool>
  <tool name="KeyFrameTool" displayName="KeyFrame Tool" order="2">
    <component class="CountingMenuHandler"/>
    <component class="DefaultToolDevices"/>
    <component class="RecordingComponent"/>
  </tool>
  <tool name="CountingTool" displayName="Counting Tool" order="3">
    <component class="RecordingComponent" unavailable="true"/>
    <component class="RecordingScene"/>
  </tool>
</tools>
)";

// A client that notes what the toolchain shares; state, user and slots are the test's.
class RecordingClient final : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return user; }
    uint32_t GetClientSlots() const override { return slots; }
    void UpdateToolNames(const std::string& left, const std::string& right) override { names.push_back({left, right}); }
    void UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second) override
    {
        hands.push_back({first, second});
    }
    int state = 0;
    int user = 0;
    uint32_t slots = 0;
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::pair<glm::mat4, glm::mat4>> hands;
};

class FixedNarration final : public NarrationPlayer
{
public:
    int GetState() const override { return state; }
    int state = STATE_IDLE;
};

class ToolchainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterTestClasses(classes);
        std::ofstream(TestUtil::ResourceScratch() / "Toolchain.xml", std::ios::binary) << kToolList;
        ConfigManager::SetBoolVariable("demoMode", false);
        headset = std::make_unique<TestUtil::HeadsetCore>();
        toolchain = headset->toolchain;
        core = headset->core.get();
        core->GetMenuStateMachine()->SetToolchain(toolchain);
        toolchain->Init();
    }
    void TearDown() override
    {
        core->GetMenuStateMachine()->SetToolchain(nullptr);
        toolchain.reset();
        headset.reset();
        std::filesystem::remove(TestUtil::ResourceScratch() / "Toolchain.xml");
        ConfigManager::SetBoolVariable("demoMode", false);
        g_drawn.clear();
    }
    bool Enter() { return headset->EnterOpenVR("HTC", "vive"); }
    SB::VR::IControllerPtr Left() const { return toolchain->GetLeftController(); }
    SB::VR::IControllerPtr Right() const { return toolchain->GetRightController(); }
    std::string ActiveName(const SB::VR::IControllerPtr& c) const
    {
        const std::shared_ptr<Tool> tool = toolchain->GetActiveTool(c);
        return tool ? tool->GetName() : "";
    }
    std::string PreviousName(const SB::VR::IControllerPtr& c) const
    {
        const std::shared_ptr<Tool> tool = toolchain->GetPreviousTool(c);
        return tool ? tool->GetName() : "";
    }
    RecordingComponent* Recorder(const SB::VR::IControllerPtr& c) const
    {
        const std::shared_ptr<Tool> tool = toolchain->GetActiveTool(c);
        return tool ? tool->GetComponent<RecordingComponent>() : nullptr;
    }
    // The runtime's pulses after the device played its haptics.
    std::vector<TestUtil::FakeOpenVR::Pulse> Pulses()
    {
        headset->selector->GetVR()->Update(0.0f);
        std::vector<TestUtil::FakeOpenVR::Pulse> pulses = headset->headsets.OpenVR().pulses;
        headset->headsets.OpenVR().pulses.clear();
        return pulses;
    }
    RecordingClient* InstallClient()
    {
        auto client = std::make_unique<RecordingClient>();
        RecordingClient* raw = client.get();
        core->SetMultiplayerClient(std::move(client));
        return raw;
    }

    // The test's tool list and classes, for its tests alone (they go after everything else).
    TestUtil::ScratchResourcesFirst scratchFirst;
    TestUtil::TestComponentClasses classes;
    std::unique_ptr<TestUtil::HeadsetCore> headset;
    std::shared_ptr<Toolchain> toolchain;
    Core* core = nullptr;
};
} // namespace

// The runtime's first report equips both hands through the menus: "transformTool" active,
// "CutplaneTool" previous, each tool on its own hand's controller with its hand flag, and the
// active tools' devices know the final controllers (primary = right, secondary = left).
TEST_F(ToolchainTest, TheFirstControllersGetTheDefaultPair)
{
    ASSERT_TRUE(Enter());
    ASSERT_NE(Left(), nullptr);
    EXPECT_TRUE(Right()->IsRight());
    EXPECT_FALSE(Left()->IsRight());
    for (const SB::VR::IControllerPtr& hand : {Left(), Right()})
    {
        SCOPED_TRACE(hand->GetName());
        EXPECT_EQ(ActiveName(hand), "transformTool");
        EXPECT_EQ(PreviousName(hand), "CutplaneTool");
        const std::shared_ptr<Tool> tool = toolchain->GetActiveTool(hand);
        EXPECT_EQ(tool->GetController(), hand);
        EXPECT_EQ(tool->GetHand(), hand == Right());
        DefaultToolDevices* devices = tool->GetDevices();
        ASSERT_NE(devices, nullptr);
        EXPECT_EQ(devices->GetPrimaryController(), Right());
        EXPECT_EQ(devices->GetSecondaryController(), Left());
    }
    // The two hands hold different instances.
    EXPECT_NE(toolchain->GetActiveTool(Left()), toolchain->GetActiveTool(Right()));
    EXPECT_EQ(toolchain->GetLeftToolName(), "transformTool");
    EXPECT_EQ(toolchain->GetRightToolName(), "transformTool");
    // The remote-drawing pair sits on the proxy.
    for (bool right : {false, true})
        EXPECT_EQ(toolchain->GetToolFactory().GetTool("transformTool", right)->GetController(),
                  toolchain->GetMultiplayerFakeController());
}

// Grip releases on the left hand: which buttons swap the tools, with and without demo mode, and
// the 0.2 ms pulse (200 microseconds on axis 0 of the left controller, device 1); the release
// reaches the tool in every case.
TEST_F(ToolchainTest, AGripReleaseSwapsTheToolsUnlessDemoModeIsOn)
{
    ASSERT_TRUE(Enter());
    Pulses();
    struct Case
    {
        bool demoMode;
        int button;
        const char* activeAfter;
        bool pulse;
    };
    const Case cases[] = {
        {false, 4, "transformTool", false}, // the trigger swaps nothing
        {false, 2, "CutplaneTool", true},   // the grip swaps
        {false, 2, "transformTool", true},  // and swaps back
        {true, 2, "transformTool", false},  // not in demo mode
        {false, 0, "transformTool", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.button) + (c.demoMode ? " demo" : ""));
        ConfigManager::SetBoolVariable("demoMode", c.demoMode);
        RecordingComponent* before = Recorder(Left());
        ASSERT_NE(before, nullptr);
        const size_t seen = before->events.size();
        toolchain->OnButtonUnpress(Left(), Right(), c.button);
        ASSERT_EQ(before->events.size(), seen + 1);
        EXPECT_EQ(before->events.back().kind, "release");
        EXPECT_EQ(before->events.back().button, unsigned(c.button));
        EXPECT_EQ(before->events.back().other, Right());
        EXPECT_EQ(ActiveName(Left()), c.activeAfter);
        EXPECT_EQ(ActiveName(Right()), "transformTool") << "the other hand keeps its tool";
        const std::vector<TestUtil::FakeOpenVR::Pulse> pulses = Pulses();
        if (c.pulse)
        {
            ASSERT_EQ(pulses.size(), 1u);
            EXPECT_EQ(pulses[0].device, 1u);
            EXPECT_EQ(pulses[0].axis, 0u);
            EXPECT_EQ(pulses[0].microseconds, 200);
        }
        else
            EXPECT_TRUE(pulses.empty());
    }
}

// Events reach the active tool of the controller with both controllers and the button; one for
// an empty controller or a controller without a tool is dropped.
TEST_F(ToolchainTest, EventsGoToTheControllersActiveTool)
{
    ASSERT_TRUE(Enter());
    RecordingComponent* right = Recorder(Right());
    RecordingComponent* left = Recorder(Left());
    toolchain->OnButtonPress(Right(), Left(), 4);
    toolchain->OnButtonTouch(Right(), nullptr, 3);
    toolchain->OnButtonUntouch(Right(), Left(), 3);
    toolchain->OnButtonPress(nullptr, Left(), 4);
    toolchain->OnButtonPress(std::make_shared<SB::VR::VRController>("stray", 7), Left(), 4);
    ASSERT_EQ(right->events.size(), 3u);
    EXPECT_EQ(right->events[0].kind, "press");
    EXPECT_EQ(right->events[0].controller, Right());
    EXPECT_EQ(right->events[0].other, Left());
    EXPECT_EQ(right->events[0].button, 4u);
    EXPECT_EQ(right->events[1].kind, "touch");
    EXPECT_EQ(right->events[1].other, nullptr);
    EXPECT_EQ(right->events[2].kind, "untouch");
    EXPECT_TRUE(left->events.empty());
}

// Leaving the tool called "KeyFrame Tool" stops the intro sequence, by a switch or a grip swap;
// leaving another tool does not.
TEST_F(ToolchainTest, LeavingTheKeyFrameToolStopsTheIntroSequence)
{
    ASSERT_TRUE(Enter());
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    keyFrames->SetPlayIntroSequence(true);
    menus->SetActiveTool(1, "CutplaneTool");
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence()) << "transformTool left";
    menus->SetActiveTool(1, "KeyFrameTool");
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence());
    menus->SetActiveTool(1, "transformTool");
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence()) << "by a switch";

    keyFrames->SetPlayIntroSequence(true);
    menus->SetActiveTool(1, "KeyFrameTool");
    toolchain->OnButtonUnpress(Right(), Left(), 2);
    EXPECT_EQ(ActiveName(Right()), "transformTool");
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence()) << "by a grip swap";
}

// A switch publishes the pair of names; the same tool again changes nothing and publishes
// nothing; an unknown name changes nothing.
TEST_F(ToolchainTest, SwitchesPublishTheNamesOnce)
{
    ASSERT_TRUE(Enter());
    RecordingClient* client = InstallClient();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->SetActiveTool(1, "KeyFrameTool");
    menus->SetActiveTool(0, "CutplaneTool");
    menus->SetActiveTool(1, "KeyFrameTool");
    menus->SetActiveTool(1, "NoSuchTool");
    const std::vector<std::pair<std::string, std::string>> expected = {{"transformTool", "KeyFrameTool"},
                                                                        {"CutplaneTool", "KeyFrameTool"}};
    EXPECT_EQ(client->names, expected);
    EXPECT_EQ(PreviousName(Right()), "transformTool");
    EXPECT_EQ(ActiveName(Right()), "KeyFrameTool");
}

// New controllers: the entries of a controller that left go from both maps, the new one gets
// the default pair; without controllers the names are empty and switches change nothing.
TEST_F(ToolchainTest, NewControllersArePrunedAndEquipped)
{
    auto left = std::make_shared<SB::VR::VRController>("left", 0);
    auto right = std::make_shared<SB::VR::VRController>("right", 1);
    const SB::VR::TrackedDeviceList devices = {left, right};
    toolchain->SetControllers(devices, left, right);
    core->GetMenuStateMachine()->SetActiveTool(1, "KeyFrameTool");
    EXPECT_EQ(ActiveName(right), "KeyFrameTool");

    auto newRight = std::make_shared<SB::VR::VRController>("right2", 2);
    toolchain->SetControllers({left, newRight}, left, newRight);
    EXPECT_EQ(toolchain->GetActiveTool(right), nullptr);
    EXPECT_EQ(toolchain->GetPreviousTool(right), nullptr);
    EXPECT_EQ(ActiveName(newRight), "transformTool");
    EXPECT_EQ(PreviousName(newRight), "CutplaneTool");
    EXPECT_TRUE(newRight->IsRight());
    EXPECT_EQ(toolchain->GetActiveTool(newRight)->GetController(), newRight);

    toolchain->SetControllers({}, nullptr, nullptr);
    EXPECT_EQ(toolchain->GetRightToolName(), "");
    EXPECT_EQ(toolchain->GetLeftToolName(), "");
    EXPECT_EQ(toolchain->GetActiveTool(left), nullptr);
    core->GetMenuStateMachine()->SetActiveTool(1, "KeyFrameTool");
    EXPECT_EQ(toolchain->GetActiveTool(newRight), nullptr) << "no controller, no tool";
}

// Exhibit mode puts both hands back to the default pair, whatever they held.
TEST_F(ToolchainTest, ExhibitModeResetsBothHands)
{
    ASSERT_TRUE(Enter());
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->SetActiveTool(0, "KeyFrameTool");
    menus->SetActiveTool(1, "CountingTool");
    core->GetScreenSaver()->SetToolchain(toolchain);
    core->GetScreenSaver()->SetIsExhibitMode(true);
    for (const SB::VR::IControllerPtr& hand : {Left(), Right()})
    {
        EXPECT_EQ(ActiveName(hand), "transformTool");
        EXPECT_EQ(PreviousName(hand), "CutplaneTool");
    }
    core->GetScreenSaver()->SetIsExhibitMode(false);
    core->GetScreenSaver()->SetToolchain(nullptr);
}

// The unavailable tools are listed by display name in the factory's order.
TEST_F(ToolchainTest, TheToolListNamesTheUnavailableTools)
{
    toolchain->RefreshToolList();
    const std::vector<std::string> expected = {"Cutplane Tool", "Counting Tool"};
    EXPECT_EQ(toolchain->GetToolList(), expected);
}

// The usage key of each pair of hands, and the time it is given.
TEST_F(ToolchainTest, UsageTimeGoesToTheKeyOfBothHands)
{
    UsageReporter reporter("local", "http://127.0.0.1:9");
    toolchain->SetUsageReporter(&reporter);
    toolchain->Update(0.5f);
    EXPECT_EQ(toolchain->GetUsageKey(), "NoToolR_NoToolL");
    auto right = std::make_shared<SB::VR::VRController>("right", 1);
    toolchain->SetControllers({right}, nullptr, right);
    EXPECT_EQ(toolchain->GetUsageKey(), "transformToolR_NoToolL");
    toolchain->Update(0.25f);
    auto left = std::make_shared<SB::VR::VRController>("left", 0);
    toolchain->SetControllers({left, right}, left, right);
    core->GetMenuStateMachine()->SetActiveTool(0, "CutplaneTool");
    toolchain->Update(1.0f);
    const std::map<std::string, float> logTimes = reporter.GetSession().logTimes;
    EXPECT_FLOAT_EQ(logTimes.at("NoToolR_NoToolL"), 0.5f);
    EXPECT_FLOAT_EQ(logTimes.at("transformToolR_NoToolL"), 0.25f);
    EXPECT_FLOAT_EQ(logTimes.at("transformToolR_CutplaneToolL"), 1.0f);
    // Every frame updates the active tools' components.
    EXPECT_EQ(Recorder(right)->updates, 2);
    toolchain->SetUsageReporter(nullptr);
}

// Sharing: nothing while the client is inactive; while connected the hands go out left first,
// and the names are published again while the shared lists lack the local user's entries.
TEST_F(ToolchainTest, TheHandsAndMissingNamesAreShared)
{
    auto left = std::make_shared<SB::VR::VRController>("left", 0);
    auto right = std::make_shared<SB::VR::VRController>("right", 1);
    left->SetPosition(glm::vec3(-0.2f, 0.3f, 1.1f));
    right->SetPosition(glm::vec3(0.25f, 0.35f, 1.2f));
    toolchain->SetControllers({left, right}, left, right);
    core->GetVRWorldTransform()->SetTranslation(glm::vec3(1.0f, 0.0f, 0.0f));
    RecordingClient* client = InstallClient();
    client->user = 3;
    toolchain->Update(0.0f);
    EXPECT_TRUE(client->hands.empty());
    EXPECT_TRUE(client->names.empty());

    client->state = MultiplayerClient::STATE_CONNECTED;
    toolchain->Update(0.0f);
    ASSERT_EQ(client->hands.size(), 1u);
    // Each hand's scene pose: its tracked position moved with the world.
    EXPECT_EQ(glm::vec3(client->hands[0].first[3]), glm::vec3(0.8f, 0.3f, 1.1f));
    EXPECT_EQ(glm::vec3(client->hands[0].second[3]), glm::vec3(1.25f, 0.35f, 1.2f));
    ASSERT_EQ(client->names.size(), 1u) << "the shared lists are empty";
    EXPECT_EQ(client->names[0], std::make_pair(std::string("transformTool"), std::string("transformTool")));

    // Only the right list holds the entry: still published.
    StateSync::WorldState* state = core->GetWorldState();
    std::vector<std::string> names(4);
    names[3] = "transformTool";
    state->GetItemFile().WriteState(StateSync::Item::SecondToolNames, names);
    toolchain->Update(0.0f);
    EXPECT_EQ(client->names.size(), 2u);
    state->GetItemFile().WriteState(StateSync::Item::ToolNames, names);
    toolchain->Update(0.0f);
    EXPECT_EQ(client->names.size(), 2u) << "both entries are there";
}

namespace
{
glm::mat4 Pose(const glm::vec3& position)
{
    return glm::translate(glm::mat4(1.0f), position) * glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0.0f, 0.0f, 1.0f));
}
} // namespace

// Other users' tools from the shared state: slots in use but the own one, identity hands
// skipped, damaged matrices and unknown names skipped, a hand near the local head in front of
// the other user's face hidden; during a replay slot 0 is drawn even when it is the own slot.
TEST_F(ToolchainTest, OtherUsersToolsAreDrawnOnTheProxy)
{
    RecordingClient* client = InstallClient();
    auto narration = std::make_unique<FixedNarration>();
    FixedNarration* player = narration.get();
    core->SetNarrationPlayer(std::move(narration));
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetHeadPosition(glm::vec3(0.0f));

    StateSync::WorldState* state = core->GetWorldState();
    auto setHand = [&](int slot, int hand, const glm::mat4& m)
    {
        state->SetBlockValue((hand == 0 ? StateSync::StateBlock::kHandleTransforms
                                        : StateSync::StateBlock::kSecondHandleTransforms) +
                                 size_t(slot) * StateSync::StateBlock::kMatrixSize,
                             m);
    };
    auto setHead = [&](int slot, const glm::mat4& m)
    { state->SetBlockValue(StateSync::StateBlock::kHeadTransform + size_t(slot) * StateSync::StateBlock::kMatrixSize, m); };
    std::vector<std::string> left(32), right(32);
    // Slot 0: the own slot, both hands with tools. Slot 1: left transformTool, right identity.
    // Slot 2: right hand with an unknown tool, left hand with a damaged matrix. Slot 5: not in
    // use. Slot 6: head right beside the local head, facing it. Slot 31: right CutplaneTool.
    for (int slot = 0; slot < 32; ++slot)
    {
        setHand(slot, 0, glm::mat4(1.0f));
        setHand(slot, 1, glm::mat4(1.0f));
        setHead(slot, glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)));
    }
    setHand(0, 0, Pose({1, 0, 0}));
    setHand(0, 1, Pose({1, 1, 0}));
    left[0] = right[0] = "transformTool";
    setHand(1, 0, Pose({2, 0, 0}));
    left[1] = "transformTool";
    right[1] = "CutplaneTool";
    glm::mat4 damaged = Pose({3, 0, 0});
    damaged[1][1] = std::nanf("");
    setHand(2, 0, damaged);
    setHand(2, 1, Pose({3, 1, 0}));
    left[2] = "transformTool";
    right[2] = "NoSuchTool";
    setHand(5, 0, Pose({5, 0, 0}));
    left[5] = "transformTool";
    setHand(6, 0, Pose({6, 0, 0}));
    left[6] = "transformTool";
    // Its face looks along its -z; the local head lies 0.1 along +z of it (its third column).
    setHead(6, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -0.1f)));
    setHand(31, 1, Pose({31, 1, 0}));
    right[31] = "CutplaneTool";
    state->GetItemFile().WriteState(StateSync::Item::ToolNames, left);
    state->GetItemFile().WriteState(StateSync::Item::SecondToolNames, right);

    client->user = 0;
    client->slots = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 6) | (1u << 31);
    struct Case
    {
        const char* name;
        int clientState;
        int narrationState;
        std::vector<std::pair<std::string, float>> drawn; // tool and x of the controller
    };
    const Case cases[] = {
        {"connected", MultiplayerClient::STATE_CONNECTED, NarrationPlayer::STATE_IDLE,
         {{"transformTool", 2.0f}, {"CutplaneTool", 31.0f}}},
        {"paused", MultiplayerClient::STATE_PAUSED, NarrationPlayer::STATE_IDLE,
         {{"transformTool", 2.0f}, {"CutplaneTool", 31.0f}}},
        {"recording without a replay", MultiplayerClient::STATE_RECORDING, NarrationPlayer::STATE_IDLE, {}},
        {"replay", MultiplayerClient::STATE_INACTIVE, NarrationPlayer::STATE_PLAYING,
         {{"transformTool", 1.0f}, {"transformTool", 1.0f}, {"transformTool", 2.0f}, {"CutplaneTool", 31.0f}}},
        {"replay while connected", MultiplayerClient::STATE_CONNECTED, NarrationPlayer::STATE_PAUSED,
         {{"transformTool", 1.0f}, {"transformTool", 1.0f}, {"transformTool", 2.0f}, {"CutplaneTool", 31.0f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        client->state = c.clientState;
        player->state = c.narrationState;
        g_drawn.clear();
        toolchain->Draw(nullptr);
        ASSERT_EQ(g_drawn.size(), c.drawn.size());
        for (size_t i = 0; i < g_drawn.size(); ++i)
        {
            EXPECT_EQ(g_drawn[i].tool, c.drawn[i].first);
            EXPECT_EQ(g_drawn[i].controller, Toolchain::kProxyControllerName);
            EXPECT_FLOAT_EQ(g_drawn[i].position.x, c.drawn[i].second);
            EXPECT_EQ(g_drawn[i].hand, g_drawn[i].controllerRight);
        }
    }
    // The right hand of a replayed slot 0 is posed as a right hand at its own place.
    ASSERT_EQ(g_drawn.size(), 4u);
    EXPECT_TRUE(g_drawn[1].hand);
    EXPECT_FLOAT_EQ(g_drawn[1].position.y, 1.0f);
    core->SetNarrationPlayer(nullptr);
}

// The proxy is posed in tracking space: a shared hand at scene point P with the world turned
// and moved lands at WorldToLocal(P) with its orientation turned back.
TEST_F(ToolchainTest, TheProxyIsPosedInTrackingSpace)
{
    RecordingClient* client = InstallClient();
    client->state = MultiplayerClient::STATE_CONNECTED;
    client->user = 4;
    client->slots = 1u << 2;
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetRotation(0.5f);
    world->SetTranslation(glm::vec3(1.0f, 2.0f, 3.0f));
    world->SetHeadPosition(glm::vec3(0.0f));
    StateSync::WorldState* state = core->GetWorldState();
    const glm::mat4 hand = Pose({4.0f, -1.0f, 2.0f});
    state->SetBlockValue(StateSync::StateBlock::kHandleTransforms + 2 * StateSync::StateBlock::kMatrixSize, hand);
    std::vector<std::string> left(3);
    left[2] = "transformTool";
    state->GetItemFile().WriteState(StateSync::Item::ToolNames, left);
    toolchain->Draw(nullptr);
    ASSERT_EQ(g_drawn.size(), 1u);
    const glm::vec3 back = world->LocalToWorld(g_drawn[0].position);
    EXPECT_NEAR(back.x, 4.0f, 1e-5f);
    EXPECT_NEAR(back.y, -1.0f, 1e-5f);
    EXPECT_NEAR(back.z, 2.0f, 1e-5f);
    const glm::mat4 again = world->PoseToWorld(g_drawn[0].transform, g_drawn[0].position);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(again[c][r], hand[c][r], 1e-5f) << c << "," << r;
    world->SetRotation(0.0f);
    world->SetTranslation(glm::vec3(0.0f));
}

// The watch follows the left hand only while there is one; GetSharedTool says whether it is
// drawn.
TEST_F(ToolchainTest, TheWatchNeedsALeftHand)
{
    EXPECT_EQ(toolchain->GetSharedTool(), nullptr);
    ASSERT_TRUE(Enter());
    EXPECT_EQ(toolchain->GetSharedTool(), Left());
    toolchain->SetControllers({}, nullptr, Right());
    EXPECT_EQ(toolchain->GetSharedTool(), nullptr);
}

// The menus of the hands' tools: the shown tool's handler hears its hand's channel (right 8,
// left 16) on the core's event manager; the tool it replaced is muted, and heard again with
// the hand's mask when it comes back.
TEST_F(ToolchainTest, TheHandsMenuHandlersAreShownAndMuted)
{
    ASSERT_TRUE(Enter());
    SB::EventManager* events = core->GetEventManager();
    auto handler = [&](const SB::VR::IControllerPtr& hand)
    { return static_cast<CountingMenuHandler*>(toolchain->GetActiveTool(hand)->GetMenuHandler()); };
    CountingMenuHandler* rightTransform = handler(Right());
    CountingMenuHandler* leftTransform = handler(Left());
    ASSERT_NE(rightTransform, nullptr);
    ASSERT_NE(rightTransform, leftTransform);
    auto send = [&](uint8_t mask)
    {
        SB::BasicEvents::GUIAction action;
        action.name = "x";
        events->SendEvent(action, mask);
    };
    send(8);
    send(16);
    EXPECT_EQ(rightTransform->actions, 1);
    EXPECT_EQ(leftTransform->actions, 1);

    core->GetMenuStateMachine()->SetActiveTool(1, "KeyFrameTool");
    CountingMenuHandler* keyFrames = handler(Right());
    EXPECT_TRUE(rightTransform->IsMuted());
    send(8);
    EXPECT_EQ(rightTransform->actions, 1);
    EXPECT_EQ(keyFrames->actions, 1);

    toolchain->OnButtonUnpress(Right(), Left(), 2); // back to transformTool
    send(8);
    EXPECT_EQ(rightTransform->actions, 2);
    EXPECT_EQ(keyFrames->actions, 1);
    EXPECT_EQ(leftTransform->actions, 1);
}

// A VR mode change marks every local tool's display for re-creation at its next fetch.
TEST_F(ToolchainTest, InvalidatedDisplaysAreMadeAgainAtTheNextFetch)
{
    ToolFactory& factory = toolchain->GetToolFactory();
    factory.GetRightTool("transformTool");
    factory.GetLeftTool("CutplaneTool");
    EXPECT_FALSE(factory.FindRightTool("transformTool")->IsDisplayPending());
    EXPECT_FALSE(factory.FindLeftTool("CutplaneTool")->IsDisplayPending());
    toolchain->InvalidateToolDisplays();
    for (const char* name : {"transformTool", "CutplaneTool", "KeyFrameTool", "CountingTool"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(factory.FindRightTool(name)->IsDisplayPending());
        EXPECT_TRUE(factory.FindLeftTool(name)->IsDisplayPending());
    }
    EXPECT_FALSE(factory.GetRightTool("transformTool")->IsDisplayPending()) << "made again";
    // The remote-drawing instances keep theirs.
    EXPECT_FALSE(factory.GetTool("transformTool", true)->IsDisplayPending());
}
