// Makes and applies the binary delta of two files, as the multi-user server and client do with
// consecutive world states, and prints "key value" lines: the median seconds of RUNS passes of
// DeltaDiff and of DeltaPatch, the patch's size and whether it is the literal form. Run by
// bench/delta_vs_xdelta3.py beside xdelta3 on the same files.
//
//     lumetra-delta-job OLD NEW [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "multiplayer/bdelta.h"

namespace
{
bool ReadFile(const char* path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s OLD NEW [RUNS]\n", argv[0]);
        return 2;
    }
    std::vector<char> oldBytes, newBytes;
    if (!ReadFile(argv[1], oldBytes) || !ReadFile(argv[2], newBytes))
        return 1;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<double> diffTimes, patchTimes;
    uint64_t patchSize = 0;
    bool literal = false;
    for (int run = 0; run < runs; ++run)
    {
        auto start = std::chrono::steady_clock::now();
        void* patch = nullptr;
        if (DeltaDiff(oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size(), &patch, &patchSize) !=
            DELTA_OK)
        {
            std::fprintf(stderr, "out of memory\n");
            return 1;
        }
        diffTimes.push_back(Seconds(start));
        literal = static_cast<unsigned char*>(patch)[0] == kDeltaLiteral;

        start = std::chrono::steady_clock::now();
        void* rebuilt = nullptr;
        uint64_t rebuiltSize = 0;
        if (DeltaPatch(oldBytes.data(), oldBytes.size(), patch, patchSize, &rebuilt, &rebuiltSize) != DELTA_OK)
        {
            std::fprintf(stderr, "the patch does not apply\n");
            return 1;
        }
        patchTimes.push_back(Seconds(start));
        const bool same = rebuiltSize == newBytes.size() &&
                          (rebuiltSize == 0 || std::memcmp(rebuilt, newBytes.data(), rebuiltSize) == 0);
        std::free(patch);
        std::free(rebuilt);
        if (!same)
        {
            std::fprintf(stderr, "the patch rebuilds other bytes\n");
            return 1;
        }
    }
    std::printf("diff_seconds %.9f\npatch_seconds %.9f\npatch_bytes %llu\nliteral %d\n", Median(diffTimes), Median(patchTimes),
                static_cast<unsigned long long>(patchSize), literal ? 1 : 0);
    return 0;
}
