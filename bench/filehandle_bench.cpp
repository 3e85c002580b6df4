// Compressed-block throughput of the file handle through a memory file, beside raw liblz4 on
// the same 64 MiB of smooth 16-bit voxel-like data: LZ4_compress_HC at level 9 for writing,
// LZ4_decompress_safe for reading.
#include "sbframework/sbfilesystem/sbfilehandle.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <lz4.h>
#include <lz4hc.h>
#include <string>
#include <vector>

namespace
{
constexpr size_t kBytes = size_t(64) << 20;

// A 512 x 256 x 256 volume of 16-bit samples: a smooth intensity field as a 12-bit camera
// delivers it in 16-bit words (the low 4 bits zero).
const std::vector<char>& Volume()
{
    static const std::vector<char> data = [] {
        std::vector<char> bytes(kBytes);
        size_t i = 0;
        for (int z = 0; z < 256; ++z)
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 512; ++x, ++i)
                {
                    double field =
                        20000.0 + 8000.0 * std::sin(x * 0.02) * std::cos(y * 0.03) + 4000.0 * std::sin(z * 0.05);
                    uint16_t v = static_cast<uint16_t>(field) & 0xFFF0;
                    std::memcpy(&bytes[i * 2], &v, 2);
                }
        return bytes;
    }();
    return data;
}

// The volume as one compressed block of the file handle (int32 stored size, then LZ4 bytes).
const std::vector<char>& Block()
{
    static const std::vector<char> block = [] {
        SB::FileHandle out(new SB::MemoryFileAppenable(), "block");
        out.WriteCompressed(Volume().data(), kBytes);
        return std::vector<char>(out.GetPointerConst(), out.GetPointerConst() + out.GetSize());
    }();
    return block;
}

void FileHandleWriteCompressed(benchmark::State& state)
{
    const auto& data = Volume();
    // Like the raw run's output buffer, the memory file is reused: each pass rewrites it.
    SB::FileHandle out(new SB::MemoryFileAppenable(), "block");
    for (auto _ : state)
    {
        out.Seek(0);
        if (!out.WriteCompressed(data.data(), data.size()))
            state.SkipWithError("WriteCompressed failed");
        benchmark::DoNotOptimize(out.GetPointerConst());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    state.counters["ratio"] = double(kBytes) / double(Block().size());
}

void RawLZ4CompressHC(benchmark::State& state)
{
    const auto& data = Volume();
    std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(kBytes))));
    for (auto _ : state)
    {
        int size = LZ4_compress_HC(data.data(), out.data(), int(kBytes), int(out.size()), 9);
        if (size <= 0)
            state.SkipWithError("LZ4_compress_HC failed");
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void FileHandleReadCompressed(benchmark::State& state)
{
    const auto& block = Block();
    SB::FileHandle in(new SB::MemoryFileNoCopy(const_cast<char*>(block.data()), block.size()), "block");
    std::vector<char> out(kBytes);
    for (auto _ : state)
    {
        in.Seek(0);
        if (!in.ReadCompressed(out.data(), out.size()))
            state.SkipWithError("ReadCompressed failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void RawLZ4DecompressSafe(benchmark::State& state)
{
    const auto& block = Block();
    std::vector<char> out(kBytes);
    for (auto _ : state)
    {
        int size = LZ4_decompress_safe(block.data() + 4, out.data(), int(block.size() - 4), int(kBytes));
        if (size != int(kBytes))
            state.SkipWithError("LZ4_decompress_safe failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
} // namespace

// Five repetitions each; the medians are the figures to compare (on a busy machine, add
// --benchmark_enable_random_interleaving=true so that load changes hit both sides alike).
BENCHMARK(FileHandleWriteCompressed)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->UseRealTime();
BENCHMARK(RawLZ4CompressHC)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->UseRealTime();
BENCHMARK(FileHandleReadCompressed)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->UseRealTime();
BENCHMARK(RawLZ4DecompressSafe)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->UseRealTime();
