// LIF reader throughput on layouts whose planes are not stored as runs of rows: a 100 MB 16-bit
// stack stored Z fastest (LUMETRA_BENCH_LIF_ZFIRST) and a 100 MB stack of RGB voxels
// (LUMETRA_BENCH_LIF_RGB), both made by bench/make_bench_lif.py, opened and read plane by plane
// as a conversion reads them, in MB/s of voxels. bench/lif_read_bench.py times numpy gathering
// the same planes from the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "labviewfacade.h"

namespace
{
void ReadPlanes(benchmark::State& state, const char* variable)
{
    const char* path = std::getenv(variable);
    if (!path || !std::filesystem::exists(path))
    {
        state.SkipWithError("the LIF file is not set");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state)
    {
        DataProvider source = OpenLIF(path);
        const glm::ivec3 size = source.GetSize();
        for (int z = 0; z < size.z; ++z)
        {
            Raster plane = source.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
            benchmark::DoNotOptimize(plane.GetData());
            bytes += int64_t(plane.GetDataSize());
        }
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}

void BM_LIFReadZFastest(benchmark::State& state)
{
    ReadPlanes(state, "LUMETRA_BENCH_LIF_ZFIRST");
}
void BM_LIFReadRGB(benchmark::State& state)
{
    ReadPlanes(state, "LUMETRA_BENCH_LIF_RGB");
}
} // namespace

BENCHMARK(BM_LIFReadZFastest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LIFReadRGB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
