// Raster throughput: halving (DownSample2X) and conversion to 8 bits of a 256^3 volume, in
// bytes of input per second. bench/raster_numpy_bench.py times numpy doing the same work.
#include <benchmark/benchmark.h>

#include <cstring>

#include "foundation/voxels/raster.h"

namespace
{
constexpr int kSide = 256;

// A volume with varied voxel values (so nothing is trivially constant).
Raster MakeVolume(Raster::DataType type)
{
    Raster r = Raster::ConstructEmpty(type, {kSide, kSide, kSide});
    uint32_t seed = 1;
    const size_t bpv = r.GetBytesPerVoxel();
    for (size_t i = 0; i < r.GetDataSize(); i += bpv)
    {
        seed = seed * 1664525u + 1013904223u;
        if (type == Raster::RF)
        {
            const float v = float(seed >> 8) / 16777216.0f;
            std::memcpy(r.GetData() + i, &v, 4);
        }
        else
            std::memcpy(r.GetData() + i, &seed, bpv);
    }
    return r;
}

void BM_DownSample2X(benchmark::State& state)
{
    const Raster src = MakeVolume(Raster::DataType(state.range(0)));
    for (auto _ : state)
    {
        Raster half = src.DownSample2X();
        benchmark::DoNotOptimize(half.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.GetDataSize()));
}

void BM_ConvertTo8Bit(benchmark::State& state)
{
    const Raster src = MakeVolume(Raster::DataType(state.range(0)));
    for (auto _ : state)
    {
        Raster eight = src.ConvertTo8Bit();
        benchmark::DoNotOptimize(eight.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.GetDataSize()));
}
} // namespace

// Arguments: Raster::R8 (0), R16 (1), RF (12).
BENCHMARK(BM_DownSample2X)->ArgName("type")->Arg(Raster::R8)->Arg(Raster::R16)->Arg(Raster::RF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertTo8Bit)->ArgName("type")->Arg(Raster::R8)->Arg(Raster::R16)->Arg(Raster::RF)->Unit(benchmark::kMillisecond);
