// The user-geometry sync with the real core, geometry renderer and world state (whose
// user-geometry item the test writes), and small fakes of the multiplayer client and the
// narration player: the text form and its round trip, the
// send and replay rules, and other users' malformed or oversized texts.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "statesync/worldstate.h"

namespace
{
using Indices = std::vector<uint32_t>;

// Answers the sync's questions from public fields that the tests set directly, and collects the
// texts handed over, so that a test can see both whether and what was sent.
class FakeClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return userId; }
    uint32_t GetClientSlots() const override { return slots; }
    void UpdateUserGeometry(const std::string& text) override { sent.push_back(text); }
    // The other updates do nothing, so a call to one of them leaves no trace in sent.
    void UpdateColorMatrix(const glm::ivec4&) override {}
    void UpdateAttachedColorMatrix(const glm::ivec4&) override {}
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}

    int state = 0;
    int userId = 0;
    uint32_t slots = 0;
    std::vector<std::string> sent;
};

// Stands in for the narration player, of which the tests set just the state.
class FakeNarration : public NarrationPlayer
{
public:
    int GetState() const override { return state; }
    int state = 0;
};

// Item bytes in a file of their own, after two bytes of another item (for damaged items).
struct ItemBytes
{
    explicit ItemBytes(const std::string& bytes) : file(new SB::MemoryFileAppenable(), "")
    {
        // The two leading bytes make the start differ from 0, so reading from the beginning of the
        // file instead of from start would give a wrong count. They also shift the offsets named
        // in the messages: an item's count field is at offset 2.
        file.Write("xx", 2);
        start = 2;
        file.Write(bytes.data(), bytes.size());
        // One past the last byte of the item, so start and end form a half-open range.
        end = file.Tell();
    }
    // A string list (int32 count, then per string an int32 length and the bytes).
    explicit ItemBytes(const std::vector<std::string>& texts) : file(new SB::MemoryFileAppenable(), "")
    {
        file.Write("xx", 2);
        start = 2;
        SB::Write(file, texts);
        end = file.Tell();
    }

    SB::FileHandle file;
    size_t start = 0;
    size_t end = 0;
};

class SyncTest : public ::testing::Test
{
protected:
    // The two references are bound to objects that the core holds, which works because core is
    // declared before them and so is constructed first.
    SyncTest() : core(glm::ivec2(96, 96), true), renderer(*core.GetGeometryRenderer()), sync(*core.GetUserGeometrySync())
    {
        auto c = std::make_unique<FakeClient>();
        // Taken before the move, which leaves c empty. The core holds the fake from then on, and
        // the pointer is good only as long as the core keeps that client.
        client = c.get();
        core.SetMultiplayerClient(std::move(c));
        auto n = std::make_unique<FakeNarration>();
        narration = n.get();
        core.SetNarrationPlayer(std::move(n));
        world = core.GetWorldState();
    }

    // Must stay the first member: members are initialised in the order of declaration, and
    // renderer and sync are obtained from it.
    Core core;
    GeometryRenderer& renderer;
    UserGeometrySync& sync;
    FakeClient* client = nullptr;
    FakeNarration* narration = nullptr;
    StateSync::WorldState* world = nullptr;
};

// Widens the bytes to int, so that expected values can be written, and failures printed, as plain
// numbers.
std::array<int, 4> Colour(const GeometryRenderer::Vertex& v) { return {v.color[0], v.color[1], v.color[2], v.color[3]}; }

// One point at x = slot, so that the replayed vertices tell which slots were replayed.
std::string SlotText(int slot) { return std::to_string(slot) + ",0,0,1,255,255,255,255;p:"; }
} // namespace

TEST_F(SyncTest, ALineStripReadsAsTheDocumentedText)
{
    renderer.AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(255, 0, 0, 255));
    renderer.AddVertex(glm::vec3(1.0f, 0.0f, 0.0f), 1.0f, glm::ivec4(255, 0, 0, 255));
    // The sync goes first because it reads the vertices still pending in the renderer. After the
    // renderer's own closing call none would be pending, and the text would hold the key without
    // vertices.
    sync.EndLineStrip();
    renderer.EndLineStrip();
    // Each vertex is x, y, z, size and the four colour components, ended by a semicolon; the key
    // of the batch and a colon follow.
    EXPECT_EQ(sync.GetText(), "0.000,0.000,0.000,1.000,255,0,0,255;1.000,0.000,0.000,1.000,255,0,0,255;l:");

    // Three decimals as printf rounds them; negative values keep their sign.
    renderer.AddVertex(glm::vec3(-0.0004f, 2.0625f, -123456.789f), 0.0005f, glm::ivec4(300, -1, 7, 0));
    sync.EndPoints();
    renderer.EndPoints();
    char expected[128];
    // The expected text is made by snprintf and not written out, because the C library decides
    // which way a tie such as 2.0625 goes.
    std::snprintf(expected, sizeof expected, "%.3f,%.3f,%.3f,%.3f,44,255,7,0;p:", -0.0004f, 2.0625f, -123456.789f,
                  0.0005f);
    // Skips the strip recorded above, which ends at the first "l:".
    EXPECT_EQ(sync.GetText().substr(sync.GetText().find("l:") + 2), expected);

    // A sync without a core records nothing; the keys still follow.
    UserGeometrySync scratch;
    // This vertex is pending in the core's renderer, to which scratch has no connection, so it
    // must not turn up in the text.
    renderer.AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(1));
    scratch.EndSWCSpheres();
    scratch.EndCylinderStrip();
    EXPECT_EQ(scratch.GetText(), "s:c:");
}

// Geometry drawn in a project's space (another renderer) is recorded from that renderer through
// the space's placement: twice as large and moved by 10 along x, the vertex (1, 2, 3) of size
// 0.5 reads as (12, 4, 6) of size 1; the core's pending vertices are not taken meanwhile, and
// without a source the core's renderer is recorded again.
TEST_F(SyncTest, ASourceRendererIsRecordedWhereItsSpaceLiesInTheScene)
{
    GeometryRenderer front(4);
    // The scaling is applied first and the translation after it, so x becomes 1 * 2 + 10 = 12. In
    // the other order it would be (1 + 10) * 2 = 22.
    const glm::mat4 placement = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)), glm::vec3(2.0f));
    renderer.AddVertex(glm::vec3(7.0f), 1.0f, glm::ivec4(1, 2, 3, 4)); // pending in the core's renderer
    sync.SetSource(&front, placement);
    front.AddVertex(glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, glm::ivec4(9, 8, 7, 6));
    sync.EndLineStrip();
    front.EndLineStrip();
    EXPECT_EQ(sync.GetText(), "12.000,4.000,6.000,1.000,9,8,7,6;l:");
    sync.SetSource(nullptr);
    sync.EndPoints();
    renderer.EndPoints();
    // The core's vertex was pending all along and is recorded now, at its own coordinates: the
    // placement went away together with the source.
    EXPECT_EQ(sync.GetText(), "12.000,4.000,6.000,1.000,9,8,7,6;l:7.000,7.000,7.000,1.000,1,2,3,4;p:");
}

TEST_F(SyncTest, TextRoundTripRebuildsTheBatches)
{
    // Every kind that travels, drawn locally and mirrored.
    struct Batch
    {
        int vertices;
        char key;
    } const batches[] = {{3, 'l'}, {2, 'p'}, {4, 'c'}, {1, 's'}, {2, 'l'}};
    // Counts on across the batches, so that each of the 12 vertices has its own position, size and
    // colour, and a swapped or lost vertex shows. The largest colour value is 255, so nothing
    // wraps here.
    int n = 0;
    for (const Batch& b : batches)
    {
        for (int i = 0; i < b.vertices; ++i, ++n)
            renderer.AddVertex(glm::vec3(0.1234f * n, -2.5f + n, 1000.0f / (n + 3)), 0.001f * (n + 1),
                               glm::ivec4(n * 20, 255 - n, n, 200));
        // Within each kind the sync is called before the renderer, while the vertices are still
        // pending.
        switch (b.key)
        {
        case 'l':
            sync.EndLineStrip();
            renderer.EndLineStrip();
            break;
        case 'p':
            sync.EndPoints();
            renderer.EndPoints();
            break;
        case 'c':
            sync.EndCylinderStrip();
            renderer.EndCylinderStrip();
            break;
        default:
            sync.EndSWCSpheres();
            renderer.EndSWCSpheres();
            break;
        }
    }
    const std::string text = sync.GetText();

    // A second core plays the receiving side. Its renderer starts empty, so the replayed indices
    // can be compared with the local ones directly.
    Core other(glm::ivec2(96, 96), true);
    GeometryRenderer& replayed = *other.GetGeometryRenderer();
    TestUtil::LogCapture log;
    other.GetUserGeometrySync()->ParseUserGeometry(text);
    EXPECT_EQ(log.Text(), "");
    ASSERT_EQ(replayed.GetVertices().size(), renderer.GetVertices().size());
    for (size_t i = 0; i < renderer.GetVertices().size(); ++i)
    {
        const GeometryRenderer::Vertex& a = renderer.GetVertices()[i];
        const GeometryRenderer::Vertex& b = replayed.GetVertices()[i];
        // Three decimals leave an error of up to 0.0005. The second term allows for float
        // precision at larger values, about 0.0003 more for the first z of 333.333.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(b.position[c], a.position[c], 0.0005f + std::fabs(a.position[c]) * 1e-6f) << i;
        EXPECT_NEAR(b.size, a.size, 0.0005f) << i;
        EXPECT_EQ(Colour(b), Colour(a)) << i;
    }
    EXPECT_EQ(replayed.GetGlowLineIndices(), renderer.GetGlowLineIndices());
    EXPECT_EQ(replayed.GetGlowPointIndices(), renderer.GetGlowPointIndices());
    EXPECT_EQ(replayed.GetGlowCylinderIndices(), renderer.GetGlowCylinderIndices());
    EXPECT_EQ(replayed.GetSWCSphereIndices(), renderer.GetSWCSphereIndices());
    // Replaying records nothing for sending.
    EXPECT_EQ(other.GetUserGeometrySync()->GetText(), "");
}

TEST_F(SyncTest, SendHandsTheTextOverOnlyWhileActiveAndAlwaysEmptiesIt)
{
    // The text is handed over in states 2 and 3 and in no other state listed here.
    struct Case
    {
        int state;
        bool sent;
    } const cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {5, false}};
    for (const Case& c : cases)
    {
        client->state = c.state;
        client->sent.clear();
        renderer.AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(1, 2, 3, 4));
        sync.EndPoints();
        renderer.EndPoints();
        // Copied before Send, which empties the sync's text.
        const std::string text = sync.GetText();
        sync.Send();
        EXPECT_EQ(client->sent, c.sent ? std::vector<std::string>{text} : std::vector<std::string>{})
            << "state " << c.state;
        // Text kept from a state that does not send would pile up and go out later, mixed with
        // newer batches.
        EXPECT_EQ(sync.GetText(), "") << "state " << c.state;
    }
    // Without a client the text is emptied too.
    core.SetMultiplayerClient(nullptr);
    // Nothing is pending, but the call still records "p:", so Send has something to empty.
    sync.EndPoints();
    sync.Send();
    EXPECT_EQ(sync.GetText(), "");
}

TEST_F(SyncTest, ReceiveReplaysTheSlotsInUseOtherThanTheLocalUsers)
{
    struct Case
    {
        const char* name;
        int state;
        int narrationState;
        int mySlot;
        // A bit mask in which bit i stands for slot i. 0xF means slots 0 to 3, which without the
        // local slot 2 leaves 0, 1 and 3; 0x80000001 means slots 0 and 31.
        uint32_t slots;
        int texts; // strings in the world state, for slots 0 ..
        std::vector<int> replayed;
    } const cases[] = {
        {"four users, local in slot 2", 2, 0, 2, 0xF, 32, {0, 1, 3}},
        {"paused session", 4, 0, 2, 0xF, 32, {0, 1, 3}},
        {"recording alone: nothing", 3, 0, 0, 0xF, 32, {}},
        {"not connected: nothing", 0, 0, 0, 0xF, 32, {}},
        {"narration playing replays slot 0 too", 0, 2, 0, 0x0, 32, {0}},
        {"narration paused, own slot 0", 3, 3, 0, 0x1, 32, {0}},
        {"narration playing in a session", 2, 2, 0, 0x5, 32, {0, 2}},
        {"narration recording: nothing", 0, 1, 0, 0xF, 32, {}},
        {"the highest slot", 2, 0, 0, 0x80000001u, 32, {31}},
        {"fewer texts than slots in use", 2, 0, 1, 0xFF, 3, {0, 2}},
        {"no texts", 2, 0, 1, 0xFF, 0, {}},
    };
    std::vector<std::string> all;
    for (int i = 0; i < 32; ++i)
        all.push_back(SlotText(i));
    for (const Case& c : cases)
    {
        client->state = c.state;
        narration->state = c.narrationState;
        client->userId = c.mySlot;
        client->slots = c.slots;
        world->m_items.WriteState(StateSync::Item::UserGeometry,
                                  std::vector<std::string>(all.begin(), all.begin() + c.texts));
        // The renderer is shared by all the cases, so the vertices of the one before must go
        // first.
        renderer.Clear(false);
        sync.Receive();
        std::vector<int> replayed;
        // SlotText puts the slot number into x, so the vertices tell which slots were replayed and
        // in what order; a slot replayed twice would show as well.
        for (const GeometryRenderer::Vertex& v : renderer.GetVertices())
            replayed.push_back(static_cast<int>(v.position.x));
        EXPECT_EQ(replayed, c.replayed) << c.name;
        EXPECT_EQ(renderer.GetGlowPointIndices().size(), c.replayed.size()) << c.name;
    }

    // An empty item (start = end, as an older stream leaves it) replays nothing.
    client->state = 2;
    client->slots = 0xF;
    world->m_items.WriteState(StateSync::Item::UserGeometry, all);
    // An item reaches from its own offset to the next one, so setting the next offset back to its
    // own makes the item empty while its bytes stay in the file.
    world->m_items.m_offsets[StateSync::Item::UserGeometry + 1] = world->m_items.m_offsets[StateSync::Item::UserGeometry];
    // Checks the setup itself: without an empty item the expectation below would test something
    // else.
    ASSERT_EQ(world->GetUserGeometryItem().start, world->GetUserGeometryItem().end);
    renderer.Clear(false);
    sync.Receive();
    EXPECT_TRUE(renderer.GetVertices().empty());
}

TEST_F(SyncTest, MalformedTextsNeverThrowAndKeepWhatIsSound)
{
    struct Case
    {
        const char* name;
        std::string text;
        // The vertices left in the renderer, including those that no index uses, such as the
        // single vertex of a strip.
        size_t vertices;
        Indices points;
        Indices lines;
        bool reported;
    };
    // A bad vertex makes the parser skip the rest of its segment up to the colon, but the key
    // still closes the good vertices before it: "1,2,3,4,5,6,7,8;;p:" keeps one point. An unknown
    // key closes nothing, so its vertices wait for the next known key and are dropped if none
    // comes. Text with no semicolon after it is taken as a key and not as a vertex, which is why a
    // bare "abc" goes unreported.
    const Case cases[] = {
        {"seven fields close an empty strip", "1,2,3,4,5,6,7;l:", 0, {}, {}, true},
        {"nine fields", "1,2,3,4,5,6,7,8,9;p:", 0, {}, {}, true},
        {"a word", "abc", 0, {}, {}, false},
        {"a word as vertex", "abc;l:", 0, {}, {}, true},
        {"NaN", "nan,0,0,1,255,0,0,255;p:", 0, {}, {}, true},
        {"infinity", "0,inf,0,1,255,0,0,255;p:", 0, {}, {}, true},
        {"above float range", "1e39,0,0,1,255,0,0,255;p:", 0, {}, {}, true},
        {"integer out of range", "0,0,0,1,99999999999,0,0,255;p:", 0, {}, {}, true},
        {"decimal colour", "0,0,0,1,1.5,0,0,255;p:", 0, {}, {}, true},
        {"blank before a number", " 1,0,0,1,1,1,1,1;p:", 0, {}, {}, true},
        {"trailing letters", "1x,0,0,1,1,1,1,1;p:", 0, {}, {}, true},
        {"empty field", "1,,0,1,1,1,1,1;p:", 0, {}, {}, true},
        {"empty vertex token", "1,2,3,4,5,6,7,8;;p:", 1, {0}, {}, true},
        {"bad vertex ends its segment", "0,0,0,1,1,1,1,1;1,2,3;0,0,0,1,1,1,1,1;l:", 1, {}, {}, true},
        {"good segments after a bad one", "1,2;p:0,0,0,1,1,1,1,1;1,0,0,1,1,1,1,1;l:", 2, {}, {0, 1}, true},
        {"unknown key joins the next batch", "1,2,3,4,5,6,7,8;x:1,1,1,1,1,1,1,1;p:", 2, {0, 1}, {}, false},
        {"unclosed at the end is dropped", "0,0,0,1,1,1,1,1;p:1,2,3,4,5,6,7,8;x", 1, {0}, {}, false},
        {"no colon closes by the last key", "0,0,0,1,1,1,1,1;1,0,0,1,1,1,1,1;l", 2, {}, {0, 1}, false},
        {"runs of colons merge", "::0,0,0,1,1,1,1,1;p:::1,0,0,1,1,1,1,1;p::", 2, {0, 1}, {}, false},
        {"empty text", "", 0, {}, {}, false},
        {"only separators", ";;;:::;", 0, {}, {}, true},
        {"colours wrap modulo 256", "0,0,0,1,300,-1,128,511;p:", 1, {0}, {}, false},
        {"binary noise", std::string("\0\xff,;:\x80", 6), 0, {}, {}, true},
    };
    for (const Case& c : cases)
    {
        renderer.Clear(false);
        TestUtil::LogCapture log;
        // The text comes from other users, so number errors such as 1e39 or 99999999999 must be
        // dealt with inside the parser and not escape as exceptions.
        ASSERT_NO_THROW(sync.ParseUserGeometry(c.text)) << c.name;
        EXPECT_EQ(renderer.GetVertices().size(), c.vertices) << c.name;
        EXPECT_EQ(renderer.GetGlowPointIndices(), c.points) << c.name;
        EXPECT_EQ(renderer.GetGlowLineIndices(), c.lines) << c.name;
        const std::string text = log.Text();
        // The file name and line number are part of the expected text, so a change to either in
        // the logged message makes this test fail.
        const std::string message = "E: Bad vertex while parsing user geometry string.\nFile:"
                                    "geometryrenderer/usergeometrysync\nline:118\n";
        if (c.reported)
        {
            ASSERT_NE(text.find(message), std::string::npos) << c.name << ": " << text;
            // Searches on from just behind the first match: a text with several bad vertices, such
            // as ";;;:::;", is still reported once.
            EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos) << c.name << ": reported twice";
        }
        else
            EXPECT_EQ(text, "") << c.name;
        // Nothing of another user's text is left pending for a local batch.
        EXPECT_EQ(renderer.GetBatchStart(), static_cast<int32_t>(renderer.GetVertices().size())) << c.name;
    }
    renderer.Clear(false);
    sync.ParseUserGeometry("0,0,0,1,300,-1,128,511;p:");
    EXPECT_EQ(Colour(renderer.GetVertices()[0]), (std::array<int, 4>{44, 255, 128, 255}));
}

TEST_F(SyncTest, OneUsersTextIsBoundedInBytesAndVertices)
{
    // More vertices than are taken from one text: the rest is dropped, once reported.
    std::string many;
    for (int i = 0; i < UserGeometrySync::kMaxVertices + 10; ++i)
        many += "1.000,2.000,3.000,0.010,1,2,3,4;";
    // Closes the many vertices as points and adds a sound line batch after the limit, which must
    // be ignored like the rest.
    many += "p:0,0,0,1,1,1,1,1;l:";
    // Makes sure that the vertex limit is what takes effect: 16394 vertices of 32 characters are
    // 524608 bytes, below the 1048576 allowed.
    ASSERT_LE(many.size(), UserGeometrySync::kMaxTextBytes);
    TestUtil::LogCapture log;
    sync.ParseUserGeometry(many);
    EXPECT_EQ(renderer.GetVertices().size(), static_cast<size_t>(UserGeometrySync::kMaxVertices));
    // The vertices taken before the limit are still closed by the key that follows the dropped
    // ones.
    EXPECT_EQ(renderer.GetGlowPointIndices().size(), static_cast<size_t>(UserGeometrySync::kMaxVertices));
    EXPECT_TRUE(renderer.GetGlowLineIndices().empty());
    EXPECT_TRUE(log.Contains("User geometry text has more than 16384 vertices; the rest is ignored")) << log.Text();

    // A 100 MB text is refused whole before anything is read from it.
    renderer.Clear(false);
    // An unchanged capacity shows that no room was made for the refused text.
    const size_t capacity = renderer.GetVertices().capacity();
    std::string huge(100u << 20, '1');
    // The text starts with a sound vertex of 16 characters, so a parser that began reading before
    // checking the length would have one to add. The replacement has the same length, so the size
    // stays 104857600.
    huge.replace(0, 16, "0,0,0,1,1,1,1,1;");
    log.Clear();
    sync.ParseUserGeometry(huge);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_EQ(renderer.GetVertices().capacity(), capacity);
    EXPECT_TRUE(log.Contains("User geometry text of 104857600 bytes is longer than the 1048576 taken; ignored"))
        << log.Text();
}

TEST_F(SyncTest, TheWorldStateItemIsReadWithinItsBounds)
{
    // Builds an item by hand: the words as four bytes each in the machine's own byte order, then
    // the tail as it is. Unlike SB::Write, this allows counts and lengths that do not match the
    // data.
    auto bytes = [](std::initializer_list<int32_t> words, const std::string& tail = "") {
        std::string out;
        for (int32_t w : words)
            out.append(reinterpret_cast<const char*>(&w), 4);
        return out + tail;
    };
    struct Case
    {
        const char* name;
        std::string item;
        bool ok;
        // Strings read before the fault stay in the list, as "abc" does when the second length is
        // too large.
        std::vector<std::string> texts;
        const char* message;
    };
    // Offsets count from the start of the file: the count is at 2, the first length at 6 and "abc"
    // at 10 to 12, so the second length is at 13.
    const Case cases[] = {
        {"two strings", bytes({2, 3}, "abc") + bytes({0}), true, {"abc", ""}, nullptr},
        {"negative count", bytes({-1}), false, {}, "the string count does not fit the item at offset 2"},
        {"count beyond the item", bytes({1000000}), false, {}, "the string count does not fit the item"},
        {"count field cut short", std::string("\x01\x00", 2), false, {}, "the string count does not fit the item"},
        {"length beyond the item", bytes({2, 3}, "abc") + bytes({50}, "xy"), false, {"abc"},
         "a string length does not fit the item at offset 13"},
        {"negative length", bytes({1, -5}), false, {}, "a string length does not fit the item"},
    };
    for (const Case& c : cases)
    {
        const ItemBytes item(c.item);
        // The old entry must be gone after each call, failed ones included, so that a caller does
        // not take texts from an earlier read for new ones.
        std::vector<std::string> texts = {"stale"};
        TestUtil::LogCapture log;
        EXPECT_EQ(UserGeometrySync::ReadUserGeometryItem(item.file, item.start, item.end, texts), c.ok)
            << c.name;
        EXPECT_EQ(texts, c.texts) << c.name;
        // A null message means that nothing at all may be logged.
        if (c.message)
            EXPECT_TRUE(log.Contains(c.message)) << c.name << ": " << log.Text();
        else
            EXPECT_EQ(log.Text(), "") << c.name;
    }

    // The item must lie inside the item file; the bytes after it are never read.
    std::vector<std::string> texts;
    const ItemBytes trailing(bytes({1, 2}, "ok") + "trailing bytes of the next item");
    // The item is 4 bytes of count, 4 of length and 2 of text, 10 in all. One byte less cuts the
    // string and the read fails.
    EXPECT_TRUE(UserGeometrySync::ReadUserGeometryItem(trailing.file, 2, 2 + 10, texts));
    EXPECT_EQ(texts, std::vector<std::string>{"ok"});
    EXPECT_FALSE(UserGeometrySync::ReadUserGeometryItem(trailing.file, 2, 2 + 9, texts)); // cut string
    // A start behind the end, an end far beyond the file and a handle without a file must each
    // give false.
    EXPECT_FALSE(UserGeometrySync::ReadUserGeometryItem(trailing.file, 8, 4, texts));
    EXPECT_FALSE(UserGeometrySync::ReadUserGeometryItem(trailing.file, 2, 1u << 30, texts));
    EXPECT_FALSE(UserGeometrySync::ReadUserGeometryItem(SB::FileHandle(), 0, 4, texts));

    // A text above the byte limit is skipped without being copied; the others are replayed.
    // Only the client slots are read of a longer list.
    std::vector<std::string> list(40, SlotText(7));
    // One byte over the limit, the smallest text that must be skipped.
    list[1] = std::string(UserGeometrySync::kMaxTextBytes + 1, '1');
    const ItemBytes longList(list);
    TestUtil::LogCapture log;
    // A text that is too long does not make the read fail, unlike a length that does not fit the
    // item.
    EXPECT_TRUE(UserGeometrySync::ReadUserGeometryItem(longList.file, longList.start, longList.end, texts));
    ASSERT_EQ(texts.size(), 32u);
    // The skipped text leaves an empty string in its place. Without it the later texts would move
    // up, and slot 2 would be taken for slot 1.
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[2], SlotText(7));
    EXPECT_TRUE(log.Contains("User geometry of client slot 1 is 1048577 bytes long, more than the 1048576 taken"))
        << log.Text();
}
