// Neuron traces: a chain of 300,000 vertices stored as one graph import, loaded (index and
// components), written as SWC and cut in the middle. Reports vertices per second ("vertices/s")
// of each step.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "foundation/swcmanager/swcmanager.h"
#include "projectfileio/dbaccessor.h"

namespace
{
constexpr int64_t kCount = 300000;

SWCP::Graph Chain()
{
    SWCP::Graph chain;
    for (int64_t i = 0; i < kCount; ++i)
    {
        chain.vertices.push_back({i, double(i), 0.0, 0.0, 1.0f, 3, false});
        if (i > 0)
            chain.edges.push_back({i - 1, i});
    }
    return chain;
}

struct Folder
{
    std::filesystem::path path;
    Folder()
    {
        char pattern[] = "/tmp/swcbench-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

void BM_SWCChain(benchmark::State& state)
{
    const SWCP::Graph chain = Chain();
    Folder folder;
    ProjectIO::DBAccessor db;
    db.Open((folder.path / "store").string(), true, false);
    SWCManager swc;
    const int step = int(state.range(0));
    // The cut makes a store of its own for each run; the others work on this one.
    swc.InjectDB(db);
    if (step != 2)
        swc.IngestSWCGraph(chain, ProjectIO::CoordinateFrame());
    // The export writes the loaded components: load them once first, as a user's session has.
    if (step == 1)
        swc.InjectDB(db);
    for (auto _ : state)
    {
        switch (step)
        {
        case 0:
            swc.InjectDB(db);
            break;
        case 1:
            if (!swc.DumpSWC((folder.path / "chain.swc").string(), ProjectIO::CoordinateFrame(), "bench"))
            {
                state.SkipWithError("the SWC export failed");
                return;
            }
            break;
        default:
        {
            // Each cut on a store of its own holding the whole chain: a cut that is stored would
            // leave the next one nothing to cut (and time a refused delete).
            state.PauseTiming();
            auto fresh = std::make_unique<Folder>();
            auto store = std::make_unique<ProjectIO::DBAccessor>();
            store->Open((fresh->path / "store").string(), true, false);
            auto traces = std::make_unique<SWCManager>();
            traces->InjectDB(*store);
            traces->IngestSWCGraph(chain, ProjectIO::CoordinateFrame());
            traces->InjectDB(*store); // loads the components, as a user's session has them
            state.ResumeTiming();
            traces->DeletePoint(kCount / 2);
            state.PauseTiming();
            traces.reset();
            store.reset();
            fresh.reset();
            state.ResumeTiming();
            break;
        }
        }
    }
    // An export that wrote no file (no component) would time nothing.
    std::error_code missing;
    if (step == 1 && std::filesystem::file_size(folder.path / "chain00000.swc", missing) < uint64_t(kCount) * 10)
        state.SkipWithError("the SWC export wrote less than one line per vertex");
    state.SetLabel(step == 0 ? "load" : step == 1 ? "SWC export" : "split");
    state.counters["vertices/s"] = benchmark::Counter(double(kCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SWCChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The cut needs a store of its own per run (made untimed): a few runs, not the half second of
// timed runs that would make hundreds of stores.
BENCHMARK(BM_SWCChain)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
