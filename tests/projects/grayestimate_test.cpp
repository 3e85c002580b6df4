// The open-time gray-level estimate: per-channel sums of a block by component type, the
// saturating scale to full resolution, and the estimate stored once in a real project's
// metadata store, read back through the project's own getter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/grayestimate.h"

using namespace ProjectIO;

namespace
{
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A raster of the project type whose component (voxel i in x, y, z order, channel c) is
// value(i, c), written through the scan lines (rows are padded).
template <typename T>
Raster MakeBlock(DataType type, Channels channels, glm::ivec3 size, const std::function<T(int, int)>& value)
{
    Raster r = Raster::ConstructEmpty(DataTypeAndChannelToRasterType(type, channels), size);
    int i = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* line = r.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x, ++i)
                for (int c = 0; c < int(channels); ++c)
                {
                    const T v = value(i, c);
                    std::memcpy(line + (size_t(x) * int(channels) + c) * sizeof(T), &v, sizeof(T));
                }
        }
    return r;
}
} // namespace

// Sums by component type, against sums computed here voxel by voxel: unsigned values as they
// are, floats truncated toward zero with negative and NaN values counting nothing and values
// past the 64-bit range saturating; channels past the count stay 0.
TEST(GrayEstimate, SumsPerChannelByComponentType)
{
    const glm::ivec3 size(5, 3, 2); // odd rows: the padding must not be summed
    const int n = size.x * size.y * size.z;
    struct Case
    {
        const char* name;
        Raster block;
        DataType type;
        Channels channels;
        std::array<uint64_t, 4> expected;
    };
    auto sumOf = [n](const std::function<uint64_t(int)>& f)
    {
        uint64_t s = 0;
        for (int i = 0; i < n; ++i)
            s += f(i);
        return s;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Case> cases;
    cases.push_back({"8-bit, two channels",
                     MakeBlock<uint8_t>(UINT8, TwoChannels, size, [](int i, int c) { return uint8_t(i * 7 + c * 100); }),
                     UINT8, TwoChannels,
                     {sumOf([](int i) { return uint64_t(uint8_t(i * 7)); }),
                      sumOf([](int i) { return uint64_t(uint8_t(i * 7 + 100)); }), 0, 0}});
    cases.push_back({"16-bit, one channel",
                     MakeBlock<uint16_t>(UINT16, SingleChannel, size, [](int i, int) { return uint16_t(65535 - i); }),
                     UINT16, SingleChannel, {sumOf([](int i) { return uint64_t(65535 - i); }), 0, 0, 0}});
    cases.push_back({"32-bit, four channels",
                     MakeBlock<uint32_t>(UINT32, FourChannels, size,
                                         [](int i, int c) { return uint32_t(4000000000u) - uint32_t(i + c); }),
                     UINT32, FourChannels,
                     {sumOf([](int i) { return uint64_t(4000000000u - i); }),
                      sumOf([](int i) { return uint64_t(4000000000u - i - 1); }),
                      sumOf([](int i) { return uint64_t(4000000000u - i - 2); }),
                      sumOf([](int i) { return uint64_t(4000000000u - i - 3); })}});
    cases.push_back({"float: fractions truncated, negative and NaN count nothing",
                     MakeBlock<float>(FLOAT, ThreeChannels, size,
                                      [nan](int i, int c) { return c == 0 ? float(i) + 0.75f : c == 1 ? -5.0f : nan; }),
                     FLOAT, ThreeChannels, {sumOf([](int i) { return uint64_t(i); }), 0, 0, 0}});
    cases.push_back({"float: huge values saturate",
                     MakeBlock<float>(FLOAT, SingleChannel, size, [](int, int) { return 1e30f; }), FLOAT,
                     SingleChannel, {kMax, 0, 0, 0}});
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::array<uint64_t, 4> sums{1, 1, 1, 1};
        ASSERT_TRUE(GrayEstimate::SumBlock(c.block, c.type, c.channels, sums));
        EXPECT_EQ(sums, c.expected);
    }
}

// Half floats and unknown types add nothing and say so once per block, not once per voxel;
// a block that does not hold the project's voxels is refused.
TEST(GrayEstimate, UnhandledTypesAreReportedOnce)
{
    const glm::ivec3 size(8, 8, 8);
    TestUtil::LogCapture log;
    std::array<uint64_t, 4> sums{};
    Raster half = MakeBlock<uint16_t>(HALF_FLOAT, SingleChannel, size, [](int, int) { return uint16_t(0x3C00); });
    EXPECT_TRUE(GrayEstimate::SumBlock(half, HALF_FLOAT, SingleChannel, sums));
    EXPECT_EQ(sums, (std::array<uint64_t, 4>{}));
    const std::string text = log.Text();
    const std::string message = "Cannot compute average gray values for half float data.";
    ASSERT_NE(text.find(message), std::string::npos) << text;
    EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos) << "reported more than once";
    EXPECT_TRUE(log.Contains("projects/voxelproject/voxelproject"));

    log.Clear();
    Raster bytes = MakeBlock<uint8_t>(UINT8, SingleChannel, size, [](int, int) { return uint8_t(1); });
    EXPECT_TRUE(GrayEstimate::SumBlock(bytes, DataType(7), SingleChannel, sums));
    EXPECT_TRUE(log.Contains("Cannot compute average gray values for unknown data type.")) << log.Text();

    // 8-bit voxels offered as a 16-bit project's block, and an empty raster.
    EXPECT_FALSE(GrayEstimate::SumBlock(bytes, UINT16, SingleChannel, sums));
    EXPECT_FALSE(GrayEstimate::SumBlock(Raster(), UINT8, SingleChannel, sums));
}

TEST(GrayEstimate, ScaleSaturatesAt64Bits)
{
    struct Case
    {
        uint64_t value;
        int arity, height;
        uint64_t expected;
    };
    const Case cases[] = {
        {10, 8, 0, 10},
        {2621440, 8, 2, 167772160},
        {1, 8, 10, uint64_t(1) << 30},
        {1, 8, 11, uint64_t(1) << 33}, // past what a 32-bit factor holds
        {1, 8, 21, uint64_t(1) << 63},
        {1, 8, 22, kMax},
        {3, 4, 3, 192},
        {kMax / 2, 8, 1, kMax},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrayEstimate::ScaleToFullResolution(c.value, c.arity, c.height), c.expected)
            << c.value << " x " << c.arity << "^" << c.height;
}

// A real project of height 2 whose 64^3 root holds 10 everywhere: 10 x 262144 x 64 under
// channel 1, zeros under channels 2 to 4, read back through the project's getter; once stored,
// the estimate is not taken again.
TEST(GrayEstimate, StoredOncePerProject)
{
    TestUtil::TempDir dir;
    {
        Project created = CreateProject(dir.Str(), "p");
        created.Init(UINT8, SingleChannel, glm::ivec3(64), 1, 2);
        ASSERT_TRUE(created.AddBlock(
            MakeBlock<uint8_t>(UINT8, SingleChannel, glm::ivec3(64), [](int, int) { return uint8_t(10); }), 0, 0,
            MemoryReservation(), false));
        created.FinilizeConversion();
    }
    Project project = OpenProject((dir.Path() / "p").string());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    ASSERT_TRUE(GrayEstimate::EstimateAndStore(project));
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 167772160u);
    DBAccessor db = project.GetDBAccessor();
    const uint64_t expected[4] = {167772160u, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
    {
        uint64_t stored = 1;
        const std::string key = "estimatedGrayLevelCh" + std::to_string(c + 1);
        ASSERT_TRUE(db.Get<uint64_t>(key.c_str(), stored)) << key;
        EXPECT_EQ(stored, expected[c]) << key;
    }

    // A value already there is kept: no second scan.
    ASSERT_TRUE(db.Put<uint64_t>("estimatedGrayLevelCh1", uint64_t(5)));
    EXPECT_FALSE(GrayEstimate::EstimateAndStore(project));
    EXPECT_EQ(db.Get<uint64_t>("estimatedGrayLevelCh1", 0), 5u);
    ASSERT_TRUE(db.Put<uint64_t>("estimatedGrayLevelCh1", uint64_t(167772160)));

    // The store as LevelDB's Python binding reads it once the project is closed: raw keys (no
    // experiment in front), little-endian unsigned 64-bit values.
    db = DBAccessor();
    project = Project();
    const char* script = R"(
import struct, sys, plyvel
db = plyvel.DB(sys.argv[1], create_if_missing=False)
for k, v in db.iterator(prefix=b"estimatedGrayLevelCh"):
    print(k.decode(), len(v), struct.unpack("<Q", v)[0])
db.close()
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {(dir.Path() / "p" / ".p_meta").string()}, &out), 0) << out;
    EXPECT_EQ(out,
              "estimatedGrayLevelCh1 8 167772160\n"
              "estimatedGrayLevelCh2 8 0\nestimatedGrayLevelCh3 8 0\nestimatedGrayLevelCh4 8 0\n");
}

// A project whose root block cannot be read (its record damaged on disk) is skipped after one
// bounded try: nothing stored, nothing waited for; a handle without blocks (block size 0) is
// never scanned.
TEST(GrayEstimate, UnreadableRootIsSkipped)
{
    TestUtil::TempDir dir;
    {
        Project created = CreateProject(dir.Str(), "p");
        created.Init(UINT8, SingleChannel, glm::ivec3(16), 1, 1);
        for (int node = 0; node < 9; ++node)
            ASSERT_TRUE(created.AddBlock(
                MakeBlock<uint8_t>(UINT8, SingleChannel, glm::ivec3(16), [](int, int) { return uint8_t(1); }), 0,
                node, MemoryReservation(), false));
        created.FinilizeConversion();
    }
    const std::string vxg = (dir.Path() / "p" / "p.vxg").string();
    {
        BlockFile::Contents contents;
        std::string reason;
        const int fd = ::open(vxg.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(BlockFile::ReadContents(fd, contents, reason), BlockFile::ReadResult::Complete) << reason;
        ASSERT_FALSE(contents.entries.empty());
        // The root is slot 0; one payload byte flipped fails the record's digest.
        const uint64_t at = contents.entries[0].offset + BlockFile::kRecordHeaderSize + 3;
        uint8_t byte = 0;
        ASSERT_TRUE(BlockFile::ReadAt(fd, &byte, 1, at));
        byte ^= 0x10;
        ASSERT_TRUE(BlockFile::WriteAt(fd, &byte, 1, at));
        ::close(fd);
    }
    Project project = OpenProject(vxg);
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    TestUtil::LogCapture log;
    EXPECT_FALSE(GrayEstimate::EstimateAndStore(project));
    EXPECT_TRUE(log.Contains("Gray level estimate skipped")) << log.Text();
    uint64_t stored = 0;
    EXPECT_FALSE(project.GetDBAccessor().Get<uint64_t>("estimatedGrayLevelCh1", stored));

    Project empty;
    EXPECT_FALSE(GrayEstimate::EstimateAndStore(empty));
}
