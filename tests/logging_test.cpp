#include <gtest/gtest.h>

#include "common/testutil.h"
#include "errorcapture.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "profiler/profilerlog.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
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

// An owner drops the lines about a file by the file's name or path as the lines write it, and
// only where an argument of the line's format gave it: a line that holds it only as a part of a
// longer name (another file whose name ends with it, the same name in another folder, a longer
// extension, also where the format's own text goes on), inside another file's name the owner
// names (a blank inside a file name), or as words of the engine's own text, stays.
TEST(Logging, ErrorCaptureDropsTheLinesThatNameTheFileWhole)
{
    TestUtil::LogCapture log;
    const char* const nanLine =
        "OBJ file %s: %d faces are left out: a corner's position or texture coordinate is not "
        "a finite number (NaN, infinite or beyond float range)";
    const struct
    {
        const char* about;
        const char* format;
        const char* argument; // the first %s; a %d gets 1
        std::vector<std::string> others;
        bool dropped;
    } cases[] = {
        {"a.obj", "OBJ file %s is not imported: it is not there", "a.obj", {}, true},
        {"a.obj", "cannot read '%s'.", "a.obj", {}, true},
        {"a.obj", "cannot read \"%s\"", "a.obj", {}, true},
        {"a.obj", "(%s): 3 faces are left out", "a.obj", {}, true},
        {"a.obj", "the files are %s, b.obj", "a.obj", {}, true},
        {"a.obj", "file=%s", "a.obj", {}, true},
        {"a.obj", "%s", "a.obj", {}, true},
        {"a.obj", "read %s...", "a.obj", {}, true},
        {"a.obj", nanLine, "a.obj", {}, true},
        // A text that came whole as an argument names what it holds, after a blank too.
        {"a.obj", "%s", "cannot read 'a.obj'.", {}, true},
        {"a.obj", "%s", "the file a.obj is damaged", {}, true},
        {"a.obj", "OBJ file %s: 1 faces are left out", "data.obj", {}, false},
        {"a.obj", "OBJ file %s is not imported", "/x/a.obj", {}, false},
        {"a.obj", "OBJ file %s is not imported", "a.obj.bak", {}, false},
        {"a.obj", "OBJ file %s is not imported", "a.objx", {}, false},
        {"a.obj", "OBJ file %s is not imported", "a.obj_1", {}, false},
        {"a.obj", "OBJ file %s.bak is not imported", "a.obj", {}, false},
        {"a.obj", "OBJ file /x/%s is not imported", "a.obj", {}, false},
        {"/x/a.obj", "OBJ file %s is not imported", "/x/a.obj", {}, true},
        {"/x/a.obj", "OBJ file %s is not imported", "/y/x/a.obj", {}, false},
        {"/x/a.obj", "OBJ file %s is not imported", "/x/a.obj/b.obj", {}, false},
        {"/x/a.obj", "OBJ file %s is not imported", "a.obj", {}, false},
        {"", "OBJ file %s is not imported", "a.obj", {}, false},
        // A blank inside another file's name begins no name of this one, nor ends one.
        {"cube.obj", nanLine, "Copy of cube.obj", {"Copy of cube.obj"}, false},
        {"Copy", nanLine, "Copy of cube.obj", {"dir/Copy of cube.obj", "Copy of cube.obj"}, false},
        {"cube.obj", nanLine, "cube.obj", {"Copy of cube.obj"}, true},
        // The engine's own words are no file's.
        {"OBJ", nanLine, "nan.obj", {}, false},
        {"faces", nanLine, "nan.obj", {}, false},
        {"file", nanLine, "nan.obj", {}, false},
        {"number", nanLine, "nan.obj", {}, false},
        {"NaN", nanLine, "nan.obj", {}, false},
        {"out", nanLine, "nan.obj", {}, false},
        {"1", nanLine, "nan.obj", {}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.about) + " in: " + c.format + " with " + c.argument);
        ErrorCapture capture;
        if (std::strstr(c.format, "%d"))
            Print(PRINT_WARNING, c.format, c.argument, 1);
        else
            Print(PRINT_WARNING, c.format, c.argument);
        Print(PRINT_WARNING, "a line about something else");
        const std::string line = capture.Lines().front();
        capture.DropLinesAbout(c.about, c.others);
        std::vector<std::string> expected;
        if (!c.dropped)
            expected.push_back(line);
        expected.push_back("a line about something else");
        EXPECT_EQ(capture.Lines(), expected);
        capture.DropLines();
    }
    // A fixed line that names no file goes by its whole text.
    ErrorCapture capture;
    Print(PRINT_ERROR, "Error parsing json file\n");
    Print(PRINT_ERROR, "Error parsing json file here");
    capture.DropLinesSaying("Error parsing json file");
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Error parsing json file here"});
    capture.DropLines();
}

namespace
{
// The line a capture keeps of what Print logs with format and arguments: printf's text without
// its closing line end and full stop.
template <typename... Arguments> std::string KeptLine(const char* format, Arguments... arguments)
{
    ErrorCapture capture;
    Print(PRINT_WARNING, format, arguments...);
    const std::vector<std::string> lines = capture.Lines();
    capture.DropLines();
    return lines.empty() ? std::string() : lines.front();
}

template <typename... Arguments> std::string PrintfText(const char* format, Arguments... arguments)
{
    char text[512];
    std::snprintf(text, sizeof text, format, arguments...);
    return text;
}
} // namespace

// A capture reads a line's format part by part to tell its arguments from its words: the text it
// keeps is printf's, whatever the conversions, flags, widths, precisions and sizes.
TEST(Logging, ErrorCaptureKeepsTheTextPrintfWrites)
{
    TestUtil::LogCapture log;
    EXPECT_EQ(
        KeptLine("%d|%i|%5d|%-5d|%05d|%+d|% d|%*d|%-*d|%.*d", 7, -8, 9, 10, 11, 12, 13, 6, 14, 6, 15, 4, 16),
        PrintfText("%d|%i|%5d|%-5d|%05d|%+d|% d|%*d|%-*d|%.*d", 7, -8, 9, 10, 11, 12, 13, 6, 14, 6, 15, 4,
                   16));
    EXPECT_EQ(KeptLine("%u %x %X %#o %#x %lu %ld %llu %lld %zu %zd %jd %ju %td %hhd %hd %hu", 1u, 255u, 255u,
                       8u, 31u, 4000000000ul, -5l, 18446744073709551615ull, -9223372036854775807ll,
                       size_t(42), std::make_signed_t<size_t>(-42), intmax_t(-3), uintmax_t(3), ptrdiff_t(-7),
                       300, 70000, 70000),
              PrintfText("%u %x %X %#o %#x %lu %ld %llu %lld %zu %zd %jd %ju %td %hhd %hd %hu", 1u, 255u,
                         255u, 8u, 31u, 4000000000ul, -5l, 18446744073709551615ull, -9223372036854775807ll,
                         size_t(42), std::make_signed_t<size_t>(-42), intmax_t(-3), uintmax_t(3),
                         ptrdiff_t(-7), 300, 70000, 70000));
    EXPECT_EQ(KeptLine("%f %.2f %10.3e %g %G %a %Lf %-8.1f|", 1.5, 2.345, 12345.678, 0.0001, 1e20, 1.0,
                       (long double)2.5, 3.25),
              PrintfText("%f %.2f %10.3e %g %G %a %Lf %-8.1f|", 1.5, 2.345, 12345.678, 0.0001, 1e20, 1.0,
                         (long double)2.5, 3.25));
    EXPECT_EQ(KeptLine("%s|%10s|%-10s|%.3s|%.*s|%c|%lc|%ls|%%|%p", "text", "right", "left", "cut here", 2,
                       "xyz", 'c', wint_t(L'w'), L"wide", (void*)0x1234),
              PrintfText("%s|%10s|%-10s|%.3s|%.*s|%c|%lc|%ls|%%|%p", "text", "right", "left", "cut here", 2,
                         "xyz", 'c', wint_t(L'w'), L"wide", (void*)0x1234));
    EXPECT_EQ(KeptLine("a null text: %s", static_cast<const char*>(nullptr)),
              PrintfText("a null text: %s", static_cast<const char*>(nullptr)));
    // A format read whole: positional arguments.
    EXPECT_EQ(KeptLine("%2$s before %1$s", "one", "two"), "two before one");
    // Line ends and closing full stops go.
    EXPECT_EQ(KeptLine("%s is done.\n", "all"), "all is done");
}

// Every line and report a capture keeps is bounded: a longer one keeps its start and its end
// (the reason) around a mark that says how many bytes were cut, and its arguments in the parts
// kept still name their files.
TEST(Logging, ErrorCaptureBoundsItsLinesAndReports)
{
    TestUtil::LogCapture log;
    const std::string folder = "/data/" + std::string(1500, 'f');
    const std::string id(1 << 20, 'a');
    ErrorCapture capture;
    Print(PRINT_ERROR, "SWC import: %s line 1: the id \"%s\" is not a number; the stored trace is unchanged",
          (folder + "/trace.swc").c_str(), id.c_str());
    Print(PRINT_WARNING, "SWC import: %s: 1 negative radius (first on line 1): stored as 0",
          (folder + "/negative.swc").c_str());
    const std::string reason = "\" is not a number; the stored trace is unchanged";
    const size_t total = std::string("SWC import: ").size() + folder.size() +
                         std::string("/trace.swc line 1: the id \"").size() + id.size() + reason.size();
    ASSERT_EQ(capture.Reports().size(), 1u);
    ASSERT_EQ(capture.Lines().size(), 2u);
    for (const std::string& text : {capture.Reports()[0], capture.Lines()[0]})
    {
        EXPECT_LE(text.size(), ErrorCapture::kMaxTextBytes);
        EXPECT_EQ(text.rfind("SWC import: " + folder + "/trace.swc line 1: the id \"aaa", 0), 0u);
        EXPECT_EQ(text.substr(text.size() - reason.size()), reason);
        const size_t mark = text.find(" [... ");
        ASSERT_NE(mark, std::string::npos);
        const size_t close = text.find(" bytes cut ...] ", mark);
        ASSERT_NE(close, std::string::npos);
        const size_t cut = std::stoul(text.substr(mark + 6, close - mark - 6));
        EXPECT_EQ(mark + cut + (text.size() - close - 16), total);
        EXPECT_TRUE(ErrorCapture::HoldsCut(text));
    }
    EXPECT_EQ(capture.Lines()[1],
              "SWC import: " + folder + "/negative.swc: 1 negative radius (first on line 1): stored as 0");
    EXPECT_FALSE(ErrorCapture::HoldsCut(capture.Lines()[1]));
    // The path stands in the kept start: the line about that file goes.
    capture.DropLinesAbout(folder + "/trace.swc");
    EXPECT_EQ(capture.Lines().size(), 1u);
    capture.DropLines();
}

// Bounded cuts no UTF-8 character, and a text gathered piece by piece is cut as the whole text is.
TEST(Logging, BoundedTextsKeepWholeCharacters)
{
    std::string umlauts;
    for (int i = 0; i < 3001; ++i)
        umlauts += "\xc3\xbc"; // ü
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"short", "a short line"},
        {"as long as kept", std::string(ErrorCapture::kMaxTextBytes, 'x')},
        {"one byte more", std::string(ErrorCapture::kMaxTextBytes + 1, 'x')},
        {"many times as long", std::string(100000, 'y') + "the reason"},
        {"two-byte characters", umlauts},
        {"one byte before them", "z" + umlauts},
    };
    const auto whole = [](const std::string& text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
            if (length == 0 || i + length > text.size())
                return false;
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                    return false;
            i += length;
        }
        return true;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string bounded = ErrorCapture::Bounded(c.text);
        EXPECT_LE(bounded.size(), ErrorCapture::kMaxTextBytes);
        EXPECT_TRUE(whole(bounded));
        if (c.text.size() <= ErrorCapture::kMaxTextBytes)
            EXPECT_EQ(bounded, c.text);
        else
            EXPECT_TRUE(ErrorCapture::HoldsCut(bounded)) << bounded;
        for (size_t piece : {size_t(1), size_t(7), size_t(1000), size_t(5000)})
        {
            ErrorCapture::BoundedText gathered;
            for (size_t at = 0; at < c.text.size(); at += piece)
                gathered.Append(std::string_view(c.text).substr(at, piece));
            EXPECT_EQ(gathered.Text(), bounded) << piece;
        }
    }
}

// A capture keeps each distinct line once: a line met again counts as a repeat and takes no
// place, so its places go to distinct lines and the count of those left out is that of distinct
// lines; repeats are told apart from them, also across a nested capture and from followed work.
TEST(Logging, ErrorCaptureKeepsDistinctLinesFirstAndCountsRepeats)
{
    TestUtil::LogCapture log;
    ErrorCapture outer;
    const int first = 0;
    Print(PRINT_WARNING, "page %d", first);
    {
        ErrorCapture inner;
        for (int round = 0; round < 3; ++round)
            for (int page = 0; page < 10; ++page)
                Print(PRINT_WARNING, "page %d", page);
        EXPECT_EQ(inner.Lines().size(), 10u);
        EXPECT_EQ(inner.LinesRepeated(), 20u);
        EXPECT_EQ(inner.LinesLeftOut(), 0u);
        EXPECT_EQ(inner.LeftOutText(), "(20 repeats in the log)");
    }
    // The inner capture's page 0 repeats the outer one's.
    EXPECT_EQ(outer.LinesRepeated(), 21u);
    std::thread worker(
        [sink = ErrorCapture::Follow()]
        {
            ErrorCapture::Following following(sink);
            for (int page = 5; page < 20; ++page)
                Print(PRINT_WARNING, "page %d", page);
        });
    worker.join();
    std::vector<std::string> expected;
    for (int page = 0; page < int(ErrorCapture::kMaxReports); ++page)
        expected.push_back("page " + std::to_string(page));
    EXPECT_EQ(outer.Lines(), expected);
    EXPECT_EQ(outer.LinesLeftOut(), 4u);
    EXPECT_EQ(outer.LinesRepeated(), 26u);
    // A line left out is known again when it repeats.
    Print(PRINT_WARNING, "page %d", 19);
    EXPECT_EQ(outer.LinesLeftOut(), 4u);
    EXPECT_EQ(outer.LinesRepeated(), 27u);
    const std::string text = outer.LinesText();
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "(4 more lines and 27 repeats in the log)");
    outer.DropLines();
}

// Work that goes on after the call that started it returned follows a Background: its lines wait
// there until a later call hands them to its own capture; what is logged once the Background is
// gone is kept nowhere.
TEST(Logging, ABackgroundKeepsTheLinesOfWorkThatOutlivesItsCall)
{
    TestUtil::LogCapture log;
    auto background = std::make_unique<ErrorCapture::Background>();
    std::thread work;
    {
        ErrorCapture starting;
        {
            ErrorCapture::Following following(background->Followed());
            work = std::thread(
                [sink = ErrorCapture::Follow()]
                {
                    ErrorCapture::Following following(sink);
                    Print(PRINT_WARNING, "read %s", "page 1");
                    Print(PRINT_INFO, "only information");
                    Print(PRINT_ERROR, "read %s", "page 2");
                    Print(PRINT_WARNING, "read %s", "page 1");
                });
        }
        EXPECT_EQ(starting.Lines(), std::vector<std::string>{});
    }
    work.join();
    EXPECT_TRUE(background->WaitUntilUnfollowed(std::chrono::milliseconds(0)));
    {
        ErrorCapture told;
        Print(PRINT_WARNING, "read %s", "page 2");
        background->HandToCaller();
        EXPECT_EQ(told.Lines(), (std::vector<std::string>{"read page 2", "read page 1"}));
        EXPECT_EQ(told.LinesRepeated(), 2u);
        told.DropLines();
        background->HandToCaller();
        EXPECT_EQ(told.Lines(), std::vector<std::string>{});
    }
    const std::shared_ptr<ErrorCapture::Sink> sink = background->Followed();
    background.reset();
    std::thread(
        [&]
        {
            ErrorCapture::Following following(sink);
            Print(PRINT_WARNING, "after the end");
        })
        .join();
    EXPECT_TRUE(log.Contains("W: after the end\n")) << log.Text();
}
