// TIFF reader throughput: every plane of a 512 x 512 x 512 16-bit multi-page TIFF (the file
// named by LUMETRA_BENCH_TIFF, made by bench/make_bench_tiff.py) read plane by plane, in MB/s
// of voxels. bench/tiff_read_bench.py times tifffile reading the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "labviewfacade.h"
#include "readerbench.h"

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
    int64_t bytes = 0;
    for (auto _ : state)
        bytes += ReadEveryPlane(source);
    CountBytes(state, bytes);
}
} // namespace

BENCHMARK(BM_TIFFReadPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();
