// The presentation library and the presentation file layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/presentationlibrary.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace stdfs = std::filesystem;
namespace fs = boost::filesystem;

namespace
{
// Fixture for the presentation library. Root() is the folder on disk; the library's own paths are
// written relative to its parent, as in "presentation/a.vxp".
class Presentations : public LibraryTest::LibraryHome
{
protected:
    stdfs::path Root() const { return Data() / "presentation"; }
};

// Keeps the order of the list, so comparisons also check the sorting.
std::vector<std::string> Strings(const PresentationLibrary::PathList& list)
{
    std::vector<std::string> out;
    for (const fs::path& p : list)
        out.push_back(p.string());
    return out;
}

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Reads a presentation from bytes and drops any error, so a test sees the part that was read. The
// local copy backs the memory file and ends with this function; embedded files must therefore own
// their bytes.
PresentationFile Parse(const std::string& bytes)
{
    std::string copy = bytes;
    SB::FileHandle file(new SB::MemoryFileNoCopy(copy.data(), copy.size()), fs::path());
    PresentationFile p;
    SB::Deserialise(file, p);
    return p;
}
} // namespace

TEST(PresentationFileLayout, EmptyPresentationBytesAndVersions)
{
    PresentationFile p;
    p.header.formatVersion = 2;
    p.header.minBuildNumber = 1234;
    p.header.title = "T";
    p.header.creationDateString = "2021-03-04T05:06:07Z";
    const std::string bytes = PresentationFileBytes(p);
    // Each text is a 4-byte length and its bytes, each list a 4-byte count, and the eight zeros
    // are the 64-bit size of an empty embedded file. The narration count comes last.
    EXPECT_EQ(bytes, std::string("\x02\x00", 2) + U32(1234) + U32(1) + "T" + U32(0) + U32(20) +
                         "2021-03-04T05:06:07Z" + U32(0) + U32(0) + std::string(8, '\0') + U32(0) + U32(0) + U32(0));
    // 2 + 4 for the header numbers, 5 + 4 + 24 + 4 for the four texts, 4 + 8 + 4 + 4 for what lies
    // between, and 4 for the narration count.
    EXPECT_EQ(bytes.size(), 67u);

    // Narrations carry thumbnails from version 2 on; version 1 files have none.
    PresentationFile::Narration n;
    n.narrationName = "N";
    n.narrationDurationSeconds = 3;
    n.narrationRecording.Write("rec", 3);
    Raster thumb = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 1, 1));
    // The embedded file holds a serialised raster, which GetRaster() decodes again.
    SB::Write(n.narrationThumbnail, thumb);
    p.narrations = {n};
    PresentationFile::SupplementaryFile f;
    f.name = "slide.png";
    f.format = 0;
    f.file.Write("png", 3);
    p.files = {f};
    p.projects = {{"Brain", "hash", "url"}};
    const PresentationFile v2 = Parse(PresentationFileBytes(p));
    ASSERT_EQ(v2.narrations.size(), 1u);
    EXPECT_EQ(v2.narrations[0].GetRaster().GetSize(), glm::ivec3(4, 1, 1));
    EXPECT_EQ(v2.files[0].name, "slide.png");
    EXPECT_EQ(v2.files[0].file.GetSize(), 3u);
    EXPECT_EQ(v2.projects[0].url, "url");
    p.header.formatVersion = 1;
    // The record still has its thumbnail in memory; the version number alone decides that the
    // writer leaves it out.
    const std::string v1Bytes = PresentationFileBytes(p);
    // The missing part is the 8-byte size and the 20 bytes of the raster, 16 besides its pixels
    // and 4 for the 4 x 1 pixels of one byte each.
    EXPECT_EQ(v1Bytes.size(), PresentationFileBytes(v2).size() - 8 - 20) << "no thumbnail blob";
    const PresentationFile v1 = Parse(v1Bytes);
    ASSERT_EQ(v1.narrations.size(), 1u);
    EXPECT_EQ(v1.narrations[0].narrationRecording.GetSize(), 3u);
    EXPECT_FALSE(v1.narrations[0].GetRaster().Valid());

    // A hostile narration count stops the reading without allocating for it.
    TestUtil::LogCapture log;
    // 63 is 67 less the final 4-byte narration count, which is replaced here by 2^31 - 1 with
    // nothing after it.
    const PresentationFile hostile = Parse(bytes.substr(0, 63) + U32(0x7FFFFFFF));
    EXPECT_TRUE(hostile.narrations.empty());
    EXPECT_TRUE(log.Contains("IO Error"));
}

TEST_F(Presentations, ListingAndKinds)
{
    PresentationLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(stdfs::is_directory(Root())) << "a first start makes the folder";
    EXPECT_TRUE(library.GetFiles().empty());
    Write(Root() / "a.vxp", "");
    Write(Root() / "b.VXP", "");
    Write(Root() / "c.txt", "");
    stdfs::create_directories(Root() / "d.vxp");
    library.ReloadLibrary();
    // Listing goes by the name only and respects case: b.VXP is left out, unlike in the narration
    // library, and the folder d.vxp is listed like a file.
    EXPECT_EQ(Strings(library.GetFiles()), (std::vector<std::string>{"presentation/a.vxp", "presentation/d.vxp"}));
    // Looking up ignores case but searches only what is listed. A.VXP therefore finds a.vxp, while
    // b.VXP is not found although it is on disk.
    EXPECT_TRUE(library.HasFile("A.VXP"));
    EXPECT_FALSE(library.HasFile("b.VXP"));
    // a.vxp has no bytes at all; reading it must give an empty record and not fail.
    EXPECT_EQ(library.GetPresentationFile("A").header.title, "");

    // The ending decides, with case ignored. "jpeg" is not taken as "jpg", and the dot in "a.b/c"
    // belongs to the folder, so both get 4, as does a name without an ending.
    const std::pair<const char*, int> kinds[] = {{"slide.png", 0}, {"slide.PNG", 0}, {"x.jpg", 1}, {"doc.Pdf", 2},
                                                 {"scene.vxc", 3}, {"notes.jpeg", 4}, {"noext", 4}, {"a.b/c", 4}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(PresentationLibrary::GetFileFormat(name), kind) << name;
}

TEST_F(Presentations, CreateReadThumbnailsAndRemove)
{
    PresentationLibrary library;
    library.ReloadLibrary();
    PresentationFile::Narration n;
    n.narrationName = "Intro";
    n.narrationDurationSeconds = 30;
    ASSERT_TRUE(library.CreatePresentationFile("Talk", "Me", "About", 77, {{"Brain", "h", ""}}, {}, {n}));
    ASSERT_TRUE(stdfs::is_regular_file(Root() / "Talk.vxp"));
    // Read back by the bare title, without extension or folder.
    const PresentationFile read = library.GetPresentationFile("Talk");
    EXPECT_EQ(read.header.formatVersion, 2);
    EXPECT_EQ(read.header.minBuildNumber, 77u);
    EXPECT_EQ(read.header.author, "Me");
    const std::string& date = read.header.creationDateString;
    // The date has the form 2021-03-04T05:06:07Z, which is 20 characters. The value depends on the
    // clock, so only its length and separators are checked; ASSERT keeps the index accesses below
    // in range.
    ASSERT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[13], ':');
    EXPECT_EQ(date[19], 'Z');
    ASSERT_EQ(read.narrations.size(), 1u);
    EXPECT_EQ(read.narrations[0].narrationName, "Intro");
    // Python reads the header as the layout says.
    std::string output;
    // '<HIi' is a little-endian 16-bit version, a 32-bit build number and the signed length of the
    // title, 10 bytes together, so the title starts at byte 10.
    ASSERT_EQ(TestUtil::RunPython(R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
v, build, n = struct.unpack('<HIi', b[:10])
print(v, build, b[10:10 + n].decode())
)",
                                  {(Root() / "Talk.vxp").string()}, &output),
              0);
    EXPECT_EQ(output, "2 77 Talk\n");

    TestUtil::LogCapture log;
    // Used twice: to show that a refused creation leaves the file alone, and as the content of the
    // file imported below.
    const std::string before = Read(Root() / "Talk.vxp");
    EXPECT_FALSE(library.CreatePresentationFile("Talk", "Other", "", 1, {}, {}, {})) << "never replaced";
    EXPECT_EQ(Read(Root() / "Talk.vxp"), before);
    // The name must be a single file name; one with a path in it is refused and adds nothing to
    // the list.
    EXPECT_FALSE(library.CreatePresentationFile("../Talk", "", "", 1, {}, {}, {}));
    EXPECT_EQ(library.GetFiles().size(), 1u);

    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(2, 2, 1));
    picture.GetData()[0] = 9;
    ASSERT_TRUE(library.SetThumbnailImage("presentation/Talk.vxp", picture));
    const Raster back = library.GetThumbnailImage("presentation/Talk.vxp");
    ASSERT_TRUE(back.Valid());
    EXPECT_EQ(back.GetSize(), glm::ivec3(2, 2, 1));
    EXPECT_EQ(back.GetData()[0], 9);
    // The thumbnail is stored inside the presentation file, so setting it must bring the
    // narrations through.
    EXPECT_EQ(library.GetPresentationFile("Talk").narrations.size(), 1u) << "the rest is kept";

    // Imports take a free name; only listed presentations are removed.
    Write(Outside() / "Talk.vxp", before);
    // Talk is taken, so the import gets the first free number, 2, and leaves the existing file
    // alone.
    EXPECT_EQ(library.ImportFile((Outside() / "Talk.vxp").string()).string(), "presentation/Talk2.vxp");
    Write(Root() / "unlisted.vxp", "u");
    // The file was written behind the library's back with no reload since, so it is on disk but
    // not in the list, and removal goes by the list.
    EXPECT_FALSE(library.RemoveFile("presentation/unlisted.vxp"));
    EXPECT_TRUE(stdfs::exists(Root() / "unlisted.vxp"));
    EXPECT_FALSE(library.RemoveFile("presentation/../../outside/Talk.vxp"));
    EXPECT_TRUE(stdfs::exists(Outside() / "Talk.vxp"));
    EXPECT_TRUE(library.RemoveFile("presentation/Talk2.vxp"));
    EXPECT_FALSE(stdfs::exists(Root() / "Talk2.vxp"));
    EXPECT_TRUE(library.ExportPresentation("presentation/Talk.vxp", (Outside() / "copy.vxp").string()));
    EXPECT_EQ(stdfs::file_size(Outside() / "copy.vxp"), stdfs::file_size(Root() / "Talk.vxp"));
}

// Later format versions keep version 2's layout: a narration's thumbnail follows its recording.
// The bytes are built here field by field; a version-1 file of the same fields has no thumbnail
// blob, so the reader must take the version into account to land on the file's last byte.
TEST(PresentationFileLayout, LaterVersionsReadAsVersionTwo)
{
    // The two building blocks of the layout: a text has a 4-byte length in front, an embedded file
    // an 8-byte one. Mixing them up would shift every field that follows.
    const auto text = [](const std::string& s) { return U32(uint32_t(s.size())) + s; };
    const auto blob = [](const std::string& s)
    {
        const uint64_t size = s.size();
        return std::string(reinterpret_cast<const char*>(&size), 8) + s;
    };
    // The raster is serialised once, and the same bytes go into each case that has a thumbnail.
    std::string thumbnail;
    {
        SB::FileHandle raster(new SB::MemoryFileAppenable(), fs::path());
        SB::Write(raster, Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 3, 1)));
        thumbnail.assign(raster.GetPointerConst(), raster.GetSize());
    }
    struct Case
    {
        uint16_t version;
        // Whether the bytes built for this version hold a thumbnail, and so whether the reader
        // must find one.
        bool thumbnail;
    };
    for (const Case c : {Case{1, false}, Case{2, true}, Case{3, true}, Case{9, true}})
    {
        SCOPED_TRACE(c.version);
        // Everything up to the narration count, which is left out so that the last check can put
        // another count in its place.
        const std::string head = std::string(reinterpret_cast<const char*>(&c.version), 2) + U32(4100) +
                                 text("Tour") + text("Ada") + text("2026-12-18T11:00:00Z") + text("") + U32(0) +
                                 blob("") + U32(0) + U32(0);
        const std::string narration = text("intro") + U32(12) + blob("rec!") + (c.thumbnail ? blob(thumbnail) : "");
        const std::string bytes = head + U32(1) + narration;
        std::string copy = bytes;
        // The file reads straight from copy, which therefore has to outlive it.
        SB::FileHandle file(new SB::MemoryFileNoCopy(copy.data(), copy.size()), fs::path());
        PresentationFile p;
        // This call reports success, unlike Parse above, which shows only what was read.
        EXPECT_TRUE(DeserialisePresentation(file, p));
        // The position reveals a wrong layout choice: taking version 3 or 9 for version 1 would
        // stop before the thumbnail blob and leave bytes unread.
        EXPECT_EQ(file.Tell(), bytes.size()) << "read to the last byte";
        EXPECT_EQ(p.header.formatVersion, c.version);
        EXPECT_EQ(p.header.title, "Tour");
        ASSERT_EQ(p.narrations.size(), 1u);
        EXPECT_EQ(p.narrations[0].narrationName, "intro");
        EXPECT_EQ(p.narrations[0].narrationDurationSeconds, 12);
        EXPECT_EQ(p.narrations[0].narrationRecording.GetSize(), 4u);
        // For version 1 the raster must be invalid, not merely empty of pixels that happen to be
        // missing from the check.
        EXPECT_EQ(p.narrations[0].GetRaster().Valid(), c.thumbnail);
        if (c.thumbnail)
        {
            EXPECT_EQ(p.narrations[0].GetRaster().GetSize(), glm::ivec3(2, 3, 1));
        }
        // Written again, the presentation keeps its version and its bytes.
        EXPECT_EQ(PresentationFileBytes(p), bytes);

        // Cut anywhere inside the narration, the file is refused, not read as whole.
        for (size_t cut : {head.size() + 2, head.size() + 4 + 9, bytes.size() - 1})
        {
            // The three cuts fall inside the 4-byte narration count, right after the name (4 for
            // its length and 5 for "intro", so the duration is missing), and one byte before the
            // end.
            std::string part = bytes.substr(0, cut);
            SB::FileHandle cutFile(new SB::MemoryFileNoCopy(part.data(), part.size()), fs::path());
            PresentationFile q;
            TestUtil::LogCapture log;
            EXPECT_FALSE(DeserialisePresentation(cutFile, q)) << cut;
            // A failed read must not move the position past the end of the data.
            EXPECT_LE(cutFile.Tell(), part.size());
        }
        // A negative narration count is refused.
        std::string negative = head + U32(0xFFFFFFFFu) + narration;
        // Read as a signed number, 0xFFFFFFFF is -1. A complete narration follows it, so the
        // refusal comes from the count and not from missing bytes.
        SB::FileHandle negativeFile(new SB::MemoryFileNoCopy(negative.data(), negative.size()), fs::path());
        PresentationFile q;
        TestUtil::LogCapture log;
        EXPECT_FALSE(DeserialisePresentation(negativeFile, q));
        EXPECT_TRUE(q.narrations.empty());
    }
}
