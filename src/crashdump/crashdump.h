// Crash reports: when the process dies of a fatal signal (a bad memory access, an abort, an
// illegal instruction, a floating-point trap), it leaves two files in the crash folder, named
// after the local date and time, the build number and the version description:
//
//     <folder>/<YYYY>-<MM>-<DD>-(<hh>-<mm>)-<build>-<version>.dmp   the crash report
//     <folder>/<YYYY>-<MM>-<DD>-(<hh>-<mm>)-<build>-<version>.txt   the log, scrambled
//
// The report is text: the signal, the faulting address, the build and version, and a backtrace
// of the failing thread (one frame per line, as backtrace_symbols_fd writes them). The log file is
// the log window's text scrambled with its key (ProfilerLog::DumpLog). The user is told where
// the files are on the standard error stream, then the post-mortem function runs (the execution
// driver's closes the project, frees the application and ends the process), and finally the
// process dies of the original signal.
//
// What may run inside a signal handler is narrow: the handler allocates nothing, opens nothing
// and takes no lock it could wait on. Both files are therefore opened under hidden temporary
// names (".crash-<pid>.dmp.pending", ".crash-<pid>.txt.pending") as soon as the handlers are in
// place and a folder is set; the handler writes into them with write() and gives them their
// names with rename(). The local time is worked out from the clock and the time-zone offset
// taken when the files were prepared. The post-mortem function is the application's and may do
// more; an alarm ends the process if it hangs. A second fault while the report is written ends
// the process at once.
//
// CrashDump objects share one installation: the handlers are in place from the first
// construction until the last copy is destroyed, which restores the handlers that were there
// before and removes the temporary files. The folder, names and post-mortem function are
// process-wide; set them on the thread that starts the engine, before other threads run.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class CrashDump
{
public:
    CrashDump();
    CrashDump(const CrashDump&) = default;
    CrashDump(CrashDump&&) noexcept = default;
    CrashDump& operator=(const CrashDump&) = default;
    CrashDump& operator=(CrashDump&&) noexcept = default;
    ~CrashDump() = default;

    // The folder the crash files go to (created, one level, when needed). An empty folder
    // means no crash files.
    static void SetPathForSavingCrashDumps(const std::string& folder);
    static void SetBuildNumber(const std::string& buildNumber, const std::string& versionDescription);
    // The one post-mortem function, replacing an earlier one; an empty function is none.
    static void AddPostMortem(std::function<void()> function);
    // Writes the scrambled log for the present moment ("<name>.txt" in the folder); may be called
    // at any time. Returns whether it was written.
    static bool DumpLog();

    // Whether crash handlers are in place, and whether a crash now would leave its files.
    static bool IsInstalled();
    static bool IsArmed();
    // The crash name (without extension) for a local time: "%s/%04d-%02d-%02d-(%02d-%02d)-%s-%s"
    // of the folder, the date, the time, the build number and the version description. The
    // parts are used as they are: a separator in the build number makes a sub-folder.
    static std::string FormatDumpName(const std::string& folder, const std::tm& localTime,
                                      const std::string& buildNumber, const std::string& versionDescription);
    // The local date and time of a moment, from its seconds since 1970 (UTC) and the offset of
    // local time from UTC in seconds. Computed without the C library's time functions so that
    // the crash handler can use it; only the date and time fields are set.
    static std::tm LocalTimeFromOffset(std::int64_t secondsSinceEpoch, long utcOffsetSeconds);

    class Installation;

private:
    std::shared_ptr<Installation> m_installation;
};
