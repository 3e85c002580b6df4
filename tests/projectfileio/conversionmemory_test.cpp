// Conversion of a volume several times larger than the memory budget it is given: the budget
// (the project reserver's limit during the run) holds, the heap never grows by much more than
// it, and the project reads back exactly.
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"

#include <algorithm>
#include <atomic>
#include <malloc.h>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace ProjectIO;

namespace
{
// Bytes of live heap allocations (without the sanitizer's quarantine of freed blocks).
size_t LiveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Samples the reserver's use and the heap while a run goes on.
class PeakSampler
{
public:
    explicit PeakSampler(MemoryReserver reserver) : m_reserver(reserver), m_baseHeap(LiveHeapBytes())
    {
        m_thread = std::thread(
            [this]
            {
                while (!m_stop)
                {
                    Sample();
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
    }
    ~PeakSampler() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        Sample();
    }
    size_t ReserverPeak() const { return m_reserverPeak; }
    size_t HeapGrowthPeak() const { return m_heapPeak > m_baseHeap ? m_heapPeak - m_baseHeap : 0; }

private:
    void Sample()
    {
        m_reserverPeak = std::max(m_reserverPeak.load(), m_reserver.GetUsed());
        m_heapPeak = std::max(m_heapPeak.load(), LiveHeapBytes());
    }

    MemoryReserver m_reserver;
    size_t m_baseHeap;
    std::atomic<size_t> m_reserverPeak{0}, m_heapPeak{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
} // namespace

TEST(ConversionMemory, VolumeLargerThanTheBudget)
{
    // The project's whole extent (blocks of 16 voxels, pyramid height 4). The budget of plane
    // reads grows with the machine's threads (a plane in flight per reader): on machines of up to
    // about 40 threads it stays below a quarter of the volume.
    const glm::ivec3 volume(256, 256, 256);
    const uint64_t volumeBytes = uint64_t(volume.x) * volume.y * volume.z * 2;
    for (bool byBox : {true, false})
    {
        SCOPED_TRACE(byBox ? "box reads" : "plane reads");
        TestUtil::TempDir dir;
        {
            Project created = CreateProject(dir.Str(), "m");
            created.Init(UINT16, SingleChannel, glm::ivec3(16), 1, 4);
            created.FinilizeConversion();
        }
        Project project = OpenProject((dir / "m").string());
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        DataProvider source = ConversionTest::MakeSource(volume, UINT16, SingleChannel, 1, byBox);
        ConversionDriver driver;
        driver.SetInput(source);
        driver.SetOutput(project);
        const size_t budget = driver.GetMinimalNeededRAM();
        ASSERT_GT(budget, 0u);
        if (volumeBytes < 4 * uint64_t(budget))
            GTEST_SKIP() << "the budget of " << budget << " bytes on this machine's "
                         << std::thread::hardware_concurrency() << " threads is more than a quarter of the volume";

        PeakSampler sampler(project.GetReserver());
        driver.AddTimepoint();
        project.Wait();
        sampler.Stop();
        EXPECT_EQ(driver.GetPercentage(), 100.0f);
        // The blocks the run held stayed within its budget.
        EXPECT_LE(sampler.ReserverPeak(), budget);
        EXPECT_GT(sampler.ReserverPeak(), 0u);
        // The heap grew by the budget plus what is not conversion data (the index growing by a
        // frame, 256 KiB here, and the workers' small buffers) and stayed far below the volume.
        EXPECT_LE(sampler.HeapGrowthPeak(), budget + (512u << 10));
        EXPECT_LE(sampler.HeapGrowthPeak(), volumeBytes / 3);
        std::printf("volume %llu bytes, budget %zu, reserver peak %zu, heap growth peak %zu\n",
                    (unsigned long long)volumeBytes, budget, sampler.ReserverPeak(),
                    sampler.HeapGrowthPeak());

        ConversionTest::CheckFrame(project, 1, volume,
                                   ConversionTest::MakeSource(volume, UINT16, SingleChannel, 1, true), 0);
    }
}
