// The supplemental library: the index built on the first start, kinds by extension, slides
// added from PNG files (shrunk and kept upright, read back with Pillow), the active files list,
// renumbering when entries move or go, renamed folder trees, paths that would leave the library,
// and slide-show archives checked with python's zipfile and zipinfo, hostile archives included.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/supplementallibrary.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace stdfs = std::filesystem;
namespace fs = boost::filesystem;
using Library = SupplementalLibrary;

// Copies the index into a std::map with plain string keys, so a whole index can be compared with a
// literal map in one check and a failed check prints readable paths.
std::map<std::string, int> Index(const Library& library)
{
    std::map<std::string, int> index;
    for (const auto& [path, i] : library.GetIndexMap())
        index[path.string()] = i;
    return index;
}

// Keeps the order of the input, so comparisons made through it check the order of entries as well
// as their presence.
std::vector<std::string> Strings(const std::vector<fs::path>& paths)
{
    std::vector<std::string> out;
    for (const fs::path& p : paths)
        out.push_back(p.string());
    return out;
}

// Paths on disk are built from Root(), while the library names its entries relative to the data
// folder: Root() / "a.png" is the entry "supplemental/a.png". Most checks look at both sides, the
// file and the entry.
class Supplemental : public LibraryTest::LibraryHome
{
protected:
    stdfs::path Root() const { return Data() / "supplemental"; }
    stdfs::path IndexFile() const { return Data() / "supplementalLibrary.json"; }

    // Runs a script and returns what it printed. The exit code is checked with EXPECT, so a
    // failing script marks the test as failed and the caller still goes on with the output.
    // print() ends its text with a line break, which is why the expected strings end in "\n".
    std::string Python(const std::string& script, const std::vector<std::string>& args)
    {
        std::string output;
        EXPECT_EQ(TestUtil::RunPython(script, args, &output), 0) << output;
        return output;
    }
    // A w x h RGB picture whose top row is red and the rest blue, written by Pillow.
    stdfs::path Picture(int w, int h, const std::string& name)
    {
        // The picture is written outside the library, so AddFile has to bring it in itself.
        const stdfs::path path = Outside() / name;
        // The red area is exactly one row high. This makes the picture asymmetric from top to
        // bottom, so a flipped copy shows blue in its first row.
        Python("import sys\nfrom PIL import Image\nw, h = int(sys.argv[2]), int(sys.argv[3])\n"
               "im = Image.new('RGB', (w, h), (0, 0, 255))\n"
               "im.paste((255, 0, 0), (0, 0, w, 1))\nim.save(sys.argv[1])\n",
               {path.string(), std::to_string(w), std::to_string(h)});
        return path;
    }
    // Pillow's reading of a PNG: "w h top-left bottom-left".
    std::string Describe(const stdfs::path& png)
    {
        // convert('RGB') makes each pixel print as three numbers whatever colour mode the PNG was
        // stored in.
        return Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                      "print(im.size[0], im.size[1], im.getpixel((0, 0)), im.getpixel((0, im.size[1] - 1)))\n",
                      {png.string()});
    }
    // Lays out supplemental/a.png, b.vxc and show/s1.png, then starts a library on them.
    void FirstStart(Library& library)
    {
        // The texts are not valid pictures or cards; the first scan goes by path and extension and
        // does not need them to be. Tests rely on the numbering that results: a.png 0, b.vxc 1 and
        // show 2, with s1.png starting again at 0 inside show.
        Write(Root() / "a.png", "not a picture");
        Write(Root() / "b.vxc", "card");
        Write(Root() / "show" / "s1.png", "slide");
        library.ReloadLibrary();
    }
};
} // namespace

TEST_F(Supplemental, FirstStartWithoutAnything)
{
    Library library;
    library.ReloadLibrary();
    // An index without entries is saved as JSON null, not as an empty list. The second library
    // below shows that null reads back as an empty index.
    EXPECT_EQ(Read(IndexFile()), "null\n");
    EXPECT_TRUE(library.GetIndexMap().empty());
    EXPECT_TRUE(library.GetIsActiveDirectoryDirty());
    Library again;
    again.ReloadLibrary();
    EXPECT_TRUE(again.GetIndexMap().empty());
}

TEST_F(Supplemental, FirstStartIndexesTheFolder)
{
    Library library;
    FirstStart(library);
    // Indices count within one parent folder, not over the whole library, so show/s1.png has 0
    // although a.png has 0 as well.
    EXPECT_EQ(Index(library), (std::map<std::string, int>{{"supplemental/a.png", 0},
                                                          {"supplemental/b.vxc", 1},
                                                          {"supplemental/show", 2},
                                                          {"supplemental/show/s1.png", 0}}));
    // The list of folders leaves out "supplemental" itself.
    EXPECT_EQ(Strings(library.GetFolders()), (std::vector<std::string>{"supplemental/show"}));
    EXPECT_EQ(Strings(library.GetFiles()[Library::Png]),
              (std::vector<std::string>{"supplemental/a.png", "supplemental/show/s1.png"}));
    // The default active folder is the library root. A folder does not appear in the active list;
    // the files inside it take its place.
    EXPECT_EQ(Strings(library.GetActiveFilesList()),
              (std::vector<std::string>{"supplemental/a.png", "supplemental/b.vxc", "supplemental/show/s1.png"}));
    EXPECT_EQ(Python("import json, sys\nprint(json.load(open(sys.argv[1])))\n", {IndexFile().string()}),
              "[{'index': 0, 'path': 'supplemental/a.png'}, {'index': 1, 'path': 'supplemental/b.vxc'}, "
              "{'index': 2, 'path': 'supplemental/show'}, {'index': 0, 'path': 'supplemental/show/s1.png'}]\n");
    // GetPath searches by bare file name at any depth. A name that already contains a folder finds
    // nothing and gives an empty path.
    EXPECT_EQ(library.GetPath("s1.png"), "supplemental/show/s1.png");
    EXPECT_EQ(library.GetPath("show/s1.png"), "");
    EXPECT_TRUE(library.HasFile("b.vxc"));
    EXPECT_FALSE(library.HasFile("c.vxc"));

    // The file, once there, is the source of the index; "{}" reads as an empty index, which
    // the listing of the active folder then fills with index 0.
    Write(IndexFile(), "{}");
    // The capture starts after the first library is done, so the check on "Failed to parse"
    // concerns the reading of "{}" alone.
    TestUtil::LogCapture log;
    Library empty;
    empty.ReloadLibrary();
    EXPECT_FALSE(log.Contains("Failed to parse")) << log.Text();
    // All four get 0 here, against 0, 1, 2 and 0 from the first scan: entries found by listing are
    // not numbered, only entered. DamagedIndexIsSetAsideAndMadeAnew uses this difference to tell
    // the two ways apart.
    EXPECT_EQ(Index(empty), (std::map<std::string, int>{{"supplemental/a.png", 0},
                                                        {"supplemental/b.vxc", 0},
                                                        {"supplemental/show", 0},
                                                        {"supplemental/show/s1.png", 0}}));
}

TEST_F(Supplemental, KindsByExtension)
{
    // The kind comes from the name alone, as the test creates none of these files. Case is
    // ignored, the last extension counts, and a name without one is a folder. Two edge cases:
    // ".png" is a PNG although std::filesystem sees no extension in it, and the dot in
    // "a/b.c/show" belongs to a parent, so it does not count.
    const std::pair<const char*, Library::SupplementalFileFormat> cases[] = {
        {"slide.PNG", Library::Png},   {"slide.png", Library::Png},      {"card.Vxc", Library::Card},
        {"show", Library::Folder},     {"photo.jpeg", Library::Other},   {"archive.tar.png", Library::Png},
        {".png", Library::Png},        {"slide.pn", Library::Other},     {"a/b.c/show", Library::Folder},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(Library::GetFileFormat(name), kind) << name;
}

TEST_F(Supplemental, AddFileShrinksSlidesAndKeepsThemUpright)
{
    Library library;
    library.ReloadLibrary();
    struct Case
    {
        int w, h;
        const char* stored; // Pillow's size of the stored slide
    };
    // A width above 1080 is brought down to it and the height follows by the same factor, with
    // fractions cut off: 1920 x 1080 gives 1080 * 1080 / 1920 = 607.5, stored as 607. For 2131 x
    // 1000 the width too comes out one short, 1079, because a product just under 1080 is cut as
    // well. Widths up to 1080 keep their size.
    const Case cases[] = {
        {2000, 1000, "1080 540"}, {1920, 1080, "1080 607"}, {2131, 1000, "1079 506"},
        {1300, 7, "1080 5"},      {1081, 1081, "1080 1080"}, {1080, 1080, "1080 1080"},
        {5, 3, "5 3"},
    };
    // n names the file and is also the index expected for it: the library starts empty, so each
    // added slide takes the next number at the root.
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string name = "p" + std::to_string(n) + ".png";
        SCOPED_TRACE(name);
        ASSERT_TRUE(library.AddFile(Picture(c.w, c.h, name).string()));
        // The colours must match exactly. Averaging while shrinking would mix the single red row
        // with the blue below it, so the stored row has to be taken from the source unblended.
        EXPECT_EQ(Describe(Root() / name), std::string(c.stored) + " (255, 0, 0) (0, 0, 255)\n")
            << "the top row stays on top";
        // copy_file fails when the target exists, so overwriting is needed for a picture folder
        // that already holds slides of these names.
        stdfs::copy_file(Root() / name, TestUtil::PictureFolder(Dir(), "slides") / name,
                         stdfs::copy_options::overwrite_existing);
        EXPECT_EQ(library.GetIndexByPath(fs::path("supplemental") / name), n);
        ++n;
    }
    EXPECT_EQ(library.GetFiles()[Library::Png].size(), size_t(n));
    EXPECT_EQ(library.GetActiveFilesList().size(), size_t(n));
}

TEST_F(Supplemental, AddFileTakesTheNextFreeName)
{
    Library library;
    FirstStart(library);
    const stdfs::path notes = Outside() / "notes.txt";
    Write(notes, "some notes\n");
    ASSERT_TRUE(library.AddFile(notes.string()));
    EXPECT_EQ(Read(Root() / "notes.txt"), "some notes\n");
    // FirstStart used 0, 1 and 2 at the root, so the added file comes last with 3. Unlike a slide
    // it is copied byte for byte.
    EXPECT_EQ(library.GetIndexByPath("supplemental/notes.txt"), 3);
    EXPECT_EQ(Strings(library.GetFiles()[Library::Other]), (std::vector<std::string>{"supplemental/notes.txt"}));

    // a.png is taken: the new slide becomes a2.png and the old file is untouched.
    const stdfs::path a = Picture(4, 2, "a.png");
    // The number goes before the extension and starts at 2. The a.png already there is not a
    // readable picture, but its name still counts as taken.
    ASSERT_TRUE(library.AddFile(a.string()));
    EXPECT_EQ(Read(Root() / "a.png"), "not a picture");
    EXPECT_EQ(Describe(Root() / "a2.png"), "4 2 (255, 0, 0) (0, 0, 255)\n");
    EXPECT_EQ(library.GetIndexByPath("supplemental/a2.png"), 4);

    // While "show" is active, an added file lands in "supplemental" and is not a slide of it.
    library.SetActiveFilesList("show");
    EXPECT_EQ(library.GetActivePath().string(), "show");
    // The target does not follow the active folder. "notes.txt" is taken at the root since the
    // first call, so this copy becomes "notes2.txt", and the active list of show keeps its single
    // slide.
    ASSERT_TRUE(library.AddFile(notes.string()));
    EXPECT_TRUE(stdfs::exists(Root() / "notes2.txt"));
    EXPECT_EQ(Strings(library.GetActiveFilesList()), (std::vector<std::string>{"supplemental/show/s1.png"}));

    // Nothing to read: nothing entered.
    TestUtil::LogCapture log;
    EXPECT_FALSE(library.AddFile((Outside() / "missing.png").string()));
    // The extension says PNG but the content does not decode. AddFile reads slides, unlike the
    // first scan, so it must fail without leaving a file or an index entry.
    Write(Outside() / "broken.png", "not a png");
    EXPECT_FALSE(library.AddFile((Outside() / "broken.png").string()));
    EXPECT_FALSE(stdfs::exists(Root() / "broken.png"));
    EXPECT_EQ(library.GetIndexMap().count("supplemental/broken.png"), 0u);
}

TEST_F(Supplemental, RenumberingMovingAndRemoving)
{
    Library library;
    library.ReloadLibrary();
    for (const char* name : {"p", "q", "r", "s"})
        Write(Root() / "f" / name, "x");
    // Reads the indices of the direct children of supplemental/f, leaving out f itself and the
    // entries of other folders, whose numbers are independent.
    auto indices = [&]()
    {
        std::map<std::string, int> out;
        for (const auto& [path, i] : library.GetIndexMap())
            if (path.parent_path() == "supplemental/f")
                out[path.filename().string()] = i;
        return out;
    };
    const auto assign = [&](std::map<std::string, int> values)
    {
        // Fresh indices written straight into the file, then read back.
        std::string json = "[";
        // The string starts as "[", so a size above 1 means an entry is already there and a comma
        // is due.
        for (const auto& [name, i] : values)
            json += std::string(json.size() > 1 ? "," : "") + "{\"index\": " + std::to_string(i) +
                    ", \"path\": \"supplemental/f/" + name + "\"}";
        Write(IndexFile(), json + "]");
        library.ReloadLibrary();
    };
    // UpdateIndex(0, 2, p) with the others at 0, 1, 3: they become 1, 2, 3.
    assign({{"p", 2}, {"q", 0}, {"r", 1}, {"s", 3}});
    // The arguments are the new index, the old index and the path. Moving p from 2 to 0 pushes up
    // what lay between: q goes from 0 to 1 and r from 1 to 2, while s at 3 is out of range and
    // stays.
    library.UpdateIndex(0, 2, "supplemental/f/p");
    EXPECT_EQ(indices(), (std::map<std::string, int>{{"p", 0}, {"q", 1}, {"r", 2}, {"s", 3}}));
    assign({{"p", 1}, {"q", 0}, {"r", 2}, {"s", 3}});
    // The other direction: p goes from 1 to 3, so r and s drop by one to 1 and 2, and q at 0
    // stays. Both directions keep the numbers free of gaps and duplicates.
    library.UpdateIndex(3, 1, "supplemental/f/p");
    EXPECT_EQ(indices(), (std::map<std::string, int>{{"p", 3}, {"q", 0}, {"r", 1}, {"s", 2}}));

    // Removing the entry at 1 among 0, 1, 2, 3 closes the gap, on disk too.
    assign({{"p", 0}, {"q", 1}, {"r", 2}, {"s", 3}});
    // The entries behind q move down, r from 2 to 1 and s from 3 to 2, while p in front of it
    // keeps 0.
    library.RemoveFile("supplemental/f/q");
    EXPECT_EQ(indices(), (std::map<std::string, int>{{"p", 0}, {"r", 1}, {"s", 2}}));
    EXPECT_FALSE(stdfs::exists(Root() / "f" / "q"));

    // A move to another folder after the rename: the old folder closes up, the new one opens.
    Write(Root() / "g" / "t", "x");
    assign({{"p", 0}, {"r", 1}, {"s", 2}});
    // Called for its side effect: asking for the index of a path that is not yet known enters it.
    library.GetIndexByPath("supplemental/g/t"); // entered with 0
    library.RenameFile("supplemental/f/p", "supplemental/g/p");
    EXPECT_TRUE(stdfs::exists(Root() / "g" / "p"));
    // RenameFile has moved the file on disk; this call places the entry at index 0 of its new
    // folder. In f, r and s drop to 0 and 1, and in g the entry t moves from 0 to 1 to make room.
    library.MoveFilePath("supplemental/f/p", "supplemental/g/p", 0);
    EXPECT_EQ(indices(), (std::map<std::string, int>{{"r", 0}, {"s", 1}}));
    EXPECT_EQ(library.GetIndexByPath("supplemental/g/p"), 0);
    EXPECT_EQ(library.GetIndexByPath("supplemental/g/t"), 1);
}

TEST_F(Supplemental, RenamedFolderTreesAndTheActiveList)
{
    Library library;
    FirstStart(library);
    Write(Root() / "show" / "deep" / "d.png", "x");
    library.ReloadLibrary();
    // The index file already exists, so the reload reads it instead of scanning afresh. These two
    // calls make sure that deep and its file are entered before the rename.
    library.GetIndexByPath("supplemental/show/deep");
    library.GetIndexByPath("supplemental/show/deep/d.png");
    library.UpdateIndex(1, 0, "supplemental/show/s1.png"); // deep 0, s1.png 1
    // Renaming a folder must rewrite the path of each entry below it, at any depth, and keep the
    // indices: talk keeps 2, s1.png 1 and d.png 0. An entry left under the old path would point to
    // a file that is gone.
    library.RenameFile("supplemental/show", "supplemental/talk");
    EXPECT_TRUE(stdfs::exists(Root() / "talk" / "s1.png"));
    const auto index = Index(library);
    EXPECT_EQ(index.at("supplemental/talk"), 2);
    EXPECT_EQ(index.at("supplemental/talk/s1.png"), 1);
    EXPECT_EQ(index.at("supplemental/talk/deep/d.png"), 0);
    EXPECT_EQ(index.count("supplemental/show/s1.png"), 0u);
    const auto folders = Strings(library.GetFolders());
    EXPECT_NE(std::find(folders.begin(), folders.end(), "supplemental/talk"), folders.end());
    EXPECT_EQ(std::find(folders.begin(), folders.end(), "supplemental/show"), folders.end());

    // Folders expand in place, in index order.
    library.SetActiveFilesList("talk");
    // deep has index 0 and s1.png has 1, so the contents of deep come first. By position in the
    // list, d.png stands where its folder stood.
    EXPECT_EQ(Strings(library.GetActiveFilesList()),
              (std::vector<std::string>{"supplemental/talk/deep/d.png", "supplemental/talk/s1.png"}));

    // Two entries with one index both stay in the list, in name order: neither hides the other.
    library.UpdateIndex(0, 1, "supplemental/talk/s1.png"); // s1 0, deep 1
    library.MoveFilePath("supplemental/talk/deep", "supplemental/talk/deep", 0);
    // s1.png is written first on purpose: the expected order, deep before s1.png, can then come
    // only from the names and not from the order in the file. d.png is not named here either, yet
    // it is found on disk and listed.
    Write(IndexFile(), R"([{"index": 0, "path": "supplemental/talk/s1.png"}, {"index": 0, "path": "supplemental/talk/deep"}])");
    library.ReloadLibrary();
    library.SetActiveFilesList("talk");
    EXPECT_EQ(Strings(library.GetActiveFilesList()),
              (std::vector<std::string>{"supplemental/talk/deep/d.png", "supplemental/talk/s1.png"}));

    // Files on disk that the index does not know appear with index 0.
    Write(Root() / "talk" / "new.png", "x");
    // Activating the folder again lists it anew, which is what enters new.png; no reload is
    // needed.
    library.SetActiveFilesList("talk");
    EXPECT_EQ(library.GetIndexMap().count("supplemental/talk/new.png"), 1u);

    // A rename onto an existing entry is refused.
    Write(Root() / "other.png", "other");
    // A plain file system rename would replace the existing target without an error, so both files
    // are checked for their old content.
    library.RenameFile("supplemental/a.png", "supplemental/other.png");
    EXPECT_EQ(Read(Root() / "other.png"), "other");
    EXPECT_EQ(Read(Root() / "a.png"), "not a picture");
}

TEST_F(Supplemental, PathsThatLeaveTheLibraryAreRefused)
{
    Library library;
    FirstStart(library);
    Write(Data() / "victim.txt", "keep");
    Write(Outside() / "victim.txt", "keep");
    // The path of a file below this link lies inside the library as text but resolves to a place
    // outside it, so comparing path prefixes is not enough to refuse it.
    stdfs::create_directory_symlink(Outside(), Root() / "link");
    TestUtil::LogCapture log;
    // The list covers a climb with "..", an absolute path, the library root itself, a path without
    // the "supplemental" prefix, a way through the link, and an empty path.
    for (const char* bad : {"supplemental/../victim.txt", "/etc/passwd", "supplemental", "victim.txt",
                            "supplemental/link/victim.txt", ""})
    {
        // Each bad path is tried as the file to remove, as the source and the target of a rename,
        // and as an entry to renumber. b.vxc is the source in one of them, so its content is
        // checked afterwards.
        library.RemoveFile(bad);
        library.RenameFile(bad, "supplemental/x");
        library.RenameFile("supplemental/b.vxc", bad);
        library.UpdateIndex(5, 0, bad);
    }
    EXPECT_EQ(Read(Data() / "victim.txt"), "keep");
    EXPECT_EQ(Read(Outside() / "victim.txt"), "keep");
    EXPECT_EQ(Read(Root() / "b.vxc"), "card");
    EXPECT_TRUE(log.Contains("is not a path inside \"supplemental\"")) << log.Text();
    // AddFolder takes a full file system path, where the calls above take paths relative to the
    // data folder. The second path begins with the library root but leaves it through "..", so it
    // would make Data() / "made".
    EXPECT_FALSE(library.AddFolder((Outside() / "made").string()));
    EXPECT_FALSE(library.AddFolder((Root() / ".." / "made").string()));
    EXPECT_FALSE(stdfs::exists(Outside() / "made"));
    EXPECT_FALSE(stdfs::exists(Data() / "made"));

    // A folder inside is made as the last entry of its parent.
    EXPECT_TRUE(library.AddFolder((Root() / "show" / "new").string()));
    // s1.png is the one entry of show and has 0, so the new folder gets 1.
    EXPECT_EQ(library.GetIndexByPath("supplemental/show/new"), 1);
    EXPECT_FALSE(library.AddFolder((Root() / "show" / "new").string())) << "exists already";
}

TEST_F(Supplemental, DamagedIndexIsSetAsideAndMadeAnew)
{
    Library library;
    FirstStart(library);
    Write(IndexFile(), "[{\"index\": 4, \"path\": ");
    TestUtil::LogCapture log;
    Library again;
    again.ReloadLibrary();
    EXPECT_TRUE(log.Contains("Failed to parse supplemental library")) << log.Text();
    EXPECT_EQ(Read(Data() / "supplementalLibrary.json.corrupt"), "[{\"index\": 4, \"path\": ");
    // The value 1 shows that the folder was scanned and numbered as on a first start. An empty
    // index filled by the listing would have given b.vxc 0.
    EXPECT_EQ(Index(again).at("supplemental/b.vxc"), 1);

    // A save whose temporary file cannot be written keeps the file.
    const std::string before = Read(IndexFile());
    // A folder with the name of the temporary file keeps that file from being opened for writing.
    // The save must then give up before it touches the real index, whose bytes are compared below.
    stdfs::create_directory(Data() / "supplementalLibrary.json.tmp");
    again.UpdateIndex(0, 1, "supplemental/b.vxc");
    EXPECT_EQ(Read(IndexFile()), before);
    EXPECT_TRUE(log.Contains("The supplemental library was not saved")) << log.Text();
}

TEST_F(Supplemental, SlideShowArchives)
{
    Library library;
    library.ReloadLibrary();
    // supplemental/lecture: a.png 0, b.vxc 1, extra 2 with c.png 0.
    Write(Root() / "lecture" / "a.png", "AAAA");
    Write(Root() / "lecture" / "b.vxc", "BB");
    Write(Root() / "lecture" / "extra" / "c.png", "C");
    Write(IndexFile(), R"([{"index": 0, "path": "supplemental/lecture/a.png"},
        {"index": 1, "path": "supplemental/lecture/b.vxc"}, {"index": 2, "path": "supplemental/lecture/extra"},
        {"index": 0, "path": "supplemental/lecture/extra/c.png"}])");
    library.ReloadLibrary();
    const stdfs::path talk = Outside() / "talk";
    // For a folder the destination is given without an extension, and ".vxSlides" is added to it.
    ASSERT_TRUE(library.ExportSlideShow("supplemental/lecture", talk.string()));
    const stdfs::path archive = Outside() / "talk.vxSlides";
    EXPECT_FALSE(stdfs::exists(Root() / "lecture" / "indices.json")) << "the index never lands in the folder";
    EXPECT_FALSE(stdfs::exists(Outside() / "talk.vxSlides.tmp"));
    // The second number of each pair is the compression type, where 0 means stored uncompressed.
    // Folder entries come first, then the files, then the index. Paths in the index are relative
    // to the exported folder, and the contents of extra are listed before extra itself.
    EXPECT_EQ(Python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                     "print([(i.filename, i.compress_type) for i in z.infolist()])\n"
                     "print(z.read('indices.json').decode(), end='')\nprint(z.read('extra/c.png'))\n",
                     {archive.string()}),
              "[('extra/', 0), ('a.png', 0), ('b.vxc', 0), ('extra/c.png', 0), ('indices.json', 0)]\n"
              "[\n"
              "   {\n      \"index\" : 0,\n      \"path\" : \"a.png\"\n   },\n"
              "   {\n      \"index\" : 1,\n      \"path\" : \"b.vxc\"\n   },\n"
              "   {\n      \"index\" : 0,\n      \"path\" : \"extra/c.png\"\n   },\n"
              "   {\n      \"index\" : 2,\n      \"path\" : \"extra\"\n   }\n"
              "]\n"
              "b'C'\n");
    std::string listing;
    EXPECT_EQ(TestUtil::RunCommand("zipinfo " + TestUtil::ShellQuote(archive.string()), &listing), 0);
    // zipinfo marks deflated entries with "defN" and stored ones with "stor". The five stored rows
    // are the folder extra, the three files and indices.json.
    EXPECT_EQ(listing.find("defN"), std::string::npos) << listing;
    size_t stored = 0;
    for (size_t at = listing.find(" stor "); at != std::string::npos; at = listing.find(" stor ", at + 1))
        ++stored;
    EXPECT_EQ(stored, 5u) << listing;

    // Import: a new folder named after the archive, with the archive's indices; "talk" last.
    Write(Root() / "zzz.png", "x");
    library.GetIndexByPath("supplemental/zzz.png");
    const auto imported = Strings(library.ImportSlideShow(archive.string()));
    // The new folder comes first, then the entries in the order of the archive's index list, which
    // is why extra follows its own file.
    EXPECT_EQ(imported, (std::vector<std::string>{"supplemental/talk", "supplemental/talk/a.png",
                                                  "supplemental/talk/b.vxc", "supplemental/talk/extra/c.png",
                                                  "supplemental/talk/extra"}));
    EXPECT_EQ(Read(Root() / "talk" / "a.png"), "AAAA");
    // The index list is consumed by the import; left in the folder, it would turn up as a file of
    // the slide show.
    EXPECT_FALSE(stdfs::exists(Root() / "talk" / "indices.json"));
    const auto index = Index(library);
    EXPECT_EQ(index.at("supplemental/talk/b.vxc"), 1);
    EXPECT_EQ(index.at("supplemental/talk/extra"), 2);
    EXPECT_EQ(index.at("supplemental/talk"), 2) << "lecture, talk, zzz.png: the last place";

    // A second import never overwrites the first: it takes the next free name.
    Write(Root() / "talk" / "a.png", "edited");
    const auto second = Strings(library.ImportSlideShow(archive.string()));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], "supplemental/talk2");
    EXPECT_EQ(Read(Root() / "talk" / "a.png"), "edited");

    // An empty folder gives an archive of "indices.json" alone, holding "null".
    stdfs::create_directories(Root() / "empty");
    ASSERT_TRUE(library.ExportSlideShow("supplemental/empty", (Outside() / "empty").string()));
    EXPECT_EQ(Python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(z.namelist(), z.read('indices.json'))\n",
                     {(Outside() / "empty.vxSlides").string()}),
              "['indices.json'] b'null\\n'\n");

    // A single file is copied to the destination as given.
    ASSERT_TRUE(library.ExportSlideShow("supplemental/lecture/b.vxc", (Outside() / "card").string()));
    EXPECT_EQ(Read(Outside() / "card"), "BB");

    // What cannot be read gives an empty list and changes nothing.
    Write(Outside() / "junk.vxSlides", "not a zip");
    EXPECT_TRUE(library.ImportSlideShow((Outside() / "junk.vxSlides").string()).empty());
    EXPECT_TRUE(library.ImportSlideShow((Outside() / "none.vxSlides").string()).empty());
    // A failed import must also leave no empty folder named after the archive.
    EXPECT_FALSE(stdfs::exists(Root() / "junk"));
}

TEST_F(Supplemental, HostileArchivesWriteNothingOutsideTheFolder)
{
    Library library;
    library.ReloadLibrary();
    const stdfs::path archive = Outside() / "evil.vxSlides";
    // The backslashes pass through several layers. In a member name, four in this source are two
    // in Python and one in the archive. Inside indices.json there are eight, because JSON halves
    // them once more, so the list also names a\b.png.
    Python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
           "z.writestr('../x.txt', 'up')\nz.writestr('/abs.txt', 'root')\nz.writestr('a\\\\b.png', 'inside')\n"
           "z.writestr('..\\\\y.txt', 'up')\nz.writestr('C:\\\\evil.txt', 'drive')\nz.writestr('C:z.txt', 'drive')\n"
           "z.writestr('ok.png', 'fine')\n"
           "z.writestr('indices.json', '[{\"index\": 3, \"path\": \"../z.png\"}, {\"index\": 1, \"path\": \"a\\\\\\\\b.png\"},"
           " {\"index\": 0, \"path\": \"ok.png\"}]')\nz.close()\n",
           {archive.string()});
    TestUtil::LogCapture log;
    const auto imported = Strings(library.ImportSlideShow(archive.string()));
    // The folder "a", which the index list does not name, follows the named entries.
    EXPECT_EQ(imported, (std::vector<std::string>{"supplemental/evil", "supplemental/evil/a/b.png",
                                                  "supplemental/evil/ok.png", "supplemental/evil/a"}));
    EXPECT_EQ(Read(Root() / "evil" / "a" / "b.png"), "inside") << "\"\\\" separates folders";
    EXPECT_EQ(Read(Root() / "evil" / "ok.png"), "fine");
    std::vector<std::string> written;
    // Listing each regular file below the test's folder catches a stray file at any place in it,
    // not just at the targets one would think of. The iteration order is unspecified, hence the
    // sort.
    for (const auto& entry : stdfs::recursive_directory_iterator(Dir().Path()))
        if (entry.is_regular_file())
            written.push_back(stdfs::relative(entry.path(), Dir().Path()).string());
    std::sort(written.begin(), written.end());
    // (The settings, never loaded here, are not saved.)
    EXPECT_EQ(written, (std::vector<std::string>{"home/ProgramData/Voxaria/supplemental/evil/a/b.png",
                                                 "home/ProgramData/Voxaria/supplemental/evil/ok.png",
                                                 "home/ProgramData/Voxaria/supplementalLibrary.json",
                                                 "outside/evil.vxSlides"}));
    EXPECT_TRUE(log.Contains("leaves its folder")) << log.Text();
    // "../z.png" seen from supplemental/evil would be this entry; the index must not take it over
    // even though no such file was written.
    EXPECT_EQ(Index(library).count("supplemental/z.png"), 0u);
}

// Archives people make by hand: every file they hold becomes a slide, whatever the index list
// says or lacks; only what would leave the folder is refused, and it leaves nothing behind.
TEST_F(Supplemental, HandMadeArchivesShowEverySlide)
{
    Library library;
    library.ReloadLibrary();
    struct Case
    {
        const char* name;
        const char* script; // python zipfile calls on z
        // Paths here and in the next list are relative to the imported folder; the loop puts the
        // folder in front.
        std::vector<std::string> slides; // the active list of the imported folder
        std::vector<std::string> imported; // ImportSlideShow's list after the folder itself
        // An empty text means that the log is not checked for that case.
        const char* logged;                // a line the import logs
    };
    // In "equal" the two lists differ: the import reports c, b, a as the index list has them,
    // while the active list sorts by index and then by name, giving a and b with 0 before c with
    // 1. In "phantom" a.png is listed twice and still gives one slide. In "deep" the nesting makes
    // the index unreadable, and the slide is imported all the same.
    const Case cases[] = {
        {"hand", "z.writestr('a.png', 'a')\nz.writestr('b.png', 'b')\nz.writestr('sub/c.png', 'c')\n",
         {"a.png", "b.png", "sub/c.png"},
         {"a.png", "b.png", "sub/c.png", "sub"},
         "has no readable indices.json (it is not in the archive)"},
        {"equal",
         "z.writestr('a.png', 'a')\nz.writestr('b.png', 'b')\nz.writestr('c.png', 'c')\n"
         "z.writestr('indices.json', '[{\"index\": 1, \"path\": \"c.png\"}, {\"index\": 0, \"path\": \"b.png\"},"
         " {\"index\": 0, \"path\": \"a.png\"}]')\n",
         {"a.png", "b.png", "c.png"},
         {"c.png", "b.png", "a.png"},
         ""},
        {"slipped",
         "z.writestr('a.png', 'a')\nz.writestr('sub/..\\\\..\\\\x.png', 'up')\n"
         "z.writestr('indices.json', '[{\"index\": 0, \"path\": \"a.png\"}]')\n",
         {"a.png"},
         {"a.png"},
         "leaves its folder"},
        {"phantom",
         "z.writestr('a.png', 'a')\n"
         "z.writestr('indices.json', '[{\"index\": 0, \"path\": \"ghost.png\"}, {\"index\": 1, \"path\": \"a.png\"},"
         " {\"index\": 2, \"path\": \"a.png\"}]')\n",
         {"a.png"},
         {"a.png"},
         "names \"ghost.png\", which the archive does not hold"},
        {"deep", "z.writestr('a.png', 'a')\nz.writestr('indices.json', '[' * 5000 + ']' * 5000)\n",
         {"a.png"},
         {"a.png"},
         "has no readable indices.json"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const stdfs::path archive = Outside() / (std::string(c.name) + ".vxSlides");
        // Closing the archive writes its central directory, without which it could not be read as
        // a zip.
        Python(std::string("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n") + c.script + "z.close()\n",
               {archive.string()});
        // A new capture for each case, so the expected line must come from this import and not
        // from an earlier one.
        TestUtil::LogCapture log;
        const auto imported = Strings(library.ImportSlideShow(archive.string()));
        const std::string folder = std::string("supplemental/") + c.name;
        std::vector<std::string> expected{folder};
        for (const std::string& entry : c.imported)
            expected.push_back(folder + "/" + entry);
        EXPECT_EQ(imported, expected);
        if (*c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
        library.SetActiveFilesList(c.name);
        std::vector<std::string> slides;
        for (const std::string& slide : c.slides)
            slides.push_back(folder + "/" + slide);
        EXPECT_EQ(Strings(library.GetActiveFilesList()), slides);
        // sub/../../x.png seen from supplemental/slipped is supplemental/x.png; the second check
        // covers one level further up.
        EXPECT_FALSE(stdfs::exists(Root() / "x.png"));
        EXPECT_FALSE(stdfs::exists(Data() / "x.png"));
    }
    // The refused entry left no folder behind.
    EXPECT_FALSE(stdfs::exists(Root() / "slipped" / "sub"));
    // The counterpart to the check above: a subfolder whose file is accepted is created and kept.
    EXPECT_TRUE(stdfs::exists(Root() / "hand" / "sub" / "c.png"));

    // The indices given to entries the list did not name are kept in the library's file: the next
    // start shows the same slides.
    Library again;
    again.ReloadLibrary();
    again.SetActiveFilesList("hand");
    EXPECT_EQ(Strings(again.GetActiveFilesList()),
              (std::vector<std::string>{"supplemental/hand/a.png", "supplemental/hand/b.png", "supplemental/hand/sub/c.png"}));
}
