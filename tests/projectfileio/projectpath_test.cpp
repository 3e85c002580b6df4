/*
 * Builds small directory trees in a temporary directory and checks how a path is turned into a
 * project's directory, name and Imaris flag, whether it counts as a project file, and whether the
 * project's store is open. The files hold just enough bytes for these checks, so no project is
 * converted. The last test opens a real DBAccessor store and asks about it both in this process
 * and, through ProbeFromChild, in a second one, which reports its answer as its exit code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/childprocess.h"
#include "common/testutil.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectpath.h"

using namespace ProjectIO;
namespace bfs = boost::filesystem;

namespace
{
void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    TestUtil::WriteBytes(path, bytes.data(), bytes.size());
}

const std::string kMagic = "vxpf\x02\0\0\0";

struct Resolved
{
    bool ok = false;
    std::string directory, name;
    bool imaris = false;
};

// Passes the path on as a string because ResolveProjectPath takes Boost paths while the tests
// build std::filesystem ones.
Resolved Resolve(const std::filesystem::path& path)
{
    Resolved r;
    bfs::path directory;
    r.ok = ResolveProjectPath(bfs::path(path.string()), directory, r.name, &r.imaris);
    r.directory = directory.string();
    return r;
}

// Exit code 1 means the project is open and 0 means it is not; any number of arguments other than
// one also gives 0, since && binds tighter than the conditional.
LUMETRA_CHILD_ROLE(ProjectPathTestProbe)
{
    return args.size() == 1 && WasProjectFileOpened(bfs::path(args[0])) ? 1 : 0;
}

// Runs WasProjectFileOpened in a child process (a process that holds no lock of its own).
bool ProbeFromChild(const std::filesystem::path& path)
{
    TestUtil::ChildProcess child("ProjectPathTestProbe", {path.string()});
    EXPECT_TRUE(child.Started()) << child.Error();
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    // A status other than 0 or 1 fails the test here, so the false returned below for a child that
    // crashed is not mistaken for an answer.
    EXPECT_TRUE(TestUtil::ExitedWith(status, 0) || TestUtil::ExitedWith(status, 1)) << TestUtil::DescribeStatus(status);
    return TestUtil::ExitedWith(status, 1);
}
} // namespace

TEST(ProjectPath, ResolutionBranches)
{
    TestUtil::TempDir dir;
    const auto root = dir.Path();
    WriteFile(root / "N" / "N.vxg", kMagic);
    // The directory N now has two .vxg files, yet resolves to N because one bears the directory's
    // name; "two", below, has no such file and stays ambiguous.
    WriteFile(root / "N" / "other.vxg", kMagic);
    WriteFile(root / "I" / "I.ims", "x");
    WriteFile(root / "one" / "data.vxg", kMagic);
    // With data.vxg and data.ims side by side and neither named after the directory, the single
    // .vxg wins and the Imaris flag stays false.
    WriteFile(root / "one" / "data.ims", "x");
    WriteFile(root / "onlyims" / "scan.ims", "x");
    WriteFile(root / "two" / "a.vxg", kMagic);
    WriteFile(root / "two" / "b.vxg", kMagic);
    WriteFile(root / "two" / "c.ims", "x");
    WriteFile(root / "twoims" / "a.ims", "x");
    WriteFile(root / "twoims" / "b.ims", "x");
    std::filesystem::create_directories(root / "empty");
    std::filesystem::create_directories(root / "dirvxg" / "sub.vxg");

    struct Case
    {
        std::filesystem::path path;
        bool ok;
        std::filesystem::path directory;
        std::string name;
        bool imaris;
    };
    const Case cases[] = {
        {root / "N" / "N.vxg", true, root / "N", "N", false},
        {root / "N" / "other.vxg", true, root / "N", "other", false},
        {root / "N", true, root / "N", "N", false},
        {root / "N" / "", true, root / "N", "N", false},
        {root / "N" / ".", true, root / "N", "N", false},
        {root / "I" / "I.ims", true, root / "I", "I", true},
        {root / "I", true, root / "I", "I", true},
        {root / "one", true, root / "one", "data", false},
        {root / "onlyims", true, root / "onlyims", "scan", true},
        {root / "two", false, {}, "", false},
        {root / "twoims", false, {}, "", false},
        {root / "empty", false, {}, "", false},
        {root / "missing", false, {}, "", false},
        {root / "missing.vxg", false, {}, "", false},
        {root / "two" / "a.txt", false, {}, "", false},
        // A directory holding only a directory named like a block file has no candidate.
        {root / "dirvxg", false, {}, "", false},
    };
    for (const Case& c : cases)
    {
        Resolved r = Resolve(c.path);
        EXPECT_EQ(r.ok, c.ok) << c.path;
        // Rejected paths are compared by ok alone; the directory and name in their rows are not
        // checked.
        if (!c.ok || !r.ok)
            continue;
        EXPECT_EQ(r.directory, c.directory.string()) << c.path;
        EXPECT_EQ(r.name, c.name) << c.path;
        EXPECT_EQ(r.imaris, c.imaris) << c.path;
    }

    // Relative paths resolve against the working directory.
    auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is changed for one call and put
    // back before the results are checked.
    std::filesystem::current_path(root);
    Resolved relative = Resolve("N");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(relative.ok);
    EXPECT_EQ(relative.directory, (root / "N").string());
}

TEST(ProjectPath, IsAProjectFile)
{
    TestUtil::TempDir dir;
    const auto root = dir.Path();
    WriteFile(root / "good" / "good.vxg", kMagic);
    WriteFile(root / "bad" / "bad.vxg", "xxxx");
    WriteFile(root / "badims" / "x.vxg", "xxxx");
    WriteFile(root / "badims" / "x.ims", "");
    WriteFile(root / "short" / "short.vxg", "vx");
    // An empty .ims is enough to be accepted, so its content plays no part in the answer, unlike a
    // .vxg, whose leading bytes matter.
    WriteFile(root / "ims" / "ims.ims", "");

    auto is = [](const std::filesystem::path& p) { return IsAProjectFile(bfs::path(p.string())); };
    EXPECT_TRUE(is(root / "good"));
    EXPECT_TRUE(is(root / "good" / "good.vxg"));
    EXPECT_FALSE(is(root / "bad"));
    EXPECT_FALSE(is(root / "short"));
    // A foreign .vxg with an .ims of the same name beside it: the .ims counts.
    EXPECT_TRUE(is(root / "badims" / "x.vxg"));
    EXPECT_FALSE(is(root / "missing"));

    bool flag = true;
    EXPECT_TRUE(IsAProjectFile(bfs::path((root / "ims").string()), &flag));
    EXPECT_TRUE(flag);
    // This call shows that the flag is written for a .vxg project too: it goes from true to false.
    EXPECT_TRUE(IsAProjectFile(bfs::path((root / "good").string()), &flag));
    EXPECT_FALSE(flag);
    // A missing path leaves the flag alone; a null flag is safe.
    flag = true;
    EXPECT_FALSE(IsAProjectFile(bfs::path((root / "missing").string()), &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(IsAProjectFile(bfs::path((root / "ims").string()), nullptr));
}

TEST(ProjectPath, WasProjectFileOpenedInProcessAndFromChild)
{
    TestUtil::TempDir dir;
    const auto project = dir.Path() / "P";
    WriteFile(project / "P.vxg", kMagic);
    const bfs::path path((project / "P.vxg").string());

    // No store yet, then a closed store (lock file present, nobody holding it).
    EXPECT_FALSE(WasProjectFileOpened(path));
    DBAccessor db;
    ASSERT_TRUE(db.Open((project / ".P_meta").string(), true, false));
    ASSERT_TRUE(std::filesystem::exists(project / ".P_meta" / "LOCK"));

    EXPECT_TRUE(WasProjectFileOpened(path));
    EXPECT_TRUE(WasProjectFileOpened(bfs::path(project.string())));
    EXPECT_TRUE(ProbeFromChild(project / "P.vxg"));
    // The probes above did not drop this process's lock: another process still sees it, and
    // the store keeps working.
    EXPECT_TRUE(ProbeFromChild(project));
    ASSERT_TRUE(db.Put("after", "probe"));
    std::string value;
    ASSERT_TRUE(db.Get("after", value));
    EXPECT_EQ(value, "probe");

    db.Close();
    // Closing the store leaves LOCK on disk, so the false answers below depend on the lock being
    // released and not on the file being gone.
    EXPECT_TRUE(std::filesystem::exists(project / ".P_meta" / "LOCK"));
    EXPECT_FALSE(WasProjectFileOpened(path));
    EXPECT_FALSE(ProbeFromChild(project));
    EXPECT_FALSE(WasProjectFileOpened(bfs::path((dir.Path() / "nothing").string())));
}
