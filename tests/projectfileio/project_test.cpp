#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <lz4.h>
#include <xxhash.h>

#include "common/memorylimit.h"
#include "common/testutil.h"
#include "misc/sha256.h"
#include "profiler/profiler.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/projectsigning.h"
#include "projectfileio/projecttestutil.h"

using namespace ProjectIO;
using namespace ProjectTest;
namespace bfs = boost::filesystem;

namespace
{
// "YYYY-MM-DDTHH:MM:SSZ", digit for digit (std::regex trips gcc 12's uninitialised-use warning
// under the sanitizers).
bool MatchesTimeStamp(const std::string& text)
{
    const std::string pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    return true;
}

class ProjectTest_ : public ::testing::Test
{
protected:
    TestUtil::TempDir dir;
    bfs::path root{dir.Str()};
    TestUtil::LogCapture log;

    bfs::path Vxg(const std::string& name = "p") const { return BlockFilePath(root, name); }
    static ProjectImplStandard* Impl(const Project& project)
    {
        return dynamic_cast<ProjectImplStandard*>(project.GetImpl().get());
    }
    std::vector<unsigned char> Bytes(const bfs::path& path) const
    {
        return TestUtil::ReadBytes(path.string());
    }
    void Write(const bfs::path& path, const std::vector<unsigned char>& bytes) const
    {
        TestUtil::WriteBytes(path.string(), bytes.data(), bytes.size());
    }
    // A complete block file of one frame of the root alone, whose record (node 0) has the given
    // stored-size field and payload (its digest the payload's).
    static std::vector<unsigned char> OneRecordFile(const ProjectHeader& header, uint32_t storedSize,
                                                    const std::vector<unsigned char>& payload)
    {
        std::vector<unsigned char> bytes = BlockFile::EncodeHeaders(0, header);
        const uint64_t digest = XXH64(payload.data(), payload.size(), 0);
        const uint32_t record[] = {BlockFile::kRecordMagic, 0, 0, uint32_t(BlockFile::BlockBytes(header)), storedSize, 0};
        bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(record),
                     reinterpret_cast<const unsigned char*>(record) + sizeof record);
        bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&digest),
                     reinterpret_cast<const unsigned char*>(&digest) + 8);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        BlockFile::Tail tail;
        tail.header = header;
        tail.nodesPerFrame = 1;
        const std::vector<IndexEntry> entries{{BlockFile::kFirstRecordOffset, digest}};
        const std::vector<unsigned char> rest = BlockFile::EncodeIndexAndTail(bytes.size(), entries, tail);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return bytes;
    }
    // The complete contents of a block file as the format reader sees them.
    BlockFile::Contents Contents(const bfs::path& path) const
    {
        BlockFile::Contents contents;
        int fd = ::open(path.c_str(), O_RDONLY);
        std::string reason;
        EXPECT_EQ(BlockFile::ReadContents(fd, contents, reason), BlockFile::ReadResult::Complete) << reason;
        ::close(fd);
        return contents;
    }
};
using ProjectLifeCycle = ProjectTest_;
using ProjectFaults = ProjectTest_;
using ProjectCache = ProjectTest_;
using ProjectMetadata = ProjectTest_;
} // namespace

// The conversion road: create, init, every block of a height-2 project, finalise, destroy;
// then open and read back.
TEST_F(ProjectLifeCycle, ConversionRoadAndReopen)
{
    {
        Project project = CreateProject(root, "p");
        EXPECT_EQ(project.GetStatus(), PS_INVALID);
        project.Init(UINT16, SingleChannel, glm::ivec3(kSide), 1, kHeight);
        EXPECT_EQ(project.GetStatus(), PS_CONVERTING);
        for (int node = 0; node < kNodes; ++node)
            ASSERT_TRUE(project.AddBlock(MakeBlock(1, 0, node), 0, node, MemoryReservation(), false));
        // While converting, a block just added is served, from memory or from the file.
        EXPECT_TRUE(SameVoxels(LoadBlock(project, 0, 72), MakeBlock(1, 0, 72)));
        EXPECT_EQ(project.GetProjectHash(), "");
        project.FinilizeConversion();
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
        EXPECT_EQ(project.GetProjectHash().size(), 64u);

        log.Clear();
        EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
        EXPECT_TRUE(log.Contains("Project is not in correct state for getting block"));
        log.Clear();
        project.FinilizeConversion();
        EXPECT_TRUE(log.Contains("Project is not in conversion state, but 'FinalizeConversion' was called."));
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
    }
    EXPECT_TRUE(bfs::exists(root / "p" / "p.vxm"));
    std::string text;
    std::ifstream(root.string() + "/p/log.txt") >> std::noskipws >> text;
    EXPECT_EQ(text, "Starting");

    Project project = OpenProject(root / "p");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetFrameCount(), 1);
    EXPECT_EQ(project.GetPyramidHeight(), kHeight);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(kSide));
    EXPECT_EQ(project.GetDataType(), UINT16);
    EXPECT_EQ(project.GetChannelCount(), SingleChannel);
    EXPECT_EQ(project.GetTreeK(), 8);
    EXPECT_EQ(project.GetProjectName(), "p");
    EXPECT_EQ(project.GetPathToVxgFile(), Vxg());
    EXPECT_TRUE(MatchesTimeStamp(project.GetProjectCreationTime())) << project.GetProjectCreationTime();
    for (int node = 0; node < kNodes; ++node)
        ASSERT_TRUE(SameVoxels(project.GetBlockSynchronous(0, node, MemoryReservation(), false),
                               MakeBlock(1, 0, node)))
            << node;

    // Without the load flag nothing is queued; with it the block arrives once the read is done.
    EXPECT_FALSE(project.GetBlock(0, 9, false).Valid());
    project.Wait();
    EXPECT_FALSE(project.GetBlock(0, 9, false).Valid());
    EXPECT_EQ(Impl(project)->GetCachedBlockCount(), 0u);
    Raster block = LoadBlock(project, 0, 9);
    EXPECT_TRUE(SameVoxels(block, MakeBlock(1, 0, 9)));
    EXPECT_TRUE(SameVoxels(project.GetBlock(0, 9, false), MakeBlock(1, 0, 9)));

    log.Clear();
    EXPECT_FALSE(project.GetBlockSynchronous(1, 0, MemoryReservation(), false).Valid());
    EXPECT_TRUE(log.Contains("Time point 1 is not valid"));
    EXPECT_FALSE(project.GetBlockSynchronous(0, kNodes, MemoryReservation(), false).Valid());
    EXPECT_TRUE(log.Contains("Block path 73 is not valid"));
}

// Blocks without a record read as zeros; rasters that are no block of the project are refused
// and write nothing; closing without finalising still completes the file with every block.
TEST_F(ProjectLifeCycle, SparseBlocksInvalidRastersAndCloseWithoutFinalize)
{
    {
        Project project = CreateProject(root, "p");
        project.Init(UINT16, SingleChannel, glm::ivec3(kSide), 1, kHeight);
        const uintmax_t before = bfs::file_size(Vxg());
        struct Case
        {
            Raster raster;
            const char* message;
        } cases[] = {
            {Raster(), "Got invalid raster block"},
            {MakeBlock(1, 0, 0, kSide / 2), "Block size is wrong"},
            {Raster::ConstructEmpty(Raster::R8, glm::ivec3(kSide)), "Raster has wrong data type."},
        };
        for (Case& c : cases)
        {
            log.Clear();
            EXPECT_FALSE(project.AddBlock(c.raster, 0, 1, MemoryReservation(), false));
            EXPECT_TRUE(log.Contains(c.message)) << c.message;
        }
        log.Clear();
        EXPECT_FALSE(project.AddBlock(MakeBlock(1, 0, 0), 0, kNodes, MemoryReservation(), false));
        EXPECT_TRUE(log.Contains("Out of index."));
        project.Wait();
        EXPECT_EQ(bfs::file_size(Vxg()), before);

        // Only the even nodes get blocks; Close comes at once, with writes still queued.
        for (int node = 0; node < kNodes; node += 2)
            ASSERT_TRUE(project.AddBlock(MakeBlock(2, 0, node), 0, node, MemoryReservation(), false));
        project.Close();
        EXPECT_EQ(project.GetStatus(), PS_INVALID);
        EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
    }
    Project project = OpenProject(Vxg());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    const Raster zeros = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide));
    for (int node = 0; node < kNodes; ++node)
    {
        Raster block = project.GetBlockSynchronous(0, node, MemoryReservation(), false);
        ASSERT_TRUE(SameVoxels(block, node % 2 ? zeros : MakeBlock(2, 0, node))) << node;
    }
    EXPECT_TRUE(SameVoxels(LoadBlock(project, 0, 1), zeros));
}

// Opening a project that is open gives the same implementation; once every handle is gone the
// file is opened anew.
TEST_F(ProjectLifeCycle, RegistrySharesOpenProjects)
{
    WriteProject(root, "p", 1);
    std::weak_ptr<ProjectImplInterface> first;
    {
        Project a = OpenProject(root / "p");
        Project b = OpenProject(Vxg());
        ASSERT_EQ(a.GetStatus(), PS_VALID);
        EXPECT_EQ(a.GetImpl(), b.GetImpl());
        first = a.GetImpl();
        a.SetCitation("shared");
        EXPECT_EQ(b.GetCitation(), "shared");
        log.Clear();
        EXPECT_EQ(WasProjectFileOpened(root / "p"), true);
    }
    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(WasProjectFileOpened(root / "p"));
    Project c = OpenProject(root / "p");
    EXPECT_EQ(c.GetStatus(), PS_VALID);
    EXPECT_EQ(c.GetCitation(), "shared");
    EXPECT_TRUE(log.Contains("WasProjectFileOpened: No"));
    EXPECT_TRUE(log.Contains("WasProjectFileOpened: Yes"));

    // An open project is not erased by CreateProject.
    log.Clear();
    Project d = CreateProject(root, "p");
    EXPECT_TRUE(log.Contains("Couldn't overwrite project, it may be opened by other instance."));
    EXPECT_EQ(d.GetPathToVxgFile(), bfs::path());
    EXPECT_TRUE(SameVoxels(c.GetBlockSynchronous(0, 3, MemoryReservation(), false), MakeBlock(1, 0, 3)));
}

// A frame added to a complete project (as the live builder does), and a frame whose index
// entries reuse the records of the one before.
TEST_F(ProjectLifeCycle, AppendedAndReusedFrames)
{
    WriteProject(root, "p", 1);
    {
        Project project = OpenProject(Vxg());
        for (int node = 0; node < kNodes; ++node)
            ASSERT_TRUE(project.AddBlock(MakeBlock(1, 1, node), 1, node, MemoryReservation(), false));
        project.Wait();
        ProjectImplStandard* impl = Impl(project);
        std::lock_guard<std::mutex> lock(impl->FileLock());
        Index& index = impl->GetIndex();
        ASSERT_TRUE(index.Reserve(8, 3, kHeight));
        for (int node = 0; node < kNodes; ++node)
            index.Set(2 * kNodes + node, index.Get(kNodes + node));
        impl->Header().frames = 3;
        ASSERT_TRUE(impl->WriteMainHeader());
    }
    Project project = OpenProject(Vxg());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    ASSERT_EQ(project.GetFrameCount(), 3);
    for (int node = 0; node < kNodes; ++node)
    {
        ASSERT_TRUE(SameVoxels(project.GetBlockSynchronous(0, node, MemoryReservation(), false),
                               MakeBlock(1, 0, node)));
        ASSERT_TRUE(SameVoxels(project.GetBlockSynchronous(1, node, MemoryReservation(), false),
                               MakeBlock(1, 1, node)));
        ASSERT_TRUE(SameVoxels(project.GetBlockSynchronous(2, node, MemoryReservation(), false),
                               MakeBlock(1, 1, node)));
    }
}

// The header's frame count grown past the index (as AddTimepoint does before writing): the
// unwritten blocks of the new frames read as zeros, and blocks of them can still be added.
TEST_F(ProjectLifeCycle, FramesBeyondTheIndexReadAsZeros)
{
    WriteProject(root, "p", 1);
    const Raster zeros = Raster::ConstructEmpty(Raster::R16, glm::ivec3(kSide));
    const int frames = 5;
    {
        Project project = OpenProject(Vxg());
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        ProjectImplStandard* impl = Impl(project);
        {
            std::lock_guard<std::mutex> lock(impl->FileLock());
            ASSERT_FALSE(impl->GetIndex().Contains(uint64_t(frames) * kNodes - 1));
            impl->Header().frames = frames;
            ASSERT_TRUE(impl->WriteMainHeader());
        }
        log.Clear();
        EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(frames - 1, 5, MemoryReservation(), false), zeros));
        EXPECT_TRUE(SameVoxels(LoadBlock(project, frames - 1, 6), zeros));
        ASSERT_TRUE(project.AddBlock(MakeBlock(3, 3, 7), 3, 7, MemoryReservation(), false));
        project.Wait();
        EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(3, 7, MemoryReservation(), false), MakeBlock(3, 3, 7)));
        EXPECT_FALSE(log.Contains("Out of index."));
    }
    Project project = OpenProject(Vxg());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    ASSERT_EQ(project.GetFrameCount(), frames);
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 7, MemoryReservation(), false), MakeBlock(1, 0, 7)));
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(3, 7, MemoryReservation(), false), MakeBlock(3, 3, 7)));
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(frames - 1, 5, MemoryReservation(), false), zeros));
}

// Damaged and foreign files: each gives its status, and no wrong voxels are ever served. A file
// cut short or whose tail or index is damaged opens as damaged: valid and read-only, the damage
// told (which check found it), every block whose record is whole read as written, the others
// failing to read; an interrupted write (whole records after the headers, no index) opens as
// interrupted and serves nothing; closing writes nothing into any of them.
TEST_F(ProjectFaults, DamagedFilesGiveTheirStatus)
{
    WriteProject(root, "p", 1);
    const std::vector<unsigned char> good = Bytes(Vxg());
    const BlockFile::Contents contents = Contents(Vxg());
    const uint64_t tailStart = good.size() - BlockFile::kTailSize;
    // The records that end before `end`, from the layout of a record (its stored size at +16: -1
    // for a raw payload of 16^3 16-bit voxels).
    const auto wholeBefore = [&](uint64_t end)
    {
        std::set<int> nodes;
        for (int node = 0; node < kNodes; ++node)
        {
            const uint64_t at = contents.entries[size_t(node)].offset;
            int32_t stored = 0;
            std::memcpy(&stored, good.data() + at + 16, 4);
            const uint64_t length = 32 + (stored > 0 ? uint64_t(stored) : uint64_t(kSide) * kSide * kSide * 2);
            if (at + length <= end)
                nodes.insert(node);
        }
        return nodes;
    };
    std::set<int> all;
    for (int node = 0; node < kNodes; ++node)
        all.insert(node);
    const uint64_t half = good.size() / 2;

    struct Case
    {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> damage;
        ProjectStatus status;
        std::string told; // in the damage; empty for a file that is not opened as damaged
        std::set<int> readable;
    } cases[] = {
        {"tail cut by 1 byte", [](auto& b) { b.pop_back(); }, PS_VALID, "ends inside its tail at byte", all},
        {"last 100 bytes cut", [](auto& b) { b.erase(b.end() - 100, b.end()); }, PS_VALID, "ends inside its tail", all},
        {"tail and index cut", [&](auto& b) { b.resize(contents.tail.indexOffset + 5); }, PS_VALID,
         "ends inside the index at byte " + std::to_string(contents.tail.indexOffset), all},
        {"half the file cut", [&](auto& b) { b.resize(half); }, PS_VALID, "ends inside the block record at",
         wholeBefore(half)},
        {"index byte", [&](auto& b) { b[contents.tail.indexOffset + 20] ^= 1; }, PS_VALID, "the index is damaged",
         [&] { auto nodes = all; nodes.erase(0); return nodes; }()},
        {"tail byte", [&](auto& b) { b[tailStart + 10] ^= 1; }, PS_VALID, "the tail is damaged", all},
        {"records without an index", [&](auto& b) { b.resize(contents.tail.indexOffset); },
         PS_CONVERSION_WAS_INTERRUPTED, "", {}},
        {"only the headers", [](auto& b) { b.resize(36); }, PS_CONVERSION_WAS_INTERRUPTED, "", {}},
        {"version 3", [](auto& b) { b[4] = 3; }, PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA, "", {}},
        {"version 1", [](auto& b) { b[4] = 1; }, PS_INVALID, "", {}},
        {"not vxpf", [](auto& b) { b[0] = 'X'; }, PS_INVALID, "", {}},
        {"five channels", [](auto& b) { b[28] = 5; }, PS_INVALID, "", {}},
        {"pyramid height 40", [](auto& b) { b[24] = 40; }, PS_INVALID, "", {}},
        {"empty file", [](auto& b) { b.clear(); }, PS_INVALID, "", {}},
    };
    ASSERT_GT(cases[3].readable.size(), 5u);
    ASSERT_LT(cases[3].readable.size(), all.size());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        Write(Vxg(), bytes);
        {
            log.Clear();
            Project project = OpenProject(Vxg());
            EXPECT_EQ(project.GetStatus(), c.status);
            const std::string damage = project.GetDamage();
            if (!c.told.empty())
            {
                EXPECT_NE(damage.find(c.told), std::string::npos) << damage;
                EXPECT_TRUE(log.Contains("E: Project file " + Vxg().string() + " is damaged: " + damage +
                                         ". It is opened read-only."))
                    << log.Text();
                EXPECT_FALSE(log.Contains("interrupted")) << log.Text();
            }
            else
            {
                EXPECT_EQ(damage, "");
            }
            for (int node = 0; node < kNodes; ++node)
            {
                const bool readable = c.readable.count(node) != 0;
                const Raster block = project.GetBlockSynchronous(0, node, MemoryReservation(), false);
                EXPECT_EQ(block.Valid(), readable) << node;
                if (readable)
                {
                    EXPECT_TRUE(SameVoxels(block, MakeBlock(1, 0, node))) << node;
                }
                if (c.status == PS_VALID)
                {
                    EXPECT_EQ(project.DoesBlockExist(0, node), readable) << node;
                }
            }
            // The queued reads: a whole block arrives, a lost one never does.
            if (!c.readable.empty())
            {
                EXPECT_TRUE(LoadBlock(project, 0, *c.readable.rbegin()).Valid());
            }
            if (c.readable.size() < all.size() && c.status == PS_VALID)
            {
                const int lost = *std::find_if(all.begin(), all.end(), [&](int n) { return !c.readable.count(n); });
                log.Clear();
                EXPECT_FALSE(LoadBlock(project, 0, lost).Valid());
                EXPECT_FALSE(project.GetBlockSynchronous(0, lost, MemoryReservation(), false).Valid());
                EXPECT_TRUE(log.Contains("its record was lost with the damaged part of the file")) << log.Text();
            }
            EXPECT_FALSE(project.AddBlock(MakeBlock(2, 0, 0), 0, 0, MemoryReservation(), false));
        }
        // Closing wrote nothing into the file.
        EXPECT_EQ(Bytes(Vxg()), bytes);
    }
}

// A signed file is not opened from what is left of it: its keys and its signature are in the
// sections that are damaged, and a signature vouches only for the whole file.
TEST_F(ProjectFaults, ASignedFileCutShortIsNotRecovered)
{
    WriteProject(root, "p", 1);
    ASSERT_TRUE(Sign(root / "p"));
    std::vector<unsigned char> bytes = Bytes(Vxg());
    bytes.erase(bytes.end() - 100, bytes.end());
    Write(Vxg(), bytes);
    Project project = OpenProject(Vxg());
    EXPECT_EQ(project.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
    EXPECT_EQ(project.GetDamage(), "");
    EXPECT_FALSE(project.GetBlockSynchronous(0, 1, MemoryReservation(), false).Valid());
}

// Counts of a main header that the file cannot hold (a frame count or a pyramid height whose
// index would take far more than the file's bytes) are not taken: the damaged file opens with
// the frames its records or its index reach, the reason naming the count, and the memory the
// open takes stays small (each case asks for gigabytes when the counts are believed). An
// interrupted write keeps its status whatever its header states, as its records are not put in
// a table sized by it.
TEST_F(ProjectFaults, HeaderCountsAreBoundedByTheFile)
{
    WriteProject(root, "p", 1);
    const std::vector<unsigned char> good = Bytes(Vxg());
    const BlockFile::Contents contents = Contents(Vxg());
    std::vector<uint64_t> offsets; // the records in file order
    for (int node = 0; node < kNodes; ++node)
        offsets.push_back(contents.entries[size_t(node)].offset);
    std::sort(offsets.begin(), offsets.end());
    const auto nodeAt = [&](uint64_t offset) -> int
    { return int(std::find_if(contents.entries.begin(), contents.entries.end(),
                              [&](const IndexEntry& e) { return e.offset == offset; }) - contents.entries.begin()); };
    const auto put = [](std::vector<unsigned char>& b, uint64_t at, int32_t value) { std::memcpy(&b[at], &value, 4); };
    constexpr int32_t kFrames = 10000000; // 730 million blocks
    const auto cut = [&](size_t end, int32_t frames, int32_t height)
    {
        std::vector<unsigned char> b(good.begin(), good.begin() + long(end));
        put(b, 20, frames);
        put(b, 24, height);
        return b;
    };
    std::set<int> all;
    for (int node = 0; node < kNodes; ++node)
        all.insert(node);
    const std::vector<unsigned char> found =
        TestUtil::ReadBytes(TestUtil::SourceDir() + "/fuzz/regressions/project/frames-past-the-file.vxg");
    ASSERT_EQ(found.size(), 488u);

    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        ProjectStatus status;
        std::string told; // in the damage (PS_VALID) or in the report of the invalid file
        int frames;
        std::set<int> readable; // blocks of frame 0 that read as written
    } cases[] = {
        {"the file the fuzzer found", found, PS_VALID,
         "it holds bytes that are no part of a block file at byte 186, and its main header's frame count 33554433 "
         "(9 blocks a frame) is more than a file of 488 bytes can index; 1 block records can be read",
         1, {}},
        {"a damaged tail", [&] { auto b = cut(good.size(), kFrames, kHeight); b[b.size() - 20] ^= 1; return b; }(),
         PS_VALID,
         "its main header's frame count 10000000 (73 blocks a frame) is more than a file of " +
             std::to_string(good.size()) + " bytes can index; 73 of its 73 block records can be read",
         1, all},
        {"a record cut, a deep tree", cut(offsets[1] + 40, 1, 9), PS_INVALID,
         " bytes are there), and its main header's pyramid height 9 (153391689 blocks a frame) is more than a "
         "file of " + std::to_string(offsets[1] + 40) + " bytes can index",
         0, {}},
        {"a record cut, a far frame",
         [&]
         {
             auto b = cut(offsets[2] + 40, kFrames, kHeight);
             put(b, offsets[1] + 4, kFrames - 1);
             return b;
         }(),
         PS_VALID, "and its main header's frame count 10000000 (73 blocks a frame) is more than a file of " +
             std::to_string(offsets[2] + 40) + " bytes can index; 1 block records can be read, the others are lost",
         1, {nodeAt(offsets[0])}},
        {"an interrupted write, a far frame",
         [&]
         {
             auto b = cut(offsets[1], kFrames, kHeight);
             put(b, offsets[0] + 4, kFrames - 1);
             put(b, offsets[0] + 8, kNodes - 1);
             return b;
         }(),
         PS_CONVERSION_WAS_INTERRUPTED, "", kFrames, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Write(Vxg(), c.bytes);
        // The open, in a child whose heap may grow by 100 MB; then again here, to look at it.
        const ::testing::AssertionResult bounded = TestUtil::RunWithinMemory(size_t(100) << 20, [&]
        {
            Project project = OpenProject(Vxg());
            return project.GetStatus() == c.status;
        });
        EXPECT_TRUE(bounded);
        if (!bounded)
            continue;
        {
            log.Clear();
            Project project = OpenProject(Vxg());
            EXPECT_EQ(project.GetStatus(), c.status);
            if (c.status == PS_VALID)
            {
                EXPECT_NE(project.GetDamage().find(c.told), std::string::npos) << project.GetDamage();
                EXPECT_FALSE(log.Contains("interrupted")) << log.Text();
            }
            else if (!c.told.empty())
            {
                EXPECT_TRUE(log.Contains(c.told)) << log.Text();
            }
            if (c.status != PS_INVALID)
            {
                EXPECT_EQ(project.GetFrameCount(), c.frames);
            }
            for (int node = 0; node < kNodes && !c.readable.empty(); ++node)
            {
                const Raster block = project.GetBlockSynchronous(0, node, MemoryReservation(), false);
                EXPECT_EQ(block.Valid(), c.readable.count(node) != 0) << node;
                if (block.Valid())
                {
                    EXPECT_TRUE(SameVoxels(block, MakeBlock(1, 0, node))) << node;
                }
            }
        }
        EXPECT_EQ(Bytes(Vxg()), c.bytes);
    }
}

TEST_F(ProjectFaults, CorruptPayloadIsReportedNotServed)
{
    WriteProject(root, "p", 1);
    std::vector<unsigned char> bytes = Bytes(Vxg());
    const BlockFile::Contents contents = Contents(Vxg());
    bytes[contents.entries[5].offset + BlockFile::kRecordHeaderSize + 3] ^= 0x10;
    bytes[contents.entries[6].offset + 8] ^= 0x01; // the record's node
    Write(Vxg(), bytes);

    Project project = OpenProject(Vxg());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    for (int node : {5, 6})
    {
        log.Clear();
        EXPECT_FALSE(project.GetBlockSynchronous(0, node, MemoryReservation(), false).Valid());
        EXPECT_TRUE(log.Contains("Failed to read block " + std::to_string(node))) << node;
        // The queued read reports once and never delivers.
        EXPECT_FALSE(LoadBlock(project, 0, node).Valid());
    }
    EXPECT_TRUE(
        SameVoxels(project.GetBlockSynchronous(0, 4, MemoryReservation(), false), MakeBlock(1, 0, 4)));
}

// A header that claims blocks of 1 GiB over a record of 100 stored bytes: the block is refused
// before a buffer of its size is made, and the record's stated payload is checked against the
// end of the file before a buffer is sized by it.
TEST_F(ProjectFaults, BlocksTheFileCannotHoldAreRefusedBeforeTheirBuffers)
{
    WriteProject(root, "p", 1); // the metadata store
    const ProjectHeader header{1024, 1024, 512, 1, 0, 1, UINT16};
    const uint64_t raw = BlockFile::BlockBytes(header);
    ASSERT_EQ(raw, uint64_t(1) << 30);
    const std::vector<unsigned char> payload(100, 7);
    const uint64_t digest = XXH64(payload.data(), payload.size(), 0);
    Write(Vxg(), OneRecordFile(header, 50000000u, payload));

    {
        Project project = OpenProject(Vxg());
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        log.Clear();
        EXPECT_FALSE(project.GetBlockSynchronous(0, 0, MemoryReservation(), false).Valid());
        EXPECT_TRUE(log.Contains("the file ends before the record at 36 could hold a block of 1073741824 bytes"))
            << log.Text();
    }
    const int fd = ::open(Vxg().c_str(), O_RDONLY);
    std::vector<uint8_t> read;
    int32_t stored = 0;
    std::string reason;
    EXPECT_FALSE(BlockFile::ReadRecord(fd, BlockFile::kFirstRecordOffset, 0, uint32_t(raw), digest,
                                       BlockFile::Scrambler(), read, stored, reason));
    ::close(fd);
    EXPECT_EQ(reason, "the record's payload runs past the end of the file");
    EXPECT_TRUE(read.empty());
}

namespace
{

// A block of side^3 16-bit voxels that LZ4 cannot shrink (it is stored raw).
Raster NoiseBlock(int side, unsigned seed)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(side));
    std::mt19937 random(seed);
    for (size_t i = 0; i + 1 < block.GetDataSize(); i += 2)
    {
        const uint16_t v = uint16_t(random());
        std::memcpy(block.GetData() + i, &v, 2);
    }
    return block;
}
} // namespace

// Blocks of several pieces (read in slices and decoded in ranges by the project's workers) come
// back as written by every road: at once, queued, again after eviction (with the ranges found by
// the first read), and after a newer block replaced one of them; one stored raw (noise) too.
TEST_F(ProjectLifeCycle, LargeBlocksReadByEveryRoad)
{
    constexpr int kLarge = 176; // 10.4 MiB a block: five pieces, more than two read slices
    const std::map<int, Raster> blocks = {
        {0, NoiseBlock(kLarge, 3)}, {1, MakeBlock(1, 0, 1, kLarge)}, {2, MakeBlock(1, 0, 2, kLarge)}};
    {
        Project project = CreateProject(root, "p");
        project.Init(UINT16, SingleChannel, glm::ivec3(kLarge), 1, 1);
        for (const auto& [node, block] : blocks)
            ASSERT_TRUE(project.AddBlock(block, 0, node, MemoryReservation(), false));
        project.FinilizeConversion();
    }
    const BlockFile::Contents contents = Contents(Vxg());
    const auto stored = [&](int node)
    {
        const int fd = ::open(Vxg().c_str(), O_RDONLY);
        std::vector<uint8_t> payload;
        int32_t size = 0;
        std::string reason;
        EXPECT_TRUE(BlockFile::ReadRecord(fd, contents.entries[node].offset, node, uint32_t(blocks.at(0).GetDataSize()),
                                          contents.entries[node].digest, BlockFile::Scrambler(), payload, size, reason))
            << reason;
        ::close(fd);
        return size;
    };
    EXPECT_EQ(stored(0), -1) << "the noise is stored raw";
    EXPECT_GT(stored(1), 0);

    Project project = OpenProject(Vxg());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& [node, block] : blocks)
        {
            EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, node, MemoryReservation(), false), block))
                << node << " at once, round " << round;
            EXPECT_TRUE(SameVoxels(LoadBlock(project, 0, node), block)) << node << " queued, round " << round;
        }
        EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 5, MemoryReservation(), false),
                               Raster::ConstructEmpty(Raster::R16, glm::ivec3(kLarge))))
            << "a node without a record reads as zeros";
        while (Impl(project)->GetCachedBlockCount() > 0)
            project.FreeBlock();
    }
    // A newer block in place of one read before: its own record is read, not the old one's ranges.
    const Raster newer = MakeBlock(2, 0, 1, kLarge);
    ASSERT_TRUE(project.AddBlock(newer, 0, 1, MemoryReservation(), false));
    project.Wait();
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 1, MemoryReservation(), false), newer));
    while (Impl(project)->GetCachedBlockCount() > 0)
        project.FreeBlock();
    EXPECT_TRUE(SameVoxels(LoadBlock(project, 0, 1), newer));
}

// A large block compressed whole by another writer (LZ4's own compressor, in one call: its
// matches reach across the pieces this engine cuts) reads back as its voxels.
TEST_F(ProjectFaults, LargeBlockOfAnotherWriterReads)
{
    WriteProject(root, "p", 1); // the metadata store
    const Raster block = MakeBlock(3, 0, 0, 176);
    const ProjectHeader header{176, 176, 176, 1, 0, 1, UINT16};
    ASSERT_EQ(BlockFile::BlockBytes(header), block.GetDataSize());
    std::vector<unsigned char> payload(size_t(LZ4_compressBound(int(block.GetDataSize()))));
    payload.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(block.GetData()),
                                               reinterpret_cast<char*>(payload.data()), int(block.GetDataSize()),
                                               int(payload.size()))));
    Write(Vxg(), OneRecordFile(header, uint32_t(payload.size()), payload));

    Project project = OpenProject(Vxg());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 0, MemoryReservation(), false), block));
    EXPECT_TRUE(SameVoxels(LoadBlock(project, 0, 0), block));
    EXPECT_FALSE(log.Contains("Failed to read block")) << log.Text();
}

TEST_F(ProjectCache, BoundsAsSet)
{
    Project project;
    EXPECT_EQ(project.GetStatus(), PS_INVALID);
    EXPECT_EQ(project.GetMaxCacheSize(), uint64_t(1) << 40);
    project.SetMaxCacheSize(1000);
    EXPECT_LE(project.GetCacheSize(), 1000u);
    project.SetMinCacheSize(uint64_t(1) << 62);
    EXPECT_EQ(project.GetCacheSize(), uint64_t(1) << 62);
    project.UpdateCacheSize();
    EXPECT_EQ(project.GetReserver().GetLimit(), uint64_t(1) << 62);
}

// Streaming every block of a project several times larger than the cache budget keeps the
// cache within the budget and returns every block intact.
TEST_F(ProjectCache, StreamingStaysWithinASmallBudget)
{
    WriteProject(root, "p", 1);
    Project project = OpenProject(Vxg());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    const size_t blockBytes = MakeBlock(1, 0, 0).GetDataSize();
    project.SetMaxCacheSize(6 * blockBytes + 1);
    project.UpdateCacheSize();
    MemoryReserver reserver = project.GetReserver();
    ASSERT_EQ(reserver.GetLimit(), 6 * blockBytes + 1);

    std::vector<int> order(kNodes);
    for (int i = 0; i < kNodes; ++i)
        order[i] = i;
    std::mt19937 random(7);
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int node : order)
        {
            Raster block = LoadBlock(project, 0, node);
            ASSERT_TRUE(SameVoxels(block, MakeBlock(1, 0, node))) << node;
            EXPECT_LE(reserver.GetUsed(), reserver.GetLimit());
            EXPECT_LE(Impl(project)->GetCachedBlockCount(), 6u);
        }
        std::shuffle(order.begin(), order.end(), random);
    }
    // The reads went through the project's reading worker, shown in the profiler.
    const auto pools = Profiler::GetInstance().GetThreadPools();
    ASSERT_EQ(pools.count("Project IO"), 1u);
    EXPECT_EQ(pools.at("Project IO").size(), 1u);
    // Synchronous reads kept in the cache are charged to the same budget.
    MemoryReservation reservation = reserver.Reserve(blockBytes);
    Raster block = project.GetBlockSynchronous(0, 40, reservation, true);
    EXPECT_TRUE(SameVoxels(block, MakeBlock(1, 0, 40)));
    EXPECT_EQ(reservation.GetSize(), 0u);
    EXPECT_LE(reserver.GetUsed(), reserver.GetLimit());
}

TEST_F(ProjectMetadata, ProjectWideValues)
{
    WriteProject(root, "p", 1);
    Project project = OpenProject(Vxg());
    EXPECT_EQ(project.GetVoxelUnit(), "??");
    DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(db.Put<std::string>("voxelUnit", std::string("\xB5m")));
    EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
    project.SetVoxelUnit("nm");
    EXPECT_EQ(project.GetVoxelUnit(), "nm");

    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(1.0f));
    project.SetVoxelSize(glm::vec3(0.5f, 1.0f, 2.0f));
    EXPECT_EQ(project.GetProjectDimensions(), glm::vec3(32.0f, 64.0f, 128.0f));

    EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 0u);
    ASSERT_TRUE(db.Put<uint64_t>("estimatedGrayLevelCh1", 123456789012ull));
    EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), 123456789012ull);

    project.SetSampleWeight(2.5f);
    project.SetAcquisitionCoordinate(glm::vec3(1, 2, 3));
    project.SetLiveAcquisitionDirectory("/data/live");
    project.SetLiveFilesPerImage(4);
    EXPECT_EQ(project.GetBlockHash(), "");
    project.CreateBlockHash();
    const Raster root0 = MakeBlock(1, 0, 0);
    EXPECT_EQ(project.GetBlockHash(), sha256(root0.GetData(), root0.GetDataSize()));
    project.Close();

    Project again = OpenProject(Vxg());
    EXPECT_EQ(again.GetSampleWeight(), 2.5f);
    EXPECT_EQ(again.GetAcquisitionCoordinate(), glm::vec3(1, 2, 3));
    EXPECT_EQ(again.GetLiveAcquisitionDirectory(), "/data/live");
    EXPECT_EQ(again.GetLiveFilesPerImage(), 4);
    EXPECT_EQ(again.GetBlockHash(), sha256(root0.GetData(), root0.GetDataSize()));
}
