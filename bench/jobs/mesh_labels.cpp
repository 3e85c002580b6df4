// Meshes every label of a 16-bit label volume as the meshing driver would: the volume cut into
// blocks marched on a thread pool (MarchRasterBlocks with the list of labels present), then one
// welded mesh per label (MergeBlockResults, merged in parallel over the labels). The meshes are
// kept until the end, as a mesh store would keep them. Run in a process of its own by
// bench/marchingcubes_vs_skimage.py, which reads its "key value" lines and its peak memory.
//
//     lumetra-mesh-job VOLUME.u16 X Y Z [THREADS] [BLOCK]
//
// VOLUME.u16 holds X x Y x Z little-endian uint16 labels, x fastest. THREADS (default: the
// hardware threads) counts the calling thread; BLOCK is the block edge (default 64).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/voxels/marchingcubes/blockmarching.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "logging.h"
#include "taskmanager/taskmanager.h"

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void PrintToStderr(const char* format, va_list arguments) { std::vfprintf(stderr, format, arguments); }
} // namespace

int main(int argc, char** argv)
{
    LoggingFunc = PrintToStderr;
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: %s VOLUME.u16 X Y Z [THREADS] [BLOCK]\n", argv[0]);
        return 2;
    }
    const glm::ivec3 size(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    const int threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : int(std::max(1u, std::thread::hardware_concurrency()));
    const int block = argc > 6 ? std::max(1, std::atoi(argv[6])) : 64;
    if (size.x <= 0 || size.y <= 0 || size.z <= 0 || size.x > 4096 || size.y > 4096 || size.z > 4096)
    {
        std::fprintf(stderr, "volume size %d x %d x %d out of range\n", size.x, size.y, size.z);
        return 2;
    }

    // Read the volume row by row into a 16-bit raster (rows padded to 4 bytes).
    Raster volume = Raster::ConstructEmpty(Raster::R16, size);
    std::ifstream in(argv[1], std::ios::binary);
    const size_t rowBytes = size_t(size.x) * 2;
    for (int z = 0; z < size.z && in; ++z)
        for (int y = 0; y < size.y && in; ++y)
            in.read(reinterpret_cast<char*>(volume.GetScanLinePtr(y, z)), std::streamsize(rowBytes));
    if (!in)
    {
        std::fprintf(stderr, "%s does not hold %d x %d x %d uint16 voxels\n", argv[1], size.x, size.y, size.z);
        return 1;
    }
    std::vector<uint8_t> present(65536, 0);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(volume.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                present[row[x]] = 1;
        }
    BlockMarchingOptions options;
    options.blockSize = glm::ivec3(block);
    for (int label = 1; label < 65536; ++label)
        if (present[size_t(label)])
            options.labels.push_back(uint16_t(label));

    TaskManager pool;
    pool.SetThreadCount(threads - 1);
    MarchingCubesResults results(true);

    const auto start = std::chrono::steady_clock::now();
    const BlockMarchingStats stats = MarchRasterBlocks(volume, results, pool, options);
    const double marchSeconds = Seconds(start);
    if (!stats.ok || stats.failedBlocks != 0)
        return 1;

    // One merge per label, the labels shared out among the pool's workers and this thread.
    const std::vector<uint32_t> labels = results.GetLabelsWithBlocks();
    std::vector<std::shared_ptr<MarchingCubesMesh>> meshes(labels.size());
    std::atomic<size_t> next{0};
    std::atomic<int> running{0};
    auto mergeSome = [&]()
    {
        for (size_t i = next.fetch_add(1); i < labels.size(); i = next.fetch_add(1))
            meshes[i] = MergeBlockResults(results, false, labels[i]);
    };
    const auto mergeStart = std::chrono::steady_clock::now();
    for (int t = 0; t + 1 < threads; ++t)
    {
        running.fetch_add(1);
        pool.AddTask(new Task(
            [&]()
            {
                mergeSome();
                running.fetch_sub(1);
            }));
    }
    mergeSome();
    pool.WaitForAll();
    while (running.load() != 0)
        std::this_thread::yield();
    const double mergeSeconds = Seconds(mergeStart);

    uint64_t triangles = 0, vertices = 0;
    for (const auto& mesh : meshes)
    {
        triangles += mesh->triangleCount;
        vertices += mesh->vertexCount;
    }
    std::printf("threads %d\nblock %d\nlabels %zu\nblocks %lld\npeak_blocks_in_flight %d\n", threads, block, labels.size(),
                (long long)stats.blocks, stats.peakBlocksInFlight);
    std::printf("triangles %llu\nvertices %llu\nmarch_seconds %.6f\nmerge_seconds %.6f\n", (unsigned long long)triangles,
                (unsigned long long)vertices, marchSeconds, mergeSeconds);
    return 0;
}
