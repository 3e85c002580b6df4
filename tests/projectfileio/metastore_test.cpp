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
#include <unistd.h>

#include "common/childprocess.h"
#include "common/testutil.h"
#include "misc/sha256.h"
#include "projectfileio/metastore.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/projecttestutil.h"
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

struct StoreFolder
{
    TestUtil::TempDir dir;
    bfs::path directory{dir.Str()};
    std::string name = "proj";
    sfs::path Meta() const { return dir / ".proj_meta"; }
    sfs::path Vxm() const { return dir / "proj.vxm"; }
    sfs::path Bak() const { return dir / "proj.bak"; }
};

// A new store holding "generation", closed with its archive written.
void CreateArchived(const StoreFolder& p, int generation)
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
    StoreFolder p;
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
    StoreFolder p;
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
    StoreFolder p;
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

// The second process of the test below: holds the LevelDB store in folder args[0] open until it
// is killed.
LUMETRA_CHILD_ROLE(MetaStoreHolder)
{
    DBAccessor db;
    if (args.size() != 1 || !db.Open(args[0], false, false))
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// A store another process holds is theirs: the opening refuses it, saying so, and neither sets
// it aside nor restores it; the project it belongs to does not open (it would show nothing of
// its annotations); once the other process is gone it opens as it was.
TEST(MetaStore, StoreHeldByAnotherProcessIsLeftAlone)
{
    StoreFolder p;
    ProjectTest::WriteProject(p.directory, "held", 4);
    const bfs::path project = p.directory / "held";
    const sfs::path meta = p.dir / "held" / ".held_meta";
    {
        ProjectIO::Project opened = ProjectIO::OpenProject(project);
        ASSERT_EQ(opened.GetStatus(), PS_VALID);
        opened.SetCitation("generation 4");
    }
    TestUtil::ChildProcess holder("MetaStoreHolder", {meta.string()});
    ASSERT_TRUE(holder.WaitForOutput("ready\n", std::chrono::seconds(30))) << holder.Error() << holder.Output();

    EXPECT_TRUE(WasProjectFileOpened(project / "held.vxg"));
    {
        TestUtil::LogCapture log;
        DBAccessor db;
        EXPECT_FALSE(OpenProjectStore(db, project, "held"));
        EXPECT_TRUE(log.Contains("The metadata store " + meta.string() +
                                 " is in use by another process (the project is open there); it is not opened here."))
            << log.Text();
        EXPECT_TRUE(log.Contains("Can not open DB in "));
        EXPECT_FALSE(ArchiveProjectStore(project, "held"));
        log.Clear();
        ProjectIO::Project opened = ProjectIO::OpenProject(project);
        EXPECT_EQ(opened.GetStatus(), PS_INVALID);
        EXPECT_TRUE(log.Contains("The project " + (project / "held.vxg").string() +
                                 " is open in another process; it is not opened here."))
            << log.Text();
    }
    EXPECT_FALSE(sfs::exists(meta.string() + ".broken"));
    EXPECT_TRUE(sfs::exists(meta / "CURRENT"));

    holder.Signal(SIGKILL);
    EXPECT_TRUE(TestUtil::KilledBy(holder.Wait(std::chrono::seconds(30)), SIGKILL));
    EXPECT_FALSE(WasProjectFileOpened(project / "held.vxg"));
    ProjectIO::Project opened = ProjectIO::OpenProject(project);
    ASSERT_EQ(opened.GetStatus(), PS_VALID);
    EXPECT_EQ(opened.GetCitation(), "generation 4");
}

// The second process of the test below: archives the store of the project "proj" in folder
// args[0] over and over until it is killed.
LUMETRA_CHILD_ROLE(MetaStoreArchiveLoop)
{
    if (args.size() != 1)
        return 2;
    const bfs::path directory(args[0]);
    for (;;)
        ArchiveProjectStore(directory, "proj");
}

TEST(MetaStore, CrashWhileArchivingNeverBreaksTheArchive)
{
    StoreFolder p;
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

    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round)
    {
        TestUtil::ChildProcess child("MetaStoreArchiveLoop", {p.dir.Str()});
        ASSERT_TRUE(child.Started()) << child.Error();
        // Once the loop is writing archives, kill it at a random moment of an archive's life.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sfs::exists(p.dir / "proj.vxm.tmp") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        child.Signal(SIGKILL);
        ASSERT_TRUE(TestUtil::KilledBy(child.Wait(std::chrono::seconds(30)), SIGKILL)) << "round " << round;
        // Whatever moment the process died at, the archive is whole, and it is the store's own
        // (also one put in place just before the store's marker could say so).
        ASSERT_TRUE(sfs::exists(p.Vxm())) << "round " << round;
        std::string entries = ZipEntries(p.Vxm());
        EXPECT_EQ(entries.find("BAD"), std::string::npos) << "round " << round << ": " << entries;
        EXPECT_NE(entries.find("CURRENT"), std::string::npos) << "round " << round << ": " << entries;
        sfs::remove(p.dir / "proj.vxm.tmp");
        TestUtil::LogCapture log;
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        EXPECT_EQ(db.GetInt("generation", 0), 1);
        EXPECT_FALSE(log.Contains("Metadata archive")) << "round " << round << ": " << log.Text();
        db.Close();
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

int StoredGeneration(const StoreFolder& p)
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
// "name method size" per entry, sorted, and "stamp TEXT" for the close count's entry (its lines
// joined by "|"), or "BAD ..." on any failure; with a folder, every other entry must equal the
// file of its name there.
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
            if info.filename == "ARCHIVE-MARKER":
                out.append("stamp " + data.decode("ascii").replace("\n", "|"))
            elif len(sys.argv) > 2:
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
    StoreFolder p;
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
    StoreFolder p;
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

// The second process of the test below: writes to the store of the project "proj" in folder
// args[0] and dies before it closes it.
LUMETRA_CHILD_ROLE(MetaStoreWriteAndDie)
{
    DBAccessor db;
    if (args.size() != 1 || !OpenProjectStore(db, bfs::path(args[0]), "proj") || !db.PutInt("generation", 2))
        return 1;
    ::kill(::getpid(), SIGKILL);
    return 2;
}

TEST(MetaStore, AStoreChangedWithoutAnArchiveIsNeverTakenForItsArchive)
{
    StoreFolder p;
    ASSERT_NO_FATAL_FAILURE(CreateArchived(p, 1));
    // A process that writes to the store and dies before its close.
    TestUtil::ChildProcess child("MetaStoreWriteAndDie", {p.dir.Str()});
    ASSERT_TRUE(TestUtil::KilledBy(child.Wait(std::chrono::seconds(30)), SIGKILL)) << child.Output();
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
    StoreFolder p;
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
    // The close count: the store's first archive.
    EXPECT_NE(entries.find("\nstamp lumetra store archive stamp 1|sequence 1|\n"), std::string::npos) << entries;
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
    EXPECT_NE(entries.find("\nstamp lumetra store archive stamp 1|sequence 2|\n"), std::string::npos) << entries;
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
    StoreFolder p;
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

namespace
{
// Copies every file of one folder into another (made when missing), as a copy of the project put
// elsewhere would.
void CopyFolder(const sfs::path& from, const sfs::path& to)
{
    for (const auto& item : sfs::recursive_directory_iterator(from))
    {
        const sfs::path target = to / item.path().lexically_relative(from);
        if (item.is_directory())
            sfs::create_directories(target);
        else
            sfs::copy_file(item.path(), target, sfs::copy_options::overwrite_existing);
    }
}

// The store's marker written again as a build before close counts wrote it (its first version:
// no "sequence" line, states "opened" and "closed" only).
void MakeMarkerOfAnEarlierBuild(const sfs::path& meta)
{
    const auto bytes = TestUtil::ReadBytes(meta / kStoreMarkerName);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line, text;
    while (std::getline(lines, line))
        if (line.rfind("lumetra store archive marker ", 0) == 0)
            text += "lumetra store archive marker 1\n";
        else if (line.rfind("sequence ", 0) != 0 && line.rfind("end ", 0) != 0)
            text += line + "\n";
    text += "end " + sha256(text) + "\n";
    TestUtil::WriteBytes(meta / kStoreMarkerName, text.data(), text.size());
}
} // namespace

// An archive beside the store that is not the one the store last wrote replaces the store only
// when it is newer by the close counts (a copy of the project that went on elsewhere, put back);
// an older one (a snapshot's or a sync tool's copy put back), one of an earlier build that
// carries no count, and any archive beside a store with changes of its own are set aside and
// the store stays. Every such choice is a warning, and nothing kept aside is ever replaced.
// Stores of earlier builds (an older marker, no marker) open as they are.
TEST(MetaStore, AnArchiveReplacesTheStoreOnlyWhenItIsNewer)
{
    StoreFolder p;
    ASSERT_NO_FATAL_FAILURE(CreateArchived(p, 1));
    TestUtil::TempDir elsewhere;
    CopyFolder(p.dir.Path(), elsewhere.Path());
    const auto goOnElsewhere = [&](int generation) {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, bfs::path(elsewhere.Str()), p.name));
        ASSERT_TRUE(db.PutInt("generation", generation));
        ASSERT_TRUE(CloseProjectStore(db, bfs::path(elsewhere.Str()), p.name));
    };
    const auto opened = [&](const std::string& expected) {
        TestUtil::LogCapture log;
        const int generation = StoredGeneration(p);
        EXPECT_EQ(log.Contains(expected), true) << log.Text();
        EXPECT_EQ(log.Count("W: "), expected.empty() ? 0u : 1u) << log.Text();
        return generation;
    };

    // Newer, twice: the store is restored from it, and each store it replaced is kept aside.
    ASSERT_NO_FATAL_FAILURE(goOnElsewhere(2));
    sfs::copy_file(elsewhere / "proj.vxm", p.Vxm(), sfs::copy_options::overwrite_existing);
    EXPECT_EQ(opened("Metadata store " + p.Meta().string() + " is older than the archive " + p.Vxm().string() +
                     " beside it (close 2 against the store's last, 1): the store is restored from the archive, and the "
                     "older store is kept as " + p.Meta().string() + ".older."),
              2);
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    ASSERT_NO_FATAL_FAILURE(goOnElsewhere(3));
    sfs::copy_file(elsewhere / "proj.vxm", p.Vxm(), sfs::copy_options::overwrite_existing);
    EXPECT_EQ(opened("the older store is kept as " + p.Meta().string() + ".older.2."), 3);
    EXPECT_TRUE(sfs::exists(p.Meta().string() + ".older"));

    // Older: the snapshot of the archive of close 3, put back after close 4.
    const auto snapshot = TestUtil::ReadBytes(p.Vxm());
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(db.PutInt("generation", 4));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
    TestUtil::WriteBytes(p.Vxm(), snapshot.data(), snapshot.size());
    EXPECT_EQ(opened("Metadata archive " + p.Vxm().string() + " is not the store's own and not newer (the archive is "
                     "of close 3, the store's last archive of close 4): the store " + p.Meta().string() +
                     " is kept, and the archive is set aside as " + p.Vxm().string() + ".older."),
              4);
    EXPECT_EQ(TestUtil::ReadBytes(p.Vxm().string() + ".older"), snapshot);
    // The close wrote the store's archive again: it is the store's own from then on.
    EXPECT_TRUE(IsProjectArchiveCurrent(p.directory, p.name));
    EXPECT_EQ(opened(""), 4);

    // An archive of an earlier build (no close count), here one that Python's zipfile copied.
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], "w") as copy:
    for info in source.infolist():
        if info.filename != "ARCHIVE-MARKER":
            copy.writestr(info.filename, source.read(info))
)";
    ASSERT_NO_FATAL_FAILURE(goOnElsewhere(5));
    ASSERT_EQ(TestUtil::RunPython(script, {(elsewhere / "proj.vxm").string(), p.Vxm().string()}), 0);
    EXPECT_EQ(opened("(the archive carries no close count: an earlier version wrote it): the store " +
                     p.Meta().string() + " is kept, and the archive is set aside as " + p.Vxm().string() + ".older.2."),
              4);
    EXPECT_TRUE(sfs::exists(p.Vxm().string() + ".older"));

    // A store with changes of its own that no archive holds, beside a newer archive.
    {
        DBAccessor db;
        ASSERT_TRUE(OpenProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(db.PutInt("generation", 6));
        db.Close();
    }
    ASSERT_NO_FATAL_FAILURE(goOnElsewhere(7));
    sfs::copy_file(elsewhere / "proj.vxm", p.Vxm(), sfs::copy_options::overwrite_existing);
    EXPECT_EQ(opened("(the store holds changes made after its last archive): the store " + p.Meta().string() +
                     " is kept"),
              6);

    // Stores of earlier builds: one with the first version of the marker beside its own archive
    // opens as it is, and a newer archive (of any close count) replaces it; one without a
    // marker opens as it is, whatever archive is there.
    EXPECT_EQ(opened(""), 6);
    MakeMarkerOfAnEarlierBuild(p.Meta());
    EXPECT_EQ(opened(""), 6);
    MakeMarkerOfAnEarlierBuild(p.Meta());
    sfs::copy_file(elsewhere / "proj.vxm", p.Vxm(), sfs::copy_options::overwrite_existing);
    EXPECT_EQ(opened("the store is restored from the archive"), 7);
    sfs::remove(p.Meta() / kStoreMarkerName);
    TestUtil::WriteBytes(p.Vxm(), snapshot.data(), snapshot.size());
    EXPECT_EQ(opened(""), 7);
}

TEST(MetaStore, AnArchiveThatCannotBeWrittenIsReportedToTheScope)
{
    StoreFolder p;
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
