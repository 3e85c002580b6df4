/*
 * Cuts a raster into blocks and marches them in parallel into one shared accumulator.
 * MarchRasterBlocks refuses unusable input, builds a Run that the helper tasks share, and then
 * takes blocks itself alongside them. TakeBlocks draws block numbers from an atomic counter until
 * none are left, and MarchBlock copies each block with a seam of neighbouring voxels and hands it
 * to the mask or the label marcher. Several threads pass the same results object, so it has to
 * accept additions at the same time.
 */
#include "foundation/voxels/marchingcubes/blockmarching.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <glm/common.hpp>

#include "logging.h"
#include "sbframework/sbsourcename.h"
#include "taskmanager/taskmanager.h"

namespace
{

// What the caller and its helper tasks share. Helpers that start after the caller has returned
// find `finished` set and leave without touching the accumulator.
struct Run
{
    Raster raster; // a shallow copy: shares the caller's voxels
    MarchingCubesResults* results = nullptr;
    BlockMarchingOptions options;
    glm::ivec3 blocksPerAxis{0, 0, 0};
    int64_t total = 0;

    std::atomic<int64_t> next{0};
    std::atomic<int64_t> failed{0};
    std::atomic<uint64_t> triangles{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> peak{0};

    std::mutex mutex;
    std::condition_variable idle;
    int activeHelpers = 0; // guarded by mutex
    bool finished = false; // guarded by mutex
};

// Copies block b with its +x, +y, +z seam (zero past the raster) and marches it.
void MarchBlock(Run& run, int64_t b)
{
    const glm::ivec3 volume = run.raster.GetSize();
    const glm::ivec3 bs = run.options.blockSize;
    // Block numbers run x fastest, then y, then z: with 3 x 2 x 2 blocks, number 7 gives x = 7 % 3
    // = 1, y = (7 / 3) % 2 = 0 and z = 7 / 6 = 1.
    const glm::ivec3 index(int(b % run.blocksPerAxis.x), int((b / run.blocksPerAxis.x) % run.blocksPerAxis.y),
                           int(b / (int64_t(run.blocksPerAxis.x) * run.blocksPerAxis.y)));
    const glm::ivec3 origin = index * bs;
    const glm::ivec3 extent = glm::min(bs, volume - origin);
    // On an axis of 100 voxels in blocks of 64, the first block copies 65 voxels; the second has
    // extent 36 and copies 36, since the raster has no voxel for its seam.
    const glm::ivec3 copySize = glm::min(extent + 1, volume - origin);

    const int now = run.inFlight.fetch_add(1) + 1;
    int seen = run.peak.load();
    // Raises peak unless another thread has stored a value as high; a failed exchange reloads
    // seen, so the loop compares again.
    while (now > seen && !run.peak.compare_exchange_weak(seen, now))
    {
    }
    struct Leave
    {
        std::atomic<int>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{run.inFlight};

    // The copy lives in a buffer each thread keeps for its next block (up to 16 MiB), so a run
    // touches fresh memory for about one block per thread. Only blocks at the raster's far faces
    // have voxels past it, which must read as zero.
    const uint64_t bytes = Raster::ComputeDataSize(run.raster.GetDataType(), extent + 1);
    constexpr uint64_t kKeep = uint64_t(16) << 20;
    thread_local std::vector<uint8_t> kept;
    std::vector<uint8_t> once;
    std::vector<uint8_t>& buffer = bytes <= kKeep ? kept : once;
    if (buffer.size() < bytes)
    {
        // The old contents are dropped first, so that growing neither copies them nor holds both
        // buffers at once.
        std::vector<uint8_t>().swap(buffer);
        buffer.resize(size_t(bytes));
    }
    // The raster borrows the buffer through a deleter that does nothing, as the vector owns the
    // memory. The block must not be used after this call, because the thread fills the same buffer
    // again.
    Raster block = Raster::ConstructFromData(run.raster.GetDataType(), extent + 1,
                                             std::shared_ptr<uint8_t>(buffer.data(), [](uint8_t*) {}));
    if (!block.Valid())
    {
        run.failed.fetch_add(1);
        Print(PRINT_ERROR, "Marching block %lld of %lld: no raster of %d x %d x %d voxels could be made", (long long)b,
              (long long)run.total, extent.x + 1, extent.y + 1, extent.z + 1);
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return;
    }
    // A kept buffer still holds the previous block, whose voxels would show up where the copy
    // below does not reach.
    if (copySize != extent + 1)
        std::memset(buffer.data(), 0, size_t(bytes));
    const size_t bpv = run.raster.GetBytesPerVoxel();
    const size_t rowBytes = size_t(copySize.x) * bpv;
    for (int z = 0; z < copySize.z; ++z)
        for (int y = 0; y < copySize.y; ++y)
            std::memcpy(block.GetScanLinePtr(y, z), run.raster.GetScanLinePtr(origin.y + y, origin.z + z) + size_t(origin.x) * bpv,
                        rowBytes);

    MarchingCubesRegion region;
    // The region's end leaves out the seam, whose voxels are the first layer of the next block.
    region.end = extent;
    const uint64_t added =
        run.options.labels.empty()
            ? MarchMaskBlock(block, region, origin, volume, *run.results, run.options.channelByteOffset)
            : MarchLabelBlock(block, region, run.options.labels, origin, volume, *run.results);
    run.triangles.fetch_add(added);
}

void TakeBlocks(Run& run)
{
    for (;;)
    {
        // Each thread draws once more after the blocks have run out, so next ends above total and
        // the test has to be >=.
        const int64_t b = run.next.fetch_add(1);
        if (b >= run.total)
            return;
        try
        {
            MarchBlock(run, b);
        }
        catch (const std::exception& e)
        {
            run.failed.fetch_add(1);
            Print(PRINT_ERROR, "Marching block %lld of %lld failed: %s", (long long)b, (long long)run.total, e.what());
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        }
    }
}
} // namespace

BlockMarchingStats MarchRasterBlocks(const Raster& raster, MarchingCubesResults& results, TaskManager& pool,
                                     const BlockMarchingOptions& options)
{
    BlockMarchingStats stats;
    const glm::ivec3 size = raster.GetSize();
    const char* refusal = nullptr;
    if (!raster.Valid() || raster.GetData() == nullptr)
        refusal = "the raster is not valid";
    else if (options.blockSize.x < 1 || options.blockSize.y < 1 || options.blockSize.z < 1)
        refusal = "the block size is not positive";
    else if (options.labels.empty() && size_t(options.channelByteOffset) >= raster.GetBytesPerVoxel())
        refusal = "the channel byte offset lies outside the voxels";
    else if (!options.labels.empty() && raster.GetBytesPerVoxel() < 2)
        refusal = "labels are 16-bit but the voxels are bytes";
    else if (!options.labels.empty() && !results.GetSplitByLabel())
        refusal = "the accumulator does not split by label";
    if (refusal != nullptr)
    {
        Print(PRINT_ERROR, "MarchRasterBlocks: %s (raster %d x %d x %d of type %d, blocks %d x %d x %d)", refusal, size.x,
              size.y, size.z, int(raster.GetDataType()), options.blockSize.x, options.blockSize.y, options.blockSize.z);
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return stats;
    }

    auto run = std::make_shared<Run>();
    run->raster = raster;
    run->results = &results;
    run->options = options;
    // Rounds up so that a partial block at the far face counts: (100 + 64 - 1) / 64 = 2. The sum
    // is made in 64 bits because a very large block size would overflow an int.
    for (int a = 0; a < 3; ++a)
        run->blocksPerAxis[a] = int((int64_t(size[a]) + options.blockSize[a] - 1) / options.blockSize[a]);
    run->total = int64_t(run->blocksPerAxis.x) * run->blocksPerAxis.y * run->blocksPerAxis.z;

    const int64_t workers = int64_t(pool.GetThreadIds().size());
    const int64_t limit = options.maxBlocksInFlight > 0 ? int64_t(options.maxBlocksInFlight) - 1 : workers;
    // The caller marches too, so it takes one place of the limit: with maxBlocksInFlight 4, 8 pool
    // threads and 10 blocks, min(8, 3, 9) gives 3 helpers plus the caller.
    const int64_t helpers = std::max<int64_t>(0, std::min({workers, limit, run->total - 1}));
    for (int64_t h = 0; h < helpers; ++h)
    {
        pool.AddTask(new Task(
            [run]()
            {
                {
                    // Testing finished and raising activeHelpers under one lock leaves no gap in
                    // which the caller could see zero helpers and return.
                    std::lock_guard<std::mutex> lock(run->mutex);
                    if (run->finished)
                        return;
                    ++run->activeHelpers;
                }
                struct Done
                {
                    Run& run;
                    ~Done()
                    {
                        std::lock_guard<std::mutex> lock(run.mutex);
                        --run.activeHelpers;
                        run.idle.notify_all();
                    }
                } done{*run};
                TakeBlocks(*run);
            }));
    }
    // The caller can work through all the blocks alone, so a pool too busy to start a helper
    // cannot hold up the run.
    TakeBlocks(*run);
    {
        // Every block has been taken; wait for the helpers still marching one.
        std::unique_lock<std::mutex> lock(run->mutex);
        run->idle.wait(lock, [&] { return run->activeHelpers == 0; });
        run->finished = true;
    }

    // Tells that the run took place. It is true even when blocks failed, so a caller must look at
    // failedBlocks as well.
    stats.ok = true;
    stats.failedBlocks = run->failed.load();
    stats.blocks = run->total - stats.failedBlocks;
    stats.triangles = run->triangles.load();
    stats.peakBlocksInFlight = run->peak.load();
    if (stats.failedBlocks != 0)
    {
        Print(PRINT_ERROR, "MarchRasterBlocks: %lld of %lld blocks could not be marched", (long long)stats.failedBlocks,
              (long long)run->total);
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    }
    return stats;
}
