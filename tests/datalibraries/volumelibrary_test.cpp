// The volume library: entries as opening a project uses them (look-up by path, name and hash,
// the host's callback), and its file in the program-data folder: the choice among the three
// file names and the conversion of older layouts, the saved text (checked byte for byte and with
// python's json), citations and signature states of real projects, the mandatory folder, the
// display folders, renaming a converted project with its files, and saves and reads that fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/volumelibrary.h"
#include "projectfileio/project.h"
#include "projectfileio/projecttestutil.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace stdfs = std::filesystem;
using Entry = VolumeLibrary::LibraryEntry;

// Fields other than the three set here keep their LibraryEntry defaults; a test that needs a type,
// notes or a folder sets them on the returned copy before it stores the entry.
Entry MakeEntry(const std::string& name, const std::string& path, bool local = true)
{
    Entry entry;
    entry.name = name;
    entry.path = path;
    entry.local = local;
    return entry;
}

// Keeps the order of GetLibraryEntries(). The tests compare the result with lists in name order,
// so they also fail if that order changes.
std::vector<std::string> Names(const VolumeLibrary& library)
{
    std::vector<std::string> names;
    for (const Entry& entry : library.GetLibraryEntries())
        names.push_back(entry.name);
    return names;
}

// Fixture for the tests that work on the library file. They put text in the data folder, let a
// VolumeLibrary read or save it, and compare the file either as raw text or through a JSON reader
// independent of the library.
class VolumeLibraryFile : public LibraryTest::LibraryHome
{
protected:
    stdfs::path LibraryFile() const { return Data() / "VoxariaProjectsLibrary.json"; }

    // Runs python's json on the library file and prints what the script prints.
    std::string PythonReads(const std::string& expression)
    {
        // The script binds the parsed file to d and pastes the expression into print().
        // Expressions separated by commas therefore come out with one space between them and a
        // newline at the end: d['Version'], d['Projects'] on a new library gives "1.2 None\n",
        // which is why expected strings end in a newline.
        const std::string script = "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" + expression + ")\n";
        std::string output;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a string. After a failed run the output is still
        // returned, so the caller's comparison shows it as well.
        EXPECT_EQ(TestUtil::RunPython(script, {LibraryFile().string()}, &output), 0) << output;
        return output;
    }
};
} // namespace

// Each PutEntry here passes false as its last argument, which leaves out the save, so the test is
// about the entries in memory. Look-ups that find nothing give back a default entry, and callers
// recognise it by its empty name.
TEST(VolumeLibraryTest, EntriesByPathNameAndHash)
{
    VolumeLibrary library;
    EXPECT_EQ(library.GetEntryFromPath("/p/a.vxg").name, "") << "unknown path: a default entry";
    EXPECT_TRUE(library.GetEntryFromPath("/p/a.vxg").local);

    // The entry is refused together with its hash: if "h0" were recorded on its own, it would lead
    // to a project that does not exist.
    library.PutEntry(MakeEntry("", "/p/a.vxg"), "h0", false);
    EXPECT_EQ(library.GetEntryFromPath("/p/a.vxg").name, "") << "no name: nothing stored";
    EXPECT_EQ(library.GetProjectByHash("h0").name, "");

    // Both entries have the same path and "b" goes in first, so finding "a" shows that the look-up
    // follows name order and not the order of insertion.
    library.PutEntry(MakeEntry("b", "/p/same.vxg"), "", false);
    library.PutEntry(MakeEntry("a", "/p/same.vxg"), "h1", false);
    EXPECT_EQ(library.GetEntryFromPath("/p/same.vxg").name, "a") << "first in name order";
    EXPECT_EQ(library.GetProjectByHash("h1").name, "a");
    EXPECT_EQ(library.GetHashByProject("a"), "h1");
    EXPECT_TRUE(library.HasProjectFile("/p/same.vxg"));
    EXPECT_FALSE(library.HasProjectFile("/p/other.vxg"));

    // Storing under a name already in use replaces the entry, path included, so "a" leaves
    // /p/same.vxg and from here on that path belongs to "b" alone.
    Entry changed = MakeEntry("a", "/p/other.vxg");
    changed.dataType = "16-Bit";
    library.PutEntry(changed, "", false);
    EXPECT_EQ(library.GetEntry("a").path, "/p/other.vxg") << "replaced whole";
    EXPECT_EQ(library.GetEntry("a").dataType, "16-Bit");
    EXPECT_TRUE(library.HasEntry("b"));
    EXPECT_FALSE(library.HasEntry("c"));

    Entry kinds;
    EXPECT_EQ(kinds.GetTypeString(), "dense");
    kinds.type = Entry::SPARSE;
    EXPECT_EQ(kinds.GetTypeString(), "sparse");
    kinds.type = static_cast<Entry::Type>(7);
    EXPECT_EQ(kinds.GetTypeString(), "");
}

TEST(VolumeLibraryTest, RemoteProjectCallback)
{
    VolumeLibrary library;
    // Calling an empty std::function throws std::bad_function_call, so this line passes because
    // the library checks for a callback before it calls one.
    library.TriggerRemoteProjectOpenedCallback("x"); // no callback: nothing
    std::vector<std::string> names;
    // The lambda holds a reference to the local vector, so the callback may run only while names
    // exists.
    library.SetRemoteProjectOpenedCallback([&names](const std::string& name) { names.push_back(name); });
    library.TriggerRemoteProjectOpenedCallback("x");
    library.TriggerRemoteProjectOpenedCallback("y");
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
}

// The data folder starts without a library file, and the reload itself has to write one; the test
// makes no separate call to save.
TEST_F(VolumeLibraryFile, FirstStartWritesTheCurrentLayout)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    // Empty parts are written in different ways: the two folder lists as [], the projects as null,
    // and "Hashes" not at all. Code that reads the file has to accept all three forms.
    EXPECT_EQ(Read(LibraryFile()), "{\n"
                                   "   \"Folders\" : [],\n"
                                   "   \"Projects\" : null,\n"
                                   "   \"SyncedFolders\" : [],\n"
                                   "   \"Version\" : \"1.2\"\n"
                                   "}\n");
    EXPECT_EQ(PythonReads("d['Version'], d['Projects'], 'Hashes' in d"), "1.2 None False\n");
    EXPECT_EQ(library.GetFilePath(), LibraryFile().string());
    // Saving goes through a file with this name, and a successful save leaves none behind.
    EXPECT_FALSE(stdfs::exists(Data() / "VoxariaProjectsLibrary.json.tmp"));
}

// Fixes the exact text of a saved library, then reads it with a second one. A change to member
// order, indentation or escaping fails here even when the JSON means the same.
TEST_F(VolumeLibraryFile, SavedTextByteForByte)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    Entry entry = MakeEntry("cells", "/data/cells.vxg", false);
    entry.type = Entry::SPARSE;
    entry.displayPath = "Demo";
    entry.notes = "two \"quoted\" words";
    entry.voxelSize = "1 1 2";
    entry.grade = 3;
    // The state is saved as a number: NOT_SIGNED appears as 0 in the expected text below, while
    // other tests read 1 as SIGNED and 2 as UNKNOWN.
    entry.isSigned = Entry::NOT_SIGNED;
    // The second argument picks the list, false for "Folders" and true for "SyncedFolders". The
    // third leaves out the save, so that both folders and the entry reach the file with the one
    // save of PutEntry.
    library.AddFolder("Demo", false, false);
    library.AddFolder("Shared", true, false);
    library.PutEntry(entry, "h1", true);
    // Members stand in alphabetical order at each level, not in the order they were set. A hash
    // maps to the entry's name and not to its path, so renaming an entry has to update the hash
    // table too.
    const std::string expected = "{\n"
                                 "   \"Folders\" : [ \"Demo\" ],\n"
                                 "   \"Hashes\" : {\n"
                                 "      \"h1\" : \"cells\"\n"
                                 "   },\n"
                                 "   \"Projects\" : {\n"
                                 "      \"cells\" : {\n"
                                 "         \"creationDate\" : \"\",\n"
                                 "         \"dataType\" : \"\",\n"
                                 "         \"displayPath\" : \"Demo\",\n"
                                 "         \"grade\" : 3,\n"
                                 "         \"local\" : false,\n"
                                 "         \"mandatory\" : false,\n"
                                 "         \"name\" : \"cells\",\n"
                                 "         \"notes\" : \"two \\\"quoted\\\" words\",\n"
                                 "         \"path\" : \"/data/cells.vxg\",\n"
                                 "         \"signed\" : 0,\n"
                                 "         \"thumbnail\" : \"\",\n"
                                 "         \"type\" : \"sparse\",\n"
                                 "         \"voxelSize\" : \"1 1 2\"\n"
                                 "      }\n"
                                 "   },\n"
                                 "   \"SyncedFolders\" : [ \"Shared\" ],\n"
                                 "   \"Version\" : \"1.2\"\n"
                                 "}\n";
    EXPECT_EQ(Read(LibraryFile()), expected);
    EXPECT_EQ(PythonReads("d['Projects']['cells']['notes'], d['Projects']['cells']['grade'], d['Hashes']['h1']"),
              "two \"quoted\" words 3 cells\n");

    // A second library reads back what the first wrote.
    VolumeLibrary again;
    // Reloading also writes the file, so comparing the text again further down checks the whole
    // round trip: a member lost or altered in reading would show up as changed text.
    again.ReloadLibrary();
    const Entry read = again.GetEntry("cells");
    EXPECT_EQ(read.type, Entry::SPARSE);
    EXPECT_EQ(read.notes, entry.notes);
    EXPECT_EQ(read.grade, 3);
    EXPECT_FALSE(read.local);
    EXPECT_EQ(read.isSigned, Entry::NOT_SIGNED);
    EXPECT_EQ(again.GetFolders(true), (std::vector<std::string>{"Shared"}));
    EXPECT_EQ(Read(LibraryFile()), expected) << "a reload saves the same text";

    // The hash goes with the entry.
    again.DeleteEntry("cells");
    EXPECT_EQ(again.GetProjectByHash("h1").name, "");
    // With its last hash and last project gone, the file returns to the form of an empty library:
    // no "Hashes" member, and null for "Projects". DeleteEntry saved this without a separate call.
    EXPECT_EQ(PythonReads("'Hashes' in d, d['Projects']"), "False None\n");

    // An entry without a name changes nothing and writes nothing.
    const std::string before = Read(LibraryFile());
    // The write time is compared as well as the text, because a save that wrote the same bytes
    // again would pass a comparison of the text alone.
    const auto time = stdfs::last_write_time(LibraryFile());
    again.PutEntry(MakeEntry("", "/x.vxg"), "h2", true);
    EXPECT_EQ(Read(LibraryFile()), before);
    EXPECT_EQ(stdfs::last_write_time(LibraryFile()), time);

    // Deleting an entry that is not there is reported and changes nothing.
    TestUtil::LogCapture log;
    again.DeleteEntry("nobody");
    EXPECT_TRUE(log.Contains("No such entry in the volume library: nobody")) << log.Text();
}

// Each case fills an empty data folder with one or more files under current or earlier names,
// reloads, and checks which file was chosen, how its folders were converted, and that the result
// was saved under the current name.
TEST_F(VolumeLibraryFile, EarlierFileNamesAndLayouts)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files; // written before the reload
        std::vector<std::string> folders;
        std::string displayPath; // of the entry "a"
    };
    // In a raw string the two backslashes are JSON's escape for one, so the folder read from the
    // file is Library\Demo. The ordinary literals in the table below spell that same folder with
    // C++ escaping.
    const std::string oneOne = R"({"Version": "1.1", "Folders": ["Library", "Library\\Demo", "Other"],
        "Projects": {"k": {"name": "a", "path": "/x/a.vxg", "displayPath": "Library\\Demo"}}})";
    // The same content as above without "Version". That difference alone decides whether the
    // "Library" root is taken off.
    const std::string oneZero = R"({"Folders": ["Library", "Library\\Demo", "Other"],
        "Projects": {"k": {"name": "a", "path": "/x/a.vxg", "displayPath": "Library\\Demo"}}})";
    // In the oldest layout the outermost object holds the projects directly, with no version and
    // no folder list. The keys "k", "m" and "n" are not the entries' names; those come from the
    // "name" members.
    const std::string legacy = R"({"k": {"name": "a", "path": "/x/a.vxg", "displayPath": "Library\\Demo"},
        "m": {"name": "b", "displayPath": "Library"}, "n": {"name": "c", "displayPath": "LibraryX"}})";
    // With version 1.1, "Library" itself drops out of the list, "Library\Demo" becomes "Demo" and
    // "Other" stays. In the last case all three files are present, and the unconverted folders
    // show that the text was taken from the file with the current name.
    const Case cases[] = {
        {"previous name, version 1.1: the root is removed", {{"VoxariaLibrary.json", oneOne}}, {"Demo", "Other"}, "Demo"},
        {"previous name, no version: read as it stands",
         {{"VoxariaLibrary.json", oneZero}},
         {"Library", "Library\\Demo", "Other"},
         "Library\\Demo"},
        {"oldest name and layout", {{"ProjectLibrary.json", legacy}}, {}, "Demo"},
        {"the current name wins",
         {{"VoxariaProjectsLibrary.json", oneZero}, {"VoxariaLibrary.json", oneOne}, {"ProjectLibrary.json", legacy}},
         {"Library", "Library\\Demo", "Other"},
         "Library\\Demo"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each reload saves a file under the current name, which has priority. Left in place, it
        // would be read in the next case instead of the older file under test.
        stdfs::remove_all(Data());
        for (const auto& [file, text] : c.files)
            Write(Data() / file, text);
        VolumeLibrary library;
        library.ReloadLibrary();
        EXPECT_EQ(library.GetFolders(), c.folders);
        EXPECT_EQ(library.GetEntry("a").displayPath, c.displayPath);
        EXPECT_EQ(library.GetEntry("a").path, "/x/a.vxg");
        EXPECT_EQ(PythonReads("d['Version']"), "1.2\n") << "saved in the current layout";
        // A file that already had the current name is rewritten by the reload, so it is compared
        // with itself and passes trivially. The check matters for the earlier names, whose text
        // has to be exactly what was written before the reload.
        for (const auto& [file, text] : c.files)
            EXPECT_EQ(Read(Data() / file), file == std::string("VoxariaProjectsLibrary.json") ? Read(LibraryFile()) : text)
                << file << ": earlier files stay as they were";
    }
    // The oldest layout's display paths: "Library" becomes empty, "LibraryX" becomes "X".
    VolumeLibrary library;
    stdfs::remove_all(Data());
    Write(Data() / "ProjectLibrary.json", legacy);
    library.ReloadLibrary();
    EXPECT_EQ(library.GetEntry("b").displayPath, "");
    EXPECT_EQ(library.GetEntry("c").displayPath, "X");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b", "c"}));
    // A second reload of the converted file strips nothing more.
    library.ReloadLibrary();
    EXPECT_EQ(library.GetEntry("c").displayPath, "X");
}

// Reads a file with duplicate names, values of the wrong type and members the library does not
// use. One faulty project must not cost the user the others.
TEST_F(VolumeLibraryFile, EntryMembersAsRead)
{
    // Entries are stored by their "name" member, not by the key they stand under: "1" and "2" both
    // hold "same" and end up as one entry, so five members give three entries. The number under
    // "bad" is skipped with a log message.
    Write(LibraryFile(), R"({"Version": "1.2", "Projects": {
        "1": {"name": "same", "notes": "first"},
        "2": {"name": "same", "notes": "second"},
        "m": {"name": "m", "mandatory": true, "type": "sparse", "grade": 4, "local": false},
        "odd": {"name": "odd", "path": ["not", "text"], "grade": "high", "type": "SPARSE"},
        "bad": 5
    }, "Hashes": {"h9": "m"}, "Unknown": 1})");
    TestUtil::LogCapture log;
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"m", "odd", "same"}));
    EXPECT_EQ(library.GetEntry("same").notes, "second") << "the member name that sorts last wins";
    const Entry m = library.GetEntry("m");
    EXPECT_TRUE(m.mandatory);
    EXPECT_EQ(m.isSigned, Entry::UNKNOWN) << "no \"signed\": not yet known";
    EXPECT_EQ(m.type, Entry::SPARSE);
    EXPECT_EQ(m.grade, 4);
    EXPECT_FALSE(m.local);
    EXPECT_EQ(library.GetProjectByHash("h9").name, "m");
    const Entry odd = library.GetEntry("odd");
    EXPECT_EQ(odd.path, "") << "a value of the wrong type reads as the default";
    EXPECT_EQ(odd.grade, 0);
    EXPECT_EQ(odd.type, Entry::DENSE) << "only \"sparse\" is sparse";
    EXPECT_TRUE(log.Contains("the project \"bad\" is not an object")) << log.Text();
}

// Follows two things a reload settles from the project itself: a signature state of 2 (unknown),
// and a citation still kept in the library file. Both wait as long as the project's file does not
// exist.
TEST_F(VolumeLibraryFile, CitationsAndSignatureStatesOfRealProjects)
{
    const stdfs::path projects = Outside();
    ProjectTest::WriteProject(projects.string(), "p", 1);
    const std::string path = ProjectTest::BlockFilePath(projects.string(), "p").string();
    const std::string missing = ProjectTest::BlockFilePath(projects.string(), "q").string(); // not made yet
    // "r" has the same path as "p" but state 1. The project there is unsigned, so "r" staying
    // SIGNED shows that the reload looks into the project only where the state is unknown.
    Write(LibraryFile(), R"({"Version": "1.2", "Projects": {
        "p": {"name": "p", "path": ")" + path + R"(", "signed": 2, "citation": "Doe et al. 2020"},
        "q": {"name": "q", "path": ")" + missing + R"(", "signed": 2, "citation": "kept until the project is here"},
        "r": {"name": "r", "path": ")" + path + R"(", "signed": 1}
    }})");
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(library.GetEntry("p").isSigned, Entry::NOT_SIGNED) << "resolved from the unsigned project";
    EXPECT_EQ(library.GetEntry("q").isSigned, Entry::UNKNOWN) << "no file: stays unknown";
    EXPECT_EQ(library.GetEntry("r").isSigned, Entry::SIGNED) << "known states are kept";
    {
        // The project lives in an inner block so that it is closed again before the test goes on
        // to the library file and the next reload.
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        EXPECT_EQ(project.GetCitation(), "Doe et al. 2020");
    }
    // Python's get() gives None for a member that is not there, so "None 0" means the citation has
    // left the library file and the resolved state was saved in its place.
    EXPECT_EQ(PythonReads("d['Projects']['p'].get('citation'), d['Projects']['p']['signed']"), "None 0\n");
    // With no project to take it, the citation has to stay in the library file; dropping it here
    // would lose the text for good.
    EXPECT_EQ(PythonReads("d['Projects']['q'].get('citation')"), "kept until the project is here\n");

    // Once the project is there, the citation moves into it and leaves the file.
    ProjectTest::WriteProject(projects.string(), "q", 2);
    library.ReloadLibrary();
    {
        ProjectIO::Project project = ProjectIO::OpenProject(missing);
        EXPECT_EQ(project.GetCitation(), "kept until the project is here");
    }
    EXPECT_EQ(PythonReads("d['Projects']['q'].get('citation'), d['Projects']['q']['signed']"), "None 0\n");
}

// No library file is written beforehand: the reload finds the project in the data folder's
// "mandatory" folder and makes the entry, its hash and its signature state without a call to
// PutEntry.
TEST_F(VolumeLibraryFile, MandatoryFolder)
{
    // Data()/mandatory/mandatory.vxg, with its metadata store beside it.
    ProjectTest::WriteProject(Data().string(), "mandatory", 3);
    // For std::filesystem a name that is just a dot and letters is all stem and has no extension.
    // This file must not turn into an entry, and the list below holds one name.
    Write(Data() / "mandatory" / ".vxg", "no stem");
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"mandatory"}));
    const Entry entry = library.GetEntry("mandatory");
    EXPECT_TRUE(entry.mandatory);
    // The project was written with the same helper that gives an unsigned one in the citation
    // test, so SIGNED comes from the folder it lies in.
    EXPECT_EQ(entry.isSigned, Entry::SIGNED);
    EXPECT_EQ(entry.dataType, "16-Bit");
    EXPECT_FALSE(entry.creationDate.empty());
    EXPECT_EQ(entry.path, (Data() / "mandatory" / "mandatory.vxg").string());
    EXPECT_FALSE(library.GetHashByProject("mandatory").empty());
    EXPECT_EQ(PythonReads("d['Projects']['mandatory']['mandatory'], len(d['Hashes'])"), "True 1\n");

    // From here on the entry can come only from the library's own records, since the scan of the
    // folder no longer finds the project.
    stdfs::remove(Data() / "mandatory" / "mandatory.vxg");
    library.ReloadLibrary();
    EXPECT_TRUE(library.HasEntry("mandatory")) << "a mandatory entry stays when its file has gone";
}

// One library goes through all the steps, and fill() puts the folders and entries back between
// them. Steps depend on what earlier ones left in the lists, so their order matters.
TEST_F(VolumeLibraryFile, DisplayFolders)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    auto shownIn = [](const std::string& name, const std::string& folder, bool mandatory = false)
    {
        Entry entry = MakeEntry(name, "/p/" + name + ".vxg");
        entry.displayPath = folder;
        entry.mandatory = mandatory;
        return entry;
    };
    auto fill = [&]()
    {
        // "Demo2" starts with the same letters as "Demo" but is not inside it, while "Demo\Sub"
        // is. Matching folders by plain prefix, without the separator, would take "Demo2" along in
        // the deletions and renames below.
        for (const char* folder : {"Demo", "Demo\\Sub", "Demo2", "Other"})
        {
            library.AddFolder(folder, false, false);
            library.AddFolder(folder, true, false);
        }
        // The entries cover the top level, a folder, a subfolder and the similar name, with a
        // mandatory one at the top level and one in the subfolder. Each is stored without saving,
        // and SaveLibrary then writes the file once.
        for (const Entry& entry : {shownIn("top", ""), shownIn("d", "Demo"), shownIn("ds", "Demo\\Sub"),
                                   shownIn("d2", "Demo2"), shownIn("dm", "Demo\\Sub", true), shownIn("tm", "", true)})
            library.PutEntry(entry, "", false);
        library.SaveLibrary();
    };
    fill();
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"Demo", "Demo\\Sub", "Demo2", "Other"}));

    // Of the six entries "d" and "ds" go with the folder, "dm" survives because it is mandatory,
    // and "d2", "top" and "tm" were not inside. Called with the folder alone, DeleteFolder works
    // on the unsynced list and saves.
    library.DeleteFolder("Demo");
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"Demo2", "Other"}));
    EXPECT_EQ(library.GetFolders(true).size(), 4u) << "the other list is untouched";
    EXPECT_EQ(Names(library), (std::vector<std::string>{"d2", "dm", "tm", "top"}));
    EXPECT_EQ(library.GetEntry("dm").displayPath, "") << "a mandatory entry moves to the top level";
    EXPECT_EQ(PythonReads("d['Folders'], sorted(d['Projects'])"), "['Demo2', 'Other'] ['d2', 'dm', 'tm', 'top']\n");

    fill();
    // The second argument selects the synced list, the third lets mandatory entries go as well, so
    // "dm" is now deleted instead of moving to the top level.
    library.DeleteFolder("Demo", true, true);
    EXPECT_EQ(library.GetFolders(true), (std::vector<std::string>{"Demo2", "Other"}));
    EXPECT_FALSE(library.HasEntry("dm")) << "synced: mandatory entries are dropped too";

    fill();
    // An empty name stands for the top level itself, not for a prefix of every folder, so "d" in
    // "Demo" stays. With the third argument false, the mandatory "tm" stays too.
    library.DeleteFolder("", true, false);
    EXPECT_FALSE(library.HasEntry("top")) << "the empty folder holds the top level";
    EXPECT_TRUE(library.HasEntry("tm"));
    EXPECT_TRUE(library.HasEntry("d"));

    // AddFolder drops the folders inside it and appends it at the end.
    library.DeleteFolder("Demo", false, false, false);
    library.DeleteFolder("Other", false, false, false);
    library.DeleteFolder("Demo2", false, false, false);
    // The deletions have emptied the unsynced list. It now grows to "Demo\Sub", "Other"; adding
    // "Demo" then removes "Demo\Sub" and goes to the end, which leaves "Other", "Demo".
    library.AddFolder("Demo\\Sub");
    library.AddFolder("Other");
    library.AddFolder("Demo");
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"Other", "Demo"}));

    // UpdateFolder renames the folders and entries inside; onto a listed folder it does nothing.
    fill();
    library.UpdateFolder("Demo", "Cells");
    // Before fill() the list was "Other", "Demo". Adding a folder that is already listed moves it
    // to the end, so "Other" comes last here, and the rename keeps each folder at its place.
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"Cells", "Cells\\Sub", "Demo2", "Other"}));
    EXPECT_EQ(library.GetEntry("d").displayPath, "Cells");
    EXPECT_EQ(library.GetEntry("ds").displayPath, "Cells\\Sub");
    EXPECT_EQ(library.GetEntry("d2").displayPath, "Demo2");
    const std::string before = Read(LibraryFile());
    const auto time = stdfs::last_write_time(LibraryFile());
    // "Other" is already in the list, and renaming onto it would merge two folders with no way to
    // tell their entries apart afterwards. The call is refused before anything changes or is
    // written.
    library.UpdateFolder("Cells", "Other");
    EXPECT_EQ(library.GetEntry("d").displayPath, "Cells");
    EXPECT_EQ(Read(LibraryFile()), before);
    EXPECT_EQ(stdfs::last_write_time(LibraryFile()), time) << "nothing written";

    // CreateEntryFromPath shows the entry in the folder as the list spells it (adding it once when
    // it is missing), and at the top level for no folder; a reload keeps that.
    for (bool synced : {false, true})
    {
        std::vector<std::string> expected = library.GetFolders(synced);
        // The rename to "Cells" took "Demo" out of the unsynced list, so there the call has to
        // append it, making five folders. Computing the expected list this way serves both lists,
        // whether or not "Demo" is still in one.
        if (std::find(expected.begin(), expected.end(), "Demo") == expected.end())
            expected.push_back("Demo");
        // The folder list may change as a side effect, but the entry is just returned: a caller
        // that wants to keep it has to pass it to PutEntry.
        const Entry created = library.CreateEntryFromPath("/p/new.vxg", "new", "Demo", synced);
        EXPECT_EQ(created.displayPath, "Demo");
        EXPECT_EQ(created.path, "/p/new.vxg");
        EXPECT_FALSE(library.HasEntry("new")) << "returned, not stored";
        const std::vector<std::string> folders = library.GetFolders(synced);
        EXPECT_EQ(folders, expected);
        EXPECT_EQ(library.CreateEntryFromPath("/p/again.vxg", "again", "Demo", synced).displayPath, "Demo");
        EXPECT_EQ(library.GetFolders(synced), folders);
        EXPECT_EQ(library.CreateEntryFromPath("/p/top.vxg", "t", "", synced).displayPath, "");
        EXPECT_EQ(library.GetFolders(synced), folders);
    }
    const std::vector<std::string> folders = library.GetFolders(), synced = library.GetFolders(true);
    library.ReloadLibrary();
    EXPECT_EQ(library.GetFolders(), folders);
    EXPECT_EQ(library.GetFolders(true), synced);
    // rfind with position 0 gives 0 exactly when the name begins with "Library", so this checks
    // that no folder in either list has gained the old root.
    for (bool synced : {false, true})
        for (const std::string& folder : library.GetFolders(synced))
            EXPECT_NE(folder.rfind("Library", 0), 0u) << folder;
}

// A file of an earlier build that listed one folder as both "trial" and "Library\\trial" loads
// with the one folder, its entries shown in it; other folders below "Library" stay.
TEST_F(VolumeLibraryFile, OneFolderUnderOneName)
{
    // The version is already 1.2, so the root is not taken off everywhere: "Library\alone" keeps
    // its name. Only "Library\trial" is merged, because "trial" is listed beside it.
    Write(LibraryFile(), R"({"Folders": ["trial", "Library\\trial", "Library\\alone"], "Projects": {
        "a": {"name": "a", "path": "/p/a.vxg", "displayPath": "Library\\trial"},
        "b": {"name": "b", "path": "/p/b.vxg", "displayPath": "Library\\trial\\sub"},
        "c": {"name": "c", "path": "/p/c.vxg", "displayPath": "Library\\alone"}}, "Version": "1.2"})");
    VolumeLibrary library;
    // There is no call to ReloadLibrary here; the first access reads the file.
    EXPECT_EQ(library.GetFolders(), (std::vector<std::string>{"trial", "Library\\alone"}));
    EXPECT_EQ(library.GetEntry("a").displayPath, "trial");
    // The subfolder is not in the list itself, yet its entry follows the merged parent: the
    // leading "Library\trial" is replaced and the rest of the path kept.
    EXPECT_EQ(library.GetEntry("b").displayPath, "trial\\sub");
    EXPECT_EQ(library.GetEntry("c").displayPath, "Library\\alone");
}

TEST_F(VolumeLibraryFile, RenameEntryMovesTheProjectWithItsMetadata)
{
    const stdfs::path projects = Outside();
    {
        // The project is built in an inner block so that it is closed at the end of it.
        // RenameEntry refuses a project that is open, and the rename further down would fail.
        ProjectIO::Project project = ProjectIO::CreateProject(projects.string(), "cells");
        project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(ProjectTest::kSide), 1, ProjectTest::kHeight);
        for (int node = 0; node < ProjectTest::kNodes; ++node)
            project.AddBlock(ProjectTest::MakeBlock(1, 0, node), 0, node, MemoryReservation(), false);
        project.FinilizeConversion();
        project.SetCitation("Cells, 2024");
    }
    const stdfs::path directory = projects / "cells";
    const std::string path = (directory / "cells.vxg").string();
    // These are assertions because the test later checks that both names have gone; if they had
    // not existed to begin with, those checks would pass without proving anything.
    ASSERT_TRUE(stdfs::exists(directory / "cells.vxm"));
    ASSERT_TRUE(stdfs::is_directory(directory / ".cells_meta"));

    VolumeLibrary library;
    library.ReloadLibrary();
    // The name of this entry is its full path, so the rename has to change name and path alike:
    // afterwards the entry is found under the new path and not under "neurons".
    Entry entry = MakeEntry(path, path); // keyed by its path, as opening a project enters it
    entry.notes = "kept";
    entry.grade = 2;
    entry.mandatory = true;
    library.PutEntry(entry, "hash1", true);

    // Refusals: nothing on disk or in the library changes.
    TestUtil::LogCapture log;
    // The refused names hold a separator, are "..", or are empty. The last one is built with its
    // length of 5, since the constructor without a length would stop at the null character and
    // pass the valid name "nul".
    for (const std::string& bad : {std::string("a/b"), std::string(".."), std::string(""), std::string("x\\y"),
                                   std::string("nul\0l", 5)})
        EXPECT_EQ(library.RenameEntry(bad, path), "") << bad;
    EXPECT_EQ(library.RenameEntry("neurons", "/no/such.vxg"), "");
    // Just the metadata file of the target name exists, and no taken.vxg. The rename has to look
    // at the companion files as well before it moves the first one, or the project would end up
    // split between two names.
    Write(directory / "taken.vxm", "someone else's");
    EXPECT_EQ(library.RenameEntry("taken", path), "") << "an existing target is never replaced";
    EXPECT_TRUE(log.Contains("already exists")) << log.Text();
    {
        ProjectIO::Project open = ProjectIO::OpenProject(path);
        EXPECT_EQ(library.RenameEntry("neurons", path), "") << "an open project is not renamed";
    }
    EXPECT_TRUE(stdfs::exists(path));
    EXPECT_EQ(Read(directory / "taken.vxm"), "someone else's");
    EXPECT_TRUE(library.HasEntry(path));

    // Success is reported by returning the new path, and a refusal by an empty string. The block
    // file, the .vxm file and the hidden metadata folder all move to the new stem within the same
    // directory.
    const std::string renamed = (directory / "neurons.vxg").string();
    EXPECT_EQ(library.RenameEntry("neurons", path), renamed);
    EXPECT_FALSE(stdfs::exists(path));
    EXPECT_FALSE(stdfs::exists(directory / "cells.vxm"));
    EXPECT_FALSE(stdfs::exists(directory / ".cells_meta"));
    EXPECT_TRUE(stdfs::exists(directory / "neurons.vxm"));
    EXPECT_TRUE(stdfs::is_directory(directory / ".neurons_meta"));
    EXPECT_FALSE(library.HasEntry(path));
    const Entry moved = library.GetEntry(renamed);
    EXPECT_EQ(moved.path, renamed);
    EXPECT_EQ(moved.notes, "kept");
    EXPECT_EQ(moved.grade, 2);
    // The entry was stored as mandatory; the rename clears that mark, while notes and grade carry
    // over.
    EXPECT_FALSE(moved.mandatory);
    EXPECT_EQ(library.GetProjectByHash("hash1").path, renamed);
    // Follows the saved hash to the entry's name and from there to its path. Name and path are the
    // same text here, so the new path is expected three times, and the list in the middle shows
    // that the old entry has left the file.
    EXPECT_EQ(PythonReads("d['Hashes']['hash1'], list(d['Projects']), d['Projects'][d['Hashes']['hash1']]['path']"),
              renamed + " ['" + renamed + "'] " + renamed + "\n");

    // The renamed project opens under its new name with its metadata.
    ProjectIO::Project reopened = ProjectIO::OpenProject(renamed);
    // Opening under the new name, then reading the citation and one block, shows that voxels and
    // metadata still belong together after the move and not merely that the files exist.
    EXPECT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(reopened.GetCitation(), "Cells, 2024");
    EXPECT_TRUE(ProjectTest::SameVoxels(ProjectTest::LoadBlock(reopened, 0, 5), ProjectTest::MakeBlock(1, 0, 5)));
}

// For an .ims path the file keeps its name: the entry changes from "cells" to "neurons" while its
// path stays. The returned path is not empty, so callers see a success. No such file is created
// here, so the rename does not depend on it.
TEST_F(VolumeLibraryFile, RenameEntryOfAnImarisFileRenamesTheEntryOnly)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    library.PutEntry(MakeEntry("cells", "/d/cells.ims"), "", true);
    EXPECT_EQ(library.RenameEntry("neurons", "/d/cells.ims"), "/d/cells.ims") << "the path the entry has";
    EXPECT_EQ(library.GetEntry("neurons").path, "/d/cells.ims");
    EXPECT_FALSE(library.HasEntry("cells"));
}

TEST_F(VolumeLibraryFile, FileThatDoesNotParseIsSetAside)
{
    // Text that breaks off in the middle of an object, as an interrupted write would leave it.
    const std::string damaged = "{ \"Projects\": { \"a\": ";
    Write(LibraryFile(), damaged);
    TestUtil::LogCapture log;
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(log.Contains("Failed to parse volume library")) << log.Text();
    EXPECT_TRUE(log.Contains("VoxariaProjectsLibrary.json.corrupt")) << log.Text();
    EXPECT_TRUE(library.GetLibraryEntries().empty());
    EXPECT_EQ(Read(Data() / "VoxariaProjectsLibrary.json.corrupt"), damaged);

    // The next save creates a new library file. Had the damaged one stayed under its name, this
    // save would have replaced the only copy of what the user had.
    library.PutEntry(MakeEntry("new", "/p/new.vxg"), "", true);
    EXPECT_EQ(PythonReads("list(d['Projects'])"), "['new']\n");
    EXPECT_EQ(Read(Data() / "VoxariaProjectsLibrary.json.corrupt"), damaged) << "never overwritten";

    // A second damaged file goes beside the first.
    Write(LibraryFile(), "[1, 2]");
    // "[1, 2]" is valid JSON but an array and not an object, and it is set aside just like text
    // that does not parse. As the .corrupt name is taken, the copy gets a 2 appended.
    library.ReloadLibrary();
    EXPECT_EQ(Read(Data() / "VoxariaProjectsLibrary.json.corrupt2"), "[1, 2]");
    EXPECT_EQ(Read(Data() / "VoxariaProjectsLibrary.json.corrupt"), damaged);
}

TEST_F(VolumeLibraryFile, FailedSaveKeepsThePreviousFile)
{
    VolumeLibrary library;
    library.ReloadLibrary();
    library.PutEntry(MakeEntry("a", "/p/a.vxg"), "", true);
    const std::string before = Read(LibraryFile());
    // A folder with the name of the temporary file makes the save fail, since a folder cannot be
    // opened for writing. Unlike withdrawn permissions, this also works when the tests run as an
    // administrator.
    stdfs::create_directory(Data() / "VoxariaProjectsLibrary.json.tmp");

    TestUtil::LogCapture log;
    library.PutEntry(MakeEntry("b", "/p/b.vxg"), "", true);
    EXPECT_TRUE(log.Contains("The volume library was not saved")) << log.Text();
    EXPECT_EQ(Read(LibraryFile()), before);
    EXPECT_TRUE(stdfs::is_directory(Data() / "VoxariaProjectsLibrary.json.tmp")) << "the folder is not removed";
    EXPECT_TRUE(library.HasEntry("b")) << "the library keeps working in memory";

    stdfs::remove(Data() / "VoxariaProjectsLibrary.json.tmp");
    // "b" was stored while saving failed, and this save brings it into the file: a failed save
    // must not mark its changes as written.
    library.SaveLibrary();
    EXPECT_EQ(PythonReads("sorted(d['Projects'])"), "['a', 'b']\n");
}

// Two libraries on one file, as two programs of one user hold them: each reads the file before
// its first change, and a save keeps what the other saved meanwhile (its new entries, hashes and
// folders, its changes and removals), merging in only what this one changed.
TEST_F(VolumeLibraryFile, SavesKeepWhatAnotherLibrarySaved)
{
    {
        // The calls leave out the save argument and the library is gone at the end of the block,
        // so what the next two libraries see can come only from the file.
        VolumeLibrary first;
        first.PutEntry(MakeEntry("old", "/p/old.vxg"));
        first.PutEntry(MakeEntry("gone", "/p/gone.vxg"));
        first.AddFolder("Shared");
    }
    VolumeLibrary a, b;
    // Neither was reloaded by hand: both see what the file holds.
    EXPECT_EQ(Names(a), (std::vector<std::string>{"gone", "old"}));
    // Both libraries have now read the same state. From here on each holds its own copy, and
    // neither is told of the other's changes until it saves.
    EXPECT_EQ(Names(b), (std::vector<std::string>{"gone", "old"}));
    a.PutEntry(MakeEntry("fromA", "/p/a.vxg"), "hashA");
    a.AddFolder("FolderA");
    // b has not seen "fromA", which a has already saved. Writing b's whole copy to the file would
    // erase that entry, its hash and "FolderA".
    Entry changed = b.GetEntry("old");
    changed.notes = "noted by b";
    b.PutEntry(changed, "hashB");
    b.DeleteEntry("gone");
    b.AddFolder("FolderB");
    b.DeleteFolder("Shared");

    VolumeLibrary fresh;
    // The file held "gone" and "old", a added "fromA", and b then removed "gone" and changed
    // "old". The folders go the same way: "Shared", then "FolderA" added, then "FolderB" added and
    // "Shared" removed.
    EXPECT_EQ(Names(fresh), (std::vector<std::string>{"fromA", "old"}));
    EXPECT_EQ(fresh.GetEntry("old").notes, "noted by b");
    EXPECT_EQ(fresh.GetProjectByHash("hashA").name, "fromA");
    EXPECT_EQ(fresh.GetProjectByHash("hashB").name, "old");
    EXPECT_EQ(fresh.GetFolders(), (std::vector<std::string>{"FolderA", "FolderB"}));
    // a learns b's changes at its next save, and keeps its own.
    a.PutEntry(MakeEntry("second", "/p/second.vxg"));
    // Until this save a still had "gone" and the folder "Shared" in memory. It had not changed
    // them itself, so they must disappear from its copy and not return to the file.
    EXPECT_EQ(Names(a), (std::vector<std::string>{"fromA", "old", "second"}));
    EXPECT_EQ(PythonReads("sorted(d['Projects'])"), "['fromA', 'old', 'second']\n");
    EXPECT_EQ(PythonReads("d['Folders']"), "['FolderA', 'FolderB']\n");
}
