// Runs assisted tracing's picture analysis on 512 x 512 byte pictures, as the SWC tool does once
// a frame, and prints "key value" lines per picture: the median seconds of RUNS analyses, the
// centre and the radius in pixels. Run by bench/tracing_vs_scipy.py beside scipy on the same
// pictures.
//
//     lumetra-trace-job RUNS PICTURE.raw...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "toolchain/components/swctool/swcassistedtracing.h"

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s RUNS PICTURE.raw...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    constexpr size_t side = AssistedTracingAnalysis::kSize;
    AssistedTracingAnalysis analysis;
    for (int i = 2; i < argc; ++i)
    {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (picture.size() != side * side)
        {
            std::fprintf(stderr, "%s is not a %zu x %zu byte picture\n", argv[i], side, side);
            return 1;
        }
        std::vector<double> times;
        AssistedTracingResult result;
        for (int run = 0; run < runs; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            result = analysis.Analyze(picture.data(), side);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("seconds %.9f\ncentre %d %d\nradius %.4f\n", times[times.size() / 2], result.centreX,
                    result.centreY, result.radiusPixels);
    }
    return 0;
}
