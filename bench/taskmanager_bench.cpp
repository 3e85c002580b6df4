// Queue overhead of the thread pool: many tiny tasks through AddTask, and main-thread callbacks
// through Update.
#include <benchmark/benchmark.h>

#include "taskmanager/taskmanager.h"

#include <atomic>
#include <vector>

#include <lz4.h>

namespace
{
// The pool is made with one more than the benchmark's argument: Arg(3) gives TaskManager(4).
void BM_TinyTasks(benchmark::State& state)
{
    TaskManager pool(static_cast<unsigned>(state.range(0)) + 1);
    constexpr int kTasks = 10000;
    // The tasks may increment this at the same time, hence the atomic. Relaxed order is enough,
    // because no other data is handed over through the counter.
    std::atomic<int> done{0};
    for (auto _ : state)
    {
        for (int i = 0; i < kTasks; ++i)
            pool.AddTask(new Task([&done] { done.fetch_add(1, std::memory_order_relaxed); }));
        pool.WaitForAll();
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
// The work runs on the pool's threads, so wall time is what counts; the main thread's CPU time
// would miss most of it.
BENCHMARK(BM_TinyTasks)->Arg(1)->Arg(3)->Arg(7)->UseRealTime();

// The pool's real load: LZ4 compression of 64 KiB blocks, one task per block.
void BM_Lz4Blocks(benchmark::State& state)
{
    TaskManager pool(static_cast<unsigned>(state.range(0)) + 1);
    constexpr int kBlocks = 256;
    constexpr int kBlockSize = 64 * 1024;
    std::vector<char> input(kBlockSize);
    for (int i = 0; i < kBlockSize; ++i)
        input[i] = static_cast<char>((i * 7) ^ (i >> 5));
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocks; ++b)
        {
            pool.AddTask(new Task(
                [&input]
                {
                    // LZ4_compressBound gives the worst-case size, so the output always fits. Each
                    // task has its own buffer and shares just the input, which it only reads.
                    std::vector<char> out(LZ4_compressBound(kBlockSize));
                    benchmark::DoNotOptimize(LZ4_compress_default(input.data(), out.data(), kBlockSize,
                                                                  static_cast<int>(out.size())));
                }));
        }
        pool.WaitForAll();
    }
    // The iteration count is 64 bits wide and comes first, so the product is too; one iteration
    // stands for 256 * 65,536 = 16,777,216 bytes.
    state.SetBytesProcessed(state.iterations() * kBlocks * kBlockSize);
}
BENCHMARK(BM_Lz4Blocks)->Arg(1)->Arg(3)->Arg(7)->UseRealTime();

void BM_CallbacksThroughUpdate(benchmark::State& state)
{
    TaskManager pool(2);
    constexpr int kTasks = 10000;
    // A plain int, unlike the atomic above: the task itself only stores the closure, and the
    // increment happens when the callback runs from Update.
    int callbacks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kTasks; ++i)
            pool.AddTask(new Task([&callbacks](std::function<void()>& callback)
                                  { callback = [&callbacks] { ++callbacks; }; }));
        // The wait comes first, so that the tasks have handed in their callbacks by the time
        // Update looks for them.
        pool.WaitForAll();
        pool.Update();
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_CallbacksThroughUpdate)->UseRealTime();
} // namespace
