// Another user's menus on the second display, without GL: the mirror built from the received
// narration menu state (passive: no actions, no pushes, no grammar), rebuilt only when the type
// changes, the mirrored tool names forgotten for a new user, closed by 0 and by types above 6;
// the placement hidden for the first frame and then following the shared transform; the
// presenter's tools shown in the mirrored tool bar and tool menu, with their menu pages; the
// other users' hands posed on the display's controllers for the users in the session but not the
// local one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "menustates/helpmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/sbvrworldtransform.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/worldstate.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/components/swctool/swctoolmenuhandler.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

class SessionClient final : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return user; }
    uint32_t GetClientSlots() const override { return slots; }
    void UpdateNarrationMenuState(uint16_t) override {}
    void UpdateAreMenusOpen(uint32_t, bool) override {}
    void UpdateNarrationMenuTransform(const glm::mat4&) override {}
    void UpdateToolNames(const std::string&, const std::string&) override {}
    void UpdateHandleTransforms(const glm::mat4&, const glm::mat4&) override {}
    int state = MultiplayerClient::STATE_CONNECTED;
    int user = 1;
    uint32_t slots = 0;
};

class MirroredMenusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<SessionClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        world = core->GetWorldState();
        world->Init();
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
    }
    void TearDown() override
    {
        if (toolchain)
            menus->SetToolchain(nullptr);
        toolchain.reset();
        core.reset();
    }
    // The shipped tools, handed to the menus as the application does.
    void WithTools()
    {
        toolchain = std::make_shared<Toolchain>(core.get());
        toolchain->Init();
        menus->SetToolchain(toolchain);
    }
    // The tool names the session shares: one list per hand, 32 entries.
    void ShareTools(int user, const std::string& left, const std::string& right)
    {
        std::vector<std::string> lefts(32), rights(32);
        lefts[static_cast<size_t>(user)] = left;
        rights[static_cast<size_t>(user)] = right;
        world->GetItemFile().WriteState(StateSync::Item::ToolNames, lefts);
        world->GetItemFile().WriteState(StateSync::Item::SecondToolNames, rights);
    }
    static std::string Text(SB::GUIElement* page, const char* name)
    {
        auto* label = page ? dynamic_cast<SB::Label*>(page->GetElement(name)) : nullptr;
        return label ? label->GetText() : "<none>";
    }

    std::unique_ptr<Core> core;
    SessionClient* client = nullptr;
    StateSync::WorldState* world = nullptr;
    MenuStateMachine* menus = nullptr;
    std::shared_ptr<Toolchain> toolchain;
};

// Which mirror each received value leaves, in order.
TEST_F(MirroredMenusTest, TheReceivedStateOpensRebuildsAndClosesTheMirror)
{
    struct Step
    {
        uint16_t value;
        int type;       // the mirror state's type, 0 for none
        bool open;      // the mirror-open flag
        bool rebuilt;   // a new mirror object (for a type that has one)
        int32_t user;   // the mirrored user afterwards
    };
    const Step steps[] = {
        {0x0201, 1, true, true, 2},   // user 2 opens the main menu
        {0x0201, 1, true, false, 2},  // the same again: kept
        {0x0301, 1, true, false, 3},  // another user, same menu: kept
        {0x0306, 6, true, true, 3},   // the help menu
        {0x0300, 0, false, true, 3},  // closed
        {0x0306, 6, true, true, 3},   // reopened
        {0x0307, 0, false, true, 3},  // a type above 6 closes like 0
        {0x03FF, 0, false, true, 3},
    };
    const MenuState* previous = nullptr;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << step.value);
        menus->SetNarrationMenuState(step.value);
        const MenuState* mirror = menus->GetMirrorState();
        EXPECT_EQ(menus->IsMirrorOpen(), step.open);
        EXPECT_EQ(menus->GetMirroredUserId(), step.user);
        if (step.type == 0)
            EXPECT_EQ(mirror, nullptr);
        else
        {
            ASSERT_NE(mirror, nullptr);
            EXPECT_EQ(mirror->GetType(), step.type);
            EXPECT_TRUE(mirror->IsMirror());
            EXPECT_NE(mirror->GetGUI(), nullptr);
            if (!step.rebuilt)
            {
                EXPECT_EQ(mirror, previous);
            }
        }
        previous = mirror;
        // Never on the stack.
        EXPECT_EQ(menus->GetStateCount(), 1u);
    }
}

// A mirrored main menu takes no actions (its help button would push the help menu on the real
// stack), registers no input and changes no voice grammar; the real one does all three.
TEST_F(MirroredMenusTest, TheMirrorIsPassive)
{
    VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager();
    ASSERT_NE(voice, nullptr);
    const std::vector<int> grammar = voice->GetRuleStack();
    menus->SetNarrationMenuState(0x0201);
    ASSERT_NE(menus->GetMirrorState(), nullptr);
    EXPECT_EQ(voice->GetRuleStack(), grammar);
    SB::BasicEvents::GUIAction help;
    help.name = "mm_help";
    core->GetEventManager()->SendEvent(help, 0xFF);
    EXPECT_EQ(menus->GetStateCount(), 1u) << "the mirror pushed a state";

    // The real main menu does what the mirror must not.
    menus->PushState<MainMenuState>();
    EXPECT_NE(voice->GetRuleStack(), grammar);
    core->GetEventManager()->SendEvent(help, MenuStateMachine::kStateChannel);
    EXPECT_EQ(menus->GetStateCount(), 3u);
    EXPECT_NE(dynamic_cast<HelpMenuState*>(menus->GetCurrentState()), nullptr);
    menus->CloseAll();
    menus->SetNarrationMenuState(0);
    EXPECT_EQ(voice->GetRuleStack(), grammar);
}

// The first frame after opening collapses the display to a thousandth; the next ones follow the
// presenter's menu placement. A closed mirror only copies its open flag.
TEST_F(MirroredMenusTest, ThePlacementIsHiddenForOneFrameThenFollowsThePresenter)
{
    VirtualDisplay* second = menus->GetSecondVirtualDisplay();
    ASSERT_NE(second, nullptr);
    glm::mat4 placement(1.0f);
    placement[3] = glm::vec4(0.4f, -1.5f, 1.25f, 1.0f);
    placement[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    placement[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    world->SetBlockValue(StateSync::StateBlock::kNarrationMenuTransform, placement);

    menus->PreDrawMirror();
    EXPECT_FALSE(menus->IsMirrorDrawn());
    menus->SetNarrationMenuState(0x0206);
    EXPECT_FALSE(menus->IsMirrorDrawn());
    menus->PreDrawMirror();
    EXPECT_TRUE(menus->IsMirrorDrawn());
    glm::mat4 collapsed(0.0f);
    for (int i = 0; i < 4; ++i)
        collapsed[i][i] = 0.001f;
    // The axes shrunk to a thousandth at the origin (the handle keeps a position and an
    // orientation, so its last row reads back as the plain 0, 0, 0, 1).
    const glm::mat4 first = second->GetHandleObjectTransfrom();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_FLOAT_EQ(first[c][r], collapsed[c][r]) << c << "," << r;
    menus->PreDrawMirror();
    EXPECT_EQ(second->GetHandleObjectTransfrom(), placement);

    // The local user's own menu is not mirrored: nothing moves.
    second->SetHandleObjectTransform(glm::mat4(1.0f));
    menus->SetNarrationMenuState(0x0106);
    menus->PreDrawMirror();
    EXPECT_EQ(second->GetHandleObjectTransfrom(), glm::mat4(1.0f));

    menus->SetNarrationMenuState(0x0200);
    menus->PreDrawMirror();
    EXPECT_FALSE(menus->IsMirrorDrawn());
    EXPECT_EQ(second->GetHandleObjectTransfrom(), glm::mat4(1.0f));
}

// The presenter's tools: the names from the shared lists, shown in the mirrored tool menu and
// marked in the mirrored tool bar; the local tool bar is untouched. Another user forgets them.
TEST_F(MirroredMenusTest, ThePresentersToolsAreShownInTheMirroredToolBarAndMenu)
{
    WithTools();
    ASSERT_NE(menus->GetMirrorToolbar(), nullptr);
    ASSERT_NE(menus->GetMirrorToolMenu(), nullptr);
    ShareTools(2, "CameraTool", "CutplaneTool");
    menus->SetNarrationMenuState(0x0201);
    menus->PreDrawMirror();
    EXPECT_EQ(menus->GetMirroredToolName(true), "CutplaneTool");
    EXPECT_EQ(menus->GetMirroredToolName(false), "CameraTool");
    SB::GUIElement* toolMenu = menus->GetMirrorToolMenu();
    // The display names of the shipped tool list.
    EXPECT_EQ(Text(toolMenu, "ToolNameRight"), "Cut Plane Tool");
    EXPECT_EQ(Text(toolMenu, "ToolNameLeft"), "Camera Tool");
    EXPECT_EQ(Text(menus->GetToolMenu(), "ToolNameRight"), "") << "the local tool menu";

    SB::GUIElement* list = menus->GetMirrorToolbar()->GetElement("ToolList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), menus->GetToolList()->GetChildren().size());
    SB::RenderProxy bright, plain;
    bright.SetColor(GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid"));
    plain.SetColor(GUILoader::GetInstance()->GetColorVariable("AccentSolid"));
    int marked = 0;
    for (const auto& button : list->GetChildren())
    {
        const std::string tool = dynamic_cast<SB::InteractiveElement*>(button.get())->GetArgument();
        SCOPED_TRACE(tool);
        const bool right = tool == "CutplaneTool", left = tool == "CameraTool";
        EXPECT_EQ(button->GetElement("RightToolLabel")->IsVisible(), right);
        EXPECT_EQ(button->GetElement("LeftToolLabel")->IsVisible(), left);
        if (right || left)
        {
            EXPECT_EQ(button->GetProxy().GetColor(), bright.GetColor());
            ++marked;
        }
        else if (tool == "transformTool")
        {
            EXPECT_EQ(button->GetProxy().GetColor(), plain.GetColor());
        }
    }
    EXPECT_EQ(marked, 2);

    // User 3 takes over with the same menu: the names are forgotten until user 3's arrive.
    menus->SetNarrationMenuState(0x0301);
    EXPECT_EQ(menus->GetMirroredToolName(true), "");
    EXPECT_EQ(menus->GetMirroredToolName(false), "");
    menus->PreDrawMirror();
    EXPECT_EQ(menus->GetMirroredToolName(true), "") << "user 3 shares no tools";
    ShareTools(3, "KeyFrameTool", "KeyFrameTool");
    menus->PreDrawMirror();
    EXPECT_EQ(Text(toolMenu, "ToolNameRight"), "KeyFrame Tool");
    EXPECT_EQ(Text(toolMenu, "ToolNameLeft"), "KeyFrame Tool");
}

// The presenter's tools' menu pages in the mirrored tool menu. A tool whose page this user's tool
// menu shows has a copy of the local page in the mirror, and its handler stays with the local
// page (it still ticks the local box, not the copy's); another tool shows a page its handler
// made. The local tool menu keeps its pages.
TEST_F(MirroredMenusTest, ThePresentersToolPagesAreShownInTheMirroredToolMenu)
{
    WithTools();
    menus->SetActiveTool(1, "SWCTool");
    SB::GUIElement* localRight = menus->GetToolMenu()->GetElement("UserContentRight");
    ASSERT_NE(localRight, nullptr);
    ASSERT_EQ(localRight->GetChildren().size(), 1u);
    SB::GUIElement* localPage = localRight->GetChildren().front().get();
    const std::shared_ptr<Tool> swc = toolchain->GetToolFactory().GetRightTool("SWCTool");

    ShareTools(2, "MeasuringTool", "SWCTool");
    menus->SetNarrationMenuState(0x0201);
    menus->PreDrawMirror();
    SB::GUIElement* mirror = menus->GetMirrorToolMenu();
    SB::GUIElement* mirrorRight = mirror->GetElement("UserContentRight");
    SB::GUIElement* mirrorLeft = mirror->GetElement("UserContentLeft");
    ASSERT_NE(mirrorRight, nullptr);
    ASSERT_NE(mirrorLeft, nullptr);
    ASSERT_EQ(mirrorRight->GetChildren().size(), 1u) << "the held tool's page";
    ASSERT_EQ(mirrorLeft->GetChildren().size(), 1u) << "the other tool's page";
    EXPECT_NE(mirrorLeft->GetElement("angle_tool_checkbox"), nullptr) << "the measuring tool's page";

    auto* localBox = dynamic_cast<SB::CheckBox*>(localPage->GetElement("edit_node_type_checkbox"));
    auto* copyBox = dynamic_cast<SB::CheckBox*>(mirrorRight->GetElement("edit_node_type_checkbox"));
    ASSERT_NE(localBox, nullptr);
    ASSERT_NE(copyBox, nullptr);
    EXPECT_NE(copyBox, localBox) << "a copy, not the local page";
    ASSERT_EQ(localRight->GetChildren().size(), 1u);
    EXPECT_EQ(localRight->GetChildren().front().get(), localPage) << "the local page stays";
    auto* logic = swc->GetComponent<SWCToolLogic>();
    auto* handler = dynamic_cast<SWCToolMenuHandler*>(swc->GetMenuHandler());
    ASSERT_TRUE(logic && handler);
    logic->SetState(SWCToolLogic::EditingType);
    handler->UpdateEditTypeCheckbox();
    EXPECT_TRUE(localBox->IsChecked()) << "the handler left the local page";
    EXPECT_FALSE(copyBox->IsChecked());
    logic->SetState(SWCToolLogic::Idle);
}

// The other users' hands on the second display: every user in the session's slots from 1 on,
// except the local one, poses the display's two controllers (the last one drawn stays posed) and
// shows views 6 and 7 as its radial menus are open; only while connected or paused.
TEST_F(MirroredMenusTest, OtherUsersHandsArePosedForTheUsersInTheSession)
{
    VirtualDisplay* second = menus->GetSecondVirtualDisplay();
    const SB::VR::IControllerPtr left = menus->GetDisplayController(false);
    const SB::VR::IControllerPtr right = menus->GetDisplayController(true);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(left->GetName(), "left");
    EXPECT_EQ(right->GetName(), "right");
    EXPECT_FALSE(left->IsRight());
    EXPECT_TRUE(right->IsRight());
    // Each user's hands: left at (u, 0, 1), right at (u, 0.5, 1), in the world; the room is the
    // world moved by (1, 2, 0).
    core->GetVRWorldTransform()->SetRotation(0.0f);
    core->GetVRWorldTransform()->SetTranslation(glm::vec3(1.0f, 2.0f, 0.0f));
    for (int user = 0; user < 32; ++user)
        for (int hand = 0; hand < 2; ++hand)
        {
            glm::mat4 m(1.0f);
            m[3] = glm::vec4(float(user), hand == 0 ? 0.0f : 0.5f, 1.0f, 1.0f);
            const size_t base =
                hand == 0 ? StateSync::StateBlock::kHandleTransforms : StateSync::StateBlock::kSecondHandleTransforms;
            world->SetBlockValue(base + static_cast<size_t>(user) * 64, m);
        }
    // Left radial menus open for users 1 and 5, right ones for user 2.
    world->SetBlockValue<uint32_t>(StateSync::StateBlock::kAreLeftRadialMenusOpen, (1u << 1) | (1u << 5));
    world->SetBlockValue<uint32_t>(StateSync::StateBlock::kAreRightRadialMenusOpen, 1u << 2);

    struct Row
    {
        const char* what;
        int state;
        int local;
        uint32_t slots;
        int posed; // the user whose hands the controllers show last; -1 none
        bool view6, view7;
    };
    const Row rows[] = {
        {"three users, local 1", MultiplayerClient::STATE_CONNECTED, 1, 0b111, 2, false, true},
        {"three users, local 2", MultiplayerClient::STATE_CONNECTED, 2, 0b111, 1, true, false},
        {"only slot 0 besides the local user", MultiplayerClient::STATE_CONNECTED, 1, 0b011, -1, false, false},
        {"paused", MultiplayerClient::STATE_PAUSED, 1, 0b100001, 5, true, false},
        {"recording", MultiplayerClient::STATE_RECORDING, 1, 0b111, -1, false, false},
        {"inactive", MultiplayerClient::STATE_INACTIVE, 1, 0b111, -1, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        client->state = row.state;
        client->user = row.local;
        client->slots = row.slots;
        left->SetPosition(glm::vec3(-7.0f));
        right->SetPosition(glm::vec3(-7.0f));
        second->SetViewVisible(6, false);
        second->SetViewVisible(7, false);
        menus->DrawOtherUsersMenus(core->GetCamera());
        if (row.posed < 0)
        {
            EXPECT_EQ(left->GetPosition(), glm::vec3(-7.0f));
            EXPECT_EQ(right->GetPosition(), glm::vec3(-7.0f));
            continue;
        }
        EXPECT_EQ(left->GetPosition(), glm::vec3(float(row.posed) - 1.0f, -2.0f, 1.0f));
        EXPECT_EQ(right->GetPosition(), glm::vec3(float(row.posed) - 1.0f, -1.5f, 1.0f));
        EXPECT_EQ(second->IsViewVisible(6), row.view6);
        EXPECT_EQ(second->IsViewVisible(7), row.view7);
    }
}
} // namespace

namespace
{
// The presenter's laser rays on the mirror: a hand whose ray meets the second display draws one
// line from 5 cm in front of the hand to the hit, 2 mm thick, in the "Accent" colour; a ray that
// misses draws nothing. Controller index 0 is the right hand, 1 the left.
TEST_F(MirroredMenusTest, ThePresentersRaysAreDrawnWhereTheyMeetTheMirror)
{
    VirtualDisplay* second = menus->GetSecondVirtualDisplay();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    ASSERT_NE(renderer, nullptr);
    world->SetBlockValue(StateSync::StateBlock::kNarrationMenuTransform, glm::mat4(1.0f));
    menus->SetNarrationMenuState(0x0206);
    menus->PreDrawMirror(); // the hidden first frame
    second->Update(0.0f);
    for (int view = 0; view < 3; ++view)
        second->SetViewVisible(view, true);
    // The screens are parts of a cylinder around the viewer (its axis the screen's y axis, the
    // screen's middle towards its -z): a ray from the axis towards the middle of the tool bar's
    // screen, and one away from it.
    const glm::mat4 screen = second->GetViewModelMatrix(1);
    const glm::vec3 origin(screen[3]);
    const glm::vec3 towards = glm::normalize(-glm::vec3(screen[2]));
    auto hand = [](const glm::vec3& at, const glm::vec3& pointing)
    {
        // The hand points along its -Z axis.
        glm::mat4 m(1.0f);
        m[2] = glm::vec4(-pointing, 0.0f);
        m[3] = glm::vec4(at, 1.0f);
        return m;
    };
    const size_t right = StateSync::StateBlock::kSecondHandleTransforms + 2 * 64;
    const size_t left = StateSync::StateBlock::kHandleTransforms + 2 * 64;
    world->SetBlockValue(right, hand(origin, towards));
    world->SetBlockValue(left, hand(origin, -towards));
    const float t = second->GetIntersection(origin, towards, 0).distance;
    ASSERT_GT(t, 0.0f) << "the test's ray misses the display";
    ASSERT_LE(second->GetIntersection(origin, -towards, 1).distance, 0.0f);

    renderer->Clear(false);
    menus->PreDrawMirror();
    const std::vector<GeometryRenderer::Vertex>& vertices = renderer->GetVertices();
    ASSERT_EQ(vertices.size(), 2u) << "one line, for the right hand only";
    ASSERT_EQ(renderer->GetGlowLineIndices().size(), 2u);
    const glm::vec3 start = origin + 0.05f * towards, end = origin + t * towards;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(vertices[0].position[i], start[i], 1e-5f);
        EXPECT_NEAR(vertices[1].position[i], end[i], 1e-4f);
    }
    EXPECT_FLOAT_EQ(vertices[0].size, 0.002f);
    // "Accent" is 51, 140, 230, 230 in the colour table.
    const uint8_t* colour = vertices[0].color;
    EXPECT_EQ(glm::ivec4(colour[0], colour[1], colour[2], colour[3]), glm::ivec4(51, 140, 230, 230));
}
} // namespace

namespace
{
// Every menu type has a mirror: the configuration (2), volume action (3), colour switch (4) and
// transfer-function (5) menus too, each built on the local project as a passive copy that is
// never on the stack, changes no voice grammar and pushes nothing (the volume action menu's
// mesh-review hand-off stays with the presenter).
TEST_F(MirroredMenusTest, EveryMenuTypeHasAPassiveMirror)
{
    auto* project = new VoxelProject(core.get(), false);
    project->Init();
    core->SetProject(project);
    VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager();
    ASSERT_NE(voice, nullptr);
    const std::vector<int> grammar = voice->GetRuleStack();
    for (int type = 1; type <= 6; ++type)
    {
        SCOPED_TRACE(type);
        menus->SetNarrationMenuState(uint16_t(0x0200 | type));
        const MenuState* mirror = menus->GetMirrorState();
        ASSERT_NE(mirror, nullptr);
        EXPECT_EQ(mirror->GetType(), type);
        EXPECT_TRUE(mirror->IsMirror());
        EXPECT_NE(mirror->GetGUI(), nullptr);
        menus->Update(0.0f, nullptr);
        EXPECT_EQ(menus->GetStateCount(), 1u);
        EXPECT_EQ(voice->GetRuleStack(), grammar);
    }
    menus->SetNarrationMenuState(0x0200);
    EXPECT_EQ(menus->GetMirrorState(), nullptr);
}
} // namespace
