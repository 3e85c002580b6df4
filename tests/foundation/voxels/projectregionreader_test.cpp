// The project region reader against numpy: a pyramid of random 16-bit blocks written by
// region_fixtures.py (each level numpy's 2x mean of the one below, each block named by its
// breadth-first node number worked out in Python), stored in a block-file project (octree) or an
// in-memory project (quadtree), and regions read synchronously and through the cache compared
// with numpy's slices of the level, zeros outside it.
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/projectregionreader.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"

namespace
{
struct RegionCase
{
    int level = 0;
    glm::ivec3 pos{0}, size{0};
    std::string file;
};

struct Fixture
{
    TestUtil::TempDir dir;
    std::vector<RegionCase> cases;
};

// Runs the fixture script for arity k, height h and the block size (a smooth volume with a few
// regions when smooth is set).
std::unique_ptr<Fixture> MakeFixture(int k, int h, glm::ivec3 block, bool smooth = false)
{
    auto fixture = std::make_unique<Fixture>();
    std::string output;
    EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/region_fixtures.py",
                                        {fixture->dir.Str(), std::to_string(k), std::to_string(h),
                                         std::to_string(block.x), std::to_string(block.y), std::to_string(block.z),
                                         smooth ? "smooth" : "random"},
                                        &output),
              0)
        << output;
    std::ifstream in(fixture->dir / "cases.txt");
    RegionCase c;
    while (in >> c.level >> c.pos.x >> c.pos.y >> c.pos.z >> c.size.x >> c.size.y >> c.size.z >> c.file)
        fixture->cases.push_back(c);
    EXPECT_GT(fixture->cases.size(), smooth ? 2u : 10u);
    return fixture;
}

Raster ReadRaw(const std::filesystem::path& path, glm::ivec3 size)
{
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    Raster raster = Raster::ConstructEmpty(Raster::R16, size);
    const size_t row = size_t(size.x) * 2;
    EXPECT_EQ(bytes.size(), row * size_t(size.y) * size_t(size.z)) << path;
    if (bytes.size() != row * size_t(size.y) * size_t(size.z))
        return Raster();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memcpy(raster.GetScanLinePtr(y, z), bytes.data() + (size_t(z) * size.y + y) * row, row);
    return raster;
}

// The first voxel (x, y, z) where two R16 rasters differ, as text; "" when equal.
std::string FirstDifference(const Raster& got, const Raster& expected)
{
    if (!got.Valid() || got.GetSize() != expected.GetSize() || got.GetDataType() != expected.GetDataType())
        return "a raster of another size or type (valid " + std::to_string(got.Valid()) + ")";
    const glm::ivec3 s = got.GetSize();
    for (int z = 0; z < s.z; ++z)
        for (int y = 0; y < s.y; ++y)
        {
            const auto* a = reinterpret_cast<const uint16_t*>(got.GetScanLinePtr(y, z));
            const auto* b = reinterpret_cast<const uint16_t*>(expected.GetScanLinePtr(y, z));
            for (int x = 0; x < s.x; ++x)
                if (a[x] != b[x])
                    return "voxel (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
                           "): " + std::to_string(a[x]) + " instead of " + std::to_string(b[x]);
        }
    return "";
}

// An in-memory project of R16 blocks and any arity. Cached reads are served by a thread of its
// own after a short delay, as a project's read queue would; nodes in `never` are never served.
class MemoryProjectImpl : public ProjectIO::ProjectImplInterface
{
public:
    MemoryProjectImpl(int k, int height, glm::ivec3 block) : m_k(k), m_height(height), m_block(block) {}
    ~MemoryProjectImpl() override
    {
        for (std::thread& t : m_readers)
            t.join();
    }
    std::map<int, Raster> blocks;
    std::set<int> never;
    // Nodes asked for: with the load flag (cached reads) and synchronously, in order.
    std::vector<int> loadRequests, synchronousReads;

    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int frame, int node, bool load, std::function<bool()>) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frame != 0 || !blocks.count(node))
            return Raster();
        if (m_cached.count(node))
            return blocks[node];
        if (load)
            loadRequests.push_back(node);
        if (load && !never.count(node) && m_requested.insert(node).second)
            m_readers.emplace_back([this, node] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard<std::mutex> lock(m_mutex);
                m_cached.insert(node);
            });
        return Raster();
    }
    bool DoesBlockExist(int frame, int node) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return frame == 0 && blocks.count(node);
    }
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        synchronousReads.push_back(node);
        return frame == 0 && blocks.count(node) && !never.count(node) ? blocks[node] : Raster();
    }
    int GetFrameCount() const override { return 1; }
    int GetPyramidHeight() const override { return m_height; }
    int GetTreeK() const override { return m_k; }
    glm::ivec3 GetBlockSize() const override { return m_block; }
    ProjectIO::Channels GetChannelCount() const override { return ProjectIO::SingleChannel; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    glm::vec3 GetVoxelSize() override { return glm::vec3(1.0f); }
    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::ivec3, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    void FinalizeConversion() override {}
    void FreeBlock() override {}
    void UpdateCacheSize() override {}
    ProjectIO::ProjectStatus GetStatus() const override { return ProjectIO::PS_VALID; }
    MemoryReserver GetReserver() override { return MemoryReserver(); }
    std::string GetProjectHash() const override { return std::string(); }
    boost::filesystem::path GetPathToVxgFile() const override { return boost::filesystem::path(); }
    uint64_t GetCacheSize() override { return 0; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() const override { return 0; }
    glm::mat4 GetSWCTransform() const override { return glm::mat4(1.0f); }
    bool CreateIndex() override { return true; }
    std::string GetRawProjectHash() const override { return std::string(); }

private:
    int m_k, m_height;
    glm::ivec3 m_block;
    std::mutex m_mutex;
    std::set<int> m_requested, m_cached;
    std::vector<std::thread> m_readers;
};

int NodeCount(int k, int h)
{
    int total = 0, level = 1;
    for (int l = 0; l <= h; ++l, level *= k)
        total += level;
    return total;
}

// The fixture's blocks of an octree of height h in the block-file project dir/regions.
bool WriteOctreeProject(const TestUtil::TempDir& dir, const Fixture& fixture, glm::ivec3 block, int h)
{
    ProjectIO::Project project = ProjectIO::CreateProject(dir.Str(), "regions");
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, block, 1, h);
    for (int node = 0; node < NodeCount(8, h); ++node)
        if (!project.AddBlock(ReadRaw(fixture.dir / ("n" + std::to_string(node) + ".raw"), block), 0, node,
                              MemoryReservation(), false))
            return false;
    project.FinilizeConversion();
    return true;
}

void CompareCases(ProjectIO::Project project, const Fixture& fixture, bool synchronous)
{
    for (const RegionCase& c : fixture.cases)
    {
        const Raster expected = ReadRaw(fixture.dir / c.file, c.size);
        const Raster got = ReadProjectRegion(project, 0, c.level, glm::vec3(c.pos), glm::vec3(c.size), synchronous);
        EXPECT_EQ(FirstDifference(got, expected), "")
            << "level " << c.level << " at (" << c.pos.x << ", " << c.pos.y << ", " << c.pos.z << ") size ("
            << c.size.x << ", " << c.size.y << ", " << c.size.z << ")" << (synchronous ? " synchronous" : " cached");
    }
}
} // namespace

TEST(ProjectRegionReader, OctreeBlockFileProjectEqualsNumpySlices)
{
    const glm::ivec3 block(8, 6, 4);
    const int h = 2;
    std::unique_ptr<Fixture> fixture = MakeFixture(8, h, block);
    TestUtil::TempDir projects;
    ASSERT_TRUE(WriteOctreeProject(projects, *fixture, block, h));
    ProjectIO::Project project = ProjectIO::OpenProject((projects / "regions" / "regions.vxg").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    CompareCases(project, *fixture, true);
    CompareCases(project, *fixture, false);
}

// Blocks of several pieces, read several at once and decoded in ranges, and kept in the
// project's cache by the synchronous reads (the next region over them is copied from there).
TEST(ProjectRegionReader, LargeBlocksEqualNumpySlices)
{
    const glm::ivec3 block(128, 128, 160); // 5 MiB: two pieces and a half
    const int h = 1;
    std::unique_ptr<Fixture> fixture = MakeFixture(8, h, block, true);
    TestUtil::TempDir projects;
    ASSERT_TRUE(WriteOctreeProject(projects, *fixture, block, h));
    for (const bool synchronous : {true, false})
    {
        ProjectIO::Project project = ProjectIO::OpenProject((projects / "regions" / "regions.vxg").string());
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        CompareCases(project, *fixture, synchronous);
        for (int node = 0; node < NodeCount(8, h); ++node)
            EXPECT_TRUE(project.GetBlock(0, node, false).Valid()) << node << " kept in the cache";
        CompareCases(project, *fixture, synchronous);
    }
}

TEST(ProjectRegionReader, QuadtreeProjectEqualsNumpySlices)
{
    const glm::ivec3 block(6, 4, 3);
    const int h = 2;
    std::unique_ptr<Fixture> fixture = MakeFixture(4, h, block);
    auto impl = std::make_shared<MemoryProjectImpl>(4, h, block);
    for (int node = 0; node < NodeCount(4, h); ++node)
        impl->blocks[node] = ReadRaw(fixture->dir / ("n" + std::to_string(node) + ".raw"), block);
    ProjectIO::Project project(impl);
    // z is never subdivided: level 1 has the 4 nodes 1 to 4, and (bx, by, 0) is node 4.
    EXPECT_EQ(GetNodeAtPoint(project, 1, glm::vec3(0.0f)), 1);
    EXPECT_EQ(GetNodeAtPoint(project, 1, glm::vec3(6.0f, 4.0f, 2.0f)), 4);
    EXPECT_EQ(GetNodeAtPoint(project, 1, glm::vec3(6.0f, 4.0f, 3.0f)), -1);
    EXPECT_EQ(GetNodeAtPoint(project, 2, glm::vec3(23.0f, 15.0f, 0.0f)), 20);
    CompareCases(project, *fixture, true);
    CompareCases(project, *fixture, false);
}

TEST(ProjectRegionReader, NodesAndOrigins)
{
    auto impl = std::make_shared<MemoryProjectImpl>(8, 2, glm::ivec3(8, 6, 4));
    ProjectIO::Project project(impl);
    // Level 0: every point inside the volume is the root.
    EXPECT_EQ(GetNodeAtPoint(project, 0, glm::vec3(7.5f, 5.9f, 3.0f)), 0);
    EXPECT_EQ(GetNodeAtPoint(project, 0, glm::vec3(8.0f, 0.0f, 0.0f)), -1);
    // Level 1: (bx, 0, bz) sets the x and z bits: node 1 + 5.
    int path = -1;
    EXPECT_EQ(GetNodeAtPoint(project, 1, glm::vec3(8.0f, 0.0f, 4.0f), &path), 6);
    EXPECT_EQ(path, 5);
    EXPECT_EQ(GetBlockOrigin(project, 1, 5), glm::vec3(8.0f, 0.0f, 4.0f));
    // Level 2: block (3, 2, 1) has the digits 1 + 4 (level 0) and 1 + 2 (level 1): path 5 + 3 * 8.
    EXPECT_EQ(GetNodeAtPoint(project, 2, glm::vec3(24.0f, 12.0f, 4.0f), &path), 9 + 29);
    EXPECT_EQ(path, 29);
    EXPECT_EQ(GetBlockOrigin(project, 2, 29), glm::vec3(24.0f, 12.0f, 4.0f));
    // Below 0 and past the extent there is no block.
    EXPECT_EQ(GetNodeAtPoint(project, 2, glm::vec3(-0.5f, 0.0f, 0.0f)), -1);
    EXPECT_EQ(GetNodeAtPoint(project, 2, glm::vec3(0.0f, 0.0f, 16.0f)), -1);
    EXPECT_EQ(GetNodeAtPoint(project, 3, glm::vec3(0.0f)), -1);
}

TEST(ProjectRegionReader, BlocksThatNeverArriveStayZeroAfterTheWait)
{
    const glm::ivec3 block(4, 4, 4);
    auto impl = std::make_shared<MemoryProjectImpl>(8, 1, block);
    for (int node = 0; node < 9; ++node)
    {
        Raster r = Raster::ConstructEmpty(Raster::R16, block);
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    reinterpret_cast<uint16_t*>(r.GetScanLinePtr(y, z))[x] = uint16_t(1000 * node + 1);
        impl->blocks[node] = r;
    }
    impl->never = {2};
    impl->blocks.erase(3); // a block the project does not have: no wait at all
    ProjectIO::Project project(impl);
    const auto previous = ProjectRegionReader::GetBlockWait();
    ProjectRegionReader::SetBlockWait(std::chrono::milliseconds(100));
    TestUtil::LogCapture log;
    const Raster region = ReadProjectRegion(project, 0, 1, glm::vec3(2.0f, 2.0f, 0.0f), glm::vec3(4.0f, 4.0f, 1.0f), false);
    ProjectRegionReader::SetBlockWait(previous);
    ASSERT_TRUE(region.Valid());
    auto at = [&](int x, int y) { return reinterpret_cast<const uint16_t*>(region.GetScanLinePtr(y, 0))[x]; };
    EXPECT_EQ(at(0, 0), 1001); // node 1
    EXPECT_EQ(at(3, 0), 0);    // node 2 never arrives
    EXPECT_EQ(at(0, 3), 0);    // node 3 does not exist
    EXPECT_EQ(at(3, 3), 4001); // node 4
    EXPECT_TRUE(log.Contains("block 2 of frame 0 did not arrive")) << log.Text();
    EXPECT_FALSE(log.Contains("block 3 of frame 0")) << log.Text();
}

// Only the blocks a region overlaps are read, once each: a 4^3 region in blocks of 4^3 at level 2
// of an octree (4 x 4 x 4 blocks, nodes 9 to 72) needs one block when it is aligned and eight
// when it is not; the step past its end along each axis lies in a block it does not touch.
TEST(ProjectRegionReader, ReadsOnlyTheBlocksTheRegionOverlaps)
{
    const glm::ivec3 block(4);
    struct Case
    {
        glm::vec3 pos;
        glm::vec3 size;
        std::set<int> nodes; // worked out by hand: path digit x-bit + 2 y-bit + 4 z-bit, coarsest first
    } cases[] = {
        {glm::vec3(0.0f), glm::vec3(4.0f), {9}},
        // (1, 1, 1) to (5, 5, 5): blocks (0|1, 0|1, 0|1) of level 2, all under the first child of
        // the root: nodes 9 + 8 * 0 + (0..7).
        {glm::vec3(1.0f), glm::vec3(4.0f), {9, 10, 11, 12, 13, 14, 15, 16}},
        // x 6 to 10, y 0 to 4, z 0 to 4: block x 1 (node 9 + 1) and x 2 (child 1 of the root, node 9 + 8).
        {glm::vec3(6.0f, 0.0f, 0.0f), glm::vec3(4.0f), {10, 17}},
        // Below 0: only block 0 holds voxels of the region.
        {glm::vec3(-2.0f, 0.0f, 0.0f), glm::vec3(4.0f), {9}},
    };
    for (const bool synchronous : {true, false})
        for (const Case& c : cases)
        {
            auto impl = std::make_shared<MemoryProjectImpl>(8, 2, block);
            for (int node = 0; node < 73; ++node)
                impl->blocks[node] = Raster::ConstructEmpty(Raster::R16, block);
            ProjectIO::Project project(impl);
            ASSERT_TRUE(ReadProjectRegion(project, 0, 2, c.pos, c.size, synchronous).Valid());
            const std::vector<int>& asked = synchronous ? impl->synchronousReads : impl->loadRequests;
            EXPECT_EQ(std::set<int>(asked.begin(), asked.end()), c.nodes)
                << c.pos.x << ", " << c.pos.y << ", " << c.pos.z << (synchronous ? " synchronous" : " cached");
            if (synchronous)
            {
                EXPECT_EQ(asked.size(), c.nodes.size());
            }
        }
}

TEST(ProjectRegionReader, RefusedRegions)
{
    auto impl = std::make_shared<MemoryProjectImpl>(8, 1, glm::ivec3(4));
    ProjectIO::Project project(impl);
    TestUtil::LogCapture log;
    EXPECT_FALSE(ReadProjectRegion(project, 0, 1, glm::vec3(0.0f), glm::vec3(0.5f, 4.0f, 4.0f), true).Valid());
    EXPECT_FALSE(ReadProjectRegion(project, 0, 2, glm::vec3(0.0f), glm::vec3(4.0f), true).Valid());
    EXPECT_FALSE(ReadProjectRegion(project, 0, -1, glm::vec3(0.0f), glm::vec3(4.0f), true).Valid());
    EXPECT_TRUE(log.Contains("Project region not read")) << log.Text();
    // An empty handle reads nothing and does not crash.
    EXPECT_FALSE(ReadProjectRegion(ProjectIO::Project(nullptr), 0, 0, glm::vec3(0.0f), glm::vec3(4.0f), false).Valid());
}
