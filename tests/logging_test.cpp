#include <gtest/gtest.h>

#include "common/testutil.h"
#include "errorcapture.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "profiler/profilerlog.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
std::vector<std::string> g_calls;
void RecordCalls(const char* format, va_list args)
{
    char buf[256];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_calls.push_back(buf);
}
} // namespace

TEST(Logging, LevelPrefixesAndThreeCalls)
{
    struct Case
    {
        int level;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, {"I: ", "value 5", "\n"}}, {1, {"W: ", "value 5", "\n"}}, {2, {"E: ", "value 5", "\n"}},
        {3, {"GL: ", "value 5", "\n"}}, {7, {"value 5", "\n"}},       {-1, {"value 5", "\n"}},
    };
    LoggingFuncType previous = LoggingFunc;
    LoggingFunc = &RecordCalls;
    for (const auto& c : cases)
    {
        g_calls.clear();
        Print(c.level, "value %d", 5);
        EXPECT_EQ(g_calls, c.calls) << "level " << c.level;
    }
    g_calls.clear();
    PrintFunc("File:%s\nline:%d\n", "a/b", 12);
    EXPECT_EQ(g_calls, std::vector<std::string>{"File:a/b\nline:12\n"});
    LoggingFunc = previous;
}

TEST(Logging, NullCallbackSilencesEverything)
{
    LoggingFuncType previous = LoggingFunc;
    // The default sink (the log window) stays untouched.
    ProfilerLog::GetInstance().Clear();
    g_calls.clear();
    LoggingFunc = nullptr;
    // A bad pointer argument proves the arguments are not touched.
    for (int level : {0, 1, 2, 3, 7})
        Print(level, "%s", reinterpret_cast<const char*>(0x1));
    PrintFunc("%s", reinterpret_cast<const char*>(0x1));
    EXPECT_EQ(LoggingFunc, nullptr) << "logging does not restore a callback by itself";
    LoggingFunc = previous;
    EXPECT_EQ(ProfilerLog::GetInstance().GetText(), "");
    // The same calls with the callback set again are seen: the silence came from the null.
    LoggingFunc = &RecordCalls;
    Print(0, "%s", "back");
    LoggingFunc = previous;
    EXPECT_EQ(g_calls, (std::vector<std::string>{"I: ", "back", "\n"}));
}

TEST(Logging, DefaultCallbackKeepsTextInLogWindow)
{
    ProfilerLog::GetInstance().Clear();
    Print(2, "disk %s is full", "D");
    EXPECT_NE(ProfilerLog::GetInstance().GetText().find("E: disk D is full\n"), std::string::npos);
    // The store is bounded.
    std::string line(1000, 'x');
    for (int i = 0; i < 2000; ++i)
        Print(0, "%s", line.c_str());
    EXPECT_LE(ProfilerLog::GetInstance().GetText().size(), ProfilerLog::MaxBytes);
}

namespace
{
std::vector<std::pair<std::string, int>> g_levelled;
void RecordLevels(const char* format, va_list args)
{
    char buf[256];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_levelled.emplace_back(buf, PrintLevelInProgress());
}
} // namespace

// A callback can route each part of a line by the level of the Print call it belongs to; text
// that PrintFunc hands over on its own (the location lines after reports) carries no level.
TEST(Logging, CallbackSeesTheLevelOfEachPart)
{
    LoggingFuncType previous = LoggingFunc;
    LoggingFunc = &RecordLevels;
    g_levelled.clear();
    EXPECT_EQ(PrintLevelInProgress(), PRINT_NO_LEVEL);
    Print(PRINT_ERROR, "disk %s", "full");
    PrintFunc("File:%s\nline:%d\n", "a/b", 12);
    Print(PRINT_WARNING, "careful");
    Print(7, "plain");
    LoggingFunc = previous;
    const std::vector<std::pair<std::string, int>> expected = {
        {"E: ", 2}, {"disk full", 2}, {"\n", 2}, {"File:a/b\nline:12\n", PRINT_NO_LEVEL},
        {"W: ", 1}, {"careful", 1},   {"\n", 1}, {"plain", 7},
        {"\n", 7}};
    EXPECT_EQ(g_levelled, expected);
    EXPECT_EQ(PrintLevelInProgress(), PRINT_NO_LEVEL);

    // Each thread has its own: a Print on another thread does not lend its level to this one.
    g_levelled.clear();
    LoggingFunc = &RecordLevels;
    std::thread other([] { Print(PRINT_INFO, "there"); });
    other.join();
    PrintFunc("here");
    LoggingFunc = previous;
    ASSERT_EQ(g_levelled.size(), 4u);
    EXPECT_EQ(g_levelled[1], std::make_pair(std::string("there"), int(PRINT_INFO)));
    EXPECT_EQ(g_levelled[3], std::make_pair(std::string("here"), PRINT_NO_LEVEL));
}

// An error capture collects the error lines and assertion messages of its own thread while it
// lives (the innermost of nested captures), and nothing of other levels or other threads.
TEST(Logging, ErrorCaptureCollectsTheReportsOfItsThread)
{
    TestUtil::LogCapture log;
    ErrorCapture outer;
    Print(PRINT_ERROR, "Cannot read %s.", "a.png");
    Print(PRINT_WARNING, "only a warning");
    Print(PRINT_INFO, "only information");
    {
        ErrorCapture inner;
        VXASSERT_AT("tests/logging", 1, 1 == 2, "Plane %d is outside", 7);
        std::thread other([] { Print(PRINT_ERROR, "from another thread"); });
        other.join();
        EXPECT_EQ(inner.Reports(), (std::vector<std::string>{"Plane 7 is outside"}));
    }
    Print(PRINT_ERROR, "second\n");
    EXPECT_EQ(outer.Reports(), (std::vector<std::string>{"Cannot read a.png", "second"}));
    EXPECT_EQ(outer.Text("none"), "Cannot read a.png; second");
    EXPECT_TRUE(log.Contains("E: Cannot read a.png.\n")) << log.Text();
    EXPECT_TRUE(log.Contains("W: Plane 7 is outside\n")) << log.Text();
    EXPECT_EQ(ErrorCapture().Text("none"), "none");
}

// The lines of a capture: the warning and error lines of its thread in their order, without info
// lines, the lines an assertion report logs of itself and the lines of other threads; a nested
// capture passes its lines on when it ends, unless its owner dropped them.
TEST(Logging, ErrorCaptureKeepsTheWarningAndErrorLinesOfItsThread)
{
    TestUtil::LogCapture log;
    ErrorCapture outer;
    Print(PRINT_WARNING, "%s is imported as it stands.", "a.swc");
    Print(PRINT_INFO, "only information");
    {
        ErrorCapture inner;
        Print(PRINT_ERROR, "Cannot read %s", "b.png");
        VXASSERT_AT("tests/logging", 2, 1 == 2, "Plane %d is outside", 7);
        std::thread other([] { Print(PRINT_WARNING, "from another thread"); });
        other.join();
        EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"Cannot read b.png"}));
        EXPECT_EQ(inner.Reports(), (std::vector<std::string>{"Cannot read b.png", "Plane 7 is outside"}));
    }
    {
        ErrorCapture told;
        Print(PRINT_WARNING, "told by its owner");
        told.DropLines();
    }
    Print(PRINT_WARNING, "last\n");
    EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"a.swc is imported as it stands", "Cannot read b.png", "last"}));
    EXPECT_EQ(outer.LinesText(), "a.swc is imported as it stands\nCannot read b.png\nlast");
    // The assertion is in the log as before.
    EXPECT_TRUE(log.Contains("W: Plane 7 is outside\n")) << log.Text();

    // An owner restates a line in its own words: the lines holding the words it covers go, its
    // own comes first.
    outer.RestateLines("b.png", "the file b.png is damaged");
    EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"the file b.png is damaged", "a.swc is imported as it stands",
                                                       "last"}));
    outer.DropLines();
    EXPECT_EQ(outer.LinesText(), "");
}

// A runaway series of lines keeps its first ones and counts the others, also across a nested
// capture.
TEST(Logging, ErrorCaptureCountsTheLinesItDoesNotKeep)
{
    TestUtil::LogCapture log;
    ErrorCapture outer;
    {
        ErrorCapture inner;
        for (size_t i = 0; i < ErrorCapture::kMaxReports + 3; ++i)
            Print(PRINT_WARNING, "line %zu", i);
        EXPECT_EQ(inner.LinesLeftOut(), 3u);
    }
    Print(PRINT_ERROR, "one more");
    ASSERT_EQ(outer.Lines().size(), ErrorCapture::kMaxReports);
    EXPECT_EQ(outer.Lines().front(), "line 0");
    EXPECT_EQ(outer.LinesLeftOut(), 4u);
    const std::string text = outer.LinesText();
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "(4 more lines in the log)");
}

// An owner drops the lines about a file by the file's name or path as the lines write it: a line
// that holds it only as a part of a longer name (another file whose name ends with it, the same
// name in another folder, a longer extension) stays.
TEST(Logging, ErrorCaptureDropsTheLinesThatNameTheFileWhole)
{
    TestUtil::LogCapture log;
    const struct
    {
        const char* about;
        const char* line;
        bool dropped;
    } cases[] = {
        {"a.obj", "OBJ file a.obj is not imported: it is not there", true},
        {"a.obj", "cannot read 'a.obj'.", true},
        {"a.obj", "cannot read \"a.obj\"", true},
        {"a.obj", "(a.obj): 3 faces are left out", true},
        {"a.obj", "the files are a.obj, b.obj", true},
        {"a.obj", "file=a.obj", true},
        {"a.obj", "a.obj", true},
        {"a.obj", "read a.obj...", true},
        {"a.obj", "OBJ file data.obj: 1 faces are left out", false},
        {"a.obj", "OBJ file /x/a.obj is not imported", false},
        {"a.obj", "OBJ file a.obj.bak is not imported", false},
        {"a.obj", "OBJ file a.objx is not imported", false},
        {"a.obj", "OBJ file a.obj_1 is not imported", false},
        {"/x/a.obj", "OBJ file /x/a.obj is not imported", true},
        {"/x/a.obj", "OBJ file /y/x/a.obj is not imported", false},
        {"/x/a.obj", "OBJ file /x/a.obj/b.obj is not imported", false},
        {"/x/a.obj", "OBJ file a.obj is not imported", false},
        {"", "OBJ file a.obj is not imported", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.about) + " in: " + c.line);
        ErrorCapture capture;
        Print(PRINT_WARNING, "%s", c.line);
        Print(PRINT_WARNING, "a line about something else");
        capture.DropLinesAbout(c.about);
        std::vector<std::string> expected;
        if (!c.dropped)
            expected.push_back(c.line);
        expected.push_back("a line about something else");
        EXPECT_EQ(capture.Lines(), expected);
        capture.DropLines();
    }
}
