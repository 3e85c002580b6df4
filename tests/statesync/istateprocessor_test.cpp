// The state processors: every id's payload lands at the block offset or in the item of the layout
// table (offsets written here from the table), exactly its bytes are consumed and nothing else
// changes; the processor hash against sha256sum over the names; unknown ids, user slots outside
// 0 to 31, the global updates of a presenter's client, and peers' hostile payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "common/testutil.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"

namespace
{
using StateSync::WorldState;
using Bytes = std::vector<unsigned char>;

// Little-endian update bytes.
struct Update
{
    Bytes bytes;

    Update& I32(int32_t v) { return Raw(&v, 4); }
    Update& U64(uint64_t v) { return Raw(&v, 8); }
    Update& F32(float v) { return Raw(&v, 4); }
    Update& F64(double v) { return Raw(&v, 8); }
    Update& U8(uint8_t v) { return Raw(&v, 1); }
    Update& Str(const std::string& s)
    {
        I32(int32_t(s.size()));
        return Raw(s.data(), s.size());
    }
    Update& Mat(const glm::mat4& m) { return Raw(&m, 64); }
    Update& Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    Update& Append(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// n bytes of a pattern of the id, each 1 to 126 (so that no float or double made of them is
// infinite or not a number).
Bytes Pattern(int id, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((id * 31 + i * 7) % 126 + 1);
    return b;
}

SB::FileHandle MemoryFileWith(const Bytes& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "update");
    if (!bytes.empty())
        file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    file.Seek(0);
    return file;
}

// Applies the updates in the bytes one after another; returns where the handle stands.
size_t Apply(WorldState& state, const Bytes& bytes, bool onlyUserStates = false, int updates = 1)
{
    SB::FileHandle file = MemoryFileWith(bytes);
    for (int i = 0; i < updates; ++i)
        StateProcessorRegister::ProcessState(&state, file, onlyUserStates);
    return file.Tell();
}

Bytes BlockOf(const WorldState& state)
{
    const auto* p = reinterpret_cast<const unsigned char*>(state.GetBlock());
    return Bytes(p, p + 7845);
}

Bytes ItemOf(const WorldState& state, int index)
{
    const WorldState::ItemRange range = state.m_items.GetRange(index);
    const auto* p = reinterpret_cast<const unsigned char*>(state.m_items.m_file.GetPointerConst());
    return Bytes(p + range.start, p + range.end);
}

WorldState Fresh()
{
    WorldState state;
    state.Init();
    return state;
}

// A state update stored in the block: the payload (after the slot, for a per-user state) is the
// value's bytes, found at the offset afterwards.
struct BlockRow
{
    int id;
    size_t offset;
    size_t size;
    int slot; // -1: no slot
    char kind; // 'r' pattern bytes, '1' a bool true, '0' a bool false
};

const BlockRow kBlockRows[] = {
    {201, 4, 64, -1, 'r'},    {202, 68, 64, -1, 'r'},   {214, 6496, 4, -1, 'r'},  {215, 6500, 24, -1, 'r'},
    {206, 6440, 4, -1, 'r'},  {208, 6444, 4, -1, 'r'},  {210, 6448, 16, -1, 'r'}, {212, 6464, 4, -1, 'r'},
    {207, 6468, 4, -1, 'r'},  {209, 6472, 4, -1, 'r'},  {211, 6476, 16, -1, 'r'}, {213, 6492, 4, -1, 'r'},
    {216, 6556, 64, -1, 'r'}, {217, 6620, 64, -1, 'r'}, {219, 6812, 1, -1, '1'},  {220, 6813, 4, -1, 'r'},
    {221, 6817, 4, -1, 'r'},  {224, 7365, 1, -1, '0'},  {251, 7682, 1, -1, 'r'},  {252, 7683, 1, -1, 'r'},
    {225, 7366, 4, -1, 'r'},  {226, 7370, 1, -1, 'r'},  {231, 7416, 2, -1, 'r'},  {232, 7418, 64, -1, 'r'},
    {229, 7407, 8, -1, 'r'},  {230, 7415, 1, -1, '1'},  {235, 7506, 4, -1, 'r'},  {236, 7510, 1, -1, '0'},
    {233, 7482, 12, -1, 'r'}, {234, 7494, 12, -1, 'r'}, {237, 7511, 64, -1, 'r'}, {238, 7575, 16, -1, 'r'},
    {241, 7599, 1, -1, '1'},  {242, 7600, 1, -1, '1'},  {243, 7601, 4, -1, 'r'},  {244, 7605, 4, -1, 'r'},
    {245, 7609, 4, -1, 'r'},  {246, 7613, 1, -1, '1'},  {247, 7614, 1, -1, '1'},  {248, 7615, 1, -1, 'r'},
    {249, 7616, 1, -1, 'r'},  {250, 7617, 65, -1, 'r'}, {527, 7716, 1, -1, '1'},
    // Per user, slot 7.
    {204, 296 + 7 * 64, 64, 7, 'r'}, {218, 6684 + 7 * 4, 4, 7, 'r'}, {222, 6821 + 7, 1, 7, 'r'},
    {227, 7371 + 7, 1, 7, '1'},      {253, 7684 + 7, 1, 7, 'r'},      {254, 7717 + 7 * 4, 4, 7, 'r'},
};

// A global state update stored in an item: the payload is the item's serialised form.
struct ItemRow
{
    int id;
    int item;
    Bytes payload;
};

std::vector<ItemRow> ItemRows()
{
    auto text = [](const std::string& s) { return Update().Str(s).bytes; };
    auto records = [](int id, int count, size_t size) {
        return Update().I32(count).Append(Pattern(id, size_t(count) * size)).bytes;
    };
    Update raster;
    raster.I32(9).I32(2).I32(1).I32(1).Append(Pattern(520, 8)); // RGBA8, 2 x 1 x 1
    Update attachedRaster;
    attachedRaster.I32(9).I32(1).I32(1).I32(1).Append(Pattern(521, 4));
    Update colourMap;
    colourMap.I32(2).I32(1).I32(5).I32(3).I32(7);
    Update lengths;
    lengths.I32(2).I32(1).Append(Pattern(514, 20)).I32(0);
    Update tags;
    tags.I32(2).Str("a").F32(0.5f).Str("b").F32(0.25f);
    Update series;
    series.I32(1).I32(4).I32(10).I32(20).I32(30).I32(1).I32(3).F32(1.0f).F32(2.0f).F32(3.0f);
    return {
        {500, 0, text("opened")},       {501, 1, text("attached")},    {502, 2, text("{\"u\":1}")},
        {503, 3, text("{}")},           {522, 21, text("palette")},    {523, 24, text("attached palette")},
        {520, 22, raster.bytes},        {521, 23, attachedRaster.bytes}, {506, 7, records(506, 2, 20)},
        {507, 8, colourMap.bytes},      {508, 9, records(508, 1, 88)}, {509, 10, records(509, 1, 72)},
        {513, 14, records(513, 1, 40)}, {514, 15, lengths.bytes},      {515, 16, tags.bytes},
        {517, 18, records(517, 1, 16)}, {518, 19, records(518, 2, 8)}, {524, 25, series.bytes},
    };
}

// The 84 names in registration order.
const char* const kNames[] = {
    "ProjectTransformation", "AttachedProjectTransformation", "OpenedProject", "AttachedProject", "Cutplanes",
    "HeadTransform", "HandleTransforms", "ToolNames", "UserGeometry", "UserAudioBuffer", "CountingPointUniqueID",
    "ROI", "ShaderVariant", "ShaderUniforms", "ShaderRenderID", "ColorMatrix", "ColorPalette", "PaletteHash",
    "AttachedShaderVariant", "AttachedShaderUniforms", "AttachedShaderRenderID", "AttachedColorMatrix",
    "AttachedColorPalette", "AttachedPaletteHash", "PaletteRaster", "AttachedPaletteRaster", "CountingPoints",
    "CountingPointColorMap", "ArrowDecorations", "BoxDecorations", "UserNames", "UserAffiliations", "UserColors",
    "MeshTransformation", "AttachedMeshTransformation", "WhiteboardStrokes", "ShouldClearWhiteboard",
    "AreMenusOpen", "SupplementalImage", "AngleMeasurements", "LengthMeasurements", "SurfaceTagOpacities",
    "SurfaceGlobalOpacity", "TransferFunctionColors", "TransferFunctionOpacity", "UserEmotions", "ConfettiBuffer",
    "IsRoomOn", "FurnitureSettingID", "ChairCount", "SkyboxID", "NarrationState", "NarrationMenuState",
    "NarrationMenuTransform", "InactiveUsers", "MutedUsers", "PartyMode", "RoiLocked", "RoomBrightness",
    "UseAutoBrightness", "MaskStrokes", "IndependentMeshTransforms", "NarrationViewerPosition",
    "NarrationViewerLookDirection", "MVDTransformation", "MVDAxisIndex", "AreLeftRadialMenusOpen",
    "AreRightRadialMenusOpen", "OverlapMasks", "CutMeshes", "MeshCutDistance", "TimepointID", "AttachedTimepointID",
    "IsMoviePlaying", "IsAttachedMoviePlaying", "FrameHz", "AttachedFrameHz", "MultiTrackingSeries",
    "MultiTrackingHash", "UserAvatarVersions", "UserAvatarURLs", "DrawingPoints", "IsMirrorModeEnabled",
    "UserAudioBufferMeans",
};

// The user states of the table; the others are global.
const std::set<int> kUserStates = {204, 205, 504, 505, 400, 510, 511, 218, 220, 222, 223, 227, 228,
                                   229, 235, 236, 516, 519, 239, 240, 253, 525, 254};
} // namespace

TEST(StateProcessors, TheHashIsTheSha256OfTheNamesAndSix)
{
    ASSERT_EQ(sizeof(kNames) / sizeof(kNames[0]), 84u);
    std::string names;
    for (const char* name : kNames)
        names += name;
    names += "6";
    EXPECT_EQ(names.size(), 1340u);
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "names", names.data(), names.size());
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("sha256sum " + TestUtil::ShellQuote((dir / "names").string()), &output), 0);
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(), output.substr(0, 64));
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(),
              "8963c43f3f8c2a09b69a95d7146de56bb4acb740b0b8094bf3b21f93f8eadbd2");

    // 84 processors, each global or user as the table says.
    EXPECT_EQ(StateProcessorRegister::m_processors.size(), 84u);
    for (const auto& [id, processor] : StateProcessorRegister::m_processors)
        EXPECT_EQ(processor->IsGlobalState(), kUserStates.count(id) == 0) << "state " << id;
    // A second register rebuilds the same table.
    StateProcessorRegister again;
    EXPECT_EQ(StateProcessorRegister::m_processors.size(), 84u);
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(),
              "8963c43f3f8c2a09b69a95d7146de56bb4acb740b0b8094bf3b21f93f8eadbd2");
}

// Every state stored in the block: its payload's bytes at its offset, the payload consumed
// exactly, nothing else of the block changed, m_changed set.
TEST(StateProcessors, BlockStatesLandAtTheirOffsets)
{
    const Bytes defaults = BlockOf(Fresh());
    for (const BlockRow& row : kBlockRows)
    {
        SCOPED_TRACE("state " + std::to_string(row.id));
        Bytes value = Pattern(row.id, row.size);
        if (row.kind != 'r')
            value.assign(1, row.kind == '1' ? 1 : 0);
        Update update;
        update.I32(row.id);
        if (row.slot >= 0)
            update.I32(row.slot);
        update.Append(value);
        update.I32(-999); // whatever follows is not read
        WorldState state = Fresh();
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size() - 4);
        EXPECT_TRUE(state.m_changed);
        Bytes expected = defaults;
        std::copy(value.begin(), value.end(), expected.begin() + row.offset);
        EXPECT_EQ(BlockOf(state), expected);
    }
}

TEST(StateProcessors, ItemStatesReplaceTheirItems)
{
    for (const ItemRow& row : ItemRows())
    {
        SCOPED_TRACE("state " + std::to_string(row.id));
        WorldState state = Fresh();
        const Bytes blockBefore = BlockOf(state);
        const Update update = Update().I32(row.id).Append(row.payload);
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size());
        EXPECT_EQ(ItemOf(state, row.item), row.payload);
        EXPECT_EQ(BlockOf(state), blockBefore);
        EXPECT_TRUE(state.m_changed);
    }
}

// The states whose effect is not a plain store, and the check that every id is covered.
TEST(StateProcessors, ListEntriesBitsPlanesAudioAndImage)
{
    std::set<int> covered;
    for (const BlockRow& row : kBlockRows)
        covered.insert(row.id);
    for (const ItemRow& row : ItemRows())
        covered.insert(row.id);

    const glm::mat4 first = glm::mat4(2.0f), second = glm::mat4(3.0f);
    {
        WorldState state = Fresh();
        Apply(state, Update().I32(205).I32(31).Mat(first).Mat(second).bytes);
        EXPECT_EQ(state.GetHandleTransform(31, 0), first);
        EXPECT_EQ(state.GetHandleTransform(31, 1), second);
        EXPECT_EQ(state.GetBlockValue<glm::mat4>(2344 + 31 * 64), first);
        EXPECT_EQ(state.GetBlockValue<glm::mat4>(4392 + 31 * 64), second);
        covered.insert(205);
    }
    // Per-user texts replace the slot's entry of their lists.
    for (const auto& [id, items] : std::map<int, std::vector<int>>{
             {504, {4, 5}}, {505, {6}}, {510, {11}}, {511, {12}}, {525, {26}}})
    {
        WorldState state = Fresh();
        Update update;
        update.I32(id).I32(9).Str("first");
        if (id == 504)
            update.Str("second");
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size()) << id;
        for (size_t i = 0; i < items.size(); ++i)
        {
            std::vector<std::string> expected(32);
            expected[9] = i == 0 ? "first" : "second";
            std::vector<std::string> list;
            state.m_items.ReadState(items[i], list);
            EXPECT_EQ(list, expected) << "state " << id << ", item " << items[i];
        }
        covered.insert(id);
    }
    // A drawing node replaces the slot's node.
    {
        WorldState state = Fresh();
        const Bytes node = Pattern(526, 50);
        Apply(state, Update().I32(526).I32(30).Append(node).bytes);
        const Bytes item = ItemOf(state, 27);
        ASSERT_EQ(item.size(), 4u + 32 * 50);
        EXPECT_TRUE(std::equal(node.begin(), node.end(), item.begin() + 4 + 30 * 50));
        EXPECT_EQ(std::count(item.begin() + 4, item.begin() + 4 + 30 * 50, 0), 30 * 50);
        covered.insert(526);
    }
    // Confetti: the time and the flag of the slot's record.
    {
        WorldState state = Fresh();
        Apply(state, Update().I32(223).I32(2).F64(4.5).U8(1).bytes);
        EXPECT_EQ(state.GetBlockValue<double>(6853 + 32), 4.5);
        EXPECT_EQ(state.GetBlock()[6853 + 32 + 8], 1);
        EXPECT_EQ(state.GetConfettiBuffer(2), std::make_pair(4.5, true));
        covered.insert(223);
    }
    // Bit fields: the slot's bit set and cleared.
    for (const auto& [id, offset] : std::map<int, size_t>{{228, 7403}, {239, 7591}, {240, 7595}})
    {
        WorldState state = Fresh();
        Apply(state, Update().I32(id).I32(31).U8(1).I32(id).I32(3).U8(1).I32(id).I32(31).U8(0).bytes, false, 3);
        EXPECT_EQ(state.GetBlockValue<uint32_t>(offset), 0x8u) << id;
        covered.insert(id);
    }
    // Ten planes.
    {
        WorldState state = Fresh();
        Update update;
        update.I32(203).I32(10);
        for (int i = 0; i < 40; ++i)
            update.F32(float(i));
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size());
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(state.GetBlockValue<float>(136 + 4 * i), float(i));
        covered.insert(203);
    }
    // A user's audio: 2708 sample bytes at the record's start, the time at byte 2712.
    {
        WorldState state = Fresh();
        const Bytes samples = Pattern(400, 2708);
        const Update update = Update().I32(400).I32(5).F64(77.25).I32(2708).Append(samples);
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size());
        const char* record = state.m_audioFile.GetPointerConst() + 5 * 2720;
        EXPECT_EQ(std::memcmp(record, samples.data(), 2708), 0);
        double time = 0;
        std::memcpy(&time, record + 2712, 8);
        EXPECT_EQ(time, 77.25);
        covered.insert(400);
    }
    // The supplemental image, also of no bytes.
    {
        WorldState state = Fresh();
        Apply(state, Update().I32(700).Str("scan.png").U64(5).Raw("\x89PNG!", 5).bytes);
        EXPECT_EQ(state.m_imageName, "scan.png");
        ASSERT_EQ(state.m_imageFile.GetSize(), 5u);
        EXPECT_EQ(std::string(state.m_imageFile.GetPointerConst(), 5), "\x89PNG!");
        const SB::FileHandle before = state.m_imageFile;
        Apply(state, Update().I32(700).Str("empty").U64(0).bytes);
        EXPECT_TRUE(state.m_imageFile.Valid());
        EXPECT_EQ(state.m_imageFile.GetSize(), 0u);
        EXPECT_EQ(before.GetSize(), 5u) << "a new file, not the old one emptied";
        covered.insert(700);
    }
    // Strokes accumulate.
    {
        WorldState state = Fresh();
        const Bytes stroke = Pattern(512, 36), mask = Pattern(516, 84);
        Apply(state, Update().I32(512).Append(stroke).I32(512).Append(stroke).I32(516).Append(mask).bytes, false, 3);
        std::vector<WhiteboardStroke> strokes;
        state.m_items.ReadState(13, strokes);
        EXPECT_EQ(strokes.size(), 2u);
        EXPECT_EQ(ItemOf(state, 13), Update().I32(2).Append(stroke).Append(stroke).bytes);
        EXPECT_EQ(ItemOf(state, 17), Update().I32(1).Append(mask).bytes);
        covered.insert({512, 516});
    }
    // Mesh transforms: the identity removes an entry (and changes nothing for a missing one).
    {
        WorldState state = Fresh();
        const Bytes emptyMap = ItemOf(state, 20);
        Apply(state, Update().I32(519).Str("mesh").Mat(glm::mat4(1.0f)).bytes);
        EXPECT_EQ(ItemOf(state, 20), emptyMap);
        Apply(state, Update().I32(519).Str("mesh").Mat(first).bytes);
        std::map<std::string, glm::mat4> transforms;
        state.m_items.ReadState(20, transforms);
        EXPECT_EQ(transforms, (std::map<std::string, glm::mat4>{{"mesh", first}}));
        Apply(state, Update().I32(519).Str("mesh").Mat(glm::mat4(1.0f)).bytes);
        EXPECT_EQ(ItemOf(state, 20), emptyMap);
        covered.insert(519);
    }

    std::set<int> all;
    for (const auto& [id, processor] : StateProcessorRegister::m_processors)
        all.insert(id);
    EXPECT_EQ(covered, all);
}

TEST(StateProcessors, UnknownIdsChangeNothing)
{
    TestUtil::LogCapture log;
    WorldState state = Fresh();
    const Bytes block = BlockOf(state);
    EXPECT_EQ(Apply(state, Update().I32(999).I32(1).I32(2).bytes), 4u) << "nothing after the id is read";
    EXPECT_TRUE(log.Contains("statesync/istateprocessor(147): it != m_processors.end()")) << log.Text();
    EXPECT_TRUE(log.Contains("Unknown state processor type")) << log.Text();
    EXPECT_FALSE(state.m_changed);
    EXPECT_EQ(BlockOf(state), block);
    // An update too short to hold an id names no processor (its bytes are used up).
    log.Clear();
    EXPECT_EQ(Apply(state, Bytes{1, 2}), 2u);
    EXPECT_TRUE(log.Contains("Unknown state processor type"));
    EXPECT_FALSE(state.m_changed);
}

// A presenter's client: its global updates are dropped, its user updates applied.
TEST(StateProcessors, OnlyUserStatesSendsGlobalOnesToTheScratchState)
{
    WorldState state = Fresh();
    const Update room = Update().I32(224).U8(0);
    EXPECT_EQ(Apply(state, room.bytes, true), room.bytes.size());
    EXPECT_TRUE(state.GetBlockValue<bool>(7365));
    EXPECT_FALSE(state.m_changed);
    const Update head = Update().I32(204).I32(3).Mat(glm::mat4(5.0f));
    Apply(state, head.bytes, true);
    EXPECT_EQ(state.GetBlockValue<glm::mat4>(296 + 3 * 64), glm::mat4(5.0f));
    EXPECT_TRUE(state.m_changed);
}

// A slot outside 0 to 31 is consumed and dropped, and the next update in the stream is read as it
// should be; bit-field states refuse it too (no shift by a negative or large slot).
TEST(StateProcessors, SlotsOutsideTheTableAreConsumedAndDropped)
{
    struct Case
    {
        int id;
        Bytes rest; // after the slot
    };
    const Case cases[] = {
        {204, Pattern(1, 64)}, {205, Pattern(2, 128)}, {218, Pattern(3, 4)},  {222, Pattern(4, 1)},
        {223, Pattern(5, 9)},  {227, Bytes{1}},        {228, Bytes{1}},        {239, Bytes{1}},
        {240, Bytes{1}},       {253, Pattern(6, 1)},   {254, Pattern(7, 4)},   {526, Pattern(8, 50)},
        {504, Update().Str("a").Str("b").bytes},       {505, Update().Str("g").bytes},
        {510, Update().Str("n").bytes},                {525, Update().Str("u").bytes},
        {400, Update().F64(1.0).I32(2708).Append(Pattern(9, 2708)).bytes},
    };
    const WorldState reference = Fresh();
    for (const Case& c : cases)
        for (int slot : {-1, 32, 40, int(0x80000000)})
        {
            SCOPED_TRACE("state " + std::to_string(c.id) + ", slot " + std::to_string(slot));
            WorldState state = Fresh();
            const Update update = Update().I32(c.id).I32(slot).Append(c.rest).I32(214).I32(1234);
            EXPECT_EQ(Apply(state, update.bytes, false, 2), update.bytes.size());
            EXPECT_EQ(state.GetBlockValue<int32_t>(6496), 1234) << "the next update is read";
            state.SetBlockValue<int32_t>(6496, 0);
            EXPECT_EQ(BlockOf(state), BlockOf(reference));
            for (int item = 0; item < 28; ++item)
                EXPECT_EQ(ItemOf(state, item), ItemOf(reference, item)) << "item " << item;
            const char* audio = state.m_audioFile.GetPointerConst();
            EXPECT_EQ(std::count(audio, audio + 87044, 0), 87044);
        }
}

// Placements that are all zero or not numbers are ignored.
TEST(StateProcessors, EmptyPlacementsAreIgnored)
{
    const float nan = std::nanf("");
    for (int id : {201, 202})
    {
        WorldState state = Fresh();
        const Bytes block = BlockOf(state);
        Apply(state, Update().I32(id).Mat(glm::mat4(0.0f)).bytes);
        Apply(state, Update().I32(id).Mat(glm::mat4(nan)).bytes);
        EXPECT_EQ(BlockOf(state), block) << id;
        EXPECT_TRUE(state.m_changed) << "the update was applied, if to no effect";
        glm::mat4 m(0.0f);
        m[2][1] = -0.5f;
        Apply(state, Update().I32(id).Mat(m).bytes);
        EXPECT_EQ(state.GetBlockValue<glm::mat4>(id == 201 ? 4 : 68), m);
    }
}

// What a peer sends beyond the layout: audio records of another length, plane lists of another
// count, images beyond the cap or beyond the update, short payloads.
TEST(StateProcessors, HostilePayloadsAreBounded)
{
    TestUtil::LogCapture log;
    const WorldState reference = Fresh();
    auto audioUntouched = [](const WorldState& state) {
        const char* audio = state.m_audioFile.GetPointerConst();
        return std::count(audio, audio + 87044, 0) == 87044;
    };
    // Audio of 5000 bytes at slot 31 (which would run past the file), of 10 bytes, of -1 bytes.
    for (int32_t length : {5000, 10, -1, 2707, 2709})
    {
        WorldState state = Fresh();
        const Update update = Update().I32(400).I32(31).F64(1.0).I32(length).Append(Pattern(3, length > 0 ? length : 0));
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size()) << length;
        EXPECT_TRUE(audioUntouched(state)) << length;
    }
    EXPECT_TRUE(log.Contains("User audio ignored: 5000 sample bytes, 2708 expected")) << log.Text();
    {
        // A count beyond the update: nothing beyond the update is skipped.
        WorldState state = Fresh();
        const Update update = Update().I32(400).I32(1).F64(1.0).I32(2708).Append(Pattern(3, 100));
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size());
        EXPECT_TRUE(audioUntouched(state));
    }

    // Planes: three are stored and the rest zeroed; twelve store ten and consume all.
    {
        WorldState state = Fresh();
        for (int i = 0; i < 40; ++i)
            state.SetBlockValue(136 + 4 * i, 9.0f);
        Update three;
        three.I32(203).I32(3);
        for (int i = 0; i < 12; ++i)
            three.F32(1.0f);
        Apply(state, three.bytes);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(state.GetBlockValue<float>(136 + 4 * i), i < 12 ? 1.0f : 0.0f) << i;
        Update twelve;
        twelve.I32(203).I32(12);
        for (int i = 0; i < 48; ++i)
            twelve.F32(float(i));
        twelve.I32(214).I32(55);
        EXPECT_EQ(Apply(state, twelve.bytes, false, 2), twelve.bytes.size());
        EXPECT_EQ(state.GetBlockValue<float>(136 + 39 * 4), 39.0f);
        EXPECT_EQ(state.GetBlockValue<int32_t>(6496), 55);
        EXPECT_EQ(state.GetBlockValue<float>(296), 0.0f) << "nothing beyond the ten planes";
    }
    // A count that is negative or beyond the update stores nothing.
    for (int32_t count : {-1, 1000000})
    {
        log.Clear();
        WorldState state = Fresh();
        Apply(state, Update().I32(203).I32(count).F32(1.0f).bytes);
        EXPECT_EQ(BlockOf(state), BlockOf(reference)) << count;
        EXPECT_TRUE(log.Contains("IO Error")) << log.Text();
    }

    // Images: beyond the cap, beyond the update.
    for (uint64_t size : {uint64_t(1) << 40, (uint64_t(256) << 20) + 1, uint64_t(100)})
    {
        WorldState state = Fresh();
        const Update update = Update().I32(700).Str("x").U64(size).Append(Pattern(7, 10));
        EXPECT_EQ(Apply(state, update.bytes), update.bytes.size()) << size;
        EXPECT_FALSE(state.m_imageFile.Valid()) << size;
        EXPECT_EQ(state.m_imageName, "") << size;
    }
    EXPECT_TRUE(log.Contains("Supplemental image ignored: 1099511627776 bytes, of which 10 arrived")) << log.Text();

    // Lists and strings that claim more than the update holds, and a payload cut short, are read
    // as far as they go and never beyond.
    log.Clear();
    for (const Update& update : {Update().I32(500).I32(1 << 30).Raw("abc", 3), Update().I32(506).I32(1000000),
                                 Update().I32(520).I32(9).I32(60000).I32(60000).I32(60000),
                                 Update().I32(204).I32(1).F32(1.0f), Update().I32(250).Raw("ab", 2)})
    {
        WorldState state = Fresh();
        Apply(state, update.bytes);
        EXPECT_LE(Apply(state, update.bytes), update.bytes.size());
    }
    EXPECT_TRUE(log.Contains("IO Error")) << log.Text();
}
