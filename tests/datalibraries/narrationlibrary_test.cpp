// The narration library on a fresh program-data folder: first start, index file, new
// narrations with free names, order, folder trees, thumbnails and refused paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/narrationfile.h"
#include "datalibraries/narrationlibrary.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace stdfs = std::filesystem;
namespace fs = boost::filesystem;

namespace
{
// Fixture for the narration library. The tests put files on disk below Root(), let the library
// read them, and compare its lists with the disk and with the index file, which lies beside the
// narration folder and not in it.
class Narrations : public LibraryTest::LibraryHome
{
protected:
    stdfs::path Root() const { return Data() / "narration"; }
    stdfs::path Index() const { return Data() / "narrationLibrary.json"; }
    // A valid empty narration file on disk.
    void Narration(const std::string& relative)
    {
        // Only the format version is set, so the file is 34 bytes long; the size checks further
        // down start from that number.
        NarrationFile record;
        record.header.formatVersion = 1;
        SB::FileHandle file(new SB::MemoryFileAppenable(), fs::path());
        SB::Serialise(file, record);
        Write(Root() / relative, std::string(file.GetPointerConst(), file.GetSize()));
    }
    // The index map as plain strings and numbers, so that a test can compare all positions at once
    // and a failure prints them legibly.
    static std::map<std::string, int> Positions(const NarrationLibrary& library)
    {
        std::map<std::string, int> out;
        for (const auto& [p, i] : library.GetIndexMap())
            out[p.string()] = i;
        return out;
    }
    // Keeps the list's order, since the order of files and folders is itself under test.
    static std::vector<std::string> Strings(const NarrationLibrary::PathList& list)
    {
        std::vector<std::string> out;
        for (const fs::path& p : list)
            out.push_back(p.string());
        return out;
    }
};

// A memory file left at its end by the write, as a fresh recording would be; the library has to
// store it from the start all the same.
SB::FileHandle Memory(const std::string& bytes)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), fs::path());
    file.Write(bytes.data(), bytes.size());
    return file;
}
} // namespace

TEST_F(Narrations, FirstStartWithoutNarrationsWritesNull)
{
    NarrationLibrary library;
    library.ReloadLibrary();
    // With nothing to list, the index is written as a JSON null and not as an empty array.
    EXPECT_EQ(Read(Index()), "null\n");
    EXPECT_TRUE(library.GetFiles().empty());
    EXPECT_TRUE(library.GetFolders().empty());
}

TEST_F(Narrations, FirstStartIndexesTheTreeAndReloadSortsByExtension)
{
    Narration("a.vxn");
    Narration("Talks/b.VXN");
    Write(Root() / "z.txt", "x");
    NarrationLibrary library;
    library.ReloadLibrary();
    // Indices count within one folder: Talks, a.vxn and z.txt share the root and take 0, 1 and 2,
    // while b.VXN starts again at 0 inside Talks.
    EXPECT_EQ(Positions(library), (std::map<std::string, int>{{"narration/Talks", 0},
                                                              {"narration/Talks/b.VXN", 0},
                                                              {"narration/a.vxn", 1},
                                                              {"narration/z.txt", 2}}));
    // The split goes by extension, with case ignored: b.VXN counts as a narration, and z.txt lands
    // among the folders below although it is a file.
    EXPECT_EQ(Strings(library.GetFiles()), (std::vector<std::string>{"narration/Talks/b.VXN", "narration/a.vxn"}));
    EXPECT_EQ(Strings(library.GetFolders()), (std::vector<std::string>{"narration/Talks", "narration/z.txt"}));
    // The index file read by an outside parser.
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import json,sys; print([(e['path'], e['index']) for e in json.load(open(sys.argv[1]))])",
                                  {Index().string()}, &output),
              0);
    EXPECT_EQ(output, "[('narration/Talks', 0), ('narration/Talks/b.VXN', 0), ('narration/a.vxn', 1), "
                      "('narration/z.txt', 2)]\n");
    // Names without extension, in the order of GetFiles().
    EXPECT_EQ(library.GetFileNames(), (std::vector<std::string>{"b", "a"}));
    // HasFile and GetPathFromFilename take the name with its extension, HasCollision takes it
    // without; the wrong form finds nothing. Both search the subfolders too, as b.VXN lies in
    // Talks.
    EXPECT_TRUE(library.HasFile("a.vxn"));
    EXPECT_FALSE(library.HasFile("a"));
    EXPECT_TRUE(library.HasCollision("b"));
    EXPECT_FALSE(library.HasCollision("b.VXN"));
    EXPECT_EQ(library.GetPathFromFilename("b.VXN").string(), "narration/Talks/b.VXN");
    // An unknown name gives an empty path, which callers can test for.
    EXPECT_TRUE(library.GetPathFromFilename("c.vxn").empty());
}

TEST_F(Narrations, NewNarrationTakesAFreeNameAndTheFirstPlace)
{
    // Tour is taken in the root and Tour2 in a subfolder. The free name must be unique in the
    // whole tree, so the next one is Tour3 even though the root has no Tour2.
    Narration("Tour.vxn");
    Narration("Talks/Tour2.vxn");
    NarrationLibrary library;
    library.ReloadLibrary();
    std::vector<std::string> told;
    library.SetNarrationStrSavedCallback([&told](const std::string& p) { told.push_back(p); });
    SB::FileHandle preview = NewEmbeddedFile();
    // 42 is the build number written to the header and 12 the duration. The returned path is
    // relative to the data folder, like the paths in the index.
    const fs::path made = library.CreateNarrationFile(42, "Tour", Memory("rec"), 12, {"Brain"}, {}, preview);
    EXPECT_EQ(made.string(), "narration/Tour3.vxn");
    EXPECT_EQ(told, (std::vector<std::string>{"narration/Tour3.vxn"}));
    // Talks 0 and Tour.vxn 1 moved down; the new one is first.
    EXPECT_EQ(Positions(library), (std::map<std::string, int>{{"narration/Talks", 1},
                                                              {"narration/Talks/Tour2.vxn", 0},
                                                              {"narration/Tour.vxn", 2},
                                                              {"narration/Tour3.vxn", 0}}));
    const std::string bytes = Read(Root() / "Tour3.vxn");
    // On top of the 34 bytes of an empty record come the project name, 4 for its length and 5 for
    // "Brain", and the 3 bytes of the recording.
    EXPECT_EQ(bytes.size(), 34u + 4 + 5 + 3);
    EXPECT_EQ(bytes.substr(0, 6), std::string("\x01\x00\x2a\x00\x00\x00", 6));
    // The new narration is listed at once, without a reload.
    EXPECT_TRUE(library.HasFile("Tour3.vxn"));
    // A name that is not one file name writes nothing.
    TestUtil::LogCapture log;
    // The name would lead to evil.vxn in the folder above the narrations, which is the place
    // checked next. Refusal is reported by an empty path.
    EXPECT_TRUE(library.CreateNarrationFile(1, "../evil", Memory(""), 0, {}, {}, preview).empty());
    EXPECT_FALSE(stdfs::exists(Data() / "evil.vxn"));
}

TEST_F(Narrations, UpdateIndexMovesWithinTheFolder)
{
    for (const char* name : {"e0.vxn", "e1.vxn", "e2.vxn", "e3.vxn", "e4.vxn"})
        Narration(name);
    NarrationLibrary library;
    library.ReloadLibrary();
    // The new index comes first, then the old one. Moving e3 from 3 to 0 pushes e0, e1 and e2 down
    // by one; e4 lies behind the old place and stays.
    library.UpdateIndex(0, 3, "narration/e3.vxn");
    EXPECT_EQ(Positions(library), (std::map<std::string, int>{{"narration/e0.vxn", 1},
                                                              {"narration/e1.vxn", 2},
                                                              {"narration/e2.vxn", 3},
                                                              {"narration/e3.vxn", 0},
                                                              {"narration/e4.vxn", 4}}));
    // Equal indices: nothing is written.
    stdfs::remove(Index());
    // The index file was removed just before, so any write would bring it back and be seen.
    library.UpdateIndex(2, 2, "narration/e0.vxn");
    EXPECT_FALSE(stdfs::exists(Index()));

    // A rewritten narration keeps its place and takes the new contents.
    NarrationFile record;
    record.header.formatVersion = 1;
    record.narration.narrationDurationSeconds = 99;
    // The narration is named without its extension here, whereas the index calls take the whole
    // relative path.
    ASSERT_TRUE(library.UpdateNarrationFile(record, "e2"));
    EXPECT_EQ(library.GetIndexByPath("narration/e2.vxn"), 3);
    // Offset 14 is the duration: 2 + 4 for the header and 4 + 4 for the two empty lists. 99 is
    // 0x63.
    EXPECT_EQ(Read(Root() / "e2.vxn").substr(14, 4), std::string("\x63\x00\x00\x00", 4));
    library.ReloadLibrary();
    EXPECT_TRUE(library.HasFile("e2.vxn")) << "still listed after a reload";
}

TEST_F(Narrations, FolderTreesRenameAndRemove)
{
    Narration("A/x.vxn");
    Narration("A/Sub/y.vxn");
    Narration("c.vxn");
    NarrationLibrary library;
    library.ReloadLibrary();
    ASSERT_EQ(library.GetIndexByPath("narration/c.vxn"), 1);
    // Renaming a folder must carry its whole subtree. Every key that starts with narration/A has
    // to change, down to Sub/y.vxn, while the indices stay as they were.
    library.RenameFile("narration/A", "narration/B");
    EXPECT_TRUE(stdfs::is_regular_file(Root() / "B" / "x.vxn"));
    EXPECT_EQ(Positions(library), (std::map<std::string, int>{{"narration/B", 0},
                                                              {"narration/B/Sub", 0},
                                                              {"narration/B/Sub/y.vxn", 0},
                                                              {"narration/B/x.vxn", 1},
                                                              {"narration/c.vxn", 1}}));
    EXPECT_EQ(library.GetPathFromFilename("x.vxn").string(), "narration/B/x.vxn");

    TestUtil::LogCapture log;
    // No rename onto an existing name, nothing outside the folder.
    library.RenameFile("narration/c.vxn", "narration/B");
    // The target name was taken by a folder, so the source has to be still in place.
    EXPECT_TRUE(stdfs::exists(Root() / "c.vxn"));
    Write(Outside() / "keep.vxn", "keep");
    // The path begins with "narration/", so comparing the beginning is not enough; the ".." steps
    // have to be taken into account.
    const std::string outside = "narration/../../../outside/keep.vxn";
    EXPECT_FALSE(library.RemoveFile(outside));
    library.RenameFile(outside, "narration/stolen.vxn");
    EXPECT_EQ(Read(Outside() / "keep.vxn"), "keep");
    // A path that is not in the index is refused.
    EXPECT_FALSE(library.RemoveFile("narration/unlisted.vxn"));

    // Removing a folder takes its contents along, on disk and in the index. c.vxn then moves up
    // from 1 to 0, so the root's indices have no gap.
    EXPECT_TRUE(library.RemoveFile("narration/B"));
    EXPECT_FALSE(stdfs::exists(Root() / "B"));
    EXPECT_EQ(Positions(library), (std::map<std::string, int>{{"narration/c.vxn", 0}}));
    EXPECT_EQ(Strings(library.GetFiles()), (std::vector<std::string>{"narration/c.vxn"}));
    EXPECT_TRUE(library.GetFolders().empty());

    // Moving c into a new folder: the gap closes, a place opens at index 0.
    ASSERT_TRUE(library.CreateFolder((Root() / "D").string()));
    // A new folder goes to the end of its parent: c.vxn holds 0, so D gets 1.
    EXPECT_EQ(library.GetIndexByPath("narration/D"), 1);
    Narration("D/d0.vxn");
    library.ReloadLibrary();
    library.UpdateIndex(0, 0, "narration/D/d0.vxn");
    library.RenameFile("narration/c.vxn", "narration/D/c.vxn");
    // This follows the rename on disk and settles the order. c.vxn leaves the root, which brings D
    // from 1 to 0, and takes index 0 inside D.
    library.MoveFilePath("narration/c.vxn", "narration/D/c.vxn", 0);
    EXPECT_EQ(library.GetIndexByPath("narration/D"), 0);
    EXPECT_EQ(library.GetIndexByPath("narration/D/c.vxn"), 0);
    // CreateFolder takes a full path, unlike the rename and remove calls, and refuses one that is
    // not below the narration folder.
    EXPECT_FALSE(library.CreateFolder((Outside() / "E").string()));
}

TEST_F(Narrations, ThumbnailsImportsAndABadIndex)
{
    Narration("t.vxn");
    NarrationLibrary library;
    library.ReloadLibrary();
    // A narration with an empty preview gives an invalid raster, so callers must check Valid()
    // before using it.
    EXPECT_FALSE(library.GetThumbnailImage("narration/t.vxn").Valid());
    // 4 x 3 pixels of four bytes give 48 bytes. The loop fills them with differing values, so a
    // shifted or swapped byte shows in the comparison.
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 3, 1));
    for (size_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = uint8_t(i * 7);
    ASSERT_TRUE(library.SetThumbnailImage("narration/t.vxn", picture));
    // No temporary file may stay beside the narration once the thumbnail is saved.
    EXPECT_FALSE(stdfs::exists(Root() / "t.vxn.tmp"));
    // The thumbnail is stored in the narration file itself: 34 bytes of empty record, 16 that the
    // raster writes besides its pixels, and 48 of pixels.
    EXPECT_EQ(stdfs::file_size(Root() / "t.vxn"), 34u + 16 + 48);
    const Raster back = library.GetThumbnailImage("narration/t.vxn");
    ASSERT_TRUE(back.Valid());
    EXPECT_EQ(back.GetSize(), glm::ivec3(4, 3, 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetData()), 48),
              std::string(reinterpret_cast<const char*>(picture.GetData()), 48));

    // An import never replaces: the second copy of t.vxn becomes t2.vxn, last in the folder.
    Write(Outside() / "t.vxn", Read(Root() / "t.vxn"));
    EXPECT_EQ(library.ImportFile((Outside() / "t.vxn").string()).string(), "narration/t2.vxn");
    EXPECT_EQ(library.GetIndexByPath("narration/t2.vxn"), 1);
    // Exporting copies the file unchanged. t2.vxn was imported from a copy of t.vxn, so all of
    // them hold the same bytes.
    EXPECT_TRUE(library.ExportNarration("narration/t2.vxn", (Outside() / "out.vxn").string()));
    EXPECT_EQ(Read(Outside() / "out.vxn"), Read(Root() / "t.vxn"));

    // A library file that does not parse is set aside and the index made anew from the disk.
    Write(Index(), "[ {\"index\": ");
    TestUtil::LogCapture log;
    library.ReloadLibrary();
    EXPECT_TRUE(log.Contains("W: Failed to parse narration library: ")) << log.Text();
    // The source name and line number are part of the expected text, so this line has to change
    // whenever the logged position does.
    EXPECT_TRUE(log.Contains("File:datalibraries/narrationlibrary\nline:66\n")) << log.Text();
    EXPECT_EQ(Read(Data() / "narrationLibrary.json.corrupt"), "[ {\"index\": ");
    // t.vxn and t2.vxn are found again on disk, although the broken index named neither.
    EXPECT_EQ(library.GetFiles().size(), 2u);
    // Hostile index entries are left out.
    Write(Index(), R"([{"index": 0, "path": "narration/../../x.vxn"}, 5, {"index": 1, "path": "narration/t.vxn"}])");
    library.ReloadLibrary();
    // The entry with ".." and the bare number 5 are dropped and the good one is kept. t2.vxn is
    // still on disk but missing from this index, so it is not listed: an index that parses decides
    // over the disk.
    EXPECT_EQ(Strings(library.GetFiles()), (std::vector<std::string>{"narration/t.vxn"}));
    int deleted = 0;
    library.SetNarrationVRDeleteCallback([&deleted] { ++deleted; });
    library.NarrationDeletedFromVR();
    EXPECT_EQ(deleted, 1);
}
