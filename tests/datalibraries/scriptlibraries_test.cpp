// The two script libraries: the Python script list and the teleprompter texts, with their
// binary records files checked byte for byte, the folder scan that happens only without a
// records file, reordering, and names or records that would reach outside their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/pythonscriptlibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace stdfs = std::filesystem;

// Little-endian int32 and length-prefixed strings, written out by hand.
std::string Int(int32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = char((uint32_t(value) >> (8 * i)) & 0xFF);
    return bytes;
}

std::string Str(const std::string& text)
{
    return Int(int32_t(text.size())) + text;
}

template <typename Library>
std::vector<std::string> Names(const Library& library)
{
    std::vector<std::string> names;
    for (const auto& name : library.GetScriptNames())
        names.push_back(name.string());
    return names;
}

class ScriptLibraries : public LibraryTest::LibraryHome
{
protected:
    stdfs::path Python() const { return Data() / "pythonScripts"; }
    stdfs::path PythonRecords() const { return Python() / "PythonScriptRecords.bin"; }
    stdfs::path Scripts() const { return Data() / "scripts"; }
    stdfs::path ScriptRecords() const { return Scripts() / "ScriptRecords.bin"; }
};
} // namespace

TEST_F(ScriptLibraries, PythonFirstStartScanAndRecords)
{
    PythonScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(stdfs::is_directory(Python()));
    EXPECT_TRUE(Names(library).empty());
    EXPECT_FALSE(stdfs::exists(PythonRecords()));
    EXPECT_FALSE(library.GetIsDirty());

    // Without a records file the folder is scanned (in name order) and the file written.
    for (const char* file : {"b.py", "a.py", "x.test.py", "notes.txt"})
        Write(Python() / file, "print(1)\n");
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b", "x.test"}));
    EXPECT_TRUE(library.GetIsDirty());
    EXPECT_EQ(Read(PythonRecords()), Int(3) + Str("a") + Str("pythonScripts/a") + Str("b") + Str("pythonScripts/b") +
                                         Str("x.test") + Str("pythonScripts/x.test"));

    // With the records file present a new file does not appear.
    Write(Python() / "c.py", "");
    library.SetIsDirty(false);
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b", "x.test"}));
    EXPECT_TRUE(library.GetIsDirty());
}

TEST_F(ScriptLibraries, PythonRecordBytesAndOrder)
{
    PythonScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.AddScript("nn", "pp"));
    // int32 1, int32 2, "nn", int32 2, "pp": the name comes before the path.
    EXPECT_EQ(Read(PythonRecords()), std::string("\x01\x00\x00\x00\x02\x00\x00\x00nn\x02\x00\x00\x00pp", 16));
    library.RemoveScript("nn");

    for (const char* name : {"a", "b", "c"})
        library.AddScript(name, std::string("pythonScripts/") + name);
    library.IncreasePosition("a");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(Read(PythonRecords()), Int(3) + Str("b") + Str("pythonScripts/b") + Str("a") + Str("pythonScripts/a") +
                                         Str("c") + Str("pythonScripts/c"));
    library.DecreasePosition("c");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"b", "c", "a"}));

    // At the ends, and for a name that is not listed, nothing moves and nothing is written.
    const std::string before = Read(PythonRecords());
    const auto time = stdfs::last_write_time(PythonRecords());
    library.SetIsDirty(false);
    library.DecreasePosition("b");
    library.IncreasePosition("a");
    library.IncreasePosition("zz");
    library.RemoveScript("zz");
    EXPECT_EQ(Read(PythonRecords()), before);
    EXPECT_EQ(stdfs::last_write_time(PythonRecords()), time);
    EXPECT_FALSE(library.GetIsDirty());

    // A listed name is listed twice; removing it removes the first and deletes the one file.
    Write(Python() / "b.py", "x");
    library.AddScript("b", "second");
    library.RemoveScript("b");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_FALSE(stdfs::exists(Python() / "b.py"));
    EXPECT_TRUE(library.HasScript("b"));
    EXPECT_FALSE(library.HasScript("B"));
}

TEST_F(ScriptLibraries, PythonNamesStayInTheirFolder)
{
    Write(Data() / "victim.py", "keep");
    Write(Outside() / "victim.py", "keep");
    stdfs::create_directories(Python() / "folder.py");
    Write(Python() / "folder.py" / "inside", "keep");
    // A records file that names paths outside the folder.
    Write(PythonRecords(), Int(3) + Str("../victim") + Str("p") + Str("folder") + Str("p") + Str("ok") + Str("p"));
    TestUtil::LogCapture log;
    PythonScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"folder", "ok"}));
    EXPECT_TRUE(log.Contains("\"../victim\" is not a plain script name")) << log.Text();

    EXPECT_FALSE(library.AddScript("../victim", "p"));
    EXPECT_FALSE(library.AddScript("a/b", "p"));
    EXPECT_FALSE(library.AddScript("", "p"));
    library.RemoveScript("../victim");
    library.RemoveScript("folder"); // its ".py" is a folder, which is never deleted
    EXPECT_EQ(Read(Data() / "victim.py"), "keep");
    EXPECT_EQ(Read(Python() / "folder.py" / "inside"), "keep");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"ok"}));
}

TEST_F(ScriptLibraries, DamagedRecordsFileIsSetAsideAndTheFolderScanned)
{
    Write(Python() / "a.py", "");
    const std::string damaged = Int(2) + Str("a") + std::string("\x10\x00\x00\x00sh", 6); // ends early
    Write(PythonRecords(), damaged);
    TestUtil::LogCapture log;
    PythonScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(log.Contains("PythonScriptRecords.bin does not read")) << log.Text();
    EXPECT_EQ(Read(Python() / "PythonScriptRecords.bin.corrupt"), damaged);
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a"}));

    Write(ScriptRecords(), Int(1000000)); // a count the file cannot hold
    TeleprompterScriptLibrary teleprompter;
    teleprompter.ReloadLibrary();
    EXPECT_TRUE(stdfs::exists(Scripts() / "ScriptRecords.bin.corrupt"));
    EXPECT_TRUE(Names(teleprompter).empty());
}

TEST_F(ScriptLibraries, TeleprompterScripts)
{
    TeleprompterScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(stdfs::is_directory(Scripts()));
    EXPECT_FALSE(stdfs::exists(ScriptRecords()));
    EXPECT_FALSE(library.GetIsDirty());

    EXPECT_TRUE(library.CreateScript("Intro", "Hello"));
    EXPECT_EQ(Read(Scripts() / "Intro.txt"), std::string("\x05\x00\x00\x00Hello", 9));
    EXPECT_EQ(Read(ScriptRecords()), Int(1) + Str("Intro") + Str("scripts/Intro.txt") + Str(""));
    EXPECT_TRUE(library.GetIsDirty());

    // A listed name is refused before anything is written.
    library.SetIsDirty(false);
    EXPECT_FALSE(library.CreateScript("Intro", "Other text"));
    EXPECT_EQ(library.GetScript("Intro"), "Hello");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"Intro"}));
    EXPECT_FALSE(library.GetIsDirty());

    const std::string text = "line one\r\nline two\n\n\tend";
    library.ReplaceScriptText("Intro", text.c_str());
    EXPECT_EQ(library.GetScript("Intro"), text);
    library.ReplaceScriptText("Unknown", "x");
    EXPECT_FALSE(stdfs::exists(Scripts() / "Unknown.txt"));

    EXPECT_TRUE(library.CreateScript("Second", ""));
    EXPECT_TRUE(library.CreateScript("Third", nullptr));
    EXPECT_EQ(library.GetScript("Third"), "");
    library.RenameScript("Intro", "Opening");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"Opening", "Second", "Third"}));
    EXPECT_FALSE(stdfs::exists(Scripts() / "Intro.txt"));
    EXPECT_EQ(library.GetScript("Opening"), text);
    EXPECT_EQ(Read(ScriptRecords()), Int(3) + Str("Opening") + Str("scripts/Intro.txt") + Str("") + Str("Second") +
                                         Str("scripts/Second.txt") + Str("") + Str("Third") +
                                         Str("scripts/Third.txt") + Str(""))
        << "the stored path stays";

    // Renames onto a listed name or an existing file are refused.
    Write(Scripts() / "Loose.txt", "someone's file");
    library.RenameScript("Opening", "Second");
    library.RenameScript("Opening", "Loose");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"Opening", "Second", "Third"}));
    EXPECT_EQ(library.GetScript("Second"), "");
    EXPECT_EQ(Read(Scripts() / "Loose.txt"), "someone's file");

    library.IncreasePosition("Opening");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"Second", "Opening", "Third"}));
    library.RemoveScript("Opening");
    EXPECT_FALSE(stdfs::exists(Scripts() / "Opening.txt"));
    EXPECT_EQ(Names(library), (std::vector<std::string>{"Second", "Third"}));

    // Names that are not one plain file name touch nothing.
    Write(Data() / "victim.txt", "keep");
    EXPECT_FALSE(library.CreateScript("../victim", "x"));
    EXPECT_FALSE(library.CreateScript("a\\b", "x"));
    library.RenameScript("Second", "../victim");
    EXPECT_EQ(library.GetScript("../victim"), "");
    EXPECT_EQ(Read(Data() / "victim.txt"), "keep");
    EXPECT_EQ(Names(library), (std::vector<std::string>{"Second", "Third"}));

    // A script file that ends early reads as empty text.
    Write(Scripts() / "Second.txt", std::string("\x09\x00\x00\x00short", 9));
    TestUtil::LogCapture log;
    EXPECT_EQ(library.GetScript("Second"), "");
    EXPECT_TRUE(log.Contains("is damaged")) << log.Text();
}

TEST_F(ScriptLibraries, TeleprompterScanOnlyWithoutRecords)
{
    Write(Scripts() / "b.txt", Str("bee"));
    Write(Scripts() / "a.txt", Str("ay"));
    TeleprompterScriptLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Read(ScriptRecords()),
              Int(2) + Str("a") + Str("scripts/a") + Str("") + Str("b") + Str("scripts/b") + Str(""));
    EXPECT_EQ(library.GetScript("b"), "bee");
    Write(Scripts() / "c.txt", Str("sea"));
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"a", "b"}));
}
