/*
 * Holds the figures from misc/systeminfo.h against the system's own: the standard library's
 * current path, the free command and a block the test allocates itself. Totals must match exactly,
 * while available amounts change between readings and are only checked against bounds.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "common/testutil.h"
#include "misc/systeminfo.h"

TEST(SystemInfo, WorkingDirectoryIsTheProcesses)
{
    EXPECT_EQ(GetCurrentWorkingDirectory(), std::filesystem::current_path().string());
}

TEST(SystemInfo, MemoryStatusAgreesWithFree)
{
    std::string out;
    // Prints the totals in bytes, memory first and swap second, the order in which they are read
    // below.
    ASSERT_EQ(TestUtil::RunCommand("free -b | awk '/^Mem:/ {print $2} /^Swap:/ {print $2}'", &out), 0);
    std::istringstream figures(out);
    uint64_t total = 0, swap = 0;
    figures >> total >> swap;

    const SystemMemoryStatus status = GetSystemMemoryStatus();
    EXPECT_EQ(status.totalPhys, total);
    EXPECT_GT(status.availPhys, 0u);
    EXPECT_LE(status.availPhys, status.totalPhys);
    EXPECT_LE(status.memoryLoad, 100u);
    EXPECT_EQ(status.totalPageFile, total + swap);
    EXPECT_GE(status.availPageFile, status.availPhys);
    EXPECT_GT(status.totalVirtual, 0u);
    EXPECT_LE(status.availVirtual, status.totalVirtual);
    EXPECT_EQ(status.availExtendedVirtual, 0u);
}

TEST(SystemInfo, PrivateBytesGrowWithTouchedAllocations)
{
    const size_t size = 64u << 20;
    const uint64_t before = GetProcessPrivateBytes();
    EXPECT_GT(before, 0u);
    std::unique_ptr<char[]> block(new char[size]);
    // Linux backs pages with memory only once they are written, so the allocation alone would
    // hardly show.
    memset(block.get(), 1, size);
    const uint64_t after = GetProcessPrivateBytes();
    // At least 60 of the 64 MiB must appear; the other 4 allow for memory released between the
    // readings.
    EXPECT_GE(after, before + size - (4u << 20)) << before << " -> " << after;
    EXPECT_EQ(block[size - 1], 1);
}
