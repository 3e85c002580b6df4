// The region-of-interest manager without a project: stored records and their ids, demo mode,
// undo pairs, data sizes, clamping, the threshold cut of a mask and hostile shared strokes.
// Records are written and read byte by byte here, not through the manager's serialiser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

template <typename T>
void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

void AppendVec3(std::string& bytes, glm::vec3 v)
{
    Append(bytes, v.x);
    Append(bytes, v.y);
    Append(bytes, v.z);
}

template <typename T>
T Read(const std::string& bytes, size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

glm::vec3 ReadVec3(const std::string& bytes, size_t offset)
{
    return glm::vec3(Read<float>(bytes, offset), Read<float>(bytes, offset + 4), Read<float>(bytes, offset + 8));
}

// The 28-byte record: int32 id, both corners in voxels.
std::string RoiRecord(int32_t id, glm::vec3 a, glm::vec3 b)
{
    std::string bytes;
    Append(bytes, id);
    AppendVec3(bytes, a);
    AppendVec3(bytes, b);
    return bytes;
}

struct Store
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;

    explicit Store(glm::vec3 voxelSize = glm::vec3(1.0f))
    {
        EXPECT_TRUE(db.Open(dir.Str(), true, false));
        std::string bytes;
        AppendVec3(bytes, voxelSize);
        db.Put("voxelSize", bytes);
    }
    void Record(int32_t id, glm::vec3 a, glm::vec3 b)
    {
        db.Put(db.FullKey("roiMeta::" + std::to_string(id)).c_str(), RoiRecord(id, a, b));
    }
    bool Has(const std::string& name) const
    {
        std::string bytes;
        return db.Get(db.FullKey(name).c_str(), bytes);
    }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        EXPECT_TRUE(db.Get(db.FullKey(name).c_str(), bytes)) << name;
        return bytes;
    }
};

std::vector<int> Ids(const ROIManager& roi)
{
    std::vector<int> ids;
    for (const ROIManager::RoiMeta& r : roi.GetRoiList())
        ids.push_back(r.id);
    return ids;
}

struct DemoMode
{
    DemoMode() { ConfigManager::SetBoolVariable("demoMode", true); }
    ~DemoMode() { ConfigManager::SetBoolVariable("demoMode", false); }
};
} // namespace

TEST(ROIManagerTest, StoredRecordsAreListedAndNumbered)
{
    Store store(glm::vec3(2.0f, 2.0f, 2.0f));
    store.Record(3, {1, 1, 1}, {2, 2, 2});
    store.Record(-2, {0, 0, 0}, {1, 1, 1});
    store.Record(1, {0, 0, 0}, {4, 5, 6});
    store.Record(-1, {1, 2, 3}, {2, 3, 4});
    // A short record crashes nothing and is left out.
    store.db.Put(store.db.FullKey("roiMeta::7").c_str(), std::string("\x07\x00\x00\x00\x01", 5));

    ROIManager roi(nullptr, false);
    roi.InjectDB(store.db);
    EXPECT_EQ(Ids(roi), (std::vector<int>{1, 3, -1, -2}));
    EXPECT_EQ(roi.GetROICount(), 4);
    // Corners are kept in data space: voxels times the voxel size.
    EXPECT_EQ(roi.GetRoiList()[0].bb.second, glm::vec3(8.0f, 10.0f, 12.0f));

    // The next ids follow the largest and the smallest stored ones.
    roi.SetRoiBB({2, 2, 2}, {6, 8, 10}, false);
    roi.SaveRoiMeta();
    EXPECT_EQ(roi.GetSelectedRoiID(), 4);
    roi.SaveRoiMeta(true);
    EXPECT_EQ(roi.GetSelectedRoiID(), -3);
    EXPECT_EQ(Ids(roi), (std::vector<int>{1, 3, 4, -1, -2, -3}));

    // The record: id, then the corners divided by the voxel size; the corners in data space.
    const std::string record = store.Raw("roiMeta::4");
    ASSERT_EQ(record.size(), 28u);
    EXPECT_EQ(Read<int32_t>(record, 0), 4);
    EXPECT_EQ(ReadVec3(record, 4), glm::vec3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(ReadVec3(record, 16), glm::vec3(3.0f, 4.0f, 5.0f));
    EXPECT_EQ(ReadVec3(store.Raw("roiMin::-3"), 0), glm::vec3(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(ReadVec3(store.Raw("roiMax::-3"), 0), glm::vec3(6.0f, 8.0f, 10.0f));

    // Erasing with the record kept deletes only the mask.
    store.db.Put(store.db.FullKey("roiMask::4").c_str(), std::string("mask"));
    roi.EraseROI(4, true);
    EXPECT_TRUE(store.Has("roiMeta::4"));
    EXPECT_FALSE(store.Has("roiMask::4"));
    roi.EraseROI(-3, false);
    EXPECT_FALSE(store.Has("roiMeta::-3"));
    EXPECT_EQ(Ids(roi), (std::vector<int>{1, 3, -1, -2}));
}

TEST(ROIManagerTest, FirstIdsEmptyBoxAndDemoMode)
{
    Store store;
    ROIManager roi(nullptr, false);
    roi.InjectDB(store.db);

    // The empty box stores nothing.
    roi.SaveRoiMeta();
    EXPECT_TRUE(roi.GetRoiList().empty());
    EXPECT_FALSE(store.Has("roiMeta::1"));

    roi.SetRoiBB({0, 0, 0}, {3, 3, 3}, false);
    roi.SaveRoiMeta();
    roi.SaveRoiMeta(true);
    EXPECT_EQ(Ids(roi), (std::vector<int>{1, -1}));
    EXPECT_TRUE(store.Has("roiMeta::1"));
    EXPECT_TRUE(store.Has("roiMeta::-1"));

    // Demo mode: listed, corners written, no record; erasing deletes nothing.
    {
        DemoMode demo;
        roi.SaveRoiMeta();
        EXPECT_EQ(Ids(roi), (std::vector<int>{1, 2, -1}));
        EXPECT_FALSE(store.Has("roiMeta::2"));
        EXPECT_TRUE(store.Has("roiMin::2"));
        EXPECT_TRUE(store.Has("roiMax::2"));
        roi.EraseROI(1, false);
        EXPECT_TRUE(store.Has("roiMeta::1"));
    }
}

TEST(ROIManagerTest, BoxOrderingClampingAndValidity)
{
    ROIManager roi(nullptr, false);
    roi.SetRoiBB({5, 1, 9}, {2, 7, 3}, false);
    EXPECT_EQ(roi.GetMin(), glm::vec3(2, 1, 3));
    EXPECT_EQ(roi.GetMax(), glm::vec3(5, 7, 9));
    EXPECT_EQ(roi.GetROIDimensions(), glm::vec3(3, 6, 6));

    // Clamping into a data box given in either corner order.
    const ROIManager::aabbf data{{10, 0, 10}, {0, 10, 0}};
    struct Case
    {
        glm::vec3 p, expected;
    };
    const Case cases[] = {
        {{5, 5, 5}, {5, 5, 5}},
        {{-1, 5, 12}, {0, 5, 10}},
        {{11, -3, 10}, {10, 0, 10}},
        {{0, 10, 0}, {0, 10, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ROIManager::ClampToData(c.p, data), c.expected) << c.p.x << " " << c.p.y << " " << c.p.z;

    // A hidden box is valid at any size.
    roi.SetRoiBB({0, 0, 0}, {1.5f, 4, 4}, false);
    EXPECT_TRUE(roi.IsRoiValid());
    // Hidden: the whole volume for meshing.
    const ROIManager::aabbf whole = roi.GetNormalizedRoiForMarchingCubes();
    EXPECT_EQ(whole.first, glm::vec3(0.0f));
    EXPECT_EQ(whole.second, glm::vec3(1.0f));
    EXPECT_EQ(roi.GetROIDataSize(0, 0), 0u);
}

TEST(ROIManagerTest, UndoPairsSizesAndChannels)
{
    ROIManager roi(nullptr, false);
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(0, 0));
    roi.PushUndoIdPair({0, 5}); // no source id
    roi.PushUndoIdPair({4, 4}); // no change
    EXPECT_EQ(roi.GetUndoIdPairCount(), 0u);
    roi.PushUndoIdPair({1, 2});
    roi.PushUndoIdPair({1, 2}); // repeat of the top pair
    roi.PushUndoIdPair({3, 1});
    roi.PushUndoIdPair({1, 2});
    EXPECT_EQ(roi.GetUndoIdPairCount(), 3u);
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(1, 2));
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(3, 1));
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(1, 2));
    EXPECT_EQ(roi.PopUndoIdPair(), glm::uvec2(0, 0));

    struct Case
    {
        uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.00  B"},
        {1000, "1000.00  B"},
        {1001, "1.00  KB"},
        {1500, "1.50  KB"},
        {1000000, "1000.00  KB"},
        {1000001, "1.00  MB"},
        {2500000000ull, "2.50  GB"},
        {3000000000000ull, "3.00  TB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ROIManager::ConvertROIDataSizeToString(c.bytes), c.text) << c.bytes;

    roi.SetColocChannels(0, 2);
    roi.SetColocChannels(1, 3);
    roi.SetColocChannels(2, 5);
    roi.SetColocChannels(-1, 5);
    EXPECT_EQ(roi.GetColocChannels(), glm::ivec2(2, 3));
}

TEST(ROIManagerTest, ThresholdCut)
{
    // An R8 mask of 4 x 1 x 1 ones and data 0, 100, 200, 255.
    const uint8_t values[4] = {0, 100, 200, 255};
    auto makeData = [&](Raster::DataType type)
    {
        Raster data = Raster::ConstructEmpty(type, glm::ivec3(4, 1, 1));
        for (int x = 0; x < 4; ++x)
        {
            if (type == Raster::R8)
                data.GetScanLinePtr(0, 0)[x] = values[x];
            else
                reinterpret_cast<uint16_t*>(data.GetScanLinePtr(0, 0))[x] = uint16_t(values[x] * 257);
        }
        return data;
    };
    auto makeMask = [](Raster::DataType type)
    {
        Raster mask = Raster::ConstructEmpty(type, glm::ivec3(4, 1, 1));
        for (int x = 0; x < 4; ++x)
        {
            if (type == Raster::R8)
                mask.GetScanLinePtr(0, 0)[x] = 7;
            else
                reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(0, 0))[x] = 7;
        }
        return mask;
    };
    auto kept = [](const Raster& mask)
    {
        std::vector<int> out;
        for (int x = 0; x < 4; ++x)
            out.push_back(mask.GetDataType() == Raster::R8
                              ? mask.GetScanLinePtr(0, 0)[x]
                              : reinterpret_cast<const uint16_t*>(mask.GetScanLinePtr(0, 0))[x]);
        return out;
    };

    Store store;
    ProjectIO::DBAccessor& db = store.db;
    const std::vector<int> all{7, 7, 7, 7};
    // No stored threshold: every voxel kept.
    EXPECT_EQ(kept(ROIManager::ThresholdMask(makeMask(Raster::R8), makeData(Raster::R8), db)), all);

    db.Put<std::string>(db.FullKey("activeRenderer").c_str(), std::string("Basic"));
    const std::string key = db.FullKey("renders::Basic::Threshold::u_threshold");
    struct Case
    {
        std::string threshold;
        Raster::DataType type;
        std::vector<int> expected;
    };
    // ln(100 / 255) = -0.936093 and ln(200 / 255) = -0.242946, rounded outwards: the window is a
    // hair wider than [100, 200], so both ends are kept.
    const Case cases[] = {
        {"0 0", Raster::R8, {0, 0, 0, 7}},
        {"0 0", Raster::R16, {0, 0, 0, 7}},
        {"-0.93610 -0.24294", Raster::R8, {0, 7, 7, 0}},
        {"-20 5", Raster::R8, {0, 7, 7, 7}}, // e^-20 x 255 is above 0
        {"-1000 5", Raster::R8, all},         // e^-1000 is 0 in floats
        {"-20 -50", Raster::R8, {0, 0, 0, 0}},
        {"garbage 0", Raster::R8, all},
        {"0", Raster::R8, all},
        {"1e99 0", Raster::R8, all},
        {"", Raster::R8, all},
    };
    for (const Case& c : cases)
    {
        db.Put<std::string>(key.c_str(), c.threshold);
        EXPECT_EQ(kept(ROIManager::ThresholdMask(makeMask(c.type), makeData(c.type), db)), c.expected)
            << "\"" << c.threshold << "\" type " << int(c.type);
    }
    // Mask and data of different size or type: unchanged.
    db.Put<std::string>(key.c_str(), std::string("0 0"));
    EXPECT_EQ(kept(ROIManager::ThresholdMask(makeMask(Raster::R8), makeData(Raster::R16), db)), all);
    EXPECT_EQ(kept(ROIManager::ThresholdMask(makeMask(Raster::R8), Raster::ConstructEmpty(Raster::R8, {2, 1, 1}), db)),
              all);
    EXPECT_EQ(kept(ROIManager::ThresholdMask(makeMask(Raster::R8), Raster(), db)), all);
}

// The mask-stroke item as other users' clients send it, read through the world state's item
// file as the manager reads it: int32 count, then per stroke the position, the radius, the flags
// and the rotation column by column. Counts the bytes cannot hold read as no strokes.
TEST(ROIManagerTest, HostileMaskStrokes)
{
    auto stroke = [](float x)
    {
        std::string bytes;
        AppendVec3(bytes, {x, 2.0f, 3.0f});
        Append(bytes, 4.5f);
        Append(bytes, uint32_t(0x00020003));
        for (int i = 0; i < 16; ++i)
            Append(bytes, float(i));
        return bytes;
    };
    auto withCount = [](int32_t count, const std::string& body)
    {
        std::string bytes;
        Append(bytes, count);
        return bytes + body;
    };
    // An item file whose mask-stroke item holds exactly these bytes (the items before it empty).
    auto decode = [](const std::string& bytes)
    {
        StateSync::WorldState::ItemFile items;
        items.m_file = SB::FileHandle(new SB::MemoryFileAppenable(), "");
        if (!bytes.empty())
        {
            EXPECT_TRUE(items.m_file.Write(bytes.data(), bytes.size()));
        }
        for (int i = 0; i < StateSync::WorldState::ITEM_COUNT; ++i)
            items.m_offsets[size_t(i)] = i <= StateSync::Item::MaskStrokes ? 0 : bytes.size();
        std::vector<MaskStroke> strokes;
        items.ReadState(StateSync::Item::MaskStrokes, strokes);
        return strokes;
    };
    const std::string two = stroke(1.0f) + stroke(8.0f);
    EXPECT_EQ(two.size(), 2u * 84);
    const std::vector<MaskStroke> strokes = decode(withCount(2, two));
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[1].position, glm::vec3(8.0f, 2.0f, 3.0f));
    EXPECT_EQ(strokes[1].radius, 4.5f);
    EXPECT_EQ(strokes[1].flags, 0x00020003u);
    EXPECT_EQ(strokes[1].rotation[3][3], 15.0f);
    EXPECT_EQ(strokes[1].rotation[1][0], 4.0f);

    const std::string hostile[] = {
        withCount(3, two),          // more strokes than bytes
        withCount(-1, two),         // negative count
        withCount(INT32_MAX, two),  // huge count
        withCount(2, two.substr(0, 100)),
        std::string("\x01\x00", 2), // shorter than the count
    };
    for (const std::string& bytes : hostile)
        EXPECT_TRUE(decode(bytes).empty()) << bytes.size();
    EXPECT_TRUE(decode("").empty());
    EXPECT_TRUE(decode(withCount(0, "")).empty());
}
