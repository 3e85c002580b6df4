// Block file throughput on a project of 585 blocks of 64^3 smooth 16-bit voxels (292.5 MiB of
// raw voxels, pyramid height 3; LZ4 compresses them about 2.8 times), written into a temporary folder that is
// removed at exit:
// - ProjectWrite: AddBlock of every block (LZ4 on the project's pool) through
//   FinilizeConversion, in raw voxel bytes per second;
// - ProjectReadCold*: random blocks with the block cache emptied, read and decoded from the
//   file (in the page cache): synchronously, each block dropped (decoded into memory the one
//   before used, hot in the processor's caches); queued through GetBlock; synchronously, kept
//   in the cache (SyncKept). Queued and kept reads decode into the buffers that the evicted
//   blocks gave back, so those two differ only in the queue;
// - ProjectReadWarm: the same blocks from the block cache;
// - ProjectPayloadLZ4: LZ4_decompress_safe alone over the same payloads, the bound of cold reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>

#include "foundation/voxels/raster.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/project.h"

namespace
{
namespace bfs = boost::filesystem;
using namespace ProjectIO;

constexpr int kSide = 64;
constexpr int kHeight = 3;
constexpr int kNodes = 585;         // 1 + 8 + 64 + 512
constexpr int kDistinctBlocks = 64; // blocks generated, reused cyclically
constexpr int kReadsPerIteration = 128;

// A smooth volume: slowly varying 16-bit values (a few grey levels per voxel at most).
Raster MakeBlock(int index)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide));
    const glm::ivec3 origin(index % 4 * kSide, index / 4 % 4 * kSide, index / 16 * kSide);
    for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide; ++y)
        {
            uint16_t* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < kSide; ++x)
            {
                const glm::vec3 p = glm::vec3(origin + glm::ivec3(x, y, z));
                row[x] = uint16_t(1000.0f + 200.0f * std::sin(p.x * 0.02f) * std::cos(p.y * 0.03f) +
                                  150.0f * std::sin(p.z * 0.025f));
            }
        }
    return block;
}

// The temporary folder, the source blocks and the written project, made once.
struct Fixture
{
    bfs::path root;
    std::vector<Raster> blocks;
    std::vector<int> readOrder;

    Fixture()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumetra-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        for (int i = 0; i < kDistinctBlocks; ++i)
            blocks.push_back(MakeBlock(i));
        std::mt19937 random(11);
        for (int i = 0; i < kReadsPerIteration; ++i)
            readOrder.push_back(int(random() % kNodes));
        Write();
    }
    ~Fixture()
    {
        boost::system::error_code error;
        bfs::remove_all(root, error);
    }

    void Write()
    {
        Project project = CreateProject(root, "bench");
        project.Init(UINT16, SingleChannel, glm::ivec3(kSide), 1, kHeight);
        for (int node = 0; node < kNodes; ++node)
            project.AddBlock(blocks[node % kDistinctBlocks], 0, node, MemoryReservation(), false);
        project.FinilizeConversion();
    }
    static uint64_t BlockBytes() { return uint64_t(kSide) * kSide * kSide * 2; }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_ProjectWrite(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        f.Write();
    state.SetBytesProcessed(int64_t(state.iterations()) * kNodes * int64_t(Fixture::BlockBytes()));
    state.counters["compression"] =
        double(kNodes * Fixture::BlockBytes()) / double(bfs::file_size(f.root / "bench" / "bench.vxg"));
}

void BM_ProjectReadColdSync(benchmark::State& state)
{
    Fixture& f = Shared();
    Project project = OpenProject(f.root / "bench");
    for (auto _ : state)
        for (int node : f.readOrder)
        {
            Raster block = project.GetBlockSynchronous(0, node, MemoryReservation(), false);
            benchmark::DoNotOptimize(block.GetData());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * kReadsPerIteration *
                            int64_t(Fixture::BlockBytes()));
}

void BM_ProjectReadColdQueued(benchmark::State& state)
{
    Fixture& f = Shared();
    Project project = OpenProject(f.root / "bench");
    std::vector<int> distinct = f.readOrder;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::shuffle(distinct.begin(), distinct.end(), std::mt19937(5));
    // One untimed pass first: the process then holds memory that evicted blocks give back, as
    // it does in the synchronous benchmark and in any streaming session after the first reads.
    for (int node : distinct)
        project.GetBlock(0, node, true);
    project.Wait();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (size_t i = 0; i < distinct.size(); ++i)
            project.FreeBlock();
        state.ResumeTiming();
        for (int node : distinct)
            project.GetBlock(0, node, true);
        project.Wait();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(distinct.size()) *
                            int64_t(Fixture::BlockBytes()));
}

// The synchronous reads of the queued benchmark's blocks, kept in the cache as the queued reads
// keep them: each decodes into a buffer an evicted block gave back, so the two differ only in
// the queue.
void BM_ProjectReadColdSyncKept(benchmark::State& state)
{
    Fixture& f = Shared();
    Project project = OpenProject(f.root / "bench");
    std::vector<int> distinct = f.readOrder;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::shuffle(distinct.begin(), distinct.end(), std::mt19937(5));
    for (int node : distinct)
        project.GetBlockSynchronous(0, node, MemoryReservation(), true);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (size_t i = 0; i < distinct.size(); ++i)
            project.FreeBlock();
        state.ResumeTiming();
        for (int node : distinct)
        {
            Raster block = project.GetBlockSynchronous(0, node, MemoryReservation(), true);
            benchmark::DoNotOptimize(block.GetData());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(distinct.size()) *
                            int64_t(Fixture::BlockBytes()));
}

void BM_ProjectReadWarm(benchmark::State& state)
{
    Fixture& f = Shared();
    Project project = OpenProject(f.root / "bench");
    for (int node : f.readOrder)
        project.GetBlockSynchronous(0, node, MemoryReservation(), true);
    for (auto _ : state)
        for (int node : f.readOrder)
        {
            Raster block = project.GetBlock(0, node, false);
            benchmark::DoNotOptimize(block.GetData());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * kReadsPerIteration *
                            int64_t(Fixture::BlockBytes()));
}

void BM_ProjectPayloadLZ4(benchmark::State& state)
{
    Fixture& f = Shared();
    // The stored payloads of the same blocks, read from the written file.
    const bfs::path path = f.root / "bench" / "bench.vxg";
    const int fd = ::open(path.c_str(), O_RDONLY);
    BlockFile::Contents contents;
    std::string reason;
    BlockFile::ReadContents(fd, contents, reason);
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int32_t> stored;
    for (int node : f.readOrder)
    {
        std::vector<uint8_t> payload;
        int32_t size = 0;
        const IndexEntry entry = contents.entries[node];
        BlockFile::ReadRecord(fd, entry.offset, node, uint32_t(Fixture::BlockBytes()), entry.digest,
                              BlockFile::Scrambler(), payload, size, reason);
        payloads.push_back(std::move(payload));
        stored.push_back(size);
    }
    ::close(fd);
    std::vector<char> out(Fixture::BlockBytes());
    for (auto _ : state)
        for (size_t i = 0; i < payloads.size(); ++i)
        {
            const int n = stored[i] > 0
                              ? LZ4_decompress_safe(reinterpret_cast<const char*>(payloads[i].data()),
                                                    out.data(), int(payloads[i].size()), int(out.size()))
                              : int(payloads[i].size());
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(out.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payloads.size()) *
                            int64_t(Fixture::BlockBytes()));
}
} // namespace

BENCHMARK(BM_ProjectWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ProjectReadColdSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectReadColdQueued)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectReadColdSyncKept)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectReadWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProjectPayloadLZ4)->Unit(benchmark::kMillisecond)->UseRealTime();
