#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/testutil.h"
#include "projectfileio/metastore.h"
#include "projectfileio/projectpath.h"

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
    {
        DBAccessor db;
        ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(db.PutInt("generation", 7));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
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
    {
        DBAccessor db;
        ASSERT_TRUE(CreateProjectStore(db, p.directory, p.name));
        ASSERT_TRUE(db.PutInt("generation", 4));
        ASSERT_TRUE(CloseProjectStore(db, p.directory, p.name));
    }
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
