// The per-frame update without a GL context: the lines on the room's text board (the welcome
// text, the demo-mode notice, the session's state and its users in their colours, with other
// users' names shown as text, markup in them escaped, and cut to 24 characters), the free
// flight stopped while a menu is open, the local user's geometry sent to the session, and the
// tools offered rebuilt when the session's state changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "core.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "menustates/menustatemachine.h"
#include "presentations/roommanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "statesync/worldstate.h"
#include "toolchain/toolchain.h"
#include "sbframework/sbvr/nullvr.h"
#include "vrselector/vrselector.h"
#include "vxapplication.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using Lines = std::vector<std::string>;

class FakeClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return userId; }
    uint32_t GetClientSlots() const override { return slots; }
    void UpdateUserGeometry(const std::string& text) override { geometry.push_back(text); }
    void UpdateColorMatrix(const glm::ivec4&) override {}
    void UpdateAttachedColorMatrix(const glm::ivec4&) override {}
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}

    std::vector<std::string> geometry;
    int state = 0;
    int userId = -1;
    uint32_t slots = 0;
};

// The colour of a user slot in a world state's block.
void SetUserColour(StateSync::WorldState& world, int slot, uint32_t colour)
{
    world.SetBlockValue(StateSync::StateBlock::kUserColors + size_t(slot) * 4, colour);
}

const Lines kWelcome = {
    "<b>Welcome to Voxaria!</b>",
    "<n>",
    "Press the menu button to open the Project Menu.<n>In 2D mode, the keyboard menu button is the <b>CTRL</b> button.",
    "Launch VR mode at the bottom-right corner of this screen,<n>or move around with the <b>WASD</b> or <b>Arrow</b> "
    "keys and mouse. ",
};

class FrameUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app.SetHasGlfw(true); // no GL context: the GL steps are skipped
        ASSERT_EQ(app.Init(), 0);
        core = const_cast<Core*>(app.GetCore());
        auto c = std::make_unique<FakeClient>();
        client = c.get();
        core->SetMultiplayerClient(std::move(c));
        world = core->GetWorldState();
        ASSERT_NE(world, nullptr);
        ConfigManager::SetBoolVariable("demoMode", false);
    }
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }

    Lines Frame()
    {
        app.Update(0.0f);
        return core->GetRoom()->GetTextlines();
    }

    vxApplication app;
    Core* core = nullptr;
    FakeClient* client = nullptr;
    StateSync::WorldState* world = nullptr;
};

TEST_F(FrameUpdateTest, WithoutAProjectTheBoardWelcomesAndSaysTheSessionState)
{
    EXPECT_EQ(Frame(), kWelcome);
    // Each frame starts the board afresh.
    EXPECT_EQ(Frame(), kWelcome);

    ConfigManager::SetBoolVariable("demoMode", true);
    Lines demo = {kWelcome[0], "<n>", "<b><c#FF3333FF>Demo Mode Is On</c></b>", "<c#FF4444FF>No annotations will save</c>"};
    demo.insert(demo.end(), kWelcome.begin() + 1, kWelcome.end());
    EXPECT_EQ(Frame(), demo);
    ConfigManager::SetBoolVariable("demoMode", false);

    client->state = MultiplayerClient::STATE_RECORDING;
    Lines recording = kWelcome;
    recording.push_back("<b>Recording...</b>");
    EXPECT_EQ(Frame(), recording);

    // Connected: no welcome, the session line and one line per user.
    client->state = MultiplayerClient::STATE_CONNECTED;
    EXPECT_EQ(Frame(), Lines{"<b>Connected to Voxaria Server:</b>"});
}

TEST_F(FrameUpdateTest, TheSessionsUsersAreListedInTheirColoursWithTheirNamesAsText)
{
    client->state = MultiplayerClient::STATE_CONNECTED;
    client->userId = 1;
    client->slots = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 31);
    ConfigManager::SetIntVariable("avatarColorARGB", static_cast<int>(0xFF102030u));
    ConfigManager::SetStringVariable("avatarName", "me");
    std::vector<std::string> names(32);
    names[0] = "<b>Mallory</b><n><c#FF0000FF>big";
    names[3] = "Ærøskøbing-Ærøskøbing-Ærøskøbing"; // 32 characters, 41 bytes
    names[31] = "tab\there\nline";
    world->m_items.WriteState(StateSync::Item::UserNames, names);
    SetUserColour(*world, 0, 0x80FF0000u);
    SetUserColour(*world, 3, 0x0000FF00u);
    SetUserColour(*world, 31, 0xFFFFFFFFu);

    const Lines expected = {
        "<b>Connected to Voxaria Server:</b>",
        "<b><c#ff000080>\xEF\xBC\x9C" "b>Mallory\xEF\xBC\x9C/b>\xEF\xBC\x9Cn>\xEF\xBC\x9C" "c#FF00 </c></b>",
        "<b><c#102030ff>me </c></b>",
        "<b><c#00ff0000>Ærøskøbing-Ærøskøbing-Ær </c></b>",
        "<b><c#ffffffff>tab here line </c></b>",
    };
    EXPECT_EQ(Frame(), expected);
    // A slot without a shared name shows an empty name.
    names.resize(2);
    world->m_items.WriteState(StateSync::Item::UserNames, names);
    EXPECT_EQ(Frame().back(), "<b><c#ffffffff> </c></b>");
}

TEST(EscapeMarkup, OutsideTextCannotOpenATag)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain name", "plain name"},
        {"<b>x</b>", "\xEF\xBC\x9C" "b>x\xEF\xBC\x9C/b>"},
        {"a > b", "a > b"},
        {std::string("nul\0end", 7), "nul end"},
        {"line\nfeed\r\x7F", "line feed  "},
        {"Ærø €", "Ærø €"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        const std::string escaped = EscapeMarkup(c.in);
        EXPECT_EQ(escaped, c.out);
        // Nothing in it is read as markup.
        EXPECT_EQ(StripMarkup(escaped), escaped);
    }
}
} // namespace

namespace
{
// A menu on the menu-state machine's stack.
class OpenMenu : public MenuState
{
public:
    using MenuState::MenuState;
    void Build() override {}
    bool IsMenuOpen() const override { return true; }
};

TEST_F(FrameUpdateTest, AnOpenMenuStopsTheFreeFlightAndForgetsItsHeldKeys)
{
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{3, 87, 1}); // W held
    app.Update(0.5f);
    const float y = world->GetTranslation().y;
    EXPECT_NEAR(y, -1.0f, 1e-6f);

    core->GetMenuStateMachine()->PushState<OpenMenu>();
    app.Update(0.5f);
    EXPECT_FLOAT_EQ(world->GetTranslation().y, y);
    // W was released while the menu had the keyboard; closing the menu does not resume the flight.
    core->GetMenuStateMachine()->PopState();
    app.Update(0.5f);
    EXPECT_FLOAT_EQ(world->GetTranslation().y, y);
}
} // namespace

namespace
{
TEST_F(FrameUpdateTest, EachFrameSendsWhatTheLocalUserDrewToTheSession)
{
    client->state = MultiplayerClient::STATE_CONNECTED;
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    renderer->AddVertex(glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, glm::ivec4(255, 0, 0, 255));
    sync->EndPoints();
    renderer->EndPoints();
    app.Update(0.0f);
    EXPECT_EQ(client->geometry, std::vector<std::string>{"1.000,2.000,3.000,0.500,255,0,0,255;p:"});
    EXPECT_TRUE(sync->GetText().empty());
    // Out of a session nothing is sent, and the text is still emptied every frame.
    client->state = 0;
    renderer->AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(255));
    sync->EndPoints();
    renderer->EndPoints();
    app.Update(0.0f);
    EXPECT_EQ(client->geometry.size(), 1u);
    EXPECT_TRUE(sync->GetText().empty());
}
} // namespace

namespace
{
// The desktop device with a tracking space the test chooses.
class SpaceDevice : public SB::VR::NullVR
{
public:
    int space = SB::VR::TRACKING_SEATED;
    int GetTrackingSpace() override { return space; }
};

// A change of tracking space puts the viewer at the start place; standing locks the keys.
TEST_F(FrameUpdateTest, ATrackingSpaceChangeResetsTheViewerAndStandingLocksTheKeys)
{
    auto device = std::make_shared<SpaceDevice>();
    core->GetVRSelector()->SetVR(device);
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{3, 87, 1}); // W held
    app.Update(0.5f);
    EXPECT_NEAR(world->GetTranslation().y, -1.0f, 1e-6f);

    device->space = SB::VR::TRACKING_STANDING;
    app.Update(0.5f);
    // Back at the start place, and the held key no longer moves the viewer.
    EXPECT_NEAR(world->GetTranslation().x, 0.0f, 1e-6f);
    EXPECT_NEAR(world->GetTranslation().y, -1.5f, 1e-6f);
    EXPECT_NEAR(world->GetTranslation().z, 1.5f, 1e-6f);
    app.Update(0.5f);
    EXPECT_NEAR(world->GetTranslation().y, -1.5f, 1e-6f);

    device->space = SB::VR::TRACKING_SEATED;
    app.Update(0.5f);
    app.Update(0.5f);
    EXPECT_NEAR(world->GetTranslation().y, -1.0f, 1e-6f);
}
} // namespace

namespace
{
// The presenter's menu reaches the mirror while the session is connected; leaving the session
// clears the shared value and closes the mirror; without a session nothing is mirrored.
TEST_F(FrameUpdateTest, WhileConnectedThePresentersMenuIsMirrored)
{
    MenuStateMachine* menus = core->GetMenuStateMachine();
    world->SetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState, 0x0206);
    client->userId = 1;
    Frame();
    EXPECT_EQ(menus->GetMirrorState(), nullptr) << "not in a session";

    client->state = MultiplayerClient::STATE_CONNECTED;
    Frame();
    ASSERT_NE(menus->GetMirrorState(), nullptr);
    EXPECT_EQ(menus->GetMirrorState()->GetType(), 6);
    EXPECT_EQ(menus->GetMirroredUserId(), 2);
    EXPECT_TRUE(menus->IsMirrorOpen());
    EXPECT_TRUE(menus->IsRootOnly()) << "the mirror is not on the stack";

    client->state = MultiplayerClient::STATE_INACTIVE;
    Frame();
    EXPECT_EQ(menus->GetMirrorState(), nullptr);
    EXPECT_FALSE(menus->IsMirrorOpen());
    EXPECT_EQ(world->GetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState), 0);
}
} // namespace

namespace
{
bool Offered(const std::vector<std::string>& unavailable, const std::string& tool)
{
    return std::find(unavailable.begin(), unavailable.end(), tool) == unavailable.end();
}

// The tools offered follow the session: the multi-user tool is unavailable until the client
// connects, and the frame in which the session's state changes has the tool list built again,
// so that it is offered from then on, and withdrawn when the session ends.
TEST_F(FrameUpdateTest, ASessionStateChangeRebuildsTheOfferedTools)
{
    const std::shared_ptr<Toolchain>& toolchain = app.GetToolchain();
    ASSERT_NE(toolchain, nullptr);
    Frame();
    ASSERT_FALSE(Offered(toolchain->GetToolList(), "Multiplayer Tool")) << "out of a session";
    client->state = MultiplayerClient::STATE_CONNECTED;
    Frame();
    EXPECT_TRUE(Offered(toolchain->GetToolList(), "Multiplayer Tool"));
    EXPECT_FALSE(core->GetMenuStateMachine()->IsToolListDirty());
    Frame();
    client->state = MultiplayerClient::STATE_INACTIVE;
    Frame();
    EXPECT_FALSE(Offered(toolchain->GetToolList(), "Multiplayer Tool"));
}
} // namespace
