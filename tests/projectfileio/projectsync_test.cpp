// A block file is synced while its records are written, not only when it is completed, and a
// sync that fails on the way keeps the file from being marked complete.
//
// This program defines fdatasync itself, so that the library's calls come here: the calls for
// block files (".vxg") that are not made on the test's own thread are counted and, when asked,
// fail with EIO without syncing. The kernel reports a failed writeback to one sync of an open
// file only, so a later sync of the same file succeeds: the calls on the test's thread (those
// that complete the file) always reach the real fdatasync, as they would after such a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include "common/testutil.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"
#include "projectfileio/projecttestutil.h"

namespace
{
std::thread::id g_testThread;
std::atomic<int> g_backgroundSyncs{0};
std::atomic<bool> g_failBackgroundSyncs{false};

bool IsBlockFile(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 4)
        return false;
    return std::string(target, size_t(n)).substr(size_t(n) - 4) == ".vxg";
}
} // namespace

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    if (std::this_thread::get_id() != g_testThread && IsBlockFile(fd))
    {
        ++g_backgroundSyncs;
        if (g_failBackgroundSyncs)
        {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

namespace
{
using namespace ProjectIO;
namespace bfs = boost::filesystem;

constexpr int kSide = 144; // 5.7 MiB blocks of noise: records of about that size

// Writes a project of one frame, a root and its eight children (51 MiB of noise, more than the
// file is written between the syncs of its flush queue), and completes it.
Project WriteNoiseProject(const bfs::path& root)
{
    Project project = CreateProject(root, "p");
    project.Init(UINT16, SingleChannel, glm::ivec3(kSide), 1, 1);
    std::mt19937 random(7);
    for (int node = 0; node < 9; ++node)
    {
        Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide));
        uint16_t* voxels = reinterpret_cast<uint16_t*>(block.GetData());
        for (size_t i = 0; i < block.GetDataSize() / 2; ++i)
            voxels[i] = uint16_t(random());
        project.AddBlock(block, 0, node, MemoryReservation(), false);
    }
    project.FinilizeConversion();
    return project;
}

class ProjectSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_testThread = std::this_thread::get_id();
        g_backgroundSyncs = 0;
        g_failBackgroundSyncs = false;
    }
    void TearDown() override { g_failBackgroundSyncs = false; }

    TestUtil::TempDir dir;
    bfs::path root{dir.Str()};
};

TEST_F(ProjectSync, RecordsAreSyncedWhileTheFileGrows)
{
    {
        Project project = WriteNoiseProject(root);
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
    }
    EXPECT_GE(g_backgroundSyncs.load(), 1);
    Project reopened = OpenProject(root / "p");
    ASSERT_EQ(reopened.GetStatus(), PS_VALID);
    EXPECT_TRUE(ProjectTest::LoadBlock(reopened, 0, 8).Valid());
}

TEST_F(ProjectSync, AFailedSyncWhileWritingLeavesTheFileUnfinished)
{
    TestUtil::LogCapture log;
    g_failBackgroundSyncs = true;
    {
        Project project = WriteNoiseProject(root);
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
    }
    ASSERT_GE(g_backgroundSyncs.load(), 1);
    g_failBackgroundSyncs = false;
    Project reopened = OpenProject(root / "p");
    EXPECT_EQ(reopened.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
}
} // namespace
