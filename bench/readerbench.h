// Shared by the reader benchmarks: every plane of a source read whole, as a conversion reads
// them, and the throughput counters of the voxel bytes read.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "foundation/voxels/ireader.h"

// Reads planes 0 to size.z - 1 of frame 0; the bytes of voxels read.
inline int64_t ReadEveryPlane(DataProvider& source)
{
    const glm::ivec3 size = source.GetSize();
    int64_t bytes = 0;
    for (int z = 0; z < size.z; ++z)
    {
        Raster plane = source.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
        benchmark::DoNotOptimize(plane.GetData());
        bytes += int64_t(plane.GetDataSize());
    }
    return bytes;
}

// The "MB/s" counter (10^6 bytes a second) and the bytes processed, of bytes read in all.
inline void CountBytes(benchmark::State& state, int64_t bytes)
{
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}
