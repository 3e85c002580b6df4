// The benchmarks' main: the program runs with the heap the command line's host gives it (huge
// pages, see platform/hugepageheap.h), so that the figures are those of the product.
#include <benchmark/benchmark.h>

#include "platform/hugepageheap.h"

int main(int argc, char** argv)
{
    if (Platform::HeapReadsGlibcTunables())
        Platform::RestartWithHugePageHeap(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
