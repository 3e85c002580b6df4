// Free-hand drawing without GL: the palette's wrapping, undo and redo (the A, B, C table), clear
// and undo, the local user's slot while connected, the rules for nodes other users publish
// through world-state item 27 (extend or start a stroke, a repeated node applied once, erase
// strictly inside the radius, the own slot and unlisted slots ignored, a damaged item ignored)
// and the per-frame batches built from the strokes through the project's placement.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "core.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "narration/narrationplayer.h"
#include "projects/defaulttransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Node = DrawingManager::DrawingNode;
using Stroke = DrawingManager::Stroke;

Node Point(float x, uint16_t strokeId, float y = 0.0f)
{
    Node n;
    n.position = glm::vec3(x, y, 0.0f);
    n.strokeId = strokeId;
    n.type = DrawingManager::NODE_POINT;
    n.color = glm::vec3(10.7f, 20.2f, 30.9f);
    n.size = 0.5f;
    return n;
}

// A stroke of one node whose x marks it.
Stroke Marked(float x)
{
    return Stroke{Point(x, uint16_t(x))};
}

std::vector<float> Marks(const DrawingManager::StrokeList& list)
{
    std::vector<float> marks;
    for (const Stroke& s : list)
        marks.push_back(s.front().position.x);
    return marks;
}

class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return id; }
    uint32_t GetClientSlots() const override { return slots; }
    void UpdateDrawingPoints(const Node& node) override { sent.push_back(node); }
    int state = 0;
    int id = -1;
    uint32_t slots = 0xFFFFFFFFu;
    std::vector<Node> sent;
};

class Replay : public NarrationPlayer
{
public:
    int GetState() const override { return state; }
    int state = 0;
};

// A voxel project whose placement the test sets: scale 2, moved (1, 0, 0).
class PlacedProject : public VoxelProject
{
public:
    PlacedProject()
    {
        placement.SetScale(2.0f);
        placement.SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
        m_transformation = &placement;
    }
    ~PlacedProject() override { m_transformation = nullptr; }
    DefaultTransformation placement;
};

struct Shared : ::testing::Test
{
    std::unique_ptr<Core> core;
    SessionClient* client = nullptr;
    Replay* replay = nullptr;
    void SetUp() override
    {
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<SessionClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
        auto player = std::make_unique<Replay>();
        replay = player.get();
        core->SetNarrationPlayer(std::move(player));
        core->SetProject(new PlacedProject());
    }
    DrawingManager& Drawing() { return *core->GetDrawingManager(); }
    void Publish(int slot, const Node& node)
    {
        std::vector<Node> nodes;
        core->GetWorldState()->m_items.ReadState(StateSync::Item::DrawingPoints, nodes);
        nodes.resize(32);
        nodes[size_t(slot)] = node;
        core->GetWorldState()->m_items.WriteState(StateSync::Item::DrawingPoints, nodes);
    }
    void Connect(int id)
    {
        client->state = MultiplayerClient::STATE_CONNECTED;
        client->id = id;
    }
};
} // namespace

TEST(Drawing, ColourIndexWraps)
{
    DrawingManager m;
    const struct
    {
        int given, selected;
    } table[] = {{8, 0}, {-1, 7}, {3, 3}, {100, 0}, {-50, 7}, {7, 7}};
    for (const auto& row : table)
    {
        m.SetColorIndex(row.given);
        EXPECT_EQ(m.GetColorIndex(), row.selected) << row.given;
    }
    m.SetColorIndex(1);
    EXPECT_EQ(m.GetColor(), glm::ivec3(255, 127, 0));
    EXPECT_EQ(m.GetColorTexture(), nullptr); // no GL here
}

// Three strokes: three undos empty the drawing with the redo list C, B, A; a fourth brings all
// three back (in the redo list's order) and empties it; redo moves strokes back one at a time.
TEST(Drawing, UndoRedoTable)
{
    DrawingManager m;
    for (float x : {1.0f, 2.0f, 3.0f})
        m.AddStroke(Marked(x));
    const struct
    {
        const char* step;
        std::vector<float> drawing, redo;
    } table[] = {
        {"undo", {1, 2}, {3}},
        {"undo", {1}, {3, 2}},
        {"undo", {}, {3, 2, 1}},
        {"undo", {3, 2, 1}, {}},
        {"undo", {3, 2}, {1}},
        {"redo", {3, 2, 1}, {}},
        {"redo", {3, 2, 1}, {}},
        {"undo", {3, 2}, {1}},
        {"undo", {3}, {1, 2}},
        {"undo", {}, {1, 2, 3}},
        {"redo", {1, 2, 3}, {}},
    };
    int row = 0;
    for (const auto& r : table)
    {
        if (std::string(r.step) == "undo")
            m.Undo();
        else
            m.Redo();
        EXPECT_EQ(Marks(m.GetLocalStrokes()), r.drawing) << "row " << row;
        EXPECT_EQ(Marks(m.GetRedoStrokes()), r.redo) << "row " << row;
        ++row;
    }
    DrawingManager empty;
    empty.Undo();
    empty.Redo();
    EXPECT_TRUE(empty.GetLocalStrokes().empty());
}

TEST(Drawing, ClearThenUndoRestores)
{
    DrawingManager m;
    m.AddStroke(Marked(1));
    m.AddStroke(Marked(2));
    m.Clear();
    EXPECT_TRUE(m.GetLocalStrokes().empty());
    m.Undo();
    EXPECT_EQ(Marks(m.GetLocalStrokes()), (std::vector<float>{1, 2}));
}

// Connected as user 5: strokes, undo, redo and clear act on slot 5 only; the clear goes to the
// others as a node of type 3 with every other field zero.
TEST_F(Shared, LocalSlotWhileConnected)
{
    Drawing().AddStroke(Marked(9)); // alone: slot 0
    Connect(5);
    EXPECT_EQ(Drawing().GetLocalSlot(), 5);
    Drawing().AddStroke(Marked(1));
    Drawing().AddStroke(Marked(2));
    EXPECT_EQ(Marks(Drawing().GetStrokeList(5)), (std::vector<float>{1, 2}));
    Drawing().Undo();
    EXPECT_EQ(Marks(Drawing().GetStrokeList(5)), (std::vector<float>{1}));
    EXPECT_EQ(Marks(Drawing().GetStrokeList(0)), (std::vector<float>{9}));
    Drawing().Redo();
    EXPECT_EQ(Marks(Drawing().GetStrokeList(5)), (std::vector<float>{1, 2}));
    Drawing().Clear();
    EXPECT_TRUE(Drawing().GetStrokeList(5).empty());
    EXPECT_EQ(Marks(Drawing().GetStrokeList(0)), (std::vector<float>{9}));
    ASSERT_EQ(client->sent.size(), 1u);
    EXPECT_EQ(client->sent[0].type, DrawingManager::NODE_CLEAR);
    EXPECT_EQ(client->sent[0].position, glm::vec3(0.0f));
    EXPECT_EQ(client->sent[0].size, 0.0f);
    // Recording is not a session with others: slot 0 again.
    client->state = MultiplayerClient::STATE_RECORDING;
    EXPECT_EQ(Drawing().GetLocalSlot(), 0);
}

// Points of another user: the same stroke id extends the stroke, another starts a new one, the
// same node seen twice is applied once, a clear empties the slot.
TEST_F(Shared, PeerPointsExtendOrStartStrokes)
{
    Connect(0);
    Publish(3, Point(1, 7));
    Drawing().Update(0.0f);
    Drawing().Update(0.0f); // the same node again
    Publish(3, Point(2, 7));
    Drawing().Update(0.0f);
    Publish(3, Point(3, 8));
    Drawing().Update(0.0f);
    const auto& slot = Drawing().GetStrokeList(3);
    ASSERT_EQ(slot.size(), 2u);
    EXPECT_EQ(slot[0].size(), 2u);
    EXPECT_EQ(slot[1].size(), 1u);
    EXPECT_EQ(slot[1][0].position.x, 3.0f);
    EXPECT_EQ(Drawing().GetLastNode(3).position.x, 3.0f);

    Node clear;
    clear.type = DrawingManager::NODE_CLEAR;
    Publish(3, clear);
    Drawing().Update(0.0f);
    EXPECT_TRUE(Drawing().GetStrokeList(3).empty());
}

// An erase removes only the sender's strokes with a node strictly closer than the radius: a
// stroke whose nearest node lies exactly at the radius stays, and so do other users' strokes.
TEST_F(Shared, PeerEraseStrictlyInsideTheRadius)
{
    Connect(0);
    for (const Node& n : {Point(2, 1), Point(1.5f, 2), Point(3, 3, 1), Point(-1.99f, 4)})
    {
        Publish(4, n);
        Drawing().Update(0.0f);
    }
    Publish(6, Point(0, 1));
    Drawing().Update(0.0f);
    ASSERT_EQ(Drawing().GetStrokeList(4).size(), 4u);
    Node erase;
    erase.type = DrawingManager::NODE_ERASE;
    erase.size = 2.0f;
    Publish(4, erase);
    Drawing().Update(0.0f);
    EXPECT_EQ(Marks(Drawing().GetStrokeList(4)), (std::vector<float>{2, 3}));
    EXPECT_EQ(Drawing().GetStrokeList(6).size(), 1u);
}

// The local user's own slot is never applied again; while connected, slots the server does not
// list are skipped (their node is still remembered); a replayed narration applies every slot.
TEST_F(Shared, OwnSlotAndUnlistedSlotsIgnored)
{
    Connect(2);
    client->slots = (1u << 2) | (1u << 9);
    Publish(2, Point(1, 1));
    Publish(9, Point(1, 1));
    Publish(11, Point(1, 1));
    Drawing().Update(0.0f);
    EXPECT_TRUE(Drawing().GetStrokeList(2).empty());
    EXPECT_EQ(Drawing().GetStrokeList(9).size(), 1u);
    EXPECT_TRUE(Drawing().GetStrokeList(11).empty());
    EXPECT_EQ(Drawing().GetLastNode(11).type, DrawingManager::NODE_POINT);

    // Alone, the shared state is not followed; during a replay it is, for every slot.
    client->state = 0;
    client->id = -1;
    Publish(12, Point(5, 1));
    Drawing().Update(0.0f);
    EXPECT_TRUE(Drawing().GetStrokeList(12).empty());
    replay->state = NarrationPlayer::STATE_PLAYING;
    Drawing().Update(0.0f);
    EXPECT_EQ(Drawing().GetStrokeList(12).size(), 1u);
}

// An item whose node count exceeds its bytes is ignored as a whole; a short item counts the
// missing slots as type 0.
TEST_F(Shared, DamagedItemsAreIgnored)
{
    Connect(0);
    // An int32 50 followed by 50 bytes: as a node list, a count of 50 with room for one node.
    std::string oneNode(50, '\0');
    core->GetWorldState()->m_items.WriteState(StateSync::Item::DrawingPoints, oneNode);
    Drawing().Update(0.0f);
    for (int slot = 0; slot < DrawingManager::kSlots; ++slot)
        EXPECT_TRUE(Drawing().GetStrokeList(slot).empty());

    std::vector<Node> two(2);
    two[1] = Point(1, 1);
    core->GetWorldState()->m_items.WriteState(StateSync::Item::DrawingPoints, two);
    Drawing().Update(0.0f);
    EXPECT_EQ(Drawing().GetStrokeList(1).size(), 1u);
}

// One batch per stroke: positions through the placement (scale 2, moved (1, 0, 0)), widths
// times 2, colours truncated, the brush mode of the stroke's first node, indices 0 to n - 1.
// Without a current project every slot is emptied and nothing is built.
TEST_F(Shared, BatchesFromStrokes)
{
    Stroke a{Point(1, 1), Point(2, 1, 1)};
    a[0].brushMode = 1;
    a[1].brushMode = 0;
    a[0].direction = glm::vec3(0, 0, 3);
    Drawing().AddStroke(a);
    Drawing().AddStroke(Stroke{Point(4, 2)});
    Drawing().Update(0.0f);
    ASSERT_EQ(Drawing().GetBatchCount(), 2);
    const auto& v = Drawing().GetVertexBatches();
    ASSERT_EQ(v[0].size(), 2u);
    EXPECT_EQ(v[0][0].position, glm::vec3(3, 0, 0));
    EXPECT_EQ(v[0][1].position, glm::vec3(5, 2, 0));
    EXPECT_EQ(v[0][0].size, 1.0f);
    EXPECT_EQ(v[0][0].direction, glm::vec3(0, 0, 6));
    EXPECT_EQ(v[0][0].color[0], 10);
    EXPECT_EQ(v[0][0].color[1], 20);
    EXPECT_EQ(v[0][0].color[2], 30);
    EXPECT_EQ(v[0][0].color[3], 255);
    EXPECT_EQ(Drawing().GetIndexBatches()[0], (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Drawing().GetIndexBatches()[1], (std::vector<uint32_t>{0}));
    EXPECT_EQ(Drawing().GetBatchBrushModes(), (std::vector<int>{1, 0}));

    // The tool's live stroke joins as a third batch; closing twice closes nothing more.
    Drawing().AddBrushPoint(glm::vec3(0), 1.0f, glm::ivec3(1, 2, 3), glm::vec3(0, 1, 0));
    Drawing().BuildStrokeIndices();
    Drawing().BuildStrokeIndices();
    Drawing().PushBatchBrushMode(1);
    EXPECT_EQ(Drawing().GetBatchCount(), 3);
    Drawing().ResetFrame();
    EXPECT_EQ(Drawing().GetBatchCount(), 0);
    EXPECT_TRUE(Drawing().GetVertexBatches().empty());

    core->SetProject(nullptr);
    Drawing().Update(0.0f);
    EXPECT_TRUE(Drawing().GetStrokeList(0).empty());
    EXPECT_EQ(Drawing().GetBatchCount(), 0);
}
