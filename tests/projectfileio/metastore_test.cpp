#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testutil.h"
#include "projectfileio/metastore.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

using namespace ProjectIO;
namespace bfs = boost::filesystem;
namespace sfs = std::filesystem;

namespace
{
// Checks an archive with Python's zipfile: prints the entry names, or "BAD".
std::string ZipEntries(const sfs::path& archive)
{
    const char* script = R"(
import sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as z:
        if z.testzip() is not None:
            print("BAD")
        else:
            print(" ".join(sorted(n for n in z.namelist())))
except Exception as e:
    print("BAD", e)
)";
    std::string out;
    TestUtil::RunPython(script, {archive.string()}, &out);
    return out;
}

struct Project
{
    TestUtil::TempDir dir;
    bfs::path directory{dir.Str()};
    std::string name = "proj";
    sfs::path Meta() const { return dir / ".proj_meta"; }
    sfs::path Vxm() const { return dir / "proj.vxm"; }
    sfs::path Bak() const { return dir / "proj.bak"; }
};

// A new store holding "generation", closed with its archive written.
void CreateArchived(const Project& p, int generation)
{
    DBAccessor db;
    ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
    ASSERT_TRUE(db.PutInt("generation", generation));
    ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
}

// Fills a store with enough data that writing its archive takes a moment.
void FillStore(DBAccessor& db, int generation)
{
    std::mt19937 random(generation);
    for (int i = 0; i < 200; ++i)
    {
        std::string value(2000, '\0');
        for (char& c : value)
            c = char(random());
        ASSERT_TRUE(db.Put(("default::blob::" + std::to_string(i)).c_str(), value));
    }
    ASSERT_TRUE(db.PutInt("generation", generation));
}
} // namespace

TEST(MetaStore, CreateCloseArchiveAndRestoreChain)
{
    Project p;
    {
        DBAccessor db;
        ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"default"}));
        ASSERT_TRUE(db.PutInt("generation", 1));
        ASSERT_TRUE(db.Put("::dirs::second", EncodeSerialisedString("second")));
        ASSERT_TRUE(db.Put<std::string>("currentExp", "second"));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    ASSERT_TRUE(sfs::exists(p.Vxm()));
    EXPECT_FALSE(sfs::exists(p.Bak()));
    EXPECT_FALSE(sfs::exists(p.dir / "proj.vxm.tmp"));
    std::string entries = ZipEntries(p.Vxm());
    EXPECT_NE(entries.find("CURRENT"), std::string::npos) << entries;
    EXPECT_EQ(entries.find("LOCK"), std::string::npos) << entries;
    EXPECT_EQ(entries.find("BAD"), std::string::npos) << entries;
    auto firstArchive = TestUtil::ReadBytes(p.Vxm());

    // Second generation: the previous archive becomes the .bak.
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetCurrentExperiment(), "second");
        db.SetCurrentExperiment("default");
        EXPECT_EQ(db.GetInt("generation", 0), 1);
        ASSERT_TRUE(db.PutInt("generation", 2));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    EXPECT_EQ(TestUtil::ReadBytes(p.Bak()), firstArchive);

    // The store directory is gone: restored from the .vxm.
    sfs::remove_all(p.Meta());
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetCurrentExperiment(), "second");
        EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"default", "second"}));
        db.SetCurrentExperiment("default");
        EXPECT_EQ(db.GetInt("generation", 0), 2);
        db.Close();
    }

    // The .vxm is gone too: restored from the .bak (the first generation).
    sfs::remove_all(p.Meta());
    sfs::remove(p.Vxm());
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        db.SetCurrentExperiment("default");
        EXPECT_EQ(db.GetInt("generation", 0), 1);
        db.Close();
    }

    // Nothing to restore from: reported, and an empty store that works.
    sfs::remove_all(p.Meta());
    sfs::remove(p.Bak());
    {
        TestUtil::LogCapture log;
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_TRUE(log.Contains("No valid .vxm or .bak files found to initialize project database."));
        EXPECT_EQ(db.GetDirectories(), (std::vector<std::string>{"default"}));
        EXPECT_EQ(db.GetInt("generation", 0), 0);
        ASSERT_TRUE(db.PutInt("generation", 3));
        EXPECT_EQ(db.GetInt("generation", 0), 3);
    }
}

TEST(MetaStore, DamagedStoreAndArchivesAreSkipped)
{
    Project p;
    ASSERT_NO_FATAL_FAILURE(CreateArchived(p, 7));
    // A store directory that no longer opens is kept aside and the archive restores it; a
    // foreign .bak next to it does not matter.
    sfs::remove(p.Meta() / "CURRENT");
    TestUtil::WriteBytes(p.Bak(), "junk", 4);
    {
        TestUtil::LogCapture log;
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetInt("generation", 0), 7);
        db.Close();
    }
    EXPECT_TRUE(sfs::exists(p.dir / ".proj_meta.broken"));

    // A damaged .vxm falls back to the .bak.
    auto good = TestUtil::ReadBytes(p.Vxm());
    TestUtil::WriteBytes(p.Bak(), good.data(), good.size());
    std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
    TestUtil::WriteBytes(p.Vxm(), truncated.data(), truncated.size());
    sfs::remove_all(p.Meta());
    {
        TestUtil::LogCapture log;
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetInt("generation", 0), 7);
        EXPECT_FALSE(log.Contains("No valid .vxm"));
        db.Close();
    }

    // The embedded archive is the last source.
    sfs::remove(p.Vxm());
    sfs::remove(p.Bak());
    sfs::remove_all(p.Meta());
    bool asked = false;
    {
        TestUtil::LogCapture log;
        DBAccessor db;
        auto embedded = [&](SB::FileHandle& archive) {
            asked = true;
            auto* file = new SB::MemoryFile(good.data(), good.size());
            archive = SB::FileHandle(file, "embedded");
            return true;
        };
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name, embedded));
        EXPECT_TRUE(asked);
        EXPECT_EQ(db.GetInt("generation", 0), 7);
        EXPECT_FALSE(log.Contains("No valid .vxm"));
    }
}

TEST(MetaStore, ArchivingRefusesAnOpenStore)
{
    Project p;
    DBAccessor db;
    ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
    TestUtil::LogCapture log;
    EXPECT_FALSE(ArchiveProjectStore(p.directory, p.name));
    EXPECT_FALSE(sfs::exists(p.Vxm()));
    // A second creation over an existing store is refused.
    DBAccessor other;
    EXPECT_FALSE(CreateProjectStore(other, p.directory, p.name));
    EXPECT_TRUE(log.Contains("Can not init DB in "));
}

TEST(MetaStore, StoreHeldByAnotherProcessIsLeftAlone)
{
    Project p;
    ASSERT_NO_FATAL_FAILURE(CreateArchived(p, 4));
    TestUtil::WriteBytes(p.dir / "proj.vxg", "vxpf", 4);

    // Python's LevelDB binding holds the store until its stdin closes.
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        const char* script = "import sys, plyvel\n"
                             "db = plyvel.DB(sys.argv[1])\n"
                             "print('ready', flush=True)\n"
                             "sys.stdin.read()\n"
                             "db.close()\n";
        execl(LUMETRA_PYTHON, LUMETRA_PYTHON, "-c", script, p.Meta().c_str(), (char*)nullptr);
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    char ready[6] = {};
    ASSERT_EQ(read(fromChild[0], ready, 5), 5);
    EXPECT_STREQ(ready, "ready");

    EXPECT_TRUE(WasProjectFileOpened(bfs::path((p.dir / "proj.vxg").string())));
    {
        TestUtil::LogCapture log;
        DBAccessor db;
        EXPECT_FALSE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_TRUE(log.Contains("Can not open DB in "));
        EXPECT_FALSE(ArchiveProjectStore(p.directory, p.name));
    }
    EXPECT_FALSE(sfs::exists(p.dir / ".proj_meta.broken"));
    EXPECT_TRUE(sfs::exists(p.Meta() / "CURRENT"));

    close(toChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fromChild[0]);
    EXPECT_FALSE(WasProjectFileOpened(bfs::path((p.dir / "proj.vxg").string())));
    DBAccessor db;
    ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
    EXPECT_EQ(db.GetInt("generation", 0), 4);
}

// Run by the crash test in a process of its own: archives the store over and over until killed.
TEST(MetaStore, ArchiveLoopHelper)
{
    const char* target = std::getenv("LUMETRA_ARCHIVE_LOOP");
    if (!target)
        GTEST_SKIP() << "helper of CrashWhileArchivingNeverBreaksTheArchive";
    bfs::path directory(target);
    for (;;)
        ArchiveProjectStore(directory, "proj");
}

TEST(MetaStore, CrashWhileArchivingNeverBreaksTheArchive)
{
    Project p;
    {
        DBAccessor db;
        ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
        FillStore(db, 1);
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    // A leftover temporary archive from an earlier crash is ignored by the restore.
    TestUtil::WriteBytes(p.dir / "proj.vxm.tmp", "PK\x03\x04partial", 11);
    sfs::remove_all(p.Meta());
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetInt("generation", 0), 1);
        db.Close();
    }
    sfs::remove(p.dir / "proj.vxm.tmp");

    const std::string self = sfs::read_symlink("/proc/self/exe").string();
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round)
    {
        pid_t pid = fork();
        if (pid == 0)
        {
            setenv("LUMETRA_ARCHIVE_LOOP", p.dir.Str().c_str(), 1);
            execl(self.c_str(), self.c_str(), "--gtest_filter=MetaStore.ArchiveLoopHelper", (char*)nullptr);
            _exit(127);
        }
        // Once the loop is writing archives, kill it at a random moment of an archive's life.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sfs::exists(p.dir / "proj.vxm.tmp") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        // Whatever moment the process died at, the archive is whole.
        ASSERT_TRUE(sfs::exists(p.Vxm())) << "round " << round;
        std::string entries = ZipEntries(p.Vxm());
        EXPECT_EQ(entries.find("BAD"), std::string::npos) << "round " << round << ": " << entries;
        EXPECT_NE(entries.find("CURRENT"), std::string::npos) << "round " << round << ": " << entries;
        sfs::remove(p.dir / "proj.vxm.tmp");
    }
    sfs::remove_all(p.Meta());
    DBAccessor db;
    ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
    EXPECT_EQ(db.GetInt("generation", 0), 1);
    std::string blob;
    EXPECT_TRUE(db.Get("default::blob::199", blob));
    EXPECT_EQ(blob.size(), 2000u);
}

namespace
{
struct FileState
{
    ino_t inode = 0;
    int64_t modified = 0;
    off_t size = 0;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const sfs::path& path)
{
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_ino, int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, status.st_size};
}

// Writes values that LZ4 compresses well, mostly into the log (the store is not compacted when
// compaction is set to "never").
void FillCompressible(DBAccessor& db, int generation)
{
    for (int i = 0; i < 300; ++i)
    {
        std::string value(1000, char('a' + i % 26));
        value += std::to_string(generation);
        ASSERT_TRUE(db.Put(("default::text::" + std::to_string(i)).c_str(), value));
    }
    ASSERT_TRUE(db.PutInt("generation", generation));
}

// Sets an environment variable for the life of the object.
struct ScopedEnv
{
    ScopedEnv(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name); }
    const char* name;
};

int StoredGeneration(const Project& p)
{
    DBAccessor db;
    EXPECT_TRUE(OpenProjectStore(db, p.directory, p.name));
    int generation = db.GetInt("generation", 0);
    EXPECT_TRUE(CloseProjectStore(db, p.directory, p.name));
    return generation;
}

// Python's zipfile and lz4 read every entry of the archive: stored and deflated entries through
// zipfile (CRC checked), LZ4 entries (method 30, which zipfile does not know) by their raw bytes
// at the local header, decoded with lz4.block and checked against zipfile's CRC. Prints
// "name method size" per entry, sorted, or "BAD ..." on any failure; with a folder, every entry
// must equal the file of its name there.
std::string CheckArchiveWithPython(const sfs::path& archive, const sfs::path& folder = {})
{
    const char* script = R"(
import os, struct, sys, zipfile, zlib
import lz4.block
try:
    out = []
    with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], "rb") as raw:
        for info in z.infolist():
            if info.compress_type == 30:
                raw.seek(info.header_offset)
                header = raw.read(30)
                sig, _, _, method, _, _, _, _, _, n, m = struct.unpack("<IHHHHHIIIHH", header)
                assert sig == 0x04034B50 and method == 30
                raw.seek(info.header_offset + 30 + n + m)
                data = lz4.block.decompress(raw.read(info.compress_size), uncompressed_size=info.file_size)
                assert zlib.crc32(data) == info.CRC, "CRC of " + info.filename
            else:
                data = z.read(info)
            assert len(data) == info.file_size
            if len(sys.argv) > 2:
                with open(os.path.join(sys.argv[2], info.filename), "rb") as f:
                    assert f.read() == data, info.filename + " differs from the store's file"
            out.append("%s %d %d" % (info.filename, info.compress_type, info.file_size))
    print("\n".join(sorted(out)))
except Exception as e:
    print("BAD", type(e).__name__, e)
)";
    std::vector<std::string> args{archive.string()};
    if (!folder.empty())
        args.push_back(folder.string());
    std::string out;
    TestUtil::RunPython(script, args, &out);
    return out;
}
} // namespace

TEST(MetaStore, AnUnchangedStoreLeavesItsArchiveAlone)
{
    Project p;
    {
        DBAccessor db;
        ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
        FillStore(db, 1);
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    const FileState first = StateOf(p.Vxm());
    ASSERT_NE(first.inode, 0u);

    // Opened, read and closed twice: the archive stays the same file, and no .bak appears.
    for (int round = 0; round < 2; ++round)
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetInt("generation", 0), 1);
        // Writes that leave the store as it is are no change.
        ASSERT_TRUE(db.PutInt("generation", 1));
        db.DeleteFullKey("default::never stored");
        EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name, &db));
        // An opened marker does not name the store as current without its session (a process
        // that died with the store open may have written to it).
        EXPECT_FALSE(IsProjectArchiveCurrent(p.directory, p.name));
        std::vector<double> reports;
        StoreProgressScope scope([&](double done) { reports.push_back(done); });
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
        EXPECT_EQ(reports, std::vector<double>{1.0});
        EXPECT_EQ(StateOf(p.Vxm()), first) << "round " << round;
        EXPECT_FALSE(sfs::exists(p.Bak()));
    }

    // One write is a change: the archive is written again, reporting its progress up to the
    // end, and the previous one becomes the .bak.
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(db.PutInt("generation", 2));
        EXPECT_FALSE(IsProjectArchiveCurrent(p.directory, p.name, &db));
        std::vector<double> reports;
        StoreProgressScope scope([&](double done) { reports.push_back(done); });
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
        EXPECT_TRUE(scope.GetFailure().empty());
        ASSERT_GE(reports.size(), 2u);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.back(), 1.0);
    }
    EXPECT_EQ(StateOf(p.Bak()).inode, first.inode);
    EXPECT_NE(StateOf(p.Vxm()).inode, first.inode);
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 2);

    // An archive that is gone, or damaged, is written again at the next close.
    for (int round = 0; round < 2; ++round)
    {
        if (round == 0)
            sfs::remove(p.Vxm());
        else
            TestUtil::WriteBytes(p.Vxm(), "PK\x03\x04" "damaged", 11);
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_FALSE(IsProjectArchiveCurrent(p.directory, p.name, &db));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
        EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    }
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 2);
}

namespace
{
size_t TableCount(const sfs::path& meta)
{
    size_t count = 0;
    for (const auto& item : sfs::directory_iterator(meta))
        count += item.path().extension() == ".ldb";
    return count;
}
} // namespace

TEST(MetaStore, ACompactionWhileOpenIsNoChange)
{
    // Four sessions that write and close without turning their logs into tables: each opening
    // makes the last one a table of level 0, and the fifth finds four of them there, which
    // LevelDB compacts in the background as soon as the store opens.
    Project p;
    {
        ScopedEnv never("LUMETRA_COMPACT_AT_CLOSE", "never");
        for (int session = 1; session <= 4; ++session)
        {
            DBAccessor db;
            ASSERT_TRUE(session == 1 ? CreateProjectStore(db, p.directory, p.name)
                                     : OpenProjectStore(db, p.directory, p.name));
            FillCompressible(db, session);
            ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
        }
    }
    ASSERT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    const FileState archived = StateOf(p.Vxm());
    const FileState backup = StateOf(p.Bak());
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        ASSERT_GE(TableCount(p.Meta()), 4u);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (TableCount(p.Meta()) >= 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_LT(TableCount(p.Meta()), 4u) << "LevelDB did not compact the store";
        EXPECT_EQ(db.GetInt("generation", 0), 4);
        EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name, &db));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    // Its files changed, what they hold did not: the archive is left as it was, and the closed
    // store is named current by its new files, opening after opening.
    EXPECT_EQ(StateOf(p.Vxm()), archived);
    EXPECT_EQ(StateOf(p.Bak()), backup);
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    for (int round = 0; round < 2; ++round)
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
        EXPECT_EQ(StateOf(p.Vxm()), archived) << "round " << round;
    }
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 4);
}

TEST(MetaStore, AStoreChangedWithoutAnArchiveIsNeverTakenForItsArchive)
{
    Project p;
    ASSERT_NO_FATAL_FAILURE(CreateArchived(p, 1));
    // A process that writes to the store and dies before its close.
    pid_t pid = fork();
    if (pid == 0)
    {
        DBAccessor db;
        if (!OpenProjectStore(db, p.directory, p.name) || !db.PutInt("generation", 2))
            _exit(1);
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(IsProjectArchiveCurrent(p.directory, p.name));
    // A later session that changes nothing still writes the archive, with the change in it.
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetInt("generation", 0), 2);
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 2);

    // A store closed without its archive (as a project closed by an older version would be
    // after a change), and markers that are damaged or name another archive.
    struct Case
    {
        const char* what;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases{
        {"written and closed without an archive",
         [&] {
             DBAccessor db;
             ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
             ASSERT_TRUE(db.PutInt("generation", 3));
             db.Close();
         }},
        {"a marker cut short",
         [&] {
             auto bytes = TestUtil::ReadBytes(p.Meta() / kStoreMarkerName);
             TestUtil::WriteBytes(p.Meta() / kStoreMarkerName, bytes.data(), bytes.size() - 3);
         }},
        {"a marker with one byte changed",
         [&] {
             auto bytes = TestUtil::ReadBytes(p.Meta() / kStoreMarkerName);
             bytes[bytes.size() / 2] ^= 1;
             TestUtil::WriteBytes(p.Meta() / kStoreMarkerName, bytes.data(), bytes.size());
         }},
        {"a store file grown", [&] {
             for (const auto& item : sfs::directory_iterator(p.Meta()))
                 if (item.path().extension() == ".log")
                 {
                     std::FILE* f = std::fopen(item.path().c_str(), "ab");
                     std::fputc(0, f);
                     std::fclose(f);
                 }
         }},
    };
    for (const Case& c : cases)
    {
        {
            DBAccessor db;
            ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
            ASSERT_TRUE(db.PutInt("generation", 10));
            ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
        }
        ASSERT_TRUE(IsProjectArchiveCurrent(p.directory, p.name)) << c.what;
        c.spoil();
        EXPECT_FALSE(IsProjectArchiveCurrent(p.directory, p.name)) << c.what;
    }
}

TEST(MetaStore, ArchiveEntriesAreStoredOrLZ4AndReadByPythonZipfile)
{
    Project p;
    {
        ScopedEnv never("LUMETRA_COMPACT_AT_CLOSE", "never");
        DBAccessor db;
        ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
        FillCompressible(db, 1);
        FillStore(db, 1);
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    // The log is large and compressible: one LZ4 block; everything else is stored, and every
    // entry equals its store file.
    std::string entries = CheckArchiveWithPython(p.Vxm(), p.Meta());
    EXPECT_EQ(entries.find("BAD"), std::string::npos) << entries;
    EXPECT_NE(entries.find(".log 30 "), std::string::npos) << entries;
    EXPECT_NE(entries.find("CURRENT 0 "), std::string::npos) << entries;
    EXPECT_EQ(entries.find(kStoreMarkerName), std::string::npos) << entries;
    EXPECT_EQ(entries.find("LOCK"), std::string::npos) << entries;
    EXPECT_EQ(entries.find(" 8 "), std::string::npos) << entries;
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 1);

    // Compacted at its close, the store is left with tables and an empty log; the archive,
    // written from the store as it was before (at the same time), holds the same contents.
    {
        ScopedEnv always("LUMETRA_COMPACT_AT_CLOSE", "always");
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        FillCompressible(db, 2);
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    for (const auto& item : sfs::directory_iterator(p.Meta()))
    {
        if (item.path().extension() == ".log")
        {
            EXPECT_EQ(sfs::file_size(item.path()), 0u) << item.path();
        }
    }
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    entries = CheckArchiveWithPython(p.Vxm());
    EXPECT_EQ(entries.find("BAD"), std::string::npos) << entries;
    EXPECT_EQ(entries.find(" 8 "), std::string::npos) << entries;
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 2);
    std::string text;
    DBAccessor db;
    ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
    EXPECT_TRUE(db.Get("default::text::299", text));
    EXPECT_EQ(text, std::string(1000, char('a' + 299 % 26)) + "2");
}

TEST(MetaStore, ArchivesOfEarlierVersionsAndOfZipfileRestore)
{
    Project p;
    {
        DBAccessor db;
        ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
        FillCompressible(db, 5);
        db.Close();
    }
    std::vector<sfs::path> files;
    for (const auto& item : sfs::directory_iterator(p.Meta()))
        if (item.path().filename() != "LOCK" && item.path().filename() != kStoreMarkerName)
            files.push_back(item.path());
    ASSERT_FALSE(files.empty());

    // As the archive was written before: every file deflated by the zip writer.
    {
        SB::FileHandle out(new SB::DiskFile(bfs::path(p.Vxm().string()), SB::IFile::FILE_WRITE),
                           bfs::path(p.Vxm().string()));
        SB::ZipWriter writer(out, "");
        for (const sfs::path& file : files)
            ASSERT_TRUE(writer.AddFile(file.filename().string(),
                                       SB::FileHandle(new SB::DiskFile(bfs::path(file.string()), SB::IFile::FILE_READ),
                                                      bfs::path(file.string())),
                                       8));
        ASSERT_TRUE(writer.Finish());
    }
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 5);
    // Restored from the .vxm, the store holds its contents: closing without a change keeps it.
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    const FileState deflated = StateOf(p.Vxm());
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    EXPECT_EQ(StateOf(p.Vxm()), deflated);

    // An archive as Python's zipfile writes it (deflated, no ZIP64 records, data descriptors
    // off), from the files of the store.
    const char* script = R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(sys.argv[2])):
        if name not in ("LOCK", "ARCHIVE-MARKER"):
            z.write(os.path.join(sys.argv[2], name), name)
)";
    sfs::remove(p.Vxm());
    ASSERT_EQ(TestUtil::RunPython(script, {p.Vxm().string(), p.Meta().string()}), 0);
    sfs::remove_all(p.Meta());
    EXPECT_EQ(StoredGeneration(p), 5);
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
}

TEST(MetaStore, AStoreOlderThanItsArchiveIsRestoredFromIt)
{
    Project p;
    ASSERT_NO_FATAL_FAILURE(CreateArchived(p, 1));
    // A copy of the project goes on elsewhere, and its archive comes back beside the old store.
    TestUtil::TempDir elsewhere;
    for (const auto& item : sfs::recursive_directory_iterator(p.dir.Path()))
    {
        const sfs::path target = elsewhere.Path() / item.path().lexically_relative(p.dir.Path());
        if (item.is_directory())
            sfs::create_directories(target);
        else
            sfs::copy_file(item.path(), target);
    }
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, bfs::path(elsewhere.Str()), p.name));
        ASSERT_TRUE(db.PutInt("generation", 2));
        ASSERT_TRUE(CloseProjectStore(db, bfs::path(elsewhere.Str()), p.name));
    }
    sfs::copy_file(elsewhere / "proj.vxm", p.Vxm(), sfs::copy_options::overwrite_existing);
    EXPECT_EQ(StoredGeneration(p), 2);
    EXPECT_TRUE(sfs::exists(p.dir / ".proj_meta.older"));
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));

    // A store with changes of its own that no archive holds is kept, whatever archive is there.
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(db.PutInt("generation", 3));
        db.Close();
    }
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, bfs::path(elsewhere.Str()), p.name));
        ASSERT_TRUE(db.PutInt("generation", 4));
        ASSERT_TRUE(CloseProjectStore(db, bfs::path(elsewhere.Str()), p.name));
    }
    sfs::copy_file(elsewhere / "proj.vxm", p.Vxm(), sfs::copy_options::overwrite_existing);
    EXPECT_EQ(StoredGeneration(p), 3);
}

TEST(MetaStore, AnArchiveThatCannotBeWrittenIsReportedToTheScope)
{
    Project p;
    DBAccessor db;
    ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
    ASSERT_TRUE(db.PutInt("generation", 1));
    // The temporary archive's name is taken by a folder that is not empty.
    sfs::create_directories(p.dir / "proj.vxm.tmp" / "x");
    TestUtil::LogCapture log;
    StoreProgressScope scope(nullptr);
    EXPECT_FALSE(CloseProjectStore(db, p.directory, p.name));
    EXPECT_FALSE(scope.GetFailure().empty());
    EXPECT_TRUE(log.Contains("Can not write the metadata archive"));
    EXPECT_FALSE(sfs::exists(p.Vxm()));
    EXPECT_FALSE(IsProjectArchiveCurrent(p.directory, p.name));
    // The store is whole: the next close archives it.
    sfs::remove_all(p.dir / "proj.vxm.tmp");
    ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
    EXPECT_EQ(db.GetInt("generation", 0), 1);
    StoreProgressScope second(nullptr);
    ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    EXPECT_TRUE(second.GetFailure().empty());
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
}
