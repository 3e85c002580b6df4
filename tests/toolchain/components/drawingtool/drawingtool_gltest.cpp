// The drawing tool in the right hand of the tool fixture, with Core's real DrawingManager and a
// session client stand-in that keeps every drawing node it is given: node spacing (a click that
// does not move lays nothing), each release one stroke (one undo unit), the stroke counter's
// wrap, the eraser (only the local user's strokes; erase nodes with stroke id 65535, every field
// set), previous/next colour on the radial menu only while connected or recording, the brush
// size dial, the brush swap followed by the page, and a release that never arrived.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "common/toolrig.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "toolchain/components/drawingtool/drawingtoollogic.h"
#include "toolchain/components/drawingtool/drawingtoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Node = DrawingManager::DrawingNode;

// A session client that keeps the drawing nodes it is handed; its state and user id are set by
// the test (the network itself is not part of these tests).
class KeepingClient : public MultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return 1; }
    void UpdateDrawingPoints(const Node& node) override { nodes.push_back(node); }
    int state = STATE_INACTIVE;
    std::vector<Node> nodes;
};

class StatePlayer : public NarrationPlayer
{
public:
    int GetState() const override { return state; }
    int state = 0;
};

// The 50 bytes of a node as it travels: ten floats, a uint16 and two int32, little-endian.
std::string Bytes(const Node& node)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, node);
    const char* data = file.GetPointerConst();
    return data ? std::string(data, file.GetSize()) : std::string();
}

class Drawing : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        auto owned = std::make_unique<KeepingClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        auto player = std::make_unique<StatePlayer>();
        narration = player.get();
        core->SetNarrationPlayer(std::move(player));
        OpenAndEquip("DrawingTool");
        if (HasFatalFailure())
            return;
        logic = tool->GetComponent<DrawingToolLogic>();
        menu = dynamic_cast<DrawingToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(menu, nullptr);
    }
    DrawingManager& Manager() { return *core->GetDrawingManager(); }
    glm::vec3 PointAt(const glm::vec3& voxel)
    {
        PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(voxel));
        return project->GetTransformation()->WorldToVoxel(Tip(kRight));
    }
    // Holds the trigger through the points (one frame at each), then lets go.
    void Stroke(const std::vector<glm::vec3>& points)
    {
        PointAt(points.front());
        Press(kRight, kTrigger);
        for (const glm::vec3& point : points)
        {
            PointAt(point);
            Frame();
        }
        Release(kRight, kTrigger);
    }
    std::string Label(int button) { return tool->GetRadialMenuComponent()->GetLabel(button); }

    KeepingClient* client = nullptr;
    StatePlayer* narration = nullptr;
    DrawingToolLogic* logic = nullptr;
    DrawingToolMenuHandler* menu = nullptr;
};

// A node is laid only where the pointer is more than one project unit from the last node: a
// click that does not move lays none (and makes no stroke), unless the pointer starts far from
// the previous stroke's end.
TEST_F(Drawing, NodesLieMoreThanOneUnitApart)
{
    struct Row
    {
        std::vector<glm::vec3> path; // voxels, one frame each
        size_t nodes;                // nodes of the stroke made (0: no stroke)
    };
    const Row rows[] = {
        {{{0.5f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}}, 0},                    // within 1 of the start (0, 0, 0)
        {{{3.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}}, 1},                    // far from it: one node
        {{{3.0f, 0.0f, 0.0f}}, 0},                                        // a click where the last stroke ended
        {{{3.0f, 0.9f, 0.0f}, {3.0f, 1.8f, 0.0f}, {3.0f, 2.5f, 0.0f}}, 1}, // 0.9 no, 1.8 yes, 2.5 (0.7 on) no
        {{{3.0f, 3.0f, 0.0f}, {3.0f, 4.2f, 0.0f}, {3.0f, 5.4f, 0.0f}}, 3},
    };
    size_t strokes = 0;
    uint16_t counter = 0;
    for (const Row& row : rows)
    {
        client->nodes.clear();
        Stroke(row.path);
        const DrawingManager::StrokeList& local = Manager().GetLocalStrokes();
        strokes += row.nodes > 0 ? 1 : 0;
        counter = static_cast<uint16_t>(counter + (row.nodes > 0 ? 1 : 0));
        ASSERT_EQ(local.size(), strokes) << row.path.size();
        EXPECT_EQ(logic->GetStrokeCounter(), counter);
        EXPECT_TRUE(logic->GetCurrentStroke().empty());
        EXPECT_EQ(client->nodes.size(), row.nodes) << "every node goes out as it is laid";
        if (row.nodes == 0)
            continue;
        const DrawingManager::Stroke& stroke = local.back();
        ASSERT_EQ(stroke.size(), row.nodes);
        for (size_t i = 0; i < stroke.size(); ++i)
        {
            EXPECT_EQ(stroke[i].type, DrawingManager::NODE_POINT);
            EXPECT_EQ(stroke[i].strokeId, uint16_t(counter - 1));
            EXPECT_EQ(stroke[i].color, glm::vec3(255.0f, 0.0f, 15.0f));
            EXPECT_NEAR(stroke[i].size, 0.05f / project->GetTransformation()->GetScale(), 1e-6f);
            EXPECT_EQ(Bytes(stroke[i]), Bytes(client->nodes[i]));
            if (i > 0)
            {
                EXPECT_GT(glm::distance(stroke[i].position, stroke[i - 1].position), 1.0f);
            }
        }
    }
    // Undo takes a whole stroke back.
    Manager().Undo();
    EXPECT_EQ(Manager().GetLocalStrokes().size(), strokes - 1);
}

TEST_F(Drawing, TheStrokeCounterWrapsAfter65535)
{
    logic->SetStrokeCounter(65535);
    Stroke({{3.0f, 0.0f, 0.0f}});
    ASSERT_EQ(Manager().GetLocalStrokes().size(), 1u);
    EXPECT_EQ(Manager().GetLocalStrokes()[0][0].strokeId, 65535);
    EXPECT_EQ(logic->GetStrokeCounter(), 0);
    Stroke({{5.0f, 0.0f, 0.0f}});
    EXPECT_EQ(Manager().GetLocalStrokes()[1][0].strokeId, 0);
    EXPECT_EQ(logic->GetStrokeCounter(), 1);
}

// The eraser removes the local user's strokes that come within its radius (0.05 world units in
// project units) and nothing of another user's; it never commits a stroke of its own.
TEST_F(Drawing, TheEraserTouchesOnlyTheLocalUsersStrokes)
{
    client->state = MultiplayerClient::STATE_CONNECTED;
    const float radius = 0.05f / project->GetTransformation()->GetScale();
    Stroke({{2.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}});
    Stroke({{6.0f, 0.0f, 0.0f}});
    ASSERT_EQ(Manager().GetLocalSlot(), 1);
    ASSERT_EQ(Manager().GetLocalStrokes().size(), 2u);
    // Another user's stroke (slot 2) at the same place as the local one.
    Node other{};
    other.position = glm::vec3(4.0f, 0.0f, 0.0f);
    other.type = DrawingManager::NODE_POINT;
    other.strokeId = 7;
    Manager().ApplySharedNode(2, other);
    ASSERT_EQ(Manager().GetStrokeList(2).size(), 1u);

    Manager().SetColorIndex(DrawingManager::kEraserIndex);
    client->nodes.clear();
    struct Row
    {
        float away;   // project units from the node at (4, 0, 0), along y
        size_t local; // local strokes afterwards
    };
    for (const Row row : {Row{1.5f * radius, 2}, Row{0.5f * radius, 1}})
    {
        Stroke({{4.0f, row.away, 0.0f}});
        EXPECT_EQ(Manager().GetLocalStrokes().size(), row.local) << row.away;
        EXPECT_EQ(Manager().GetStrokeList(2).size(), 1u) << "another user's stroke stays";
    }
    EXPECT_EQ(Manager().GetLocalStrokes()[0][0].position.x, 6.0f);
    // Erase nodes went out (one per move of more than 0.01), each complete.
    ASSERT_EQ(client->nodes.size(), 2u);
    for (const Node& node : client->nodes)
    {
        EXPECT_EQ(node.type, DrawingManager::NODE_ERASE);
        EXPECT_EQ(node.strokeId, 65535);
        EXPECT_EQ(node.brushMode, 0);
        EXPECT_NEAR(node.size, radius, 1e-6f);
    }
    EXPECT_EQ(logic->GetStrokeCounter(), 2) << "the eraser commits nothing";
}

// A client in a session is handed stroke nodes, erase nodes (stroke id 65535) and, on Clear,
// a clear node; two erase nodes made over differently filled memory are the same bytes.
TEST_F(Drawing, ASessionClientReceivesStrokeEraseAndClearNodes)
{
    client->state = MultiplayerClient::STATE_CONNECTED;
    Stroke({{3.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}});
    Manager().SetColorIndex(DrawingManager::kEraserIndex);
    Stroke({{3.0f, 0.0f, 0.0f}});
    logic->ClearDrawing();
    std::vector<int> types;
    for (const Node& node : client->nodes)
        types.push_back(node.type);
    EXPECT_EQ(types, (std::vector<int>{1, 1, 2, 3}));
    ASSERT_EQ(client->nodes.size(), 4u);
    EXPECT_EQ(client->nodes[2].strokeId, 65535);

    alignas(Node) unsigned char first[sizeof(Node)];
    alignas(Node) unsigned char second[sizeof(Node)];
    std::memset(first, 0xAA, sizeof first);
    std::memset(second, 0x55, sizeof second);
    const glm::vec3 p(1.0f, 2.0f, 3.0f), d(0.0f, 0.0f, 1.0f), c(255.0f, 255.0f, 255.0f);
    Node* a = new (first) Node(DrawingToolLogic::MakeEraseNode(p, d, c, 0.25f));
    Node* b = new (second) Node(DrawingToolLogic::MakeEraseNode(p, d, c, 0.25f));
    const std::string bytes = Bytes(*a);
    EXPECT_EQ(bytes, Bytes(*b));
    // Read back by the layout, field by field: the stroke id at 40, type at 42, brush mode at 46.
    ASSERT_EQ(bytes.size(), 50u);
    uint16_t id = 0;
    int32_t type = 0, mode = -1;
    float size = 0.0f;
    std::memcpy(&size, bytes.data() + 36, 4);
    std::memcpy(&id, bytes.data() + 40, 2);
    std::memcpy(&type, bytes.data() + 42, 4);
    std::memcpy(&mode, bytes.data() + 46, 4);
    EXPECT_EQ(size, 0.25f);
    EXPECT_EQ(id, 65535);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(mode, 0);
    a->~Node();
    b->~Node();
}

// Entries 2 and 3 step through the colours only while connected (client state 2) or recording a
// narration (player state 1), and are undo and redo again in the first frame after.
TEST_F(Drawing, PreviousAndNextColourOnlyWhileConnectedOrRecording)
{
    struct Row
    {
        int clientState;
        int narrationState;
        bool colours;
    };
    const Row rows[] = {{0, 0, false}, {2, 0, true}, {3, 0, false}, {4, 0, false},
                        {0, 1, true},  {0, 2, false}, {1, 0, false}, {0, 0, false}};
    for (const Row& row : rows)
    {
        client->state = row.clientState;
        narration->state = row.narrationState;
        Frame();
        EXPECT_EQ(Label(RadialMenuComponent::Left), row.colours ? "Prev Color" : "Undo") << row.clientState;
        EXPECT_EQ(Label(RadialMenuComponent::Right), row.colours ? "Next Color" : "Redo") << row.clientState;
    }
    // The colour steps wrap, with the eraser in the cycle.
    logic->PreviousColor();
    EXPECT_EQ(Manager().GetColorIndex(), 7);
    logic->NextColor();
    logic->NextColor();
    EXPECT_EQ(Manager().GetColorIndex(), 1);
}

// The brush size starts at 0.05 although the dial rests on detent 0, and follows the dial only
// when a stroke on the touchpad moves it to another detent: (detent + 1) x 0.005.
TEST_F(Drawing, TheBrushSizeFollowsTheDialsDetent)
{
    for (int i = 0; i < 3; ++i)
        Frame(0.1f);
    EXPECT_FLOAT_EQ(logic->GetBrushSize(), 0.05f);
    Thumb(kRight, 0.9f, 0.0f);
    Touch(kRight, kTouchpad);
    TouchpadDial& dial = logic->GetDial();
    const float step = 2.0f * 3.14159265f / 20.0f;
    for (int i = 0; i < 7; ++i)
    {
        const float last = std::atan2(dial.lastDirection.y, dial.lastDirection.x);
        Thumb(kRight, 0.9f * std::cos(last + 0.5f * step), 0.9f * std::sin(last + 0.5f * step));
        Frame(0.1f);
    }
    ASSERT_GT(dial.index[0], 0);
    EXPECT_FLOAT_EQ(logic->GetBrushSize(), float(dial.index[0] + 1) * 0.005f);
    EXPECT_FLOAT_EQ(logic->GetCursorSize(), logic->GetBrushSize());
    Untouch(kRight, kTouchpad);
    const float kept = logic->GetBrushSize();
    Frame(0.1f);
    EXPECT_FLOAT_EQ(logic->GetBrushSize(), kept);
}

// The page: the eraser colour and the brush go to the manager; a brush swapped on the radial menu
// moves the brush button in the next frame, and before the page is loaded nothing happens.
TEST_F(Drawing, TheMenuPageFollowsTheBrushSwap)
{
    ASSERT_EQ(menu->GetPage(), nullptr);
    logic->SwapBrush();
    Frame();
    EXPECT_EQ(Manager().GetBrushMode(), 1);
    EXPECT_EQ(Label(RadialMenuComponent::Up), "Swap Brush");
    std::unique_ptr<SB::GUIElement> page = menu->LoadMenu();
    ASSERT_NE(page, nullptr) << "DrawingToolMenu.xml";
    auto* brush = dynamic_cast<SB::RadioButton*>(page->GetElement("brush_radio_button"));
    auto* colour = dynamic_cast<SB::RadioButton*>(page->GetElement("count_color_radio_button"));
    ASSERT_NE(brush, nullptr);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(brush->GetSelectedIndex(), 1);
    EXPECT_EQ(colour->GetOptionCount(), 8);
    logic->SwapBrush();
    Frame();
    EXPECT_EQ(brush->GetSelectedIndex(), 0);

    SB::BasicEvents::GUIAction action;
    action.name = "select_count_color";
    action.argument = "7";
    menu->OnEvent(action);
    EXPECT_EQ(Manager().GetColorIndex(), 7);
    action.argument = "seven";
    menu->OnEvent(action);
    EXPECT_EQ(Manager().GetColorIndex(), 7);
    action.name = "select_brush_type";
    action.argument = " 1";
    menu->OnEvent(action);
    EXPECT_EQ(Manager().GetBrushMode(), 1);
    EXPECT_EQ(menu->GetBrushShown(), 1);
    // The radial colour steps leave the colour button alone.
    colour->SetSelectedIndex(7);
    logic->NextColor();
    Frame();
    EXPECT_EQ(colour->GetSelectedIndex(), 7);
    page.reset();
}

// A trigger that went up without its release event still ends the stroke.
TEST_F(Drawing, AReleaseThatNeverArrivedStillCommits)
{
    PointAt(glm::vec3(3.0f, 0.0f, 0.0f));
    Press(kRight, kTrigger);
    Frame();
    ASSERT_EQ(logic->GetCurrentStroke().size(), 1u);
    Hold(kRight, kTrigger, false);
    Frame();
    EXPECT_FALSE(logic->IsDrawing());
    EXPECT_EQ(Manager().GetLocalStrokes().size(), 1u);
}

// Without a project nothing is laid, yet the entries still follow the session.
TEST_F(Drawing, WithoutAProjectNothingIsLaid)
{
    core->CloseProjects();
    client->state = MultiplayerClient::STATE_CONNECTED;
    Press(kRight, kTrigger);
    Frame();
    Release(kRight, kTrigger);
    EXPECT_TRUE(client->nodes.empty());
    EXPECT_EQ(Label(RadialMenuComponent::Left), "Prev Color");
}
} // namespace
