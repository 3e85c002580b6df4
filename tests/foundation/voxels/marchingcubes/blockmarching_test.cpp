/*
 * Marches whole rasters in blocks of several sizes, on task pools of zero to four workers, and
 * compares the merged meshes with the mesh of one single block. Blocks gather in a
 * MarchingCubesResults, and MergeBlockResults welds them into the mesh that the checks read.
 * OneBlock makes the reference and Scene the voxels, used once as labels and once as a mask. The
 * other tests start the march from a pool's own worker and hand it requests that it has to refuse
 * with a logged message.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/testutil.h"
#include "foundation/voxels/marchingcubes/blockmarching.h"
#include "foundation/voxels/marchingcubes/meshtestutil.h"
#include "taskmanager/taskmanager.h"

namespace
{
// A whole raster as one block: cubes 0..size-1, the seam past the far faces all zero.
std::shared_ptr<MarchingCubesMesh> OneBlock(const Raster& raster, uint32_t label, bool byLabel)
{
    const glm::ivec3 size = raster.GetSize();
    // A cube reads the voxel one past its own position on each axis, so a 19-voxel axis with cubes
    // 0..18 needs voxels 0..19, and voxel 19 is padding.
    Raster padded = Raster::ConstructEmpty(raster.GetDataType(), size + 1);
    padded.Place(raster, {0, 0, 0});
    MarchingCubesResults results(byLabel);
    MarchingCubesRegion region;
    region.end = size;
    if (byLabel)
        MarchLabelBlock(padded, region, {uint16_t(label)}, {0, 0, 0}, size, results);
    else
        MarchMaskBlock(padded, region, {0, 0, 0}, size, results, 0);
    return MergeBlockResults(results, false, label);
}

// Three labelled balls, one of them cut by the raster's +x face, plus a one-voxel speck.
uint16_t Scene(int x, int y, int z)
{
    // The first ball that holds the voxel wins, so labels cannot overlap. The speck shares label 2
    // with this ball, which gives that label two separate pieces.
    if (MeshTest::Ball({6.0f, 7.0f, 6.0f}, 4.5f)(x, y, z))
        return 2;
    if (MeshTest::Ball({17.5f, 8.0f, 9.0f}, 5.0f)(x, y, z))
        return 40;
    if (MeshTest::Ball({9.0f, 12.0f, 13.0f}, 1.8f)(x, y, z))
        return 7;
    return x == 2 && y == 15 && z == 2 ? 2 : 0;
}
} // namespace

TEST(BlockMarching, BlocksOnThePoolGiveTheMeshOfOneBlock)
{
    const glm::ivec3 size(19, 17, 16);
    const Raster labels = MeshTest::LabelRaster(size, Scene);
    const Raster mask = MeshTest::MaskRaster(size, [](int x, int y, int z) { return Scene(x, y, z) != 0; });
    const auto maskReference = OneBlock(mask, 1, false);
    ASSERT_TRUE(MeshTest::ClosedManifold(*maskReference)) << "the ball cut by the +x face closes on the seam";

    struct Case
    {
        int workers;
        glm::ivec3 blockSize;
        // 0 sets no limit; the march may then hold one block per worker plus one for the calling
        // thread, which marches too.
        int maxInFlight;
    };
    const Case cases[] = {
        {0, {64, 64, 64}, 0}, // one block, no workers: the caller marches
        {3, {5, 7, 3}, 0},    // blocks that do not divide the raster
        {2, {8, 8, 8}, 2},
        {4, {1, 1, 1}, 3}, // every cube its own block
        {1, {16, 4, 16}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, blocks " << c.blockSize.x << "x" << c.blockSize.y << "x"
                                        << c.blockSize.z << ", in flight " << c.maxInFlight);
        // The argument is one more than the number of workers the pool ends up with, as the
        // assertion below confirms.
        TaskManager pool(unsigned(c.workers + 1));
        if (c.workers == 0)
            pool.SetThreadCount(0);
        ASSERT_EQ(int(pool.GetThreadIds().size()), c.workers);

        BlockMarchingOptions options;
        options.blockSize = c.blockSize;
        options.maxBlocksInFlight = c.maxInFlight;
        MarchingCubesResults maskResults(false);
        const BlockMarchingStats maskStats = MarchRasterBlocks(mask, maskResults, pool, options);
        ASSERT_TRUE(maskStats.ok);
        EXPECT_EQ(maskStats.failedBlocks, 0);
        // Rounded up on each axis, since the last block may be partial: blocks of 5 x 7 x 3 over
        // 19 x 17 x 16 voxels give 4 * 3 * 6 = 72.
        const int64_t expectedBlocks = int64_t((size.x + c.blockSize.x - 1) / c.blockSize.x) *
                                       ((size.y + c.blockSize.y - 1) / c.blockSize.y) *
                                       ((size.z + c.blockSize.z - 1) / c.blockSize.z);
        EXPECT_EQ(maskStats.blocks, expectedBlocks);
        EXPECT_LE(maskStats.peakBlocksInFlight, c.maxInFlight > 0 ? c.maxInFlight : c.workers + 1);
        const auto maskMesh = MergeBlockResults(maskResults, false, 1);
        EXPECT_EQ(maskStats.triangles, maskMesh->triangleCount);
        // Vertex numbering follows the keys, so the welded vertex arrays agree entry by entry.
        ASSERT_EQ(maskMesh->vertexCount, maskReference->vertexCount);
        for (uint64_t i = 0; i < maskMesh->vertexCount; ++i)
            ASSERT_EQ(MeshTest::Pos(*maskMesh, int64_t(i)), MeshTest::Pos(*maskReference, int64_t(i))) << "vertex " << i;
        // Triangles are compared as sets because blocks marched on several threads can finish in
        // any order.
        EXPECT_EQ(MeshTest::TriangleSet(*maskMesh), MeshTest::TriangleSet(*maskReference));

        // Label 99 occurs nowhere in the scene: it must neither fail the march nor turn up among
        // the labels with blocks.
        options.labels = {2, 7, 40, 99};
        MarchingCubesResults labelResults(true);
        ASSERT_TRUE(MarchRasterBlocks(labels, labelResults, pool, options).ok);
        EXPECT_EQ(labelResults.GetLabelsWithBlocks(), (std::vector<uint32_t>{2, 7, 40}));
        for (const uint32_t label : {2u, 7u, 40u})
        {
            const auto mesh = MergeBlockResults(labelResults, true, label);
            const auto reference = OneBlock(labels, label, true);
            EXPECT_EQ(MeshTest::TriangleSet(*mesh), MeshTest::TriangleSet(*reference)) << "label " << label;
            EXPECT_TRUE(MeshTest::ClosedManifold(*mesh)) << "label " << label;
            // Label 2's speck is a component of its own, too small to keep.
            EXPECT_EQ(mesh->componentCount, label == 7 ? 0u : 1u) << "label " << label;
        }
    }
}

TEST(BlockMarching, RunsFromAWorkerOfItsOwnPool)
{
    // The pool's only worker runs the caller: the helper tasks it queues cannot start until it
    // returns, so the caller marches every block itself.
    TaskManager pool(2);
    ASSERT_EQ(pool.GetThreadIds().size(), 1u);
    const Raster mask = MeshTest::MaskRaster({20, 20, 20}, MeshTest::Ball({10, 10, 10}, 7.0f));
    MarchingCubesResults results(false);
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    BlockMarchingStats stats;
    pool.AddTask(new Task(
        [&]()
        {
            BlockMarchingOptions options;
            options.blockSize = {4, 4, 4};
            const BlockMarchingStats s = MarchRasterBlocks(mask, results, pool, options);
            // The predicate on done covers a task that finishes before the test starts to wait.
            // Notifying with the lock held keeps the waiter from returning, and ending the
            // lifetime of the condition variable, before notify_all is done.
            std::lock_guard<std::mutex> lock(mutex);
            stats = s;
            done = true;
            finished.notify_all();
        }));
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
    EXPECT_TRUE(stats.ok);
    // 20 / 4 = 5 blocks per axis, so 5 * 5 * 5 = 125; a single thread holds one block at a time.
    EXPECT_EQ(stats.blocks, 125);
    EXPECT_EQ(stats.peakBlocksInFlight, 1);
    EXPECT_TRUE(MeshTest::ClosedManifold(*MergeBlockResults(results, false, 1)));
}

TEST(BlockMarching, RefusesWhatItCannotMarch)
{
    TaskManager pool(2);
    const Raster bytes = MeshTest::MaskRaster({4, 4, 4}, [](int, int, int) { return true; });
    const Raster labels = MeshTest::LabelRaster({4, 4, 4}, [](int, int, int) { return uint16_t(1); });
    // Each row breaks one rule and keeps the others, so the logged message has to name that rule.
    struct Case
    {
        const char* name;
        const Raster* raster;
        // Whether the accumulator keeps labels apart. The row with byte labels sets it, so that
        // the voxel width is the only thing wrong there.
        bool split;
        std::vector<uint16_t> labels;
        glm::ivec3 blockSize;
        uint32_t channel;
        const char* message;
    };
    const Raster invalid;
    const Case cases[] = {
        {"invalid raster", &invalid, false, {}, {8, 8, 8}, 0, "the raster is not valid"},
        {"zero block size", &bytes, false, {}, {8, 0, 8}, 0, "the block size is not positive"},
        {"channel past the voxel", &bytes, false, {}, {8, 8, 8}, 1, "the channel byte offset lies outside the voxels"},
        {"labels of bytes", &bytes, true, {1}, {8, 8, 8}, 0, "labels are 16-bit but the voxels are bytes"},
        {"labels into one slot", &labels, false, {1}, {8, 8, 8}, 0, "the accumulator does not split by label"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture per row: a message logged for an earlier row cannot satisfy this one.
        TestUtil::LogCapture log;
        MarchingCubesResults results(c.split);
        BlockMarchingOptions options;
        options.blockSize = c.blockSize;
        options.labels = c.labels;
        options.channelByteOffset = c.channel;
        const BlockMarchingStats stats = MarchRasterBlocks(*c.raster, results, pool, options);
        EXPECT_FALSE(stats.ok);
        EXPECT_EQ(stats.blocks, 0);
        EXPECT_FALSE(results.HasAnyBlock());
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
}
