// DICOM reader throughput: every plane of a 512 x 512 x 300 16-bit series (made by
// bench/make_bench_dicom.py), uncompressed (LUMETRA_BENCH_DICOM), lossless JPEG 2000
// (LUMETRA_BENCH_DICOM_J2K) and lossless JPEG (LUMETRA_BENCH_DICOM_JPEG), opened and read plane
// by plane as a script would, in MB/s of voxels.
// bench/dicom_read_bench.py times pydicom reading the same files into a numpy stack.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/voxels/dicomreader.h"
#include "labviewfacade.h"
#include "readerbench.h"

namespace
{
void ReadSeries(benchmark::State& state, const char* variable)
{
    const char* folder = std::getenv(variable);
    if (!folder || !std::filesystem::is_directory(folder))
    {
        state.SkipWithError("the series folder is not set");
        return;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".dcm")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    int64_t bytes = 0;
    for (auto _ : state)
    {
        DataProvider source = OpenDICOMs(files);
        bytes += ReadEveryPlane(source);
    }
    CountBytes(state, bytes);
}

void BM_DICOMReadSeries(benchmark::State& state)
{
    ReadSeries(state, "LUMETRA_BENCH_DICOM");
}
void BM_DICOMReadSeriesJ2K(benchmark::State& state)
{
    ReadSeries(state, "LUMETRA_BENCH_DICOM_J2K");
}
void BM_DICOMReadSeriesJPEG(benchmark::State& state)
{
    ReadSeries(state, "LUMETRA_BENCH_DICOM_JPEG");
}
} // namespace

BENCHMARK(BM_DICOMReadSeries)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DICOMReadSeriesJ2K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DICOMReadSeriesJPEG)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
