#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/emptyreader.h"
#include "labviewfacade.h"
#include "profiler/profiler.h"
#include "projectfileio/blockcompression.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

using namespace ProjectIO;
using ConversionTest::CheckFrame;
using ConversionTest::MakeSource;
using ConversionTest::SameBytes;

namespace
{
const glm::ivec3 kVolume(300, 200, 70);

// A project of the given geometry whose frames hold no blocks yet, reopened as a user would
// find it (complete, PS_VALID), for the runs that write into existing projects.
Project EmptyProject(const TestUtil::TempDir& dir, const std::string& name, DataType type, Channels channels,
                     glm::ivec3 blockSize, int height, int frames = 1)
{
    {
        Project created = CreateProject(dir.Str(), name);
        created.Init(type, channels, blockSize, frames, height);
        created.FinilizeConversion();
    }
    Project project = OpenProject((dir / name).string());
    EXPECT_EQ(project.GetStatus(), PS_VALID);
    return project;
}

// The synthetic volume (frame 0, two channels) as a multi-page TIFF that tifffile wrote, once
// for the test program.
std::string VolumeTiff()
{
    static TestUtil::TempDir dir;
    static const std::string path = []
    {
        const std::string tiff = (dir / "volume.tif").string();
        std::string output;
        EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/volume_fixtures.py",
                                            {"tiff", tiff, "300", "200", "70", "2"}, &output),
                  0)
            << output;
        return tiff;
    }();
    return path;
}

void Convert(DataProvider source, Project output)
{
    ConversionDriver driver;
    driver.SetInput(source);
    driver.SetOutput(output);
    driver.Start();
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
}
} // namespace

// The synthetic 300x200x70 two-channel 16-bit volume: one block of the whole volume (it is
// below the largest block), equal to the source voxel for voxel, whether read box by box, plane
// by plane, or from a multi-page TIFF that tifffile wrote; the project keeps the geometry and the
// voxel size and reopens valid.
TEST(ConversionDriver, StartConvertsAVolume)
{
    TestUtil::TempDir dir;
    DataProvider boxes = MakeSource(kVolume, UINT16, TwoChannels, 1, true);
    const std::vector<std::pair<std::string, DataProvider>> sources{
        {"boxes", boxes},
        {"planes", MakeSource(kVolume, UINT16, TwoChannels, 1, false)},
        {"tiff", OpenTIFF(VolumeTiff())}};
    for (const auto& [name, source] : sources)
    {
        Project project = CreateProject(dir.Str(), name);
        Convert(source, project);
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
    }
    // The conversion's workers and the project's block compressors show in the profiler.
    for (const char* pool : {"ConversionDriver", "LZ4 Compression"})
    {
        const auto pools = Profiler::GetInstance().GetThreadPools();
        ASSERT_TRUE(pools.count(pool)) << pool;
        EXPECT_FALSE(pools.at(pool).empty()) << pool;
    }
    std::map<int64_t, Raster> first;
    for (const auto& [name, source] : sources)
    {
        SCOPED_TRACE(name);
        Project project = OpenProject((dir / name).string());
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(project.GetBlockSize(), glm::ivec3(300, 200, 72));
        EXPECT_EQ(project.GetPyramidHeight(), 0);
        EXPECT_EQ(project.GetFrameCount(), 1);
        EXPECT_EQ(project.GetDataType(), UINT16);
        EXPECT_EQ(project.GetChannelCount(), TwoChannels);
        if (name != "tiff")
        {
            EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.25f, 2.0f));
        }
        EXPECT_FALSE(project.GetProjectCreationTime().empty());
        const auto blocks = CheckFrame(project, 0, kVolume, boxes, 0);
        ASSERT_EQ(blocks.size(), 1u);
        if (first.empty())
            first = blocks;
        EXPECT_EQ(ConversionTest::Digest(blocks.at(0)), ConversionTest::Digest(first.at(0)));
    }
}

// The same volume under a deeper pyramid (the project's own plan, as the live builder sets it):
// every level is exact and the blocks are the same for box reads, plane reads and the TIFF; for
// half floats the coarse levels hold the means rather than zeros.
TEST(ConversionDriver, LevelsOfADeepPyramid)
{
    TestUtil::TempDir dir;
    DataProvider boxes = MakeSource(kVolume, UINT16, TwoChannels, 1, true);
    DataProvider planes = MakeSource(kVolume, UINT16, TwoChannels, 1, false);
    std::map<int64_t, Raster> first;
    int index = 0;
    for (DataProvider source : {boxes, planes, OpenTIFF(VolumeTiff())})
    {
        Project project = EmptyProject(dir, std::to_string(index++), UINT16, TwoChannels, {48, 32, 24}, 3);
        ConversionDriver driver;
        driver.SetInput(source);
        driver.SetOutput(project);
        driver.AddTimepoint();
        ASSERT_EQ(project.GetFrameCount(), 2);
        const auto blocks = CheckFrame(project, 1, kVolume, boxes, 0);
        EXPECT_EQ(blocks.size(), BlockPlan({kVolume, {48, 32, 24}, 3}).StoredNodes());
        if (first.empty())
            first = blocks;
        else
            for (const auto& [node, block] : blocks)
                EXPECT_EQ(ConversionTest::Digest(block), ConversionTest::Digest(first.at(node))) << node;
    }

    DataProvider halves = MakeSource({40, 24, 20}, HALF_FLOAT, SingleChannel, 1, true);
    Project project = EmptyProject(dir, "h", HALF_FLOAT, SingleChannel, {16, 16, 16}, 2);
    ConversionDriver driver;
    driver.SetInput(halves);
    driver.SetOutput(project);
    driver.AddTimepoint();
    const auto blocks = CheckFrame(project, 1, {40, 24, 20}, halves, 0);
    // Half floats from 1 to 2 average to at least 1 where the volume is: the root is not zero.
    const uint16_t* root = reinterpret_cast<const uint16_t*>(blocks.at(0).GetData());
    EXPECT_GE(root[0], 0x3C00);
}

// Every level of converted volumes against a pyramid that numpy computes from the source itself
// (tests/projectfileio/pyramid_reference.py reads the file by its documented layout): for every
// component type, one to four channels, box reads, plane reads and the TIFF reader (whose planes
// are read on several threads), with volumes that end inside their edge blocks.
TEST(ConversionDriver, EveryLevelMatchesANumpyPyramid)
{
    struct Case
    {
        std::string name;
        DataType type;
        Channels channels;
        glm::ivec3 volume;
        bool arbitraryReads;
        glm::ivec3 blockSize;
        int height;
        bool tiff = false;
    };
    const glm::ivec3 small(100, 60, 44);
    const Case cases[] = {
        {"u16x2-boxes", UINT16, TwoChannels, small, true, {16, 16, 8}, 3},
        {"u16x2-planes", UINT16, TwoChannels, small, false, {16, 16, 8}, 3},
        {"u16x2-tiff", UINT16, TwoChannels, small, false, {16, 16, 8}, 3, true},
        {"u8-planes", UINT8, SingleChannel, {70, 50, 30}, false, {16, 16, 8}, 3},
        {"u32x3-boxes", UINT32, ThreeChannels, {45, 60, 21}, true, {16, 16, 12}, 2},
        {"f32x4-planes", FLOAT, FourChannels, {33, 20, 40}, false, {12, 8, 8}, 3},
        {"f16-boxes", HALF_FLOAT, SingleChannel, {40, 24, 20}, true, {16, 16, 16}, 2},
    };
    TestUtil::TempDir dir;
    const std::string tiff = (dir / "small.tif").string();
    std::string output;
    ASSERT_EQ(ConversionTest::RunScript("tests/foundation/voxels/volume_fixtures.py",
                                        {"tiff", tiff, std::to_string(small.x), std::to_string(small.y),
                                         std::to_string(small.z), "2"},
                                        &output),
              0)
        << output;
    std::vector<std::string> args;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            Project project = EmptyProject(dir, c.name, c.type, c.channels, c.blockSize, c.height);
            ConversionDriver driver;
            driver.SetInput(c.tiff ? OpenTIFF(tiff) : MakeSource(c.volume, c.type, c.channels, 1, c.arbitraryReads));
            driver.SetOutput(project);
            driver.AddTimepoint();
            EXPECT_EQ(driver.GetFailedReads(), 0);
            ASSERT_EQ(project.GetFrameCount(), 2);
        } // closed: the index is on disk
        if (!args.empty())
            args.push_back("--");
        args.insert(args.end(), {(dir / c.name / (c.name + ".vxg")).string(), "1"});
        if (c.tiff)
            args.insert(args.end(), {"tiff", tiff});
        else
            args.insert(args.end(), {"formula", std::to_string(c.volume.x), std::to_string(c.volume.y),
                                     std::to_string(c.volume.z), "0"});
    }
    EXPECT_EQ(ConversionTest::RunScript("tests/projectfileio/pyramid_reference.py", args, &output), 0) << output;
    for (const Case& c : cases)
        EXPECT_NE(output.find(c.name + ".vxg: ok " + std::to_string(c.height + 1) + " "), std::string::npos)
            << c.name << "\n"
            << output;
}

// Progress of an asynchronous run rises monotonically to exactly 100 and the polling loop ends;
// a second run of the same state waits for the first; elapsed and remaining time are sane.
TEST(ConversionDriver, AsynchronousProgress)
{
    TestUtil::TempDir dir;
    // Above the largest block: a pyramid of height 1 (four leaves and the root).
    DataProvider large = OpenEmptyReader({4100, 4100, 4}, SingleChannel, UINT8, 1);
    ConversionDriver driver;
    driver.SetInput(large);
    Project project = CreateProject(dir.Str(), "async");
    driver.SetOutput(project);
    driver.StartAsynchronous();
    std::vector<float> seen;
    for (float p = driver.GetPercentage(); p < 100.0f; p = driver.GetPercentage())
    {
        if (seen.empty() || seen.back() != p)
            seen.push_back(p);
        EXPECT_GE(driver.GetRemainingTime(), 0.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    seen.push_back(driver.GetPercentage());
    EXPECT_EQ(seen.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(driver.GetElapsedTime(), 0.0f);
    EXPECT_EQ(driver.GetRemainingTime(), 0.0f);
    EXPECT_EQ(project.GetPyramidHeight(), 1);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(2052, 2052, 4));

    // A second asynchronous run on a copy of the handle (the same state) joins the first.
    ConversionDriver copy(driver);
    copy.SetInput(MakeSource({20, 20, 20}, UINT8, SingleChannel, 1, true));
    Project second = CreateProject(dir.Str(), "second");
    copy.SetOutput(second);
    copy.StartAsynchronous();
    copy.SetOutput(CreateProject(dir.Str(), "third"));
    copy.StartAsynchronous();
    EXPECT_EQ(second.GetStatus(), PS_CONVERSION_DONE);
    while (driver.GetPercentage() < 100.0f)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Dropping the last handle during a run waits for the run: the project is complete and
// reopens valid with every block.
TEST(ConversionDriver, DestroyingTheHandleWaits)
{
    TestUtil::TempDir dir;
    {
        Project project = CreateProject(dir.Str(), "p");
        {
            ConversionDriver driver;
            driver.SetInput(OpenEmptyReader({4100, 4100, 4}, SingleChannel, UINT8, 1));
            driver.SetOutput(project);
            driver.StartAsynchronous();
        }
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
    }
    Project reopened = OpenProject((dir / "p").string());
    ASSERT_EQ(reopened.GetStatus(), PS_VALID);
    // The root and the four leaves (the z axis has one leaf layer).
    for (int node = 0; node <= 4; ++node)
        EXPECT_TRUE(reopened.GetBlockSynchronous(0, node, MemoryReservation(), false).Valid()) << node;
}

// Two added time points: three frames, each new frame readable while the project is open and
// kept after it is closed.
TEST(ConversionDriver, AddTimepoint)
{
    TestUtil::TempDir dir;
    Convert(MakeSource(kVolume, UINT16, TwoChannels, 1, true), CreateProject(dir.Str(), "t"));
    {
        Project project = OpenProject((dir / "t").string());
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        for (int base = 1; base <= 2; ++base)
        {
            ConversionDriver driver;
            driver.SetInput(MakeSource(kVolume, UINT16, TwoChannels, 1, base == 1, base));
            driver.SetOutput(project);
            driver.AddTimepoint();
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
            EXPECT_EQ(project.GetFrameCount(), base + 1);
            CheckFrame(project, base, kVolume, MakeSource(kVolume, UINT16, TwoChannels, 1, true, base), 0);
        }
    }
    Project project = OpenProject((dir / "t").string());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetFrameCount(), 3);
    for (int frame = 0; frame < 3; ++frame)
        CheckFrame(project, frame, kVolume, MakeSource(kVolume, UINT16, TwoChannels, 3, true), frame);

    // An input of another type is refused and nothing is added.
    TestUtil::LogCapture log;
    ConversionDriver driver;
    driver.SetInput(MakeSource(kVolume, UINT8, TwoChannels, 1, true));
    driver.SetOutput(project);
    driver.AddTimepoint();
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(project.GetFrameCount(), 3);
    EXPECT_TRUE(log.Contains("differ from the project's"));
    EXPECT_EQ(driver.GetStopReason(), "the input's data type or channels differ from the project's");
}

// A fragment placed by a matrix lands on the voxels the matrix maps it to, and the coarser
// levels above it are rebuilt; a fragment for the next frame adds that frame.
TEST(ConversionDriver, AddImageFragment)
{
    TestUtil::TempDir dir;
    Project project = EmptyProject(dir, "f", UINT16, SingleChannel, {8, 8, 8}, 2);
    Raster fragment = Raster::ConstructEmpty(Raster::R16, {5, 4, 3});
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                reinterpret_cast<uint16_t*>(fragment.GetScanLinePtr(y, z))[x] =
                    uint16_t(100 + x + 10 * y + 100 * z);

    // The expected finest level as a source: the fragment scaled by 2 and moved by (6, 9, 2).
    Raster expected = Raster::ConstructEmpty(Raster::R16, {32, 32, 32});
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                reinterpret_cast<uint16_t*>(expected.GetScanLinePtr(9 + y, 2 + z))[6 + x] =
                    reinterpret_cast<const uint16_t*>(fragment.GetScanLinePtr(y / 2, z / 2))[x / 2];
    struct Whole : IReader
    {
        Raster volume;
        Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int) override
        {
            return volume.Crop(offset, size);
        }
        glm::ivec3 GetSize() const override { return volume.GetSize(); }
        int GetFrameCount() const override { return 1; }
        DataType GetDataType() const override { return UINT16; }
        Channels GetChannelsCount() const override { return SingleChannel; }
        bool HasSupportOfArbitraryReads() const override { return true; }
    };
    auto whole = std::make_shared<Whole>();
    whole->volume = expected;

    const glm::mat4 placement =
        glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(6, 9, 2)), glm::vec3(2.0f));
    ConversionDriver driver;
    driver.SetOutput(project);
    driver.AddImageFragment(fragment, placement, 0);
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(project.GetFrameCount(), 1);
    CheckFrame(project, 0, {32, 32, 32}, DataProvider(whole), 0);

    driver.AddImageFragment(fragment, placement, 1);
    EXPECT_EQ(project.GetFrameCount(), 2);
    CheckFrame(project, 1, {32, 32, 32}, DataProvider(whole), 0);

    // A fragment of another type is refused.
    TestUtil::LogCapture log;
    driver.AddImageFragment(Raster::ConstructEmpty(Raster::R8, {2, 2, 2}), placement, 0);
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_TRUE(log.Contains("another type than the project"));
    EXPECT_EQ(driver.GetStopReason(), "the fragment is empty, of another type than the project, or for no frame");
}

// The RAM figures and limits, and the refusals of runs without a usable input or output.
TEST(ConversionDriver, MemoryFiguresAndRefusals)
{
    TestUtil::TempDir dir;
    ConversionDriver driver;
    EXPECT_EQ(driver.GetMaxBlockSize(), 67108864u);
    EXPECT_EQ(driver.GetRAMLimit(), 0u);
    EXPECT_EQ(driver.GetMinimalNeededRAM(), 0u);
    EXPECT_GT(driver.GetFreeRAM(), 0u);

    Project project = CreateProject(dir.Str(), "r");
    driver.SetOutput(project);
    const uint64_t before = project.GetMaxCacheSize();
    driver.SetRAMLimit(12345); // ignored: no input yet
    EXPECT_EQ(project.GetMaxCacheSize(), before);

    driver.SetInput(MakeSource(kVolume, UINT16, TwoChannels, 1, true));
    // One block of 300x200x72 two-channel 16-bit voxels, times (height + 2 + threads), and the
    // buffers of the records compressed at once (this block is compressed in pieces).
    const size_t block = 300 * 4 * 200 * 72;
    EXPECT_EQ(driver.GetMinimalNeededRAM(), block * (2 + std::max(1u, std::thread::hardware_concurrency())) +
                                                kPieceBlocksAtOnce * (32 + CompressBlockBound(block)));
    driver.SetRAMLimit(1 << 20);
    EXPECT_EQ(project.GetMaxCacheSize(), uint64_t(1) << 20);
    EXPECT_EQ(driver.GetRAMLimit(), project.GetCacheSize());
    driver.Start();
    // The run's own limit does not outlast it.
    EXPECT_EQ(project.GetMaxCacheSize(), uint64_t(1) << 20);

    TestUtil::LogCapture log;
    driver.Start(); // the output is no longer new
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    EXPECT_TRUE(log.Contains("must be a newly created project"));
    // A refused run is over, and says it did nothing.
    EXPECT_TRUE(driver.HasStopped());
    EXPECT_EQ(driver.GetStopReason(), "the conversion output must be a newly created project");
    ConversionDriver empty;
    empty.SetOutput(CreateProject(dir.Str(), "e"));
    empty.Start();
    EXPECT_EQ(empty.GetPercentage(), 100.0f);
    EXPECT_TRUE(log.Contains("input is missing"));
    EXPECT_TRUE(empty.HasStopped());
    EXPECT_EQ(empty.GetStopReason(), "the conversion input is missing or has no voxels");
}

namespace
{
// A reader of any size and kind: zeros where it is read, or an exception for the plane given.
class ClaimingReader : public IReader
{
public:
    ClaimingReader(glm::ivec3 size, DataType type, Channels channels, bool arbitrary, int throwAt = -1,
                   bool outOfMemory = false)
        : m_size(size), m_type(type), m_channels(channels), m_arbitrary(arbitrary), m_throwAt(throwAt),
          m_outOfMemory(outOfMemory)
    {
    }
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int) override
    {
        if (m_throwAt >= offset.z && m_throwAt < offset.z + size.z)
        {
            if (m_outOfMemory)
                throw std::bad_alloc();
            throw std::runtime_error("the disk went away");
        }
        return Raster::ConstructEmpty(DataTypeAndChannelToRasterType(m_type, m_channels), size);
    }
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return 1; }
    DataType GetDataType() const override { return m_type; }
    Channels GetChannelsCount() const override { return m_channels; }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }

private:
    glm::ivec3 m_size;
    DataType m_type;
    Channels m_channels;
    bool m_arbitrary;
    int m_throwAt;
    bool m_outOfMemory;
};
} // namespace

// Runs that cannot complete stop, with the reason, and never read 100: a volume too large for a
// project index, blocks that need more memory than any budget (4 GiB blocks, 512 x 512 of them a
// slab: the run would wait for ever for room), and reads that throw. The project is left
// unfinished: it never opens as a complete project. Synchronous and asynchronous runs alike.
TEST(ConversionDriver, RunsThatCannotCompleteStop)
{
    const struct
    {
        const char* what;
        std::shared_ptr<IReader> reader;
        std::string reason;
    } cases[] = {
        {"index", std::make_shared<ClaimingReader>(glm::ivec3(2147483647), UINT8, SingleChannel, true),
         "a volume of 2147483647 x 2147483647 x 2147483647 voxels and 1 frames is too large for a project index"},
        {"memory", std::make_shared<ClaimingReader>(glm::ivec3(1 << 22, 1 << 22, 1), UINT32, FourChannels, false),
         "its blocks need 1501202739101696 bytes of memory at once, more than the "},
        {"plane read", std::make_shared<ClaimingReader>(glm::ivec3(64, 64, 40), UINT16, SingleChannel, false, 20),
         "reading plane 20 failed: the disk went away"},
        {"box read", std::make_shared<ClaimingReader>(glm::ivec3(64, 64, 40), UINT8, TwoChannels, true, 0, true),
         "not enough memory for converting frame 0"},
    };
    for (bool asynchronous : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (asynchronous ? " asynchronous" : ""));
            TestUtil::TempDir dir;
            TestUtil::LogCapture log;
            {
                ConversionDriver driver;
                driver.SetInput(DataProvider(c.reader));
                driver.SetOutput(CreateProject(dir.Str(), "stopped"));
                if (asynchronous)
                {
                    // (The run may stop before this thread looks: a run that needs too much
                    // memory is refused at once.)
                    driver.StartAsynchronous();
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
                    while (driver.GetPercentage() < 100.0f && !driver.HasStopped() &&
                           std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                else
                    driver.Start();
                ASSERT_TRUE(driver.HasStopped());
                EXPECT_EQ(driver.GetStopReason().rfind(c.reason, 0), 0u) << driver.GetStopReason();
                EXPECT_LT(driver.GetPercentage(), 100.0f);
                EXPECT_TRUE(log.Contains("E: Conversion stopped: " + c.reason)) << log.Text();
            }
            EXPECT_NE(OpenProject((dir / "stopped").string()).GetStatus(), PS_VALID);
        }

    // The next run of the same driver starts afresh.
    TestUtil::TempDir dir;
    ConversionDriver driver;
    driver.SetInput(DataProvider(std::make_shared<ClaimingReader>(glm::ivec3(64, 64, 40), UINT16, SingleChannel, false, 20)));
    driver.SetOutput(CreateProject(dir.Str(), "first"));
    driver.Start();
    ASSERT_TRUE(driver.HasStopped());
    driver.SetInput(MakeSource({30, 20, 10}, UINT8, SingleChannel, 1, false));
    driver.SetOutput(CreateProject(dir.Str(), "second"));
    driver.Start();
    EXPECT_FALSE(driver.HasStopped());
    EXPECT_EQ(driver.GetStopReason(), "");
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
}

// A time point whose reads throw is not added: the project keeps its frames.
TEST(ConversionDriver, AddTimepointThatStopsAddsNoFrame)
{
    TestUtil::TempDir dir;
    Project project = EmptyProject(dir, "t", UINT16, SingleChannel, {16, 16, 8}, 1);
    ConversionDriver driver;
    driver.SetInput(DataProvider(std::make_shared<ClaimingReader>(glm::ivec3(30, 30, 12), UINT16, SingleChannel,
                                                                  false, 5)));
    driver.SetOutput(project);
    driver.AddTimepoint();
    EXPECT_TRUE(driver.HasStopped());
    EXPECT_EQ(driver.GetStopReason(), "reading plane 5 failed: the disk went away");
    EXPECT_LT(driver.GetPercentage(), 100.0f);
    EXPECT_EQ(project.GetFrameCount(), 1);
}

namespace
{
// A reader of zeros whose reads wait until the test opens its gate; it tells when the first
// read is waiting.
class GatedReader : public IReader
{
public:
    explicit GatedReader(glm::ivec3 size) : m_size(size) {}
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3, glm::ivec3 size, int) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        return Raster::ConstructEmpty(Raster::R16, size);
    }
    void WaitForARead()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return 1; }
    DataType GetDataType() const override { return UINT16; }
    Channels GetChannelsCount() const override { return SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return false; }

private:
    glm::ivec3 m_size;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};
} // namespace

// A caller waiting for the end of a run wakes when the run ends, and when it stops, rather than
// when its wait times out (two minutes here, as good as for ever): a wait during a read that
// cannot go on returns false at its bound, a wait while the read goes on returns with the
// percentage at 100; a stop asked during a read wakes a waiter on another thread before the read
// returns, and the run then ends as stopped.
TEST(ConversionDriver, WaitersWakeAtTheEndOrStopOfARun)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kForEver = std::chrono::minutes(2);
    for (bool stop : {false, true})
    {
        SCOPED_TRACE(stop ? "stopped" : "ended");
        TestUtil::TempDir dir;
        auto reader = std::make_shared<GatedReader>(glm::ivec3(24, 16, 8));
        ConversionDriver driver;
        driver.SetInput(DataProvider(reader));
        driver.SetOutput(CreateProject(dir.Str(), "gated"));
        driver.StartAsynchronous();
        reader->WaitForARead();
        EXPECT_FALSE(driver.WaitForEnd(std::chrono::milliseconds(1)));
        EXPECT_LT(driver.GetPercentage(), 100.0f);

        bool ended = false;
        Clock::duration waited{};
        std::thread waiter(
            [&]
            {
                const Clock::time_point from = Clock::now();
                ended = driver.WaitForEnd(kForEver);
                waited = Clock::now() - from;
            });
        if (stop)
        {
            driver.Stop("asked to stop");
            waiter.join();
            EXPECT_TRUE(driver.HasStopped());
            reader->Open();
        }
        else
        {
            reader->Open();
            waiter.join();
            EXPECT_EQ(driver.GetPercentage(), 100.0f);
        }
        EXPECT_TRUE(ended);
        EXPECT_LT(waited, std::chrono::minutes(1));
        EXPECT_TRUE(driver.WaitForEnd(kForEver));
        EXPECT_EQ(driver.HasStopped(), stop);
        EXPECT_EQ(driver.GetStopReason(), stop ? "asked to stop" : "");
    }
}
