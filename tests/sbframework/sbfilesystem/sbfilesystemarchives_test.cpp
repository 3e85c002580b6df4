/*
 * Mounts two zip archives and one search folder and checks how lookups, listings, copies and font
 * loading choose between them. The fixture builds the archives with Python and mounts first.zip
 * before second.zip. The three sources hold some equal names with different contents, so a result
 * shows where it came from. The mounted archives and the search folder are shared by the tests,
 * and the expected order is first archive, second archive, folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/fstestutil.h"
#include <ft2build.h>
#include FT_FREETYPE_H

#include "sbframework/sbfilesystem/sbfilehandlestreams.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"

namespace fs = std::filesystem;
using SB::FileHandle;
using SB::FileSystem;
using SB::IFile;
namespace Location = SB::Location;
using FsTest::ReadText;

namespace
{
// Builds a zip with Python's zipfile: argv[1] the archive, then name=text or name@file
// items; names ending in "/" are folders.
const char* kMakeZip = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for item in sys.argv[2:]:
        if '@' in item:
            name, source = item.split('@', 1)
            z.writestr(name, open(source, 'rb').read())
            continue
        name, text = item.split('=', 1)
        if name.endswith('/'):
            z.mkdir(name[:-1])
        else:
            z.writestr(name, text)
)";

// Builds the archive on disk, opens it by its full path, wraps it in a reader and mounts that. The
// reader is held by a shared pointer, so the caller may drop the returned copy. The checks are
// EXPECT ones because GoogleTest's ASSERT macros need a function that returns void. The order of
// calls decides which archive is asked first.
SB::ZipReaderPtr MountZip(const fs::path& path, const std::vector<std::string>& entries)
{
    // The archive path has to come first, since the script takes it from argv[1] and treats
    // everything after it as entries.
    std::vector<std::string> args = {path.string()};
    args.insert(args.end(), entries.begin(), entries.end());
    EXPECT_EQ(TestUtil::RunPython(kMakeZip, args), 0);
    auto reader = std::make_shared<SB::ZipReader>(
        FileSystem::OpenFile(path.string(), IFile::FILE_READ, Location::WorkingDir));
    EXPECT_TRUE(reader->IsValid());
    FileSystem::AddArchive(reader);
    return reader;
}

// Two archives and a search folder, mounted once for this program.
class ArchiveTest : public FsTest::TemporaryHomeTest
{
protected:
    static void SetUpTestSuite()
    {
        TemporaryHomeTest::SetUpTestSuite();
        // b.xml is stored before a.xml so that a listing in key order differs from the stored
        // order. An item such as "menus/=" is a folder name with empty text.
        MountZip(Root() / "first.zip", {"shared.txt=from first", "first.txt=first", "b.xml=b", "a.xml=a",
                                        "menus/=", "menus/m.xml=m", "menus/deep/="});
        // The last item uses "@", so the entry gets the bytes of the font file and not literal
        // text. The entry name differs from the name on disk, so a lookup cannot find the font
        // outside the archive.
        MountZip(
            Root() / "second.zip",
            {"shared.txt=from second", "second.txt=second", "menus/=", "menus/n.xml=n", "zipfonts/=",
             "zipfonts/OnlyInZip.ttf@" + TestUtil::SourceDir() + "/resources/fonts/DejaVuSans-Bold.ttf"});
        // The search folder has a menus folder too, which lets the listing test show that its
        // f.xml is left out.
        fs::create_directories(Root() / "search/menus");
        TestUtil::WriteBytes(Root() / "search/shared.txt", "from folder", 11);
        TestUtil::WriteBytes(Root() / "search/folder.txt", "folder", 6);
        TestUtil::WriteBytes(Root() / "search/menus/f.xml", "f", 1);
        FileSystem::AddResourcesSearchPath((Root() / "search").string());
    }
};

} // namespace

TEST_F(ArchiveTest, ArchivesWinOverSearchFoldersAndTheFirstMountedWins)
{
    EXPECT_EQ(ReadText(FileSystem::OpenFile("shared.txt")), "from first");
    EXPECT_EQ(ReadText(FileSystem::OpenFile("second.txt")), "second");
    EXPECT_EQ(ReadText(FileSystem::OpenFile("folder.txt")), "folder");
    // The menus folder exists in both archives, but this file is in the second one. The search is
    // therefore by full entry name and does not end at the first archive that has the folder.
    EXPECT_EQ(ReadText(FileSystem::OpenFile("menus/n.xml")), "n");
    EXPECT_EQ(ReadText(FileSystem::OpenFileAuto("shared.txt")), "from first");
    // An archive entry opens as a memory copy, whatever the mode: writing to it never reaches
    // the archive.
    FileHandle entry = FileSystem::OpenFile("first.txt", IFile::FILE_WRITE);
    ASSERT_TRUE(entry.Valid());
    // A direct pointer to the contents is available, as for a file held in memory.
    EXPECT_NE(entry.GetPointerConst(), nullptr);
    EXPECT_EQ(ReadText(FileSystem::OpenFile("first.txt")), "first");

    // For an archive entry the result is the entry's own name without a root, since there is no
    // place on disk to point to. A file from the search folder gives a full path instead.
    EXPECT_EQ(FileSystem::GetAbsolutePath("menus/m.xml", Location::Resources).string(), "menus/m.xml");
    EXPECT_EQ(FileSystem::GetAbsolutePath("menus/deep", Location::Resources).string(), "menus/deep");
    EXPECT_EQ(FileSystem::GetAbsolutePath("folder.txt", Location::Resources).string(),
              (Root() / "search/folder.txt").string());
    EXPECT_TRUE(FileSystem::IsFile("menus/m.xml"));
    EXPECT_FALSE(FileSystem::IsFile("menus"));
    EXPECT_TRUE(FileSystem::IsDirectory("menus/deep"));
    EXPECT_FALSE(FileSystem::IsDirectory("menus/m.xml"));

    time_t t1 = 0, t2 = 0, t3 = 0;
    FileSystem::GetTimes("menus/m.xml", t1, t2, t3);
    struct stat info;
    ASSERT_EQ(stat((Root() / "first.zip").c_str(), &info), 0);
    // The time reported for an entry is the modification time of the zip file that holds it.
    EXPECT_EQ(t1, info.st_mtime);
}

TEST_F(ArchiveTest, ListingAnArchiveFolderGivesItsFilesInKeyOrder)
{
    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem::GetFileList("*.xml", names));
    // Just the top level is listed: menus/m.xml also ends in .xml but lies one folder deeper.
    EXPECT_EQ(names, (std::vector<std::string>{"a.xml", "b.xml"}));
    names.clear();
    // The first archive that has the folder lists it: no sub-folders, nothing from the second
    // archive or the search folder.
    ASSERT_TRUE(FileSystem::GetFileList("menus/*", names, true));
    // The folder "deep", n.xml from the second archive and f.xml from the search folder are all
    // absent. The sort flag is set in this call and does not upset the listing of an archive.
    EXPECT_EQ(names, (std::vector<std::string>{"m.xml"}));
    names.clear();
    EXPECT_FALSE(FileSystem::GetFileList("nothing/*", names));
}

TEST_F(ArchiveTest, CopyOutOfAnArchive)
{
    // The source is a folder that exists inside an archive, so its contents have to be read from
    // there and written out as real files.
    FileSystem::Copy("menus", Location::Resources, "unpacked", Location::LocalAppData);
    EXPECT_EQ(ReadText(FileSystem::OpenFile("unpacked/m.xml", IFile::FILE_READ, Location::LocalAppData)),
              "m");
}

// The font lies only inside a mounted archive; FreeType reads it through the font streams.
TEST_F(ArchiveTest, FreeTypeRendersAGlyphFromAZippedFont)
{
    // Checks the precondition of this test: a path without a root shows that the font comes from
    // an archive. Were it found in a search folder, the path would be absolute and the rest would
    // prove nothing about zipped fonts.
    ASSERT_FALSE(
        FileSystem::GetAbsolutePath("zipfonts/OnlyInZip.ttf", Location::Resources).has_root_directory());
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(SB::OpenFontFace(library, "zipfonts/OnlyInZip.ttf", 0, &face), 0);
    EXPECT_STREQ(face->family_name, "DejaVu Sans");
    // The family name alone would also fit the regular font, so the style name confirms that the
    // bold file was opened.
    EXPECT_STREQ(face->style_name, "Bold");
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 48), 0);
    ASSERT_EQ(FT_Load_Char(face, 'g', FT_LOAD_RENDER), 0);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    EXPECT_GT(bitmap.width, 10u);
    EXPECT_GT(bitmap.rows, 20u);
    int inked = 0;
    // Each row starts at row * pitch because the pitch, the distance between rows in bytes, may be
    // larger than the width. The comparison adds 1 for each pixel above half coverage.
    for (unsigned row = 0; row < bitmap.rows; ++row)
        for (unsigned column = 0; column < bitmap.width; ++column)
            inked += bitmap.buffer[row * bitmap.pitch + column] > 128;
    EXPECT_GT(inked, 100);
    // The face is released while the library that created it still exists.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
