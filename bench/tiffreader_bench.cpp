// TIFF reader throughput: every plane of a 512 x 512 x 512 16-bit multi-page TIFF (the file
// named by LUMETRA_BENCH_TIFF, made by bench/make_bench_tiff.py) read plane by plane, in MB/s
// of voxels. bench/tiff_read_bench.py times tifffile reading the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "labviewfacade.h"

namespace
{
void BM_TIFFReadPlanes(benchmark::State& state)
{
    const char* path = std::getenv("LUMETRA_BENCH_TIFF");
    if (!path || !std::filesystem::exists(path))
    {
        state.SkipWithError("LUMETRA_BENCH_TIFF names no file");
        return;
    }
    DataProvider source = OpenTIFF(path);
    const glm::ivec3 size = source.GetSize();
    int64_t bytes = 0;
    for (auto _ : state)
    {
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
} // namespace

BENCHMARK(BM_TIFFReadPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();
