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
#include <memory>
#include <sys/resource.h>

#include "common/childprocess.h"
#include "common/testutil.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projecttestutil.h"

using namespace ProjectIO;
using namespace ProjectTest;
namespace bfs = boost::filesystem;

namespace
{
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

// The writer, run as this test program again: mode "rewrite" or "failing", the project root and
// the generation to write. It prints "ready" once it starts writing.
std::unique_ptr<TestUtil::ChildProcess> StartWriter(const std::string& mode, const bfs::path& root, int generation)
{
    return std::make_unique<TestUtil::ChildProcess>("ProjectWriter",
                                                    std::vector<std::string>{mode, root.string(), std::to_string(generation)});
}

bool WaitReady(TestUtil::ChildProcess& writer)
{
    return writer.WaitForOutput("ready\n", std::chrono::seconds(10));
}
} // namespace

// The writer (the second process of the tests below).
LUMETRA_CHILD_ROLE(ProjectWriter)
{
    if (args.size() != 3)
        return 2;
    const std::string& mode = args[0];
    const bfs::path root(args[1]);
    const int generation = std::stoi(args[2]);
    const uintmax_t size = bfs::file_size(BlockFilePath(root, "p"));
    if (mode == "failing")
    {
        // Every file of this process stops growing a little past the block file's size.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{rlim_t(size + 20000), rlim_t(size + 20000)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    }
    Project project = OpenProject(root / "p");
    if (project.GetStatus() != PS_VALID)
        return 4;
    std::printf("ready\n");
    std::fflush(stdout);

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
    return 0;
}

TEST(ProjectCrash, KilledWriterLeavesPreviousOrInterruptedState)
{
    TestUtil::TempDir dir;
    const bfs::path root(dir.Str());
    TestUtil::LogCapture log;
    WriteBase(root, 1);

    // One undisturbed run gives the new state and the length of the writing phase.
    auto writer = StartWriter("rewrite", root, 2);
    ASSERT_TRUE(WaitReady(*writer)) << writer->Error() << writer->Output();
    const auto start = std::chrono::steady_clock::now();
    const auto status = writer->Wait(std::chrono::seconds(120));
    const auto writing = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << writer->Output();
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
        writer = StartWriter("rewrite", root, next);
        ASSERT_TRUE(WaitReady(*writer)) << writer->Error() << writer->Output();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max<int64_t>(window, 1)));
        writer->Signal(SIGKILL);
        writer->Wait(std::chrono::seconds(60));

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

    auto writer = StartWriter("failing", root, 2);
    const auto status = writer->Wait(std::chrono::seconds(120));
    ASSERT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status) << writer->Output();

    EXPECT_EQ(bfs::file_size(BlockFilePath(root, "p")), size);
    Project project = OpenProject(root / "p");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(BlockGeneration(project, 2), 1);
}
