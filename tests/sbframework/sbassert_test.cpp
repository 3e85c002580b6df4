/*
 * Drives the assertion, question and notification boxes with scripted answers and checks the log
 * text, the box contents and the echo that result. A scripted provider takes the place of the
 * platform's message box during a test, records each request and hands back queued answers, while
 * a log capture collects the reports. Ignoring an assertion silences its site for later calls too,
 * even from other tests, so tests that need a report use a site that has not been ignored. The
 * dump, echo and logging hooks are globals, set for part of a test and reset afterwards.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "logging.h"
#include "platform/messagebox.h"
#include "sbframework/sbassert.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct BoxRecord
{
    std::string text, caption;
    unsigned type = 0;
    std::vector<std::string> labels;
};

// Replaces the message box for as long as it lives. The installed lambda captures this object's
// address, so the object must not be copied or moved while in use; the destructor removes the
// provider again.
struct ScriptedBoxes
{
    std::vector<int> answers;
    std::vector<BoxRecord> shown;
    ScriptedBoxes()
    {
        Platform::SetMessageBoxProvider([this](const std::string& t, const std::string& c, unsigned type,
                                               const std::vector<std::string>& l) {
            shown.push_back({t, c, type, l});
            // Tests that queue no answers, such as the one for long messages, rely on this
            // fallback: the box is still recorded and execution goes on.
            if (answers.empty())
                return 2;
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
    }
    ~ScriptedBoxes() { Platform::SetMessageBoxProvider(nullptr); }
};

int g_work = 0;
// Counts how often an asserted condition really runs. The reports quote the condition's source
// text, so renaming this function or the argument at the sites breaks the checks for "Work(ok)".
bool Work(bool result)
{
    ++g_work;
    return result;
}

// One assertion site reused across calls.
void Site(bool ok) { VXASSERT(Work(ok), "IO Error %d", 7); }
// A site of its own for the test that must not find it silenced.
void DebugSite(bool ok) { VXASSERT(Work(ok), "Debug me %d", 8); }

// A site of its own for the test of the log levels.
void LevelSite(bool ok)
{
    VXASSERT(Work(ok), "Level %s %d", "check", 9);
}

int g_dumps = 0;
// Installed as DumpLog, to count how often a report calls that hook.
void CountDump() { ++g_dumps; }
} // namespace

TEST(Assert, HoldingConditionIsSilent)
{
    TestUtil::LogCapture log;
    ScriptedBoxes boxes;
    Site(true);
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(boxes.shown.empty());
}

// Hits one site four times: the first is answered Continue, the second Ignore, and the last two
// must stay quiet. The site remains silenced after this test, so a later test cannot expect a
// report from it.
TEST(Assert, ReportFormatAndIgnoreSilencesSiteButStillEvaluates)
{
    TestUtil::LogCapture log;
    ScriptedBoxes boxes;
    DumpLog = &CountDump;
    g_dumps = 0;
    boxes.answers = {Platform::MB_RESULT_CANCEL, Platform::MB_RESULT_NO};

    Site(false); // Continue: reported
    const std::string text = log.Text();
    // The folder part of the path depends on the build, so only the file name and the text after
    // the position are matched.
    EXPECT_NE(text.find("sbassert_test.cpp("), std::string::npos) << text;
    EXPECT_NE(text.find("): Work(ok)\nFile:"), std::string::npos) << text;
    EXPECT_NE(text.find("W: IO Error 7\nFile:"), std::string::npos) << text;
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].labels, (std::vector<std::string>{"Debug", "Ignore", "Continue"}));
    EXPECT_EQ(boxes.shown[0].type, 0x1033u);
    EXPECT_EQ(boxes.shown[0].text, "IO Error 7\nWork(ok) - is false\n");
    EXPECT_EQ(boxes.shown[0].caption.rfind("VXASSERT failed at: ", 0), 0u);
    EXPECT_EQ(g_dumps, 1);

    Site(false); // Ignore: reported, then silenced
    EXPECT_EQ(boxes.shown.size(), 2u);
    // Log and counter start afresh, so the checks below measure the two silenced calls alone: the
    // condition runs twice, while the box count stays at 2.
    log.Clear();
    g_work = 0;
    Site(false);
    Site(false);
    EXPECT_EQ(g_work, 2) << "condition must still run on a silenced site";
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(boxes.shown.size(), 2u);
    DumpLog = nullptr;
}

// The result is the position of the chosen label in Debug, Ignore, Continue: YES gives 0, NO gives
// 1, CANCEL gives 2. An answer that is none of these, here 0, also counts as Continue.
TEST(Assert, AnswersMapAndHeadlessDefaultIsContinue)
{
    // This call has to come before the scripted boxes are made, since it needs no provider to be
    // installed.
    EXPECT_EQ(AssertMessage("f", 1, "c", "m"), 2) << "no provider: Continue";
    ScriptedBoxes boxes;
    boxes.answers = {Platform::MB_RESULT_YES, Platform::MB_RESULT_NO, Platform::MB_RESULT_CANCEL, 0};
    EXPECT_EQ(AssertMessage("f", 1, "c", "m"), 0);
    EXPECT_EQ(AssertMessage("f", 1, "c", "m"), 1);
    EXPECT_EQ(AssertMessage("f", 1, "c", "m"), 2);
    EXPECT_EQ(AssertMessage("f", 1, "c", "m"), 2);
}

TEST(Assert, DebugWithoutDebuggerContinues)
{
    if (Platform::IsDebuggerAttached())
        GTEST_SKIP() << "under a debugger the answer breaks into it";
    ScriptedBoxes boxes;
    boxes.answers = {Platform::MB_RESULT_YES, Platform::MB_RESULT_YES};
    TestUtil::LogCapture log;
    g_work = 0;
    int reached = 0;
    // Two passes are needed because only a second report shows that the first answer left the site
    // active.
    for (int pass = 0; pass < 2; ++pass)
    {
        DebugSite(false); // "Debug" without a debugger
        ++reached;
    }
    EXPECT_EQ(reached, 2) << "execution goes on after the site";
    EXPECT_EQ(g_work, 2);
    ASSERT_EQ(boxes.shown.size(), 2u) << "Debug does not silence the site, as Ignore does";
    EXPECT_EQ(boxes.shown[0].labels, (std::vector<std::string>{"Debug", "Ignore", "Continue"}));
    EXPECT_EQ(boxes.shown[1].text, "Debug me 8\nWork(ok) - is false\n");
    const std::string text = log.Text();
    size_t reports = 0;
    for (size_t at = text.find("W: Debug me 8\n"); at != std::string::npos; at = text.find("W: Debug me 8\n", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << text;
}

// The limits leave out the terminating null: 5000 characters come back as 2047, and a caption
// built from a 400-character title as 255.
TEST(Assert, LongMessageIsCut)
{
    ScriptedBoxes boxes;
    std::string huge(5000, 'a');
    AssertMessage("f", 1, "c", "%s", huge.c_str());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.size(), 2047u);
    std::string longTitle(400, 'p');
    AssertMessage(longTitle.c_str(), 1, "c", "m");
    EXPECT_EQ(boxes.shown[1].caption.size(), 255u);
}

TEST(Assert, AskButtonCounts)
{
    TestUtil::LogCapture log;
    ScriptedBoxes boxes;
    // Four answers serve three calls. The last call uses two of them: CANCEL lets the assertion
    // inside Ask continue, and OK closes the plain box that follows.
    boxes.answers = {Platform::MB_RESULT_NO, Platform::MB_RESULT_CANCEL, Platform::MB_RESULT_CANCEL, Platform::MB_RESULT_OK};
    EXPECT_EQ(Ask({"Save", "Discard"}, "Close %s?", "x"), 1);
    // The box type follows the number of options: 0x1024 for two, 0x1023 for three, and 0x1020 for
    // the plain box at the end.
    EXPECT_EQ(boxes.shown[0].type, 0x1024u);
    EXPECT_EQ(boxes.shown[0].caption, "Question");
    EXPECT_EQ(boxes.shown[0].text, "Close x?\n");
    EXPECT_EQ(Ask({"a", "b", "c"}, "q"), 2);
    EXPECT_EQ(boxes.shown[1].type, 0x1023u);
    EXPECT_EQ(log.Text(), "");
    // One option: the "Should be 2 or 3" assertion fires (its own box), then a plain box gives -1.
    EXPECT_EQ(Ask({"only"}, "q"), -1);
    // The 162 is the position of that assertion in its own source, so moving it there means
    // changing the number here.
    EXPECT_TRUE(log.Contains("sbframework/sbassert(162): options.size() > 1 && options.size() < 4"));
    EXPECT_TRUE(log.Contains("Should be 2 or 3"));
    EXPECT_EQ(boxes.shown.back().type, 0x1020u);
}

TEST(Assert, PlainBoxes)
{
    ScriptedBoxes boxes;
    ErrorMessage("bad %d", 3);
    NotificationMessage("done");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].caption, "Error");
    EXPECT_EQ(boxes.shown[0].text, "bad 3\n");
    EXPECT_EQ(boxes.shown[0].type, 0x1030u);
    EXPECT_EQ(boxes.shown[1].caption, "Notification");
}

namespace
{
std::vector<std::pair<std::string, std::string>> g_echoes;
void RecordEcho(const char* title, const char* text)
{
    // The pair holds copies of both strings, so the later comparison does not depend on how long
    // the caller's pointers stay valid.
    g_echoes.emplace_back(title, text);
}
} // namespace

// The texts of reports and boxes are echoed on the standard output unless the host routes them
// elsewhere (or nowhere); the boxes are shown either way.
TEST(Assert, EchoGoesWhereTheHostSendsIt)
{
    TestUtil::LogCapture log;
    ScriptedBoxes boxes;
    testing::internal::CaptureStdout();
    ErrorMessage("bad %d", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error\nbad 3\n\n");

    // Kept so that the default echo can be put back for later tests.
    auto* previous = MessageEchoFunc;
    g_echoes.clear();
    MessageEchoFunc = &RecordEcho;
    testing::internal::CaptureStdout();
    AssertMessage("a/b", 7, "x > 0", "value %d", -1);
    NotificationMessage("done");
    Ask({"Yes", "No"}, "Go?");
    // A null hook turns the echo off, so the next message must reach neither the standard output
    // nor the recorded list.
    MessageEchoFunc = nullptr;
    ErrorMessage("silent");
    MessageEchoFunc = previous;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"VXASSERT failed at: a/b(7)", "value -1\nx > 0 - is false\n"},
        {"Notification", "done\n"},
        {"Question", "Go?\n"},
    };
    EXPECT_EQ(g_echoes, expected);
    // One box before the hook was set, three while it recorded and one with the echo off make
    // five.
    EXPECT_EQ(boxes.shown.size(), 5u);
}

namespace
{
// What a host that keeps only warnings and errors (the command line's pack and list) receives.
std::string g_warnings;
void KeepWarnings(const char* format, va_list arguments)
{
    // The level belongs to the print now being delivered, so it has to be asked for inside the
    // callback.
    const int level = PrintLevelInProgress();
    if (level != PRINT_WARNING && level != PRINT_ERROR)
        return;
    // Text beyond 511 characters is cut, so a report line has to fit with its file path included.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    g_warnings += text;
}
} // namespace

// A report's two lines, the failed condition and the message, are warnings: a log that keeps
// warnings alone keeps both, without the source-location lines that follow them.
TEST(Assert, ConditionAndMessageAreWarningLines)
{
    ScriptedBoxes boxes;
    LoggingFuncType previous = LoggingFunc;
    g_warnings.clear();
    LoggingFunc = &KeepWarnings;
    LevelSite(false);
    // Restored before the checks, because a failing ASSERT_NE leaves the test at once and would
    // keep the hook installed.
    LoggingFunc = previous;
    // The site is in this same file, so its report carries the same __FILE__ text, whatever path
    // the build uses.
    const std::string file = __FILE__;
    const size_t open = g_warnings.find("(");
    ASSERT_NE(open, std::string::npos) << g_warnings;
    EXPECT_EQ(g_warnings.substr(0, open), "W: " + file);
    const size_t close = g_warnings.find("): Work(ok)\n", open);
    ASSERT_NE(close, std::string::npos) << g_warnings;
    // Comparing through to the end of the string also proves that nothing was kept after the
    // message line.
    EXPECT_EQ(g_warnings.substr(close), "): Work(ok)\nW: Level check 9\n");
    EXPECT_EQ(boxes.shown.size(), 1u);
}
