// LIF reader throughput on layouts whose planes are not stored as runs of rows: a 100 MB 16-bit
// stack stored Z fastest (LUMETRA_BENCH_LIF_ZFIRST) and a 100 MB stack of RGB voxels
// (LUMETRA_BENCH_LIF_RGB), both made by bench/make_bench_lif.py, opened and read plane by plane
// as a conversion reads them, in MB/s of voxels, with a checksum of the planes (read once before
// the timed runs). bench/lif_read_bench.py times numpy gathering the same planes from the same
// bytes and checks the checksum against numpy's planes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "labviewfacade.h"
#include "projectfileio/datatypes.h"
#include "readerbench.h"

namespace
{
// A checksum of every plane, which bench/lif_read_bench.py recomputes from numpy's planes: the sum
// over planes z of (z + 1) times the sum over the plane's values v_i (rows in order, a voxel's
// channels side by side) of v_i (i % 1021 + 1), modulo 2^52 (exact as a counter's double).
double Checksum(DataProvider& source)
{
    const glm::ivec3 size = source.GetSize();
    const size_t bytes =
        Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(source.GetDataType(), 1));
    uint64_t total = 0;
    for (int z = 0; z < size.z; ++z)
    {
        const Raster plane = source.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
        if (!plane.Valid())
            return -1.0;
        const size_t values = size_t(size.x) * plane.GetBytesPerVoxel() / bytes;
        uint64_t sum = 0, i = 0;
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = plane.GetScanLinePtr(y, 0);
            for (size_t k = 0; k < values; ++k, ++i)
            {
                uint64_t v = row[k * bytes];
                if (bytes == 2)
                    v |= uint64_t(row[k * bytes + 1]) << 8;
                sum += v * (i % 1021 + 1);
            }
        }
        total += uint64_t(z + 1) * sum;
    }
    return double(total & ((uint64_t(1) << 52) - 1));
}

void ReadPlanes(benchmark::State& state, const char* variable)
{
    const char* path = std::getenv(variable);
    if (!path || !std::filesystem::exists(path))
    {
        state.SkipWithError("the LIF file is not set");
        return;
    }
    {
        DataProvider source = OpenLIF(path);
        state.counters["checksum"] = Checksum(source);
    }
    int64_t bytes = 0;
    for (auto _ : state)
    {
        DataProvider source = OpenLIF(path);
        bytes += ReadEveryPlane(source);
    }
    CountBytes(state, bytes);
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
