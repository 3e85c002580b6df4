/*
 * Runs SB::FileSystem against real folders below a temporary root and checks each outcome through
 * the interface, std::filesystem, stat or the captured log. The fixture writes two search folders
 * once and adds them in the order search1, search2, which is also the order in which resources are
 * looked up. That list and the folders on disk are shared by the fixture's tests, so files stay
 * behind from one test to the next. For that reason the writing tests mostly keep to a location of
 * their own, and the test that changes the search list has to restore it. The last test needs no
 * fixture, as it works on strings and dates alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/fstestutil.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = std::filesystem;
using SB::FileHandle;
using SB::FileSystem;
using SB::IFile;
namespace Location = SB::Location;
using FsTest::ReadText;
using FsTest::WriteText;

namespace
{
// Two resource search folders are added once for the program.
class FileSystemTest : public FsTest::TemporaryHomeTest
{
protected:
    // This static function hides the one of the base class, and GoogleTest calls the one found in
    // the test class itself, so the base setup has to be called by name. It comes first because
    // the lines after it build on Root().
    static void SetUpTestSuite()
    {
        TemporaryHomeTest::SetUpTestSuite();
        // The same name lies in both search folders with different text, so the text that is read
        // back tells which folder supplied it.
        WriteText(Root() / "search1/shared.txt", "from search1");
        WriteText(Root() / "search1/only1.txt", "only1");
        WriteText(Root() / "search1/sub/x.xml", "x");
        WriteText(Root() / "search2/shared.txt", "from search2");
        WriteText(Root() / "search2/only2.txt", "only2");
        // This file lies beside the search folders and not in them, so a resource lookup of its
        // bare name cannot find it. The fallback test reaches it by its full path.
        WriteText(Root() / "outside.txt", "outside");
        // The order of these two calls matters: shared.txt is expected from search1 because
        // search1 is added first.
        FileSystem::AddResourcesSearchPath((Root() / "search1").string());
        FileSystem::AddResourcesSearchPath((Root() / "search2").string());
    }
};
} // namespace

// GetAbsolutePath puts the product folder between the location and the name, while
// GetBaseDirectory stops at the location folder itself, one level higher.
TEST_F(FileSystemTest, LocationsResolveBelowTheProductFolder)
{
    const std::pair<Location::Type, const char*> table[] = {{Location::RoamingAppData, "RoamingAppData"},
                                                            {Location::LocalAppData, "LocalAppData"},
                                                            {Location::UserPictures, "UserPictures"},
                                                            {Location::UserVideos, "UserVideos"},
                                                            {Location::ProgramData, "ProgramData"},
                                                            {Location::ProgramFiles, "ProgramFiles"},
                                                            {Location::Documents, "Documents"},
                                                            {Location::Temp, "Temp"},
                                                            {Location::UserMusic, "UserMusic"}};
    for (auto [location, name] : table)
    {
        // The paths are compared as strings because fs::path compares element by element and would
        // accept a doubled separator as equal.
        EXPECT_EQ(FileSystem::GetAbsolutePath("a/b.txt", location).string(),
                  (Product(name) / "a/b.txt").string());
        EXPECT_EQ(FileSystem::GetBaseDirectory(location).string(), (Home() / name).string());
    }
    EXPECT_EQ(FileSystem::GetInstallationPath().string(), Product("ProgramFiles").string());

    TestUtil::LogCapture log;
    FileSystem::DumpSystemPaths();
    // The dump contains a ruler line of exactly 74 dashes, and each location is printed as its
    // name, a colon and its base folder without the product folder.
    EXPECT_TRUE(log.Contains("I: " + std::string(74, '-') + "\n"));
    EXPECT_TRUE(log.Contains("I: LocalAppData: " + (Home() / "LocalAppData").string() + "\n"));
    EXPECT_TRUE(log.Contains("I: Temp: " + (Home() / "Temp").string() + "\n"));
}

TEST_F(FileSystemTest, OpenFileCreatesTheProductFolderAndParentsOnDemand)
{
    // Nothing has made the product folder below Documents by hand, so a valid handle here shows
    // that opening for writing creates it.
    FileHandle a = FileSystem::OpenFile("a.txt", IFile::FILE_WRITE, Location::Documents);
    ASSERT_TRUE(a.Valid());
    EXPECT_TRUE(a.WriteString("hello"));
    EXPECT_EQ(a.GetPath().string(), (Product("Documents") / "a.txt").string());
    // Assigning an empty handle lets go of the file before it is opened again for reading. Text
    // still waiting in a write buffer could otherwise be missing from the result.
    a = FileHandle();
    EXPECT_EQ(ReadText(FileSystem::OpenFile("a.txt", IFile::FILE_READ, Location::Documents)), "hello");

    // Two folder levels, sub and sub/dir, are missing at this point and both have to be made by
    // the open. The handle is a temporary and is gone at the end of the statement.
    ASSERT_TRUE(FileSystem::OpenFile("sub/dir/b.txt", IFile::FILE_WRITE, Location::Documents).Valid());
    EXPECT_TRUE(fs::is_regular_file(Product("Documents") / "sub/dir/b.txt"));
    EXPECT_TRUE(FileSystem::IsDirectory("sub/dir", Location::Documents));
    EXPECT_TRUE(FileSystem::IsFile("sub/dir/b.txt", Location::Documents));
    // An existing folder must not count as a file, so IsFile has to test the kind of the entry and
    // not just its existence.
    EXPECT_FALSE(FileSystem::IsFile("sub/dir", Location::Documents));
}

// A name without an extension read from a location is taken as a folder and made; written, it
// is a file (no folder is made over it, nothing throws).
TEST_F(FileSystemTest, ExtensionlessNames)
{
    // The read fails and yet has an effect on disk: the missing name without an extension is made
    // as a folder, and the handle stays invalid.
    FileHandle read = FileSystem::OpenFile("exports", IFile::FILE_READ, Location::UserPictures);
    EXPECT_FALSE(read.Valid());
    EXPECT_TRUE(fs::is_directory(Product("UserPictures") / "exports"));
    // The second read meets the folder made by the first one, so this covers an existing folder
    // where the first call covered a missing name.
    EXPECT_FALSE(FileSystem::OpenFile("exports", IFile::FILE_READ, Location::UserPictures).Valid());

    // In write mode the same kind of name takes the other path and becomes a regular file.
    FileHandle written = FileSystem::OpenFile("README", IFile::FILE_WRITE, Location::UserPictures);
    ASSERT_TRUE(written.Valid());
    EXPECT_TRUE(written.WriteString("text"));
    written = FileHandle();
    EXPECT_TRUE(fs::is_regular_file(Product("UserPictures") / "README"));
    // Reading an extensionless name that already exists as a file returns its text, so the folder
    // rule applies to names that are not there yet.
    EXPECT_EQ(ReadText(FileSystem::OpenFile("README", IFile::FILE_READ, Location::UserPictures)), "text");

    // A folder is not a file in any location.
    EXPECT_FALSE(
        FileSystem::OpenFile(Product("UserPictures") / "exports", IFile::FILE_READ, Location::WorkingDir)
            .Valid());
}

TEST_F(FileSystemTest, PathsLeavingTheirLocationAreRefused)
{
    // keep.txt lies inside the product folder and victim.txt one level above it, exactly where
    // "../victim.txt" would lead. Both files exist, so a refusal cannot be explained by a missing
    // target.
    WriteText(Product("ProgramData") / "keep.txt", "keep");
    WriteText(Home() / "ProgramData" / "victim.txt", "victim");
    // "a/../../victim.txt" goes down one level and up two, which ends one level above the start
    // although it begins with an ordinary name. The absolute entries matter because joining an
    // absolute path with fs::path's slash operator discards the left side.
    const char* bad[] = {"../victim.txt", "a/../../victim.txt", "..", "/etc/passwd", "/tmp"};
    TestUtil::LogCapture log;
    for (const char* p : bad)
    {
        SCOPED_TRACE(p);
        EXPECT_FALSE(FileSystem::OpenFile(p, IFile::FILE_WRITE, Location::ProgramData).Valid());
        EXPECT_FALSE(FileSystem::OpenFile(p, IFile::FILE_READ, Location::ProgramData).Valid());
        EXPECT_TRUE(FileSystem::GetAbsolutePath(p, Location::ProgramData).empty());
        EXPECT_FALSE(FileSystem::IsFile(p, Location::ProgramData));
        EXPECT_FALSE(FileSystem::Delete(p, Location::ProgramData));
        // Source and target of a rename are checked separately: first the bad path is the source,
        // then it is the target of a file that does exist.
        EXPECT_FALSE(FileSystem::Rename(p, "stolen.txt", Location::ProgramData));
        EXPECT_FALSE(FileSystem::Rename("keep.txt", p, Location::ProgramData));
        // The same paths are refused for resources too, where a name is looked up in the search
        // folders and not in one fixed location.
        EXPECT_FALSE(FileSystem::OpenFile(p, IFile::FILE_READ, Location::Resources).Valid());
    }
    // The location folder itself is not a path below it.
    EXPECT_FALSE(FileSystem::Delete("", Location::ProgramData));
    EXPECT_FALSE(FileSystem::Delete(".", Location::ProgramData));
    EXPECT_TRUE(log.Contains("Refusing"));
    // Six bytes is the length of "victim", so neither the write opens nor the deletes and renames
    // have touched the file.
    EXPECT_EQ(TestUtil::ReadBytes(Home() / "ProgramData" / "victim.txt").size(), 6u);
    EXPECT_TRUE(fs::is_regular_file(Product("ProgramData") / "keep.txt"));
    EXPECT_FALSE(fs::exists(Root() / "stolen.txt"));
    // Dots inside a name are fine.
    EXPECT_TRUE(FileSystem::OpenFile("a..b.txt", IFile::FILE_WRITE, Location::ProgramData).Valid());
    // A leading "./" does not leave the folder, so it is accepted. The rule is about where a path
    // ends up, not about whether it contains dots.
    EXPECT_TRUE(FileSystem::OpenFile("./c.txt", IFile::FILE_WRITE, Location::ProgramData).Valid());
}

TEST_F(FileSystemTest, DeleteAndRename)
{
    // The tree has a file at two depths, so that the rename and the delete below have to deal with
    // a folder that is not empty.
    WriteText(Product("Temp") / "tree/a.txt", "a");
    WriteText(Product("Temp") / "tree/deep/b.txt", "b");
    WriteText(Product("Temp") / "one.txt", "1");

    // The steps build on each other: two.txt exists only through this rename and is deleted below,
    // and the same goes for forest, which starts as tree.
    EXPECT_TRUE(FileSystem::Rename("one.txt", "two.txt", Location::Temp));
    EXPECT_TRUE(FileSystem::IsFile("two.txt", Location::Temp));
    EXPECT_FALSE(FileSystem::Rename("missing.txt", "x.txt", Location::Temp));
    EXPECT_TRUE(FileSystem::Rename("tree", "forest", Location::Temp));

    EXPECT_TRUE(FileSystem::Delete("two.txt", Location::Temp));
    EXPECT_FALSE(FileSystem::IsFile("two.txt", Location::Temp));
    // The folder still holds a.txt and deep/b.txt here, so Delete has to remove a whole tree. A
    // plain remove of one entry would fail on it.
    EXPECT_TRUE(FileSystem::Delete("forest", Location::Temp));
    EXPECT_FALSE(fs::exists(Product("Temp") / "forest"));
    // Deleting something that is no longer there returns false and is not treated as a success.
    EXPECT_FALSE(FileSystem::Delete("forest", Location::Temp));

    // Resources are read-only.
    EXPECT_FALSE(FileSystem::Rename("only1.txt", "renamed.txt", Location::Resources));
    // only1.txt exists in search1, as the next line confirms, so the refusal comes from the
    // location and not from a missing file.
    EXPECT_FALSE(FileSystem::Delete("only1.txt", Location::Resources));
    EXPECT_TRUE(FileSystem::IsFile("only1.txt", Location::Resources));

    // The working directory takes paths as given.
    fs::path w = Root() / "work.txt";
    WriteText(w, "w");
    // Full paths are passed here because the working directory location adds no product folder.
    // The rename therefore happens right below Root().
    EXPECT_TRUE(FileSystem::Rename(w.string(), (Root() / "work2.txt").string(), Location::WorkingDir));
    EXPECT_TRUE(FileSystem::Delete((Root() / "work2.txt").string(), Location::WorkingDir));
    EXPECT_FALSE(fs::exists(Root() / "work2.txt"));
}

TEST_F(FileSystemTest, ResourcesComeFromTheFirstSearchFolderThatHasThem)
{
    EXPECT_EQ(ReadText(FileSystem::OpenFile("shared.txt")), "from search1");
    // search1 has no such file, so the lookup has to go on to the second folder and must not stop
    // at the first miss.
    EXPECT_EQ(ReadText(FileSystem::OpenFile("only2.txt")), "only2");
    EXPECT_FALSE(FileSystem::OpenFile("missing.txt").Valid());
    EXPECT_TRUE(FileSystem::OpenFile("missing.txt").GetPath().empty());
    // For resources the absolute path depends on what exists: it names the folder where the file
    // was found, and is empty when no folder has it.
    EXPECT_EQ(FileSystem::GetAbsolutePath("only2.txt", Location::Resources).string(),
              (Root() / "search2/only2.txt").string());
    EXPECT_TRUE(FileSystem::GetAbsolutePath("missing.txt", Location::Resources).empty());
    EXPECT_TRUE(FileSystem::IsDirectory("sub", Location::Resources));
    EXPECT_FALSE(FileSystem::IsFile("sub", Location::Resources));
    EXPECT_TRUE(FileSystem::IsLocal("only1.txt"));
    EXPECT_FALSE(FileSystem::IsLocal("missing.txt"));

    // The three start values add up to 6. After a lookup of a missing file the sum is still 6, so
    // the caller's variables are expected to keep what they held.
    time_t t1 = 1, t2 = 2, t3 = 3;
    FileSystem::GetTimes("missing.txt", t1, t2, t3);
    EXPECT_EQ(t1 + t2 + t3, 6);
    FileSystem::GetTimes("only2.txt", t1, t2, t3);
    struct stat info;
    ASSERT_EQ(stat((Root() / "search2/only2.txt").c_str(), &info), 0);
    // All three results are expected to equal the modification time that stat reports, so the
    // second and third carry no separate information here.
    EXPECT_EQ(t1, info.st_mtime);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(t2, t3);
}

// A test that searches a folder of its own first sets the list anew, and puts it back after.
TEST_F(FileSystemTest, TheSearchFoldersAreSetAnewAndPutBack)
{
    const std::vector<FileSystem::path> before = FileSystem::GetResourcesSearchPaths();
    // Folders may already be in the list before the fixture adds its two, so the checks count from
    // the back. The assertion also keeps size() - 2 from wrapping around.
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before[before.size() - 2].string(), (Root() / "search1").string());
    EXPECT_EQ(before.back().string(), (Root() / "search2").string());
    // Moves the last folder to the front: with search1 and search2 at the end, the new list is
    // search2, the earlier folders, then search1. Stopping at end() - 1 keeps search2 from
    // appearing twice.
    std::vector<FileSystem::path> reordered = {before.back()};
    reordered.insert(reordered.end(), before.begin(), before.end() - 1);
    FileSystem::SetResourcesSearchPaths(reordered);
    EXPECT_EQ(FileSystem::GetResourcesSearchPaths(), reordered);
    EXPECT_EQ(ReadText(FileSystem::OpenFile("shared.txt")), "from search2");
    // The list is shared by the whole program, so it has to go back before other tests look up
    // shared.txt. The checks since the change are EXPECT ones, which do not return early, so a
    // failed check still reaches this line.
    FileSystem::SetResourcesSearchPaths(before);
    EXPECT_EQ(ReadText(FileSystem::OpenFile("shared.txt")), "from search1");
}

TEST_F(FileSystemTest, OpenFileAutoFallsBackToTheWorkingDirectoryThenLocalAppData)
{
    // The first step of the fallback is the resource lookup, which finds this name in search1.
    EXPECT_EQ(ReadText(FileSystem::OpenFileAuto("only1.txt")), "only1");
    fs::path outside = Root() / "outside.txt";
    // No search folder supplies this full path, so it is opened as given, the way the working
    // directory location does it.
    EXPECT_EQ(ReadText(FileSystem::OpenFileAuto(outside.string())), "outside");

    // Without a write mode the fallback makes nothing: a name found in none of the places gives an
    // invalid handle.
    FileHandle missing = FileSystem::OpenFileAuto("nowhere.txt");
    EXPECT_FALSE(missing.Valid());
    // A new file is made in LocalAppData, not in the process's working directory.
    FileHandle created = FileSystem::OpenFileAuto("nowhere.txt", IFile::FILE_WRITE);
    ASSERT_TRUE(created.Valid());
    EXPECT_EQ(created.GetPath().string(), (Product("LocalAppData") / "nowhere.txt").string());
    // A relative path given to fs::exists is resolved against the process's working directory,
    // which is the place that must stay untouched.
    EXPECT_FALSE(fs::exists("nowhere.txt"));
}

TEST_F(FileSystemTest, FileListsWithWildcards)
{
    fs::path dir = Root() / "list";
    // The files are made in the order c, a, b, which differs from the alphabetical one. A list
    // sorted by name could therefore not pass for one sorted by creation time.
    for (const char* name : {"c.tif", "a.tif", "b.tif", "a.tiff", "notes.txt"})
    {
        WriteText(dir / name, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // distinct creation times
    }
    // This folder matches "*.tif" as well and is expected in the first list, so listings on disk
    // include folders.
    fs::create_directories(dir / "folder.tif");

    // The entry already in the vector shows that GetFileList appends to the caller's list and does
    // not clear it.
    std::vector<std::string> names = {"kept"};
    ASSERT_TRUE(FileSystem::GetFileList((dir / "*.tif").string(), names));
    // Without the sort flag the order is not part of the check, so a sorted copy is compared.
    // a.tiff is absent because the pattern has to match the whole name, not just its beginning.
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.tif", "b.tif", "c.tif", "folder.tif", "kept"}));

    // Sorted by creation time: the whole list, names held before included (those whose time
    // cannot be read go last).
    names = {"kept"};
    // The question mark stands for exactly one character, so folder.tif drops out, while "ti*" now
    // lets a.tiff in. No file named "kept" was made in the folder, which puts that entry at the
    // end.
    ASSERT_TRUE(FileSystem::GetFileList((dir / "?.ti*").string(), names, true));
    EXPECT_EQ(names, (std::vector<std::string>{"c.tif", "a.tif", "b.tif", "a.tiff", "kept"}));

    // A pattern without a folder lists the first search folder's root (no archive mounted).
    names.clear();
    ASSERT_TRUE(FileSystem::GetFileList("*.txt", names));
    std::sort(names.begin(), names.end());
    // only2.txt lies in search2 and is absent: the results of several search folders are not
    // merged.
    EXPECT_EQ(names, (std::vector<std::string>{"only1.txt", "shared.txt"}));
    names.clear();
    ASSERT_TRUE(FileSystem::GetFileList("sub/*", names));
    // The names come back relative to the listed folder, so the result is "x.xml" and not
    // "sub/x.xml".
    EXPECT_EQ(names, (std::vector<std::string>{"x.xml"}));

    names.clear();
    EXPECT_FALSE(FileSystem::GetFileList((Root() / "nothing/*").string(), names));
    // Seen from a search folder, "../search1" leads to a folder that exists and has files, so the
    // failure comes from climbing out and not from an empty result.
    EXPECT_FALSE(FileSystem::GetFileList("../search1/*", names));
    EXPECT_TRUE(names.empty());
}

TEST_F(FileSystemTest, CopyFilesAndFolders)
{
    // The folder "copied" is not there yet in the target location, so Copy has to make the parents
    // of the new file.
    FileSystem::Copy("only1.txt", Location::Resources, "copied/only1.txt", Location::RoamingAppData);
    EXPECT_EQ(ReadText(FileSystem::OpenFile("copied/only1.txt", IFile::FILE_READ, Location::RoamingAppData)),
              "only1");

    fs::path source = Root() / "copysource";
    WriteText(source / "top.txt", "top");
    // The length is given because the text starts with a zero byte and would otherwise end up
    // empty. The three bytes counted later show that the copy does not stop at a zero.
    WriteText(source / "inner/deep.bin", std::string("\0\1\2", 3));
    FileSystem::Copy(source.string(), Location::WorkingDir, "backup", Location::RoamingAppData);
    EXPECT_EQ(ReadText(FileSystem::OpenFile("backup/top.txt", IFile::FILE_READ, Location::RoamingAppData)),
              "top");
    EXPECT_EQ(TestUtil::ReadBytes(Product("RoamingAppData") / "backup/inner/deep.bin").size(), 3u);

    // This is the opposite direction, from a location to a full path, and it uses the result of
    // the previous copy as its source.
    FileSystem::Copy("backup", Location::RoamingAppData, (Root() / "restored").string(),
                     Location::WorkingDir);
    EXPECT_TRUE(fs::is_regular_file(Root() / "restored/inner/deep.bin"));

    // A folder copied into itself is refused instead of recursing.
    TestUtil::LogCapture log;
    FileSystem::Copy(source.string(), Location::WorkingDir, (source / "again").string(),
                     Location::WorkingDir);
    // The target folder must not even be created, so the refusal has to come before the first step
    // on disk.
    EXPECT_FALSE(fs::exists(source / "again"));
    EXPECT_TRUE(log.Contains("into itself"));
}

TEST_F(FileSystemTest, MkDirNeedsAnExistingParent)
{
    fs::path dir = Root() / "made";
    EXPECT_TRUE(FileSystem::MkDir(dir.string()));
    // A folder that already exists makes the call return false, so callers cannot read false as
    // "the folder is not there".
    EXPECT_FALSE(FileSystem::MkDir(dir.string()));
    TestUtil::LogCapture log;
    // Two levels are missing here, "no" and "parent", and MkDir makes just the last one. OpenFile
    // differs, as it makes all missing parents.
    EXPECT_FALSE(FileSystem::MkDir((Root() / "no/parent").string()));
    EXPECT_TRUE(log.Contains("E: Cannot create the folder"));
    EXPECT_TRUE(log.Contains("File:sbframework/sbfilesystem/sbfilesystem\nline:"));
}

TEST(FileSystemText, NativePathsAndDateStrings)
{
    // A name without any folder gives "/" and not an empty string. In the next case the result
    // keeps its trailing separator, so a file name can be appended directly.
    EXPECT_EQ(FileSystem::GetNativeParentPathString("a.txt"), "/");
    EXPECT_EQ(FileSystem::GetNativeParentPathString("dir/sub/a.txt"), "dir/sub/");
    EXPECT_EQ(FileSystem::GetNativePathString("dir/a.txt"), "dir/a.txt");

    // Fills a std::tm from ordinary calendar numbers. The structure counts years from 1900 and
    // months from 0, so 2024 and 3 are stored as 124 and 2.
    auto format = [](int year, int month, int day, int hour, int minute, int second)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return SB::FormatDateTimeSecStr(t);
    };
    // Single digits are padded with a zero, which keeps the length fixed and makes the strings
    // sort by time.
    EXPECT_EQ(format(2024, 3, 7, 9, 5, 3), "2024-03-07_09-05-03");
    EXPECT_EQ(format(1999, 12, 31, 23, 59, 59), "1999-12-31_23-59-59");
    std::string now = FileSystem::GenDateTimeSecStr();
    // The length is 4 digits for the year, five fields of 2 digits and 5 separators: 4 + 10 + 5 =
    // 19. The size is asserted first because the loop depends on fixed positions.
    ASSERT_EQ(now.size(), 19u);
    // Positions 4 and 7 separate the date, 10 joins date and time, and 13 and 16 separate the
    // time. The remaining ones must be digits, as the actual moment is not known.
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_TRUE(i == 4 || i == 7 || i == 13 || i == 16 ? now[i] == '-'
                    : i == 10                              ? now[i] == '_'
                                                           : isdigit(now[i]))
            << now;
}
