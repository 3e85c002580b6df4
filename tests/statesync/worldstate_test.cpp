// The world state: the default block and items at the offsets of the layout (written here from
// the layout table, not from the code), item writes that move the items behind them, copies that
// share the block but not the items, and the stream form with its layout-version groups, older
// and newer item files and damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "common/testutil.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/worldstate.h"

namespace
{
using StateSync::WorldState;
using Bytes = std::vector<unsigned char>;

template <typename T>
void Put(Bytes& bytes, size_t offset, const T& value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// The default block from the layout table: zeros, the two project placements (identity with 1.2
// in the last element), -1 in the shader, render and palette ids and both colour matrices, 23 in
// layoutVersion, 0xFFDDDDDD in the first user colour, true in IsRoomOn and UseAutoBrightness,
// -1 in SkyboxID, 1.0 in RoomBrightness.
Bytes ExpectedDefaultBlock()
{
    Bytes b(7845, 0);
    for (size_t base : {size_t(4), size_t(68)})
        for (int i = 0; i < 16; ++i)
            Put(b, base + 4 * i, i == 15 ? 1.2f : (i % 5 == 0 ? 1.0f : 0.0f));
    for (size_t offset : {6440, 6444, 6448, 6452, 6456, 6460, 6464, 6468, 6472, 6476, 6480, 6484, 6488, 6492, 7366})
        Put(b, offset, int32_t(-1));
    Put(b, 6552, int32_t(23));
    Put(b, 6684, uint32_t(0xFFDDDDDDu));
    b[7365] = 1;
    b[7510] = 1;
    Put(b, 7506, 1.0f);
    Put(b, 6817, 1.0f); // SurfaceGlobalOpacity: meshes shown as stored until someone changes it
    return b;
}

Bytes BlockOf(const WorldState& state)
{
    const auto* p = reinterpret_cast<const unsigned char*>(state.GetBlock());
    return p ? Bytes(p, p + 7845) : Bytes();
}

Bytes ItemBytes(const WorldState& state)
{
    const SB::FileHandle& file = state.m_items.m_file;
    const auto* p = reinterpret_cast<const unsigned char*>(file.GetPointerConst());
    return Bytes(p, p + file.GetSize());
}

Bytes StreamOf(const WorldState& state)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    state.WriteStream(file);
    const auto* p = reinterpret_cast<const unsigned char*>(file.GetPointerConst());
    return Bytes(p, p + file.GetSize());
}

void ReadStream(WorldState& state, const Bytes& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    if (!bytes.empty())
        file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    file.Seek(0);
    state.ReadStream(file);
}

// The first byte at which a and b differ; the shorter one's size when it is the start of the
// other; their size when they are equal.
size_t FirstDifference(const Bytes& a, const Bytes& b)
{
    const size_t n = std::min(a.size(), b.size());
    return size_t(std::mismatch(a.begin(), a.begin() + long(n), b.begin()).first - a.begin());
}

// The bool fields of the block, whose stream form is one byte of 0 or 1, and the unused bytes of
// the confetti records, which the stream leaves out.
std::vector<size_t> BoolOffsets()
{
    std::vector<size_t> offsets = {6812, 7365, 7415, 7510, 7599, 7600, 7613, 7614, 7716};
    for (size_t i = 0; i < 32; ++i)
    {
        offsets.push_back(7371 + i);     // InactiveUsers
        offsets.push_back(6861 + 16 * i); // ConfettiBuffer flags
    }
    return offsets;
}

std::vector<size_t> ConfettiPadding()
{
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 32; ++i)
        for (size_t j = 9; j < 16; ++j)
            offsets.push_back(6853 + 16 * i + j);
    return offsets;
}

// A state whose every streamed byte is random (bools 0 or 1) and whose layoutVersion is layout.
WorldState RandomState(unsigned seed, int32_t layout)
{
    WorldState state;
    state.Init();
    std::mt19937 random(seed);
    char* block = state.GetBlock();
    for (size_t i = 0; i < 7845; ++i)
        block[i] = char(random());
    for (size_t offset : BoolOffsets())
        block[offset] = char(random() & 1);
    for (size_t offset : ConfettiPadding())
        block[offset] = 0;
    std::memcpy(block + 6552, &layout, 4);
    return state;
}
} // namespace

TEST(WorldState, InitWritesTheDefaultBlockAudioAndItems)
{
    WorldState state;
    EXPECT_EQ(state.GetBlock(), nullptr) << "the block exists once Init has run";
    state.Init();
    EXPECT_EQ(state.m_stateFile.GetSize(), 7845u);
    EXPECT_EQ(BlockOf(state), ExpectedDefaultBlock());
    EXPECT_FALSE(state.m_changed);
    EXPECT_FALSE(state.m_imageFile.Valid());
    EXPECT_TRUE(state.m_imageName.empty());

    // 32 records of 2720 bytes and an int32, all zero.
    ASSERT_EQ(state.m_audioFile.GetSize(), 87044u);
    const char* audio = state.m_audioFile.GetPointerConst();
    EXPECT_EQ(std::count(audio, audio + 87044, 0), 87044);
    EXPECT_EQ(state.GetAudioRecord(1) - state.GetAudioRecord(0), 2720);
    EXPECT_EQ(state.GetAudioRecord(32), nullptr);

    // The items back to back in index order.
    const std::array<uint64_t, 28> offsets = {0,   4,   8,   12,  16,  148, 280, 412, 416, 420, 424, 428, 560, 692,
                                              696, 700, 704, 708, 712, 716, 720, 724, 728, 744, 760, 764, 768, 900};
    EXPECT_EQ(state.m_items.m_offsets, offsets);
    EXPECT_EQ(state.m_items.m_file.GetSize(), 2504u);

    // Readers of the block see the defaults.
    EXPECT_EQ(state.GetShaderRenderID(false), -1);
    EXPECT_EQ(state.GetColorMatrix(true), glm::ivec4(-1));
    EXPECT_EQ(state.GetUserColor(0), 0xFFDDDDDDu);
    EXPECT_EQ(state.GetBlockValue<float>(7506), 1.0f);

    // Init again returns to the defaults.
    state.SetBlockValue(StateSync::StateBlock::kRoomBrightness, 0.25f);
    state.m_items.WriteState(StateSync::Item::OpenedProject, std::string("p"));
    state.m_changed = true;
    state.Init();
    EXPECT_EQ(BlockOf(state), ExpectedDefaultBlock());
    EXPECT_EQ(state.GetOpenedProject(), "");
    EXPECT_FALSE(state.m_changed);
}

TEST(WorldState, DefaultItemsReadAsEmptyValues)
{
    WorldState state;
    state.Init();
    const WorldState::ItemFile& items = state.m_items;
    for (int index : {0, 1, 2, 3, 21, 24})
    {
        std::string text = "stale";
        items.ReadState(index, text);
        EXPECT_EQ(text, "") << "item " << index;
    }
    for (int index : {4, 5, 6, 11, 12, 26})
    {
        std::vector<std::string> texts;
        items.ReadState(index, texts);
        EXPECT_EQ(texts, std::vector<std::string>(32)) << "item " << index;
    }
    std::vector<CountingPointManager::ColorPoint> points(3);
    items.ReadState(7, points);
    EXPECT_TRUE(points.empty());
    std::map<int, int> colours{{1, 2}};
    items.ReadState(8, colours);
    EXPECT_EQ(colours, (std::map<int, int>{{1, 2}})) << "an empty map read adds nothing";
    for (int index : {22, 23})
    {
        Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
        items.ReadState(index, raster);
        EXPECT_EQ(raster.GetSize(), glm::ivec3(0)) << "item " << index;
    }
    std::vector<DrawingManager::DrawingNode> nodes;
    items.ReadState(27, nodes);
    ASSERT_EQ(nodes.size(), 32u);
    for (const DrawingManager::DrawingNode& node : nodes)
        EXPECT_EQ(node.type, 0);
    Raster palette;
    EXPECT_FALSE(state.GetPaletteRaster(false, palette));
    std::vector<std::pair<float, glm::vec3>> anchors;
    std::vector<std::pair<float, float>> opacities;
    EXPECT_FALSE(state.GetTransferFunction(anchors, opacities)) << "no anchors: not set";
}

// A longer item moves every later one; a shorter one leaves the file's length; item 27 is written
// in place. Every item reads back what was written before.
TEST(WorldState, ItemWritesMoveTheItemsBehindThem)
{
    WorldState state;
    state.Init();
    WorldState::ItemFile& items = state.m_items;
    const std::vector<CountingPointManager::ColorPoint> points = {{glm::vec3(1, 2, 3), 4, 5}, {glm::vec3(6), 7, 8}};
    const std::map<std::string, float> opacities = {{"tag", 0.5f}, {"other", 0.25f}};
    Raster palette = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(2, 1, 1));
    for (int i = 0; i < 8; ++i)
        palette.GetData()[i] = uint8_t(10 + i);
    std::vector<DrawingManager::DrawingNode> nodes(32);
    nodes[5].position = glm::vec3(9, 8, 7);
    nodes[5].strokeId = 77;
    std::vector<std::string> names(32);
    names[3] = "Ada";
    items.WriteState(7, points);
    items.WriteState(16, opacities);
    items.WriteState(22, palette);
    items.WriteState(27, nodes);
    items.WriteState(11, names);

    auto checkAll = [&](const char* when) {
        std::vector<CountingPointManager::ColorPoint> p;
        items.ReadState(7, p);
        ASSERT_EQ(p.size(), 2u) << when;
        EXPECT_EQ(p[1].uniqueID, 8) << when;
        std::map<std::string, float> o;
        items.ReadState(16, o);
        EXPECT_EQ(o, opacities) << when;
        Raster r;
        items.ReadState(22, r);
        ASSERT_EQ(r.GetSize(), glm::ivec3(2, 1, 1)) << when;
        EXPECT_EQ(std::memcmp(r.GetData(), palette.GetData(), 8), 0) << when;
        std::vector<DrawingManager::DrawingNode> n;
        items.ReadState(27, n);
        ASSERT_EQ(n.size(), 32u) << when;
        EXPECT_EQ(n[5].strokeId, 77) << when;
        std::vector<std::string> t;
        items.ReadState(11, t);
        EXPECT_EQ(t, names) << when;
    };
    checkAll("before");

    // Item 0 grows by 11 bytes: every later offset moves by 11.
    const auto before = items.m_offsets;
    const uint64_t sizeBefore = items.m_file.GetSize();
    items.WriteState(0, std::string("hello world"));
    EXPECT_EQ(items.m_offsets[0], 0u);
    for (int i = 1; i < 28; ++i)
        EXPECT_EQ(items.m_offsets[i], before[i] + 11) << "offset " << i;
    EXPECT_EQ(items.m_file.GetSize(), sizeBefore + 11);
    checkAll("after item 0 grew");
    EXPECT_EQ(state.GetOpenedProject(), "hello world");

    // Item 5 grows, then shrinks back: the file keeps its longest length, later items stay
    // readable and later offsets return to where they were.
    const auto grown = items.m_offsets;
    items.WriteState(5, std::vector<std::string>(32, "tool"));
    EXPECT_EQ(items.m_offsets[6], grown[6] + 32 * 4);
    const uint64_t longest = items.m_file.GetSize();
    items.WriteState(5, std::vector<std::string>(32));
    EXPECT_EQ(items.m_offsets, grown);
    EXPECT_EQ(items.m_file.GetSize(), longest) << "a shorter item leaves the file's length";
    checkAll("after item 5 shrank");

    // Item 27 moves nothing and may grow the file; it reads to the end of the file.
    const auto fixed = items.m_offsets;
    std::vector<DrawingManager::DrawingNode> more(40);
    more[39].strokeId = 3;
    items.WriteState(27, more);
    EXPECT_EQ(items.m_offsets, fixed);
    EXPECT_EQ(items.m_file.GetSize(), fixed[27] + 4 + 40 * 50);
    std::vector<DrawingManager::DrawingNode> back;
    items.ReadState(27, back);
    ASSERT_EQ(back.size(), 40u);
    EXPECT_EQ(back[39].strokeId, 3);
    items.WriteState(27, nodes);
    EXPECT_EQ(items.m_file.GetSize(), fixed[27] + 4 + 40 * 50) << "the stale tail stays";
    checkAll("after item 27");
}

TEST(WorldState, DamagedOffsetsReadAsEmptyAndAreNotWritten)
{
    WorldState state;
    state.Init();
    state.m_items.WriteState(0, std::string("kept"));
    TestUtil::LogCapture log;
    state.m_items.m_offsets[3] = 100000; // past the end of the file
    EXPECT_EQ(state.m_items.GetRange(2).end, 0u);
    std::string text = "untouched";
    state.m_items.ReadState(2, text);
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(log.Contains("World state: item 2 lies outside its item file (bytes 12 to 100000 of 2508)"))
        << log.Text();
    state.m_items.WriteState(0, std::string("changed"));
    EXPECT_TRUE(log.Contains("item 0 is not written")) << log.Text();
    state.m_items.m_offsets[3] = 16;
    EXPECT_EQ(state.GetOpenedProject(), "kept");
    // An index outside 0 to 27 is refused.
    state.m_items.WriteState(28, std::string("x"));
    EXPECT_TRUE(log.Contains("World state: there is no item 28 (items are 0 to 27)")) << log.Text();
}

// A copy shares the block (and audio and image) but owns its items; Init detaches it.
TEST(WorldState, CopiesShareTheBlockButNotTheItems)
{
    WorldState source;
    source.Init();
    source.m_imageName = "image";
    source.m_changed = true;
    WorldState copy(source);
    EXPECT_EQ(copy.m_imageName, "image");
    EXPECT_TRUE(copy.m_changed);

    source.SetBlockValue(StateSync::StateBlock::kPartyMode, 12.5);
    EXPECT_EQ(copy.GetPartyMode(), 12.5) << "the block is shared";
    source.m_items.WriteState(0, std::string("later"));
    EXPECT_EQ(copy.GetOpenedProject(), "") << "the items are not";
    copy.m_items.WriteState(1, std::string("mine"));
    EXPECT_EQ(source.GetAttachedProject(), "");

    WorldState assigned;
    assigned = source;
    EXPECT_EQ(assigned.GetOpenedProject(), "later");
    source.m_items.WriteState(0, std::string("again"));
    EXPECT_EQ(assigned.GetOpenedProject(), "later");
    source.SetBlockValue(StateSync::StateBlock::kPartyMode, 2.0);
    EXPECT_EQ(assigned.GetPartyMode(), 2.0);

    copy.Init();
    source.SetBlockValue(StateSync::StateBlock::kPartyMode, 3.0);
    EXPECT_EQ(copy.GetPartyMode(), 0.0) << "Init gives the copy a block of its own";
}

// Every streamed byte of the block comes back; the stream holds the fields in group order (the
// user count right after the state version) and leaves out the confetti records' unused bytes.
TEST(WorldState, StreamFormRoundTrip)
{
    WorldState source = RandomState(1, 23);
    source.m_items.WriteState(0, std::string("opened"));
    source.m_items.WriteState(16, std::map<std::string, float>{{"a", 1.0f}});
    const Bytes stream = StreamOf(source);
    // 7621 bytes of block fields, then 8 + 28 * 8 + 8 bytes and the item bytes.
    ASSERT_EQ(stream.size(), 7621u + 8 + 224 + 8 + source.m_items.m_file.GetSize());
    const Bytes block = BlockOf(source);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 4, stream.begin())) << "stateVersion first";
    EXPECT_TRUE(std::equal(block.begin() + 132, block.begin() + 136, stream.begin() + 4)) << "then userCount";
    EXPECT_TRUE(std::equal(block.begin() + 4, block.begin() + 132, stream.begin() + 8)) << "then the placements";
    EXPECT_TRUE(std::equal(block.begin() + 7717, block.end(), stream.begin() + 7621 - 128)) << "audio means last";
    uint64_t count = 0;
    std::memcpy(&count, stream.data() + 7621, 8);
    EXPECT_EQ(count, 28u);

    WorldState target;
    ReadStream(target, stream);
    EXPECT_EQ(BlockOf(target), block);
    EXPECT_EQ(ItemBytes(target), ItemBytes(source));
    EXPECT_EQ(target.m_items.m_offsets, source.m_items.m_offsets);
    EXPECT_EQ(target.GetOpenedProject(), "opened");
}

// A stream of layout version 10 holds the groups up to 9; read back, every field added later keeps
// its default.
TEST(WorldState, OlderLayoutLeavesLaterFieldsAtTheirDefaults)
{
    WorldState source = RandomState(2, 10);
    const Bytes stream = StreamOf(source);
    // The always group (6556 bytes) and groups 1 to 9 (635 bytes).
    ASSERT_EQ(stream.size(), 6556u + 635 + 8 + 224 + 8 + 2504);
    WorldState target;
    ReadStream(target, stream);
    const Bytes read = BlockOf(target), written = BlockOf(source), defaults = ExpectedDefaultBlock();
    // Groups 10 to 22 start at RoiLocked (7415); everything before it except the confetti padding
    // came from the stream.
    for (size_t i = 0; i < 7845; ++i)
    {
        const bool padding = i >= 6853 && i < 7365 && (i - 6853) % 16 > 8;
        if (i >= 7415)
        {
            ASSERT_EQ(read[i], defaults[i]) << "byte " << i << " keeps its default";
        }
        else if (!padding)
        {
            ASSERT_EQ(read[i], written[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(target.GetBlockValue<int32_t>(6552), 10);
}

// Streams of every layout version 0 to 24, written by Python's struct from the layout table
// (worldstate_layouts.py): each reads back into the block Python expects, every field of the
// groups the layout has at its written value and every later one at its default, the item file
// behind the block in place; written again, each gives Python's bytes.
TEST(WorldState, StreamsOfEveryLayoutVersionWrittenByPython)
{
    TestUtil::TempDir dir;
    std::ifstream file(TestUtil::SourceDir() + "/tests/statesync/worldstate_layouts.py");
    const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Path().string()}, &output), 0) << output;
    for (int layout = 0; layout <= 24; ++layout)
    {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        const Bytes stream = TestUtil::ReadBytes(dir / ("stream_" + std::to_string(layout) + ".bin"));
        const Bytes expected = TestUtil::ReadBytes(dir / ("block_" + std::to_string(layout) + ".bin"));
        ASSERT_EQ(expected.size(), 7845u);
        TestUtil::LogCapture log;
        WorldState target;
        SB::FileHandle source(new SB::MemoryFileAppenable(), "");
        source.Write(reinterpret_cast<const char*>(stream.data()), stream.size());
        source.Seek(0);
        EXPECT_TRUE(target.ReadStream(source)) << log.Text();
        EXPECT_EQ(source.Tell(), stream.size()) << "the whole stream is read";
        const Bytes read = BlockOf(target);
        ASSERT_EQ(read.size(), 7845u);
        EXPECT_EQ(FirstDifference(read, expected), 7845u) << "the first block byte that differs";
        EXPECT_EQ(target.GetBlockValue<int32_t>(6552), layout);
        EXPECT_EQ(target.GetOpenedProject(), "layout " + std::to_string(layout));
        const Bytes again = StreamOf(target);
        EXPECT_EQ(again.size(), stream.size()) << "written again";
        EXPECT_EQ(FirstDifference(again, stream), stream.size()) << "the first stream byte that differs, written again";
    }
}

TEST(WorldState, StreamItemFilesOfOtherVersionsAndDamagedOnes)
{
    WorldState source;
    source.Init();
    std::vector<std::string> names(32, "n");
    source.m_items.WriteState(11, names);
    const Bytes stream = StreamOf(source);
    const size_t items = 7621;
    const Bytes head(stream.begin(), stream.begin() + items);
    const Bytes bytes(stream.begin() + items + 8 + 224 + 8, stream.end());
    auto itemFile = [&](uint64_t count, const std::vector<uint64_t>& offsets, uint64_t size) {
        Bytes out = head;
        auto put64 = [&out](uint64_t v) {
            for (int i = 0; i < 8; ++i)
                out.push_back(uint8_t(v >> (8 * i)));
        };
        put64(count);
        for (uint64_t o : offsets)
            put64(o);
        put64(size);
        out.insert(out.end(), bytes.begin(), bytes.begin() + std::min<size_t>(size, bytes.size()));
        return out;
    };
    const std::vector<uint64_t> all(source.m_items.m_offsets.begin(), source.m_items.m_offsets.end());

    // An older item file of 13 items: the later offsets repeat the last one read, so items 12 to
    // 26 are empty and item 27 runs from there to the end.
    {
        WorldState target;
        ReadStream(target, itemFile(13, std::vector<uint64_t>(all.begin(), all.begin() + 13), bytes.size()));
        for (int i = 13; i < 28; ++i)
            EXPECT_EQ(target.m_items.m_offsets[i], all[12]) << "offset " << i;
        EXPECT_EQ(target.GetUserNames(), names);
        EXPECT_EQ(target.m_items.GetRange(13).start, target.m_items.GetRange(13).end);
        EXPECT_EQ(target.m_items.GetRange(27).start, all[12]);
    }
    // A newer one of 29 items is refused: the items keep their defaults.
    {
        TestUtil::LogCapture log;
        WorldState target;
        std::vector<uint64_t> more = all;
        more.push_back(all.back());
        ReadStream(target, itemFile(29, more, bytes.size()));
        EXPECT_TRUE(log.Contains("E: Cannot read this WorldState, which is from a newer version of Voxaria\n"
                                 "File:statesync/worldstate\n"))
            << log.Text();
        EXPECT_EQ(target.GetUserNames(), std::vector<std::string>(32));
    }
    // Offsets out of order, or a size beyond the stream: refused, defaults kept.
    {
        TestUtil::LogCapture log;
        WorldState target;
        std::vector<uint64_t> swapped = all;
        std::swap(swapped[3], swapped[4]);
        ReadStream(target, itemFile(28, swapped, bytes.size()));
        EXPECT_TRUE(log.Contains("the stored item offsets do not fit")) << log.Text();
        EXPECT_EQ(target.GetUserNames(), std::vector<std::string>(32));
        WorldState cut;
        ReadStream(cut, itemFile(28, all, bytes.size() + 1000));
        EXPECT_EQ(cut.GetUserNames(), std::vector<std::string>(32));
    }
    // A stream of a random state cut inside the block, behind the seventh float of the attached
    // placement: the state version, the user count, the placement and those seven floats are
    // read; everything after them keeps its default.
    {
        const WorldState random = RandomState(3, 23);
        const Bytes full = StreamOf(random);
        TestUtil::LogCapture log;
        WorldState target;
        ReadStream(target, Bytes(full.begin(), full.begin() + 100));
        EXPECT_TRUE(log.Contains("IO Error")) << log.Text();
        Bytes expected = ExpectedDefaultBlock();
        const Bytes written = BlockOf(random);
        for (size_t i : {0, 1, 2, 3, 132, 133, 134, 135})
            expected[i] = written[i];
        std::copy(written.begin() + 4, written.begin() + 96, expected.begin() + 4);
        const Bytes read = BlockOf(target);
        ASSERT_EQ(read.size(), 7845u);
        EXPECT_EQ(FirstDifference(read, expected), 7845u) << "the first block byte that differs";
    }
}
