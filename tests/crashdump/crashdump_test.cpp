// Crash reports: child processes that crash for real (a write to a protected page, an abort) leave
// the report and the scrambled log under the crash name, with a backtrace that names the crashing
// function; the post-mortem function runs (the last one set), the process still dies of its
// signal. Also the name format, the local-time arithmetic of the handler against the C library,
// the sharing of the installation between copies and the plain DumpLog.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/childprocess.h"
#include "common/testutil.h"
#include "crashdump/crashdump.h"
#include "logging.h"
#include "misc/xorscramble.h"
#include "profiler/profilerlog.h"

// The crashing functions, exported so that the backtrace can name them.
extern "C" __attribute__((noinline, visibility("default"))) void LumetraCrashTestWriteToProtectedPage(int* page)
{
    *reinterpret_cast<volatile int*>(page) = 42;
    asm volatile("" ::: "memory");
}

extern "C" __attribute__((noinline, visibility("default"))) void LumetraCrashTestAbort()
{
    // Called through a pointer the compiler cannot see through, so the call is not the
    // function's last instruction and the return address stays inside it.
    void (*volatile abortFunction)() = &std::abort;
    abortFunction();
    asm volatile("" ::: "memory");
}

namespace
{
namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string Descramble(const fs::path& path)
{
    std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    XorScramble(bytes.data(), bytes.size(), ProfilerLog::kScrambleKey);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string DatePart(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-(%02d-%02d)", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// Whether a name's date part (DatePart) is of a minute from start to end: the names sort as their
// times do (a clock put back in between leaves the two ends).
bool DatedWithin(const std::string& date, std::time_t start, std::time_t end)
{
    return (DatePart(start) <= date && date <= DatePart(end)) || date == DatePart(start) || date == DatePart(end);
}

void* CurrentHandler(int signal)
{
    struct sigaction action
    {
    };
    sigaction(signal, nullptr, &action);
    return (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(action.sa_sigaction)
                                          : reinterpret_cast<void*>(action.sa_handler);
}

TEST(CrashDump, NameFormat)
{
    struct Case
    {
        std::string folder;
        int year, month, day, hour, minute;
        std::string build, version, expected;
    };
    const Case cases[] = {
        {"/home/u/CrashDumps", 2024, 3, 5, 7, 9, "1234", "v1.2-3-gabc", "/home/u/CrashDumps/2024-03-05-(07-09)-1234-v1.2-3-gabc"},
        {"d", 1999, 12, 31, 23, 59, "", "", "d/1999-12-31-(23-59)--"},
        // No folder: the name starts at the root.
        {"", 2030, 1, 1, 0, 0, "7", "x", "/2030-01-01-(00-00)-7-x"},
        // Separators in the texts are used as they are.
        {"f", 2024, 6, 1, 12, 30, "a/b", "c", "f/2024-06-01-(12-30)-a/b-c"},
        {"f", 987, 6, 1, 12, 30, "1", "2", "f/0987-06-01-(12-30)-1-2"},
    };
    for (const Case& c : cases)
    {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        EXPECT_EQ(CrashDump::FormatDumpName(c.folder, t, c.build, c.version), c.expected);
    }
}

// The handler's own calendar arithmetic agrees with the C library's, across leap days, century
// years, times before 1970 and offsets on both sides of UTC.
TEST(CrashDump, LocalTimeArithmeticMatchesTheCLibrary)
{
    std::vector<std::int64_t> moments = {0,          -1,         59,          86399,       86400,      951782400,
                                         951868799,  4107456000, 4107542399,  1709251199,  1709251200, -2208988800,
                                         -86401,     253402300799};
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i)
        moments.push_back(static_cast<std::int64_t>(random() % 8000000000ull) - 2000000000);
    for (long offset : {0L, 3600L, -18000L, 19800L, 50400L, -43200L})
    {
        for (std::int64_t moment : moments)
        {
            const std::time_t shifted = static_cast<std::time_t>(moment + offset);
            std::tm expected{};
            ASSERT_NE(gmtime_r(&shifted, &expected), nullptr);
            const std::tm actual = CrashDump::LocalTimeFromOffset(moment, offset);
            ASSERT_EQ(std::make_tuple(actual.tm_year, actual.tm_mon, actual.tm_mday, actual.tm_hour, actual.tm_min,
                                      actual.tm_sec),
                      std::make_tuple(expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour,
                                      expected.tm_min, expected.tm_sec))
                << moment << " with offset " << offset;
        }
    }
}

TEST(CrashDump, CopiesShareTheHandlersAndTheLastRestoresThePreviousOnes)
{
    std::vector<void*> before;
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        before.push_back(CurrentHandler(signal));
    ASSERT_FALSE(CrashDump::IsInstalled());
    {
        auto first = std::make_unique<CrashDump>();
        EXPECT_TRUE(CrashDump::IsInstalled());
        void* installed = CurrentHandler(SIGSEGV);
        EXPECT_NE(installed, before[0]);
        CrashDump second = *first;
        first.reset();
        EXPECT_TRUE(CrashDump::IsInstalled());
        EXPECT_EQ(CurrentHandler(SIGSEGV), installed);
        CrashDump moved = std::move(second);
        EXPECT_EQ(CurrentHandler(SIGABRT), installed);
    }
    EXPECT_FALSE(CrashDump::IsInstalled());
    int i = 0;
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        EXPECT_EQ(CurrentHandler(signal), before[i++]) << "signal " << signal;
}

// The temporary files exist while handlers are in place and a folder is set, and go with them;
// those of processes that no longer run are cleared away.
LUMETRA_CHILD_ROLE(CrashDumpTestEnd) { return 0; }

TEST(CrashDump, PendingFilesLiveWithTheInstallation)
{
    TestUtil::TempDir dir;
    const fs::path folder = dir / "CrashDumps";
    fs::create_directory(folder);
    // A process that ended without cleaning up.
    pid_t gone = 0;
    {
        TestUtil::ChildProcess child("CrashDumpTestEnd");
        ASSERT_TRUE(child.Started()) << child.Error();
        gone = child.Pid();
        ASSERT_TRUE(TestUtil::ExitedWith(child.Wait(std::chrono::seconds(60)), 0));
    }
    const std::string stale = ".crash-" + std::to_string(gone) + ".dmp.pending";
    TestUtil::WriteBytes(folder / stale, "x", 1);

    CrashDump::SetPathForSavingCrashDumps(folder.string());
    EXPECT_FALSE(CrashDump::IsArmed());
    {
        CrashDump dump;
        EXPECT_TRUE(CrashDump::IsArmed());
        const std::string pid = std::to_string(getpid());
        EXPECT_EQ(Names(folder), (std::vector<std::string>{".crash-" + pid + ".dmp.pending",
                                                           ".crash-" + pid + ".txt.pending"}));
        // A name too long for the handler's buffers turns crash files off, and back on.
        CrashDump::SetBuildNumber(std::string(5000, 'b'), "v");
        EXPECT_FALSE(CrashDump::IsArmed());
        CrashDump::SetBuildNumber("1", "v");
        EXPECT_TRUE(CrashDump::IsArmed());
    }
    EXPECT_FALSE(CrashDump::IsArmed());
    EXPECT_TRUE(Names(folder).empty());
    CrashDump::SetPathForSavingCrashDumps("");
}

TEST(CrashDump, DumpLogWritesTheScrambledLogUnderTheNameOfNow)
{
    TestUtil::TempDir dir;
    {
        TestUtil::LogCapture capture;
        CrashDump::SetPathForSavingCrashDumps("");
        EXPECT_FALSE(CrashDump::DumpLog());
        EXPECT_TRUE(capture.Contains("no crash folder is set"));
    }
    const fs::path folder = dir / "CrashDumps"; // made by DumpLog
    CrashDump::SetPathForSavingCrashDumps(folder.string());
    CrashDump::SetBuildNumber("55", "v9");
    Print(PRINT_INFO, "a line before the dump");
    const std::time_t start = std::time(nullptr);
    ASSERT_TRUE(CrashDump::DumpLog());
    const std::time_t end = std::time(nullptr);
    const std::vector<std::string> names = Names(folder);
    ASSERT_EQ(names.size(), 1u);
    const std::string suffix = "-55-v9.txt";
    ASSERT_GT(names[0].size(), suffix.size());
    EXPECT_EQ(names[0].substr(names[0].size() - suffix.size()), suffix);
    EXPECT_TRUE(DatedWithin(names[0].substr(0, names[0].size() - suffix.size()), start, end)) << names[0];
    EXPECT_EQ(Descramble(folder / names[0]), ProfilerLog::GetInstance().GetText());
    CrashDump::SetPathForSavingCrashDumps("");
}

// --- Crashes of a child process ------------------------------------------------------------

enum class Crash
{
    ProtectedPage,
    Abort,
};

enum class PostMortem
{
    None,
    Empty,
    SecondOfTwo,
};

struct CrashCase
{
    const char* what;
    Crash crash;
    PostMortem postMortem;
    bool folderSet;
    int signal;
    const char* function;
};

const CrashCase kCrashCases[] = {
    {"segmentation fault", Crash::ProtectedPage, PostMortem::None, true, SIGSEGV,
     "LumetraCrashTestWriteToProtectedPage"},
    {"abort", Crash::Abort, PostMortem::None, true, SIGABRT, "LumetraCrashTestAbort"},
    {"abort with an empty post-mortem function", Crash::Abort, PostMortem::Empty, true, SIGABRT,
     "LumetraCrashTestAbort"},
    {"segmentation fault with two post-mortem functions", Crash::ProtectedPage, PostMortem::SecondOfTwo, true,
     SIGSEGV, "LumetraCrashTestWriteToProtectedPage"},
    {"segmentation fault without a folder", Crash::ProtectedPage, PostMortem::None, false, SIGSEGV,
     "LumetraCrashTestWriteToProtectedPage"},
};

// The crashing child: the case of the first argument, with the crash folder, the file of its
// standard error and the post-mortem function's mark as the others say. Its output names the page
// it writes to (mapped without access), so that the test knows the faulting address.
LUMETRA_CHILD_ROLE(CrashDumpTestCrash)
{
    if (args.size() != 4)
        return 98;
    const CrashCase& c = kCrashCases[std::stoul(args[0])];
    const std::string folder = args[1];
    const std::string postMortemMark = args[3];
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 97;
    std::printf("page %p\n", page);
    std::fflush(stdout);
    const int errorFd = open(args[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errorFd, 2);
    CrashDump dump;
    if (c.folderSet)
        CrashDump::SetPathForSavingCrashDumps(folder);
    CrashDump::SetBuildNumber("4321", "v0.1-test");
    switch (c.postMortem)
    {
    case PostMortem::None:
        break;
    case PostMortem::Empty:
        CrashDump::AddPostMortem({});
        break;
    case PostMortem::SecondOfTwo:
        CrashDump::AddPostMortem([] { _exit(5); });
        CrashDump::AddPostMortem(
            [postMortemMark]
            {
                const int fd = open(postMortemMark.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                close(fd);
                _exit(7);
            });
        break;
    }
    Print(PRINT_INFO, "before the crash: %s", c.what);
    if (c.crash == Crash::ProtectedPage)
        LumetraCrashTestWriteToProtectedPage(static_cast<int*>(page));
    else
        LumetraCrashTestAbort();
    return 99; // not reached
}

struct CrashResult
{
    std::optional<int> status;
    std::string page; // the address of the child's page, as %p writes it
    std::string errorOutput;
};

// Runs the case in a child process whose standard error goes to a file.
CrashResult RunCrashingChild(size_t index, const fs::path& folder, const fs::path& errorPath,
                             const fs::path& postMortemMark)
{
    TestUtil::ChildProcess child("CrashDumpTestCrash",
                                 {std::to_string(index), folder.string(), errorPath.string(), postMortemMark.string()});
    EXPECT_TRUE(child.Started()) << child.Error();
    CrashResult result;
    result.status = child.Wait(std::chrono::seconds(120));
    const std::string& output = child.Output();
    if (output.rfind("page ", 0) == 0)
        result.page = output.substr(5, output.find('\n') - 5);
    result.errorOutput = ReadText(errorPath);
    return result;
}

TEST(CrashDump, CrashesLeaveTheReportAndTheLog)
{
    for (size_t index = 0; index < std::size(kCrashCases); ++index)
    {
        const CrashCase& c = kCrashCases[index];
        SCOPED_TRACE(c.what);
        TestUtil::TempDir dir;
        const fs::path folder = dir / "CrashDumps";
        const fs::path mark = dir / "post-mortem-ran";
        const std::time_t start = std::time(nullptr);
        const CrashResult result = RunCrashingChild(index, folder, dir / "stderr.txt", mark);
        const std::time_t end = std::time(nullptr);
        ASSERT_TRUE(result.status) << "timed out\n" << result.errorOutput;
        const int status = *result.status;

        // The process ends as the post-mortem function ends it, or dies of its signal.
        if (c.postMortem == PostMortem::SecondOfTwo)
        {
            ASSERT_TRUE(WIFEXITED(status)) << result.errorOutput;
            EXPECT_EQ(WEXITSTATUS(status), 7);
            EXPECT_TRUE(fs::exists(mark));
        }
        else
        {
            ASSERT_TRUE(WIFSIGNALED(status)) << result.errorOutput;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        EXPECT_EQ(result.errorOutput.find("Sanitizer"), std::string::npos) << result.errorOutput;

        if (!c.folderSet)
        {
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_NE(result.errorOutput.find("No crash report was written"), std::string::npos);
            EXPECT_NE(result.errorOutput.find(c.function), std::string::npos) << result.errorOutput;
            continue;
        }

        const std::vector<std::string> names = Names(folder);
        ASSERT_EQ(names.size(), 2u) << "files: " << ::testing::PrintToString(names);
        // "<date>-(<hh>-<mm>)-4321-v0.1-test.dmp", the date of the crash.
        const std::string suffix = "-4321-v0.1-test.dmp";
        const std::string date = names[0].substr(0, DatePart(start).size());
        EXPECT_TRUE(DatedWithin(date, start, end)) << names[0];
        EXPECT_EQ(names[0], date + suffix);
        const std::string stem = names[0].substr(0, names[0].size() - 4);
        EXPECT_EQ(names, (std::vector<std::string>{stem + ".dmp", stem + ".txt"}));

        const std::string report = ReadText(folder / (stem + ".dmp"));
        EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " ("), std::string::npos) << report;
        EXPECT_NE(report.find("Build: 4321\nVersion: v0.1-test\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Backtrace:\n"), std::string::npos) << report;
        EXPECT_NE(report.find(c.function), std::string::npos) << report;
        if (c.crash == Crash::ProtectedPage)
        {
            ASSERT_FALSE(result.page.empty());
            EXPECT_NE(report.find("Address: " + result.page + "\n"), std::string::npos) << report;
        }

        const std::string log = Descramble(folder / (stem + ".txt"));
        EXPECT_NE(log.find(std::string("I: before the crash: ") + c.what + "\n"), std::string::npos) << log;
        EXPECT_NE(report.find("Log: " + std::to_string(log.size()) + " bytes"), std::string::npos) << report;

        // The user is told where the files are.
        EXPECT_NE(result.errorOutput.find("Voxaria encountered an error and is about to close."), std::string::npos);
        EXPECT_NE(result.errorOutput.find((folder / stem).string()), std::string::npos) << result.errorOutput;
    }
}
} // namespace
