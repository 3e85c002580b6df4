// A writer process killed at random points of rewriting a project, and a writer whose writes
// fail: reopening gives the previous state, the new state or an interrupted conversion, never
// a crash or wrong voxels; the metadata store and its archives survive.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testutil.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projecttestutil.h"

using namespace ProjectIO;
using namespace ProjectTest;
namespace bfs = boost::filesystem;

namespace
{
constexpr const char* kChildVariable = "LUMETRA_PROJECT_WRITER";

std::string Citation(int generation)
{
    return "generation " + std::to_string(generation);
}

// The base state: two frames of one generation, its citation in the store and the archive.
void WriteBase(const bfs::path& root, int generation)
{
    WriteProject(root, "p", generation, 2);
    Project project = OpenProject(root / "p");
    project.SetCitation(Citation(generation));
}

// The generation every block of the project holds; -1 when they differ or one does not read.
int BlockGeneration(Project& project, int newer)
{
    int found = 0;
    for (int frame = 0; frame < 2; ++frame)
        for (int node = 0; node < kNodes; ++node)
        {
            Raster block = project.GetBlockSynchronous(frame, node, MemoryReservation(), false);
            int generation = SameVoxels(block, MakeBlock(newer, frame, node))       ? newer
                             : SameVoxels(block, MakeBlock(newer - 1, frame, node)) ? newer - 1
                                                                                    : -1;
            if (generation < 0 || (found && generation != found))
                return -1;
            found = generation;
        }
    return found;
}

// Runs this test program as the writer: mode "rewrite" or "failing", the project root and the
// generation to write. The writer writes one byte to the returned pipe once it starts writing.
pid_t StartWriter(const std::string& mode, const bfs::path& root, int generation, int& readyPipe)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    std::ostringstream value;
    value << mode << " " << root.string() << " " << generation << " " << fds[1];
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return -1;
    exe[length] = 0;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        ::setenv(kChildVariable, value.str().c_str(), 1);
        char filter[] = "--gtest_filter=ProjectWriter.Run";
        char* argv[] = {exe, filter, nullptr};
        ::execv(exe, argv);
        ::_exit(127);
    }
    ::close(fds[1]);
    readyPipe = fds[0];
    return pid;
}

// Waits for the writer's ready byte (false when it ended or ten seconds passed).
bool WaitReady(int readyPipe)
{
    pollfd p{readyPipe, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 10000) == 1 && ::read(readyPipe, &byte, 1) == 1;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}
} // namespace

// The writer (runs only as a child of the tests below).
TEST(ProjectWriter, Run)
{
    const char* value = std::getenv(kChildVariable);
    if (!value)
        GTEST_SKIP() << "runs only as the writer process of the crash tests";
    std::istringstream words(value);
    std::string mode, rootText;
    int generation = 0, readyPipe = -1;
    words >> mode >> rootText >> generation >> readyPipe;
    const bfs::path root(rootText);
    const uintmax_t size = bfs::file_size(BlockFilePath(root, "p"));
    if (mode == "failing")
    {
        // Every file of this process stops growing a little past the block file's size.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{rlim_t(size + 20000), rlim_t(size + 20000)};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    Project project = OpenProject(root / "p");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    ASSERT_EQ(::write(readyPipe, "r", 1), 1);

    if (mode == "rewrite")
    {
        // Enough metadata that archiving the store takes a moment too.
        project.SetCitation(Citation(generation));
        DBAccessor db = project.GetDBAccessor();
        const std::string filler(1000, char('a' + generation % 26));
        for (int i = 0; i < 100; ++i)
            db.Put(("default::filler::" + std::to_string(i)).c_str(), filler);
    }
    for (int frame = 0; frame < 2; ++frame)
        for (int node = 0; node < kNodes; ++node)
            project.AddBlock(MakeBlock(generation, frame, node), frame, node, MemoryReservation(), false);
    // Leaves the header rewritten in place for a while before the new index completes the file.
    project.Wait();
    auto* impl = dynamic_cast<ProjectImplStandard*>(project.GetImpl().get());
    {
        std::lock_guard<std::mutex> lock(impl->FileLock());
        impl->Header().frames = 2;
        impl->WriteMainHeader();
    }
    project.Close();
}

TEST(ProjectCrash, KilledWriterLeavesPreviousOrInterruptedState)
{
    TestUtil::TempDir dir;
    const bfs::path root(dir.Str());
    TestUtil::LogCapture log;
    WriteBase(root, 1);

    // One undisturbed run gives the new state and the length of the writing phase.
    int ready = -1;
    pid_t pid = StartWriter("rewrite", root, 2, ready);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitReady(ready));
    const auto start = std::chrono::steady_clock::now();
    const int status = WaitExit(pid);
    const auto writing = std::chrono::steady_clock::now() - start;
    ::close(ready);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    {
        Project project = OpenProject(root / "p");
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_EQ(BlockGeneration(project, 2), 2);
        EXPECT_EQ(project.GetCitation(), Citation(2));
    }

    int generation = 2;
    int outcomes[3] = {}; // previous, new, interrupted
    std::mt19937 random(20240611);
    const int64_t window = std::chrono::duration_cast<std::chrono::microseconds>(writing).count() * 11 / 10;
    for (int kill = 0; kill < 6; ++kill)
    {
        const int next = generation + 1;
        pid = StartWriter("rewrite", root, next, ready);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitReady(ready));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max<int64_t>(window, 1)));
        ::kill(pid, SIGKILL);
        WaitExit(pid);
        ::close(ready);

        Project project = OpenProject(root / "p");
        const ProjectStatus opened = project.GetStatus();
        ASSERT_TRUE(opened == PS_VALID || opened == PS_CONVERSION_WAS_INTERRUPTED) << opened;
        const std::string citation = project.GetCitation();
        EXPECT_TRUE(citation == Citation(generation) || citation == Citation(next)) << citation;
        if (opened == PS_VALID)
        {
            ASSERT_EQ(project.GetFrameCount(), 2);
            const int found = BlockGeneration(project, next);
            ASSERT_TRUE(found == generation || found == next) << "blocks of mixed or wrong generations";
            ++outcomes[found == next ? 1 : 0];
            generation = found;
        }
        else
        {
            ++outcomes[2];
            EXPECT_FALSE(project.GetBlockSynchronous(0, 0, MemoryReservation(), false).Valid());
            project = Project();
            // Opening and closing an unfinished file leaves it unfinished.
            EXPECT_EQ(OpenProject(root / "p").GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
            WriteBase(root, next);
            generation = next;
        }
        project = Project();

        // The store also comes back from its archives alone.
        if (kill % 2)
        {
            bfs::remove_all(root / "p" / ".p_meta");
            log.Clear();
            Project restored = OpenProject(root / "p");
            EXPECT_FALSE(log.Contains("No valid .vxm or .bak files found"));
            const std::string archived = restored.GetCitation();
            EXPECT_TRUE(archived == Citation(generation) || archived == Citation(generation + 1)) << archived;
        }
    }
    std::printf("kills: %d previous state, %d new state, %d interrupted\n", outcomes[0], outcomes[1],
                outcomes[2]);
}

// Writes that fail (the file may not grow) leave the file in its previous complete state.
TEST(ProjectCrash, FailedWritesKeepThePreviousState)
{
    TestUtil::TempDir dir;
    const bfs::path root(dir.Str());
    WriteBase(root, 1);
    const uintmax_t size = bfs::file_size(BlockFilePath(root, "p"));

    int ready = -1;
    const pid_t pid = StartWriter("failing", root, 2, ready);
    ASSERT_GT(pid, 0);
    const int status = WaitExit(pid);
    ::close(ready);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(bfs::file_size(BlockFilePath(root, "p")), size);
    Project project = OpenProject(root / "p");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(BlockGeneration(project, 2), 1);
}
