#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "common/testutil.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/octreebuilder.h"
#include "taskmanager/taskmanager.h"

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include <map>
#include <mutex>
#include <set>

using namespace ProjectIO;
using ConversionTest::MakeSource;
using ConversionTest::SameBytes;

TEST(OctreeBuilder, BlockPlan)
{
    struct Case
    {
        glm::ivec3 size;
        uint64_t maxVoxels;
        glm::ivec3 blockSize;
        int height;
    };
    const Case cases[] = {
        {{300, 200, 70}, 0x4000000, {300, 200, 72}, 0},
        {{512, 512, 512}, 0x4000000, {256, 256, 256}, 1},
        {{1000, 1000, 100}, 0x4000000, {500, 500, 52}, 1},
        {{5, 3, 1}, 0x4000000, {8, 4, 4}, 0},
        {{2049, 1, 1}, 1000, {516, 4, 4}, 2},
        {{70, 45, 33}, 4096, {20, 12, 12}, 2},
    };
    for (const Case& c : cases)
    {
        const BlockPlan plan = ComputeBlockPlan(c.size, c.maxVoxels);
        EXPECT_EQ(plan.blockSize, c.blockSize) << c.size.x;
        EXPECT_EQ(plan.pyramidHeight, c.height) << c.size.x;
        EXPECT_TRUE(plan.Valid());
        // The finest level covers the volume.
        for (int a = 0; a < 3; ++a)
            EXPECT_GE(int64_t(plan.blockSize[a]) << plan.pyramidHeight, c.size[a]);
    }
    EXPECT_FALSE(ComputeBlockPlan({0, 10, 10}, 0x4000000).Valid());
    // (2^31 - 1)^3 voxels: the product is not taken modulo 2^64 (which would make it small), so
    // the axes are halved 23 times down to 256 (406^3 is the most that fits 2^26) and the plan is
    // deeper than any project index holds.
    const BlockPlan huge = ComputeBlockPlan({2147483647, 2147483647, 2147483647}, 0x4000000);
    EXPECT_EQ(huge.pyramidHeight, 23);
    EXPECT_EQ(huge.blockSize, glm::ivec3(256));
    EXPECT_FALSE(huge.Valid());

    BlockPlan plan{{70, 45, 33}, {16, 16, 16}, 3};
    EXPECT_EQ(plan.GridAt(3), glm::ivec3(5, 3, 3));
    EXPECT_EQ(plan.GridAt(2), glm::ivec3(3, 2, 2));
    EXPECT_EQ(plan.GridAt(1), glm::ivec3(2, 1, 1));
    EXPECT_EQ(plan.GridAt(0), glm::ivec3(1, 1, 1));
    EXPECT_EQ(plan.NodesPerFrame(), 585u);
    EXPECT_EQ(plan.StoredNodes(), 45u + 12u + 2u + 1u);
}

TEST(OctreeBuilder, NodeNumbering)
{
    EXPECT_EQ(NodeOfCell({0, 0, 0}, 0), 0);
    EXPECT_EQ(NodeOfCell({1, 0, 1}, 1), 6); // x and z bits set
    EXPECT_EQ(NodeOfCell({0, 0, 0}, 2), 9);
    // Children of n are 8n + 1 + i with bit 0 of i along x, bit 1 along y, bit 2 along z.
    for (int level = 0; level < 4; ++level)
        for (int z = 0; z < (1 << level); ++z)
            for (int y = 0; y < (1 << level); ++y)
                for (int x = 0; x < (1 << level); ++x)
                {
                    const glm::ivec3 cell(x, y, z);
                    const int64_t node = NodeOfCell(cell, level);
                    int back = -1;
                    EXPECT_EQ(CellOfNode(node, back), cell);
                    EXPECT_EQ(back, level);
                    for (int i = 0; i < 8; ++i)
                        EXPECT_EQ(NodeOfCell(cell * 2 + Raster::GetMask(i), level + 1), 8 * node + 1 + i);
                }
}

namespace
{
// Builds one frame of the source into a map of node -> block.
std::map<int64_t, Raster> Build(const BlockPlan& plan, DataProvider source, Raster::DataType type,
                                bool byPlane)
{
    std::mutex mutex;
    std::map<int64_t, Raster> blocks;
    auto builder = std::make_shared<OctreeLevelBuilder>(
        plan, type,
        [&](Raster block, int64_t node)
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(blocks.emplace(node, block).second) << "node " << node << " written twice";
        },
        nullptr);
    TaskManager pool(4);
    std::atomic<int> failed{0};
    LeafFeed feed{source, 0, plan, type, &pool, nullptr, &failed};
    if (byPlane)
        FeedLeavesByPlane(feed, builder);
    else
        FeedLeavesByBox(feed, builder);
    pool.WaitForAll();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(builder->PartialParents(), 0u);
    return blocks;
}
} // namespace

// Every level of a volume that does not fill its blocks: leaves equal the source (zeros past its
// end), every parent equals its children's DownSample2X placed in their octants, blocks wholly
// outside the volume are never written, and plane feeding gives the same bytes as box feeding.
TEST(OctreeBuilder, LevelsFromChildren)
{
    const glm::ivec3 size(70, 45, 33);
    const BlockPlan plan{size, {16, 16, 16}, 3};
    const Raster::DataType type = Raster::RG16;
    DataProvider boxes = MakeSource(size, UINT16, TwoChannels, 1, true);
    DataProvider planes = MakeSource(size, UINT16, TwoChannels, 1, false);

    const std::map<int64_t, Raster> built = Build(plan, boxes, type, false);
    ASSERT_EQ(built.size(), plan.StoredNodes());

    for (const auto& [node, block] : built)
    {
        int level = 0;
        const glm::ivec3 cell = CellOfNode(node, level);
        ASSERT_TRUE(glm::all(glm::lessThan(cell, plan.GridAt(level)))) << node;
        Raster expected = Raster::ConstructEmpty(type, plan.blockSize);
        if (level == plan.pyramidHeight)
        {
            const glm::ivec3 origin = cell * plan.blockSize;
            expected.Place(boxes.ReadBlock(origin, glm::min(plan.blockSize, size - origin), 0),
                           glm::ivec3(0));
        }
        else
            for (int i = 0; i < 8; ++i)
            {
                auto child = built.find(8 * node + 1 + i);
                if (child != built.end())
                    expected.Place(child->second.DownSample2X(), Raster::GetMask(i) * (plan.blockSize / 2));
            }
        EXPECT_TRUE(SameBytes(block, expected)) << "node " << node << " level " << level;
    }

    const std::map<int64_t, Raster> fromPlanes = Build(plan, planes, type, true);
    ASSERT_EQ(fromPlanes.size(), built.size());
    for (const auto& [node, block] : built)
        EXPECT_TRUE(SameBytes(fromPlanes.at(node), block)) << node;
}

// A leaf that cannot be read leaves zeros and is counted; the rest of the volume converts.
TEST(OctreeBuilder, FailedReadsStayZero)
{
    const BlockPlan plan{{20, 8, 8}, {8, 8, 8}, 2};
    DataProvider source = MakeSource({20, 8, 8}, UINT8, SingleChannel, 1, false); // refuses boxes
    std::map<int64_t, Raster> blocks;
    std::mutex mutex;
    auto builder = std::make_shared<OctreeLevelBuilder>(
        plan, Raster::R8,
        [&](Raster block, int64_t node)
        {
            std::lock_guard<std::mutex> lock(mutex);
            blocks[node] = block;
        },
        nullptr);
    TaskManager pool(2);
    std::atomic<int> failed{0};
    TestUtil::LogCapture log;
    FeedLeavesByBox(LeafFeed{source, 0, plan, Raster::R8, &pool, nullptr, &failed}, builder);
    pool.WaitForAll();
    EXPECT_EQ(failed.load(), 3);
    EXPECT_EQ(blocks.size(), plan.StoredNodes());
    for (const auto& [node, block] : blocks)
        EXPECT_TRUE(SameBytes(block, Raster::ConstructEmpty(Raster::R8, plan.blockSize)));
    EXPECT_NE(log.Text().find("those voxels stay zero"), std::string::npos);
}

namespace
{
// A plane reader whose reads of some planes fail.
class FailingPlanes : public IReader
{
public:
    FailingPlanes(DataProvider source, std::set<int> failing) : m_source(std::move(source)), m_failing(std::move(failing))
    {
    }
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        return m_failing.count(offset.z) ? Raster() : m_source.ReadBlock(offset, size, frame);
    }
    glm::ivec3 GetSize() const override { return m_source.GetSize(); }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_source.GetDataType(); }
    ProjectIO::Channels GetChannelsCount() const override { return m_source.GetChannelsCount(); }
    bool HasSupportOfArbitraryReads() const override { return false; }

private:
    DataProvider m_source;
    std::set<int> m_failing;
};
} // namespace

// Leaves that the planes fill whole are not zero-filled first: a plane that cannot be read still
// leaves zeros in them, also when their buffers held other blocks before, and the planes are read
// on several threads.
TEST(OctreeBuilder, FailedPlanesStayZeroInReusedBuffers)
{
    const glm::ivec3 size(16, 16, 24);
    const BlockPlan plan{size, {8, 8, 8}, 2};
    DataProvider source = MakeSource(size, UINT8, SingleChannel, 1, false);
    const std::set<int> failing{3, 17};
    std::mutex mutex;
    std::map<int64_t, Raster> blocks;
    auto builder = std::make_shared<OctreeLevelBuilder>(
        plan, Raster::R8,
        [&](Raster block, int64_t node)
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A copy: the block's buffer goes back to the builder for later leaves.
            Raster copy = Raster::ConstructEmpty(block.GetDataType(), block.GetSize());
            std::memcpy(copy.GetData(), block.GetData(), block.GetDataSize());
            blocks[node] = copy;
        },
        nullptr);
    {
        // Buffers that held other voxels, given back before the feed takes its leaves.
        std::vector<Raster> used;
        for (int i = 0; i < 16; ++i)
        {
            used.push_back(builder->NewBlock());
            std::memset(used.back().GetData(), 0xAB, used.back().GetDataSize());
        }
    }
    TaskManager pool(4);
    std::atomic<int> failed{0};
    TestUtil::LogCapture log;
    LeafFeed feed{DataProvider(std::make_shared<FailingPlanes>(source, failing)), 0, plan, Raster::R8, &pool, nullptr,
                  &failed};
    feed.readThreads = 4;
    FeedLeavesByPlane(feed, builder);
    pool.WaitForAll();
    EXPECT_EQ(failed.load(), 2);
    const glm::ivec3 grid = plan.GridAt(2);
    for (int z = 0; z < grid.z; ++z)
        for (int y = 0; y < grid.y; ++y)
            for (int x = 0; x < grid.x; ++x)
            {
                const glm::ivec3 origin = glm::ivec3(x, y, z) * plan.blockSize;
                Raster expected = MakeSource(size, UINT8, SingleChannel, 1, true).ReadBlock(origin, plan.blockSize, 0);
                for (int plane : failing)
                    if (plane >= origin.z && plane < origin.z + plan.blockSize.z)
                        expected.Clear(glm::ivec3(0, 0, plane - origin.z), glm::ivec3(plan.blockSize.x, plan.blockSize.y, 1));
                ASSERT_TRUE(blocks.count(NodeOfCell({x, y, z}, 2)));
                EXPECT_TRUE(SameBytes(blocks.at(NodeOfCell({x, y, z}, 2)), expected)) << x << " " << y << " " << z;
            }
}

// Half floats are averaged as numbers (DownSample2X leaves them zero); numpy's float16 mean is
// the oracle.
TEST(OctreeBuilder, HalfFloatDownSample)
{
    TestUtil::TempDir dir;
    Raster block = Raster::ConstructEmpty(Raster::RGHF, {6, 4, 4});
    uint16_t* data = reinterpret_cast<uint16_t*>(block.GetData());
    uint32_t seed = 12345;
    for (size_t i = 0; i < block.GetDataSize() / 2; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // Finite halves of both signs, including subnormals; no infinities or NaNs.
        uint16_t h = uint16_t(seed >> 16);
        if (((h >> 10) & 0x1F) == 0x1F)
            h &= 0xBFFF;
        data[i] = h;
    }
    const Raster half = DownSampleBlock(block);
    ASSERT_EQ(half.GetSize(), glm::ivec3(3, 2, 2));
    TestUtil::WriteBytes(dir / "in.bin", block.GetData(), block.GetDataSize());
    std::string out;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np\n"
                                  "a = np.fromfile(sys.argv[1], dtype=np.float16).reshape(4, 4, 6, 2)\n"
                                  "a = a.astype(np.float64).reshape(2, 2, 2, 2, 3, 2, 2)\n"
                                  "m = a.sum(axis=(1, 3, 5)) * 0.125\n"
                                  "sys.stdout.write(m.astype(np.float16).tobytes().hex())\n",
                                  {(dir / "in.bin").string()}, &out),
              0)
        << out;
    std::string mine;
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < half.GetDataSize(); ++i)
    {
        mine += hex[half.GetData()[i] >> 4];
        mine += hex[half.GetData()[i] & 15];
    }
    EXPECT_EQ(mine, out);

    // Into another block, at an octant: the same voxels there, nothing else changed.
    Raster target = Raster::ConstructEmpty(Raster::RGHF, {6, 4, 4});
    std::memset(target.GetData(), 0x3C, target.GetDataSize());
    Raster before = Raster::ConstructEmpty(Raster::RGHF, {6, 4, 4});
    std::memcpy(before.GetData(), target.GetData(), target.GetDataSize());
    ASSERT_TRUE(DownSampleBlockInto(block, target, {3, 2, 2}));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
            {
                const bool inside = x >= 3 && y >= 2 && z >= 2;
                const uint8_t* got = target.GetScanLinePtr(y, z) + x * 4;
                const uint8_t* want = inside ? half.GetScanLinePtr(y - 2, z - 2) + (x - 3) * 4
                                             : before.GetScanLinePtr(y, z) + x * 4;
                ASSERT_EQ(std::memcmp(got, want, 4), 0) << x << " " << y << " " << z;
            }
    EXPECT_FALSE(DownSampleBlockInto(block, target, {4, 2, 2}));
    Raster other = Raster::ConstructEmpty(Raster::RG16, {6, 4, 4});
    EXPECT_FALSE(DownSampleBlockInto(block, other, {0, 0, 0}));
}

// Leaves that are not blocks of the plan (a block size whose byte length does not fit in 64 bits
// makes zero-byte buffers) are never written through: the feed records the fault and stops.
TEST(OctreeBuilder, PlaneFeedNeverWritesThroughInvalidLeaves)
{
    const BlockPlan plan{{4, 4, 4}, {1 << 30, 1 << 30, 1 << 30}, 0}; // 2^90 bytes a block
    DataProvider source = MakeSource({4, 4, 4}, UINT8, SingleChannel, 1, false);
    std::atomic<int> sunk{0};
    auto builder = std::make_shared<OctreeLevelBuilder>(plan, Raster::R8, [&](Raster, int64_t) { ++sunk; }, nullptr);
    TaskManager pool(2);
    std::atomic<int> failed{0};
    ConversionFailure failure;
    LeafFeed feed{source, 0, plan, Raster::R8, &pool, nullptr, &failed};
    feed.failure = &failure;
    TestUtil::LogCapture log;
    FeedLeavesByPlane(feed, builder);
    pool.WaitForAll();
    EXPECT_TRUE(failure.IsSet());
    EXPECT_EQ(failure.Reason(), "a leaf of the slab is not a block of 1073741824 x 1073741824 x 1073741824 voxels");
    EXPECT_EQ(sunk.load(), 0);
    EXPECT_TRUE(log.Contains("E: Conversion stopped: a leaf of the slab is not a block")) << log.Text();
}

namespace
{
// A reader whose reads of one plane (or of any box, for box reads) throw.
class ThrowingReader : public IReader
{
public:
    ThrowingReader(DataProvider source, int plane, bool outOfMemory)
        : m_source(std::move(source)), m_plane(plane), m_outOfMemory(outOfMemory)
    {
    }
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        if (offset.z <= m_plane && m_plane < offset.z + size.z)
        {
            if (m_outOfMemory)
                throw std::bad_alloc();
            throw std::runtime_error("the disk went away");
        }
        return m_source.ReadBlock(offset, size, frame);
    }
    glm::ivec3 GetSize() const override { return m_source.GetSize(); }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_source.GetDataType(); }
    ProjectIO::Channels GetChannelsCount() const override { return m_source.GetChannelsCount(); }
    bool HasSupportOfArbitraryReads() const override { return m_source.HasSupportOfArbitraryReads(); }

private:
    DataProvider m_source;
    int m_plane;
    bool m_outOfMemory;
};
} // namespace

// A read that throws stops the feeding with the reason, on the pool's readers as on the calling
// thread; the slabs after it are not read.
TEST(OctreeBuilder, ReadsThatThrowStopTheFeed)
{
    const glm::ivec3 size(16, 16, 24);
    const BlockPlan plan{size, {8, 8, 8}, 2};
    for (bool outOfMemory : {false, true})
    {
        SCOPED_TRACE(outOfMemory);
        auto reader = std::make_shared<ThrowingReader>(MakeSource(size, UINT8, SingleChannel, 1, false), 3, outOfMemory);
        std::atomic<int> sunk{0};
        auto builder =
            std::make_shared<OctreeLevelBuilder>(plan, Raster::R8, [&](Raster, int64_t) { ++sunk; }, nullptr);
        TaskManager pool(4);
        std::atomic<int> failed{0};
        ConversionFailure failure;
        LeafFeed feed{DataProvider(reader), 0, plan, Raster::R8, &pool, nullptr, &failed};
        feed.failure = &failure;
        feed.readThreads = 4;
        FeedLeavesByPlane(feed, builder);
        pool.WaitForAll();
        EXPECT_EQ(failure.Reason(), outOfMemory ? "not enough memory for reading plane 3"
                                                : "reading plane 3 failed: the disk went away");
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(sunk.load(), 0) << "no leaf of the stopped slab, nor of the later ones, is completed";
    }
}
