/*
 * Packs the source tree's resources folder into a temporary archive, mounts that archive through
 * the zip reader and then reads settings and fonts back by their resource paths. One helper does
 * the packing and the single test consumes the result, so writer, reader and file system are
 * exercised as one chain. Both ends have to be given the same key. The home variable must be set
 * before the settings load, and the archive must be mounted before a resource path is opened.
 */
#include <gtest/gtest.h>

#include <set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <pugixml.hpp>

#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbfilesystem/sbfilehandlestreams.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

namespace fs = std::filesystem;
using SB::FileSystem;
using SB::IFile;
namespace Location = SB::Location;

namespace
{
// Packs the resources folder the way the build packs "data.sb": every folder entry before
// its contents, LZ4 entries, names and data scrambled with the archive's key.
void PackResources(const fs::path& archive, const char* key)
{
    SB::ZipWriter writer(FileSystem::OpenFile(archive.string(), IFile::FILE_WRITE, Location::WorkingDir),
                         key);
    fs::path root = TestUtil::SourceDir() + "/resources";
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(entry.path());
    // The iterator gives entries in no specified order. Sorting makes the layout repeatable and
    // puts a folder ahead of what it holds, because a path sorts before longer paths that begin
    // with it: "fonts" comes before "fonts/fonts.xml".
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries)
    {
        // Names are relative to the root and use forward slashes, so "<root>/fonts/fonts.xml" is
        // stored as "fonts/fonts.xml", the path the test opens later.
        std::string name = fs::relative(path, root).generic_string();
        if (fs::is_directory(path))
        {
            // A fatal assertion returns from this helper only; the calling test goes on to its own
            // check of the reader.
            ASSERT_TRUE(writer.AddDirectory((name + "/").c_str(), true));
        }
        else
        {
            ASSERT_TRUE(writer.AddFile(
                name, FileSystem::OpenFile(path.string(), IFile::FILE_READ, Location::WorkingDir), 30, true));
        }
    }
    ASSERT_TRUE(writer.Finish());
}
} // namespace

// With only the packed resources mounted, the settings defaults load without a warning and
// every font the fonts list names opens through the font streams.
TEST(ResourceArchive, SettingsAndFontsComeFromThePackedResources)
{
    TestUtil::TempDir dir;
    // Moves the settings folder into the temporary directory, so a real user's config.xml neither
    // supplies values nor gets written.
    setenv("LUMETRA_HOME", (dir / "home").c_str(), 1);
    PackResources(dir / "data.sb", "resource key");
    auto reader = std::make_shared<SB::ZipReader>(
        FileSystem::OpenFile((dir / "data.sb").string(), IFile::FILE_READ, Location::WorkingDir),
        "resource key");
    ASSERT_TRUE(reader->IsValid());
    FileSystem::AddArchive(reader);

    TestUtil::LogCapture log;
    ConfigManager::LoadConfig();
    EXPECT_TRUE(fs::is_regular_file(dir / "home/LocalAppData/Voxaria/config.xml"));
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Normal");
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    EXPECT_EQ(log.Text(), "");

    // The fonts list, read as the application reads it: "typefaces" and "styles" at the top.
    SB::FileHandle list = FileSystem::OpenFile("fonts/fonts.xml");
    ASSERT_TRUE(list.Valid());
    std::string text = list.ReadAllText();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(text.data(), text.size()));
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    int faces = 0;
    for (pugi::xml_node typeface : document.child("typefaces").children("typeface"))
    {
        // pugixml answers a missing node with an empty string, so a typeface lacking a slot yields
        // the path "fonts/", which the failure message would show.
        for (const char* slot : {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"})
        {
            std::string file = std::string("fonts/") + typeface.child(slot).attribute("value").value();
            FT_Face face = nullptr;
            ASSERT_EQ(SB::OpenFontFace(library, file.c_str(), 0, &face), 0) << file;
            EXPECT_STREQ(face->family_name, "DejaVu Sans");
            FT_Done_Face(face);
            ++faces;
        }
    }
    FT_Done_FreeType(library);
    // Four slots per typeface, so a total of 4 means exactly one typeface. An empty list would
    // skip the loop and is caught here as 0.
    EXPECT_EQ(faces, 4);

    std::set<std::string> styles;
    for (pugi::xml_node style : document.child("styles").children("style"))
    {
        EXPECT_GT(style.child("height").attribute("value").as_int(), 0);
        // Zero is a legal stroke or shadow, so a missing attribute has to read as -1 to fail. A
        // missing height reads as 0 and fails the check above.
        EXPECT_GE(style.child("stroke").attribute("value").as_int(-1), 0);
        EXPECT_GE(style.child("shadow").attribute("value").as_int(-1), 0);
        styles.insert(style.attribute("name").value());
    }
    for (const char* name :
         {"Regular", "Small", "Medium", "Large", "Heading2", "VRPromt", "ScaleBar", "ControllerLabel"})
        EXPECT_TRUE(styles.count(name)) << name;
    EXPECT_GE(styles.size(), 5u);
    unsetenv("LUMETRA_HOME");
}
