/*
 * Turns a fatal signal into a crash report and a scrambled copy of the log, then lets the process
 * die of that same signal. What the handler could not do reliably is done beforehand under a
 * mutex: the output files are opened under temporary names, and the name parts are copied into
 * fixed buffers. Setting the flag armed publishes this to the handler, which takes no lock, writes
 * to the open descriptors and renames the files. A change of folder, build or version clears the
 * flag first and sets it again once the new state is complete. Installations are counted: the
 * first opens the files and the last removes them. DumpLog is a separate path that writes the log
 * on request, without a crash.
 */
#include "crashdump/crashdump.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "logging.h"
#include "profiler/profilerlog.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

namespace
{
// Room for a whole crash name with its extension: the folder, the date part and both texts.
constexpr std::size_t kNameCapacity = 4096;
// Eleven characters for the date and its dash, seven for the time in brackets and one for the last
// dash. PublishLocked counts on this when it checks the length of the name.
constexpr std::size_t kDatePartLength = 19; // "YYYY-MM-DD-(hh-mm)-"
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Each Installation keeps one saved action per entry, at the same index as in kSignals.
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// Seconds the post-mortem function may take before the alarm ends the process.
constexpr unsigned kPostMortemSeconds = 10;
// Calls beyond this depth are left out of the report. The array of frames lives on the handler's
// stack.
constexpr int kMaxFrames = 64;

const char* SignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// --- Text building without the C library's formatting (usable in the handler) -----------------

struct TextBuffer
{
    // Borrowed storage, which must outlive the buffer. The text in it is terminated after each
    // step, so it can be used as a C string at any point.
    char* data;
    std::size_t capacity;
    std::size_t length = 0;
    // Set when a character is dropped and not cleared again, so a caller can append everything
    // first and test once at the end.
    bool overflow = false;

    TextBuffer(char* d, std::size_t c) : data(d), capacity(c)
    {
        if (capacity > 0)
            data[0] = '\0';
    }
    void Append(const char* text)
    {
        for (; text && *text; ++text)
            Put(*text);
    }
    void Put(char c)
    {
        // One byte stays reserved for the terminator: a capacity of 4 holds three characters. A
        // capacity of 0 ends here too, before anything is written.
        if (length + 1 >= capacity)
        {
            overflow = true;
            return;
        }
        data[length++] = c;
        data[length] = '\0';
    }
    // Decimal, at least width digits with leading zeros.
    void AppendNumber(long long value, int width = 1)
    {
        if (value < 0)
        {
            Put('-');
            value = -value;
        }
        char digits[24];
        int n = 0;
        // The digits come out last first and are emitted in reverse below. The loop body runs at
        // least once, so 0 gives "0"; 7 with width 2 gives one padding zero and then the digit,
        // "07".
        do
        {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < 24);
        for (int i = n; i < width; ++i)
            Put('0');
        while (n > 0)
            Put(digits[--n]);
    }
    void AppendHex(std::uintptr_t value)
    {
        Append("0x");
        // Two hexadecimal digits for each byte are exactly enough for the largest value.
        char digits[2 * sizeof value];
        int n = 0;
        do
        {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value > 0);
        while (n > 0)
            Put(digits[--n]);
    }
};

// "%s/%04d-%02d-%02d-(%02d-%02d)-%s-%s"
void AppendDumpName(TextBuffer& out, const char* folder, const std::tm& t, const char* build, const char* version)
{
    out.Append(folder);
    out.Put('/');
    // std::tm counts years from 1900 and months from 0, so tm_year 70 and tm_mon 0 give "1970-01".
    out.AppendNumber(t.tm_year + 1900, 4);
    out.Put('-');
    out.AppendNumber(t.tm_mon + 1, 2);
    out.Put('-');
    out.AppendNumber(t.tm_mday, 2);
    out.Append("-(");
    out.AppendNumber(t.tm_hour, 2);
    out.Put('-');
    out.AppendNumber(t.tm_min, 2);
    out.Append(")-");
    out.Append(build);
    out.Put('-');
    out.Append(version);
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        // write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated; after any other error the rest is dropped, and the caller
        // is not told.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void WriteText(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

bool CopyText(char* target, const std::string& text)
{
    // The terminator must fit as well. A text that is too long leaves the target as it was.
    if (text.size() + 1 > kNameCapacity)
        return false;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

// --- Process-wide state -------------------------------------------------------------------------

struct CrashState
{
    // Guards everything below on the normal path (set-up, changes, the plain DumpLog). The crash
    // handler never takes it: it reads only what `armed` publishes.
    std::mutex mutex;
    // The handler does not read these strings, which another thread may be reallocating at that
    // moment. PublishLocked copies them into the fixed arrays below.
    std::string folder;
    std::string buildNumber;
    std::string versionDescription;
    std::function<void()> postMortem;
    // Counts the live Installation objects; the temporary files are open only while it is above
    // zero.
    int installations = 0;
    std::string pendingDumpPath;
    std::string pendingLogPath;

    // What the handler reads. Written with `armed` cleared; `armed` set (release) publishes them.
    std::atomic<bool> armed{false};
    // -1 means not open, for both descriptors.
    int dumpFd = -1;
    int logFd = -1;
    long utcOffsetSeconds = 0;
    char folderText[kNameCapacity] = {};
    char buildText[kNameCapacity] = {};
    char versionText[kNameCapacity] = {};
    char pendingDumpText[kNameCapacity] = {};
    char pendingLogText[kNameCapacity] = {};
    // The post-mortem function can be called (set while it is not empty).
    std::atomic<bool> hasPostMortem{false};

    // The handler's own: the last crash name and the kernel id of the thread writing the report.
    char lastName[kNameCapacity] = {};
    // 0 until the first fatal signal. It is not reset, because the process ends after that.
    std::atomic<long> handlingThread{0};
};

// Created with the first installation and never destroyed (a crash during the process's exit
// still finds it).
std::atomic<CrashState*> g_state{nullptr};

CrashState& State()
{
    // The initialisation of a local static runs once even when several threads arrive together.
    // The handler reads g_state and does not call this function, so it cannot get caught up in
    // that initialisation.
    static CrashState* const state = []
    {
        auto* s = new CrashState();
        g_state.store(s);
        return s;
    }();
    return *state;
}

long UtcOffsetNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failed conversion falls back to UTC.
    if (!localtime_r(&now, &local))
        return 0;
    return local.tm_gmtoff;
}

// Removes the temporary files that processes which no longer run left in the folder.
void RemoveStalePendingFiles(const std::string& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = ".crash-";
        constexpr std::string_view suffix = ".pending";
        // The length test requires something between prefix and suffix, so a name needs at least
        // 16 characters. It also keeps the subtraction in the suffix test from wrapping.
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // strtol stops at the first character that is not a digit: ".crash-4711.dmp.pending" gives
        // 4711.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Zero and negative numbers must not reach kill, where they stand for process groups. This
        // process's own files are left alone.
        if (pid <= 0 || pid == static_cast<long>(::getpid()))
            continue;
        // Signal 0 sends nothing and only checks that the process exists. ESRCH alone proves that
        // it is gone; EPERM means that it runs under another user, so its files stay.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

void CloseFilesLocked(CrashState& s)
{
    // The flag goes down before the descriptors are closed, so that a handler starting afterwards
    // does not write to them.
    s.armed.store(false);
    for (int* fd : {&s.dumpFd, &s.logFd})
    {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    for (std::string* path : {&s.pendingDumpPath, &s.pendingLogPath})
    {
        // The files still have their temporary names here, so a run without a crash leaves nothing
        // behind in the folder.
        if (!path->empty())
            ::unlink(path->c_str());
        path->clear();
    }
}

// Publishes the names the handler formats with; the files must be open.
void PublishLocked(CrashState& s)
{
    // The buffers are about to be rewritten, and a crash in another thread must not read them half
    // changed.
    s.armed.store(false);
    // This is the normal case when the build number is set before there is a folder. The strings
    // are kept, and PrepareFilesLocked publishes them later.
    if (s.dumpFd < 0 || s.logFd < 0)
        return;
    // Folder, slash, date part, build, dash, version and four characters for ".dmp" or ".txt". A
    // folder of 6 characters, a build of 2 and a version of 3 give 6 + 1 + 19 + 2 + 1 + 3 + 4 =
    // 36.
    const std::size_t nameLength =
        s.folder.size() + 1 + kDatePartLength + s.buildNumber.size() + 1 + s.versionDescription.size() + 4;
    if (nameLength + 1 > kNameCapacity || !CopyText(s.folderText, s.folder) || !CopyText(s.buildText, s.buildNumber) ||
        !CopyText(s.versionText, s.versionDescription) || !CopyText(s.pendingDumpText, s.pendingDumpPath) ||
        !CopyText(s.pendingLogText, s.pendingLogPath))
    {
        Print(PRINT_ERROR, "Crash reports are off: the crash file name would be longer than %zu bytes",
              kNameCapacity - 1);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // Worked out now because localtime_r is not async-signal-safe; the handler only adds this
    // number to the clock.
    s.utcOffsetSeconds = UtcOffsetNow();
    // Pairs with the acquire load in WriteCrashFiles: a thread that sees true also sees the
    // descriptors and texts written before it.
    s.armed.store(true, std::memory_order_release);
}

// Opens the temporary files in the folder when handlers are in place and a folder is set.
void PrepareFilesLocked(CrashState& s)
{
    // The old files go first, so after a change of folder none are left in the previous one.
    CloseFilesLocked(s);
    if (s.installations == 0 || s.folder.empty())
        return;
    // A folder that already exists is fine. Only the last level is made, so its parent must exist.
    if (::mkdir(s.folder.c_str(), 0777) != 0 && errno != EEXIST)
    {
        Print(PRINT_WARNING, "Crash reports are off: the folder %s cannot be made (%s)", s.folder.c_str(),
              std::strerror(errno));
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    RemoveStalePendingFiles(s.folder);
    // The process id keeps programs that share a folder apart, and RemoveStalePendingFiles reads
    // it back to find abandoned files.
    const std::string stem = s.folder + "/.crash-" + std::to_string(::getpid());
    s.pendingDumpPath = stem + ".dmp.pending";
    s.pendingLogPath = stem + ".txt.pending";
    // Opened long before any crash, so the handler needs only write and rename. O_CLOEXEC keeps
    // the descriptors out of programs that this process starts.
    s.dumpFd = ::open(s.pendingDumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    s.logFd = ::open(s.pendingLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (s.dumpFd < 0 || s.logFd < 0)
    {
        Print(PRINT_WARNING, "Crash reports are off: the files in %s cannot be created (%s)", s.folder.c_str(),
              std::strerror(errno));
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        // One of the two may have been opened; this closes and removes whichever is there.
        CloseFilesLocked(s);
        return;
    }
    PublishLocked(s);
}

// --- The handler ------------------------------------------------------------------------------

[[noreturn]] void DieOf(int signal)
{
    // With the default action restored and the signal raised again, the parent process sees the
    // true cause of death. _exit is reached only if raise returns, and follows the shell's
    // convention: signal 11 gives 139.
    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    // A signal is blocked while its own handler runs, so without this step raise would only leave
    // it pending.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// Gives a temporary file its crash name: the name and the extension joined in a stack buffer.
bool RenameTo(const char* pending, const char* name, const char* extension)
{
    // An overflow means that the name was cut short, and then the file keeps its temporary name.
    char target[kNameCapacity];
    TextBuffer path(target, sizeof target);
    path.Append(name);
    path.Append(extension);
    return !path.overflow && ::rename(pending, target) == 0;
}

void WriteCrashFiles(CrashState& s, int signal, const siginfo_t* info)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Read once, so that the name and the choice of branch below rest on the same answer even if
    // another thread changes the flag meanwhile.
    const bool armed = s.armed.load(std::memory_order_acquire);
    const std::tm local = CrashDump::LocalTimeFromOffset(now.tv_sec, armed ? s.utcOffsetSeconds : 0);
    TextBuffer name(s.lastName, sizeof s.lastName);
    AppendDumpName(name, armed ? s.folderText : "", local, armed ? s.buildText : "", armed ? s.versionText : "");

    void* frames[kMaxFrames];
    const int frameCount = ::backtrace(frames, kMaxFrames);

    char lineStorage[512];
    TextBuffer line(lineStorage, sizeof lineStorage);
    line.Append("Signal: ");
    line.AppendNumber(signal);
    line.Append(" (");
    line.Append(SignalName(signal));
    line.Append(")\nAddress: ");
    // For a memory fault this is the address that was touched. An abort has no such address, so
    // the number means nothing there.
    line.AppendHex(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
    line.Append("\n");

    bool written = false;
    if (armed)
    {
        WriteText(s.dumpFd, "Voxaria crash report\n");
        WriteText(s.dumpFd, lineStorage);
        WriteText(s.dumpFd, "Build: ");
        WriteText(s.dumpFd, s.buildText);
        WriteText(s.dumpFd, "\nVersion: ");
        WriteText(s.dumpFd, s.versionText);
        WriteText(s.dumpFd, "\nBacktrace:\n");
        ::backtrace_symbols_fd(frames, frameCount, s.dumpFd);

        // The log goes into its own file and only its size into the report. A negative result
        // stands for a log that was not written, and the report is still completed.
        const long logBytes = ProfilerLog::GetInstance().WriteScrambledForCrash(s.logFd);
        TextBuffer logLine(lineStorage, sizeof lineStorage);
        if (logBytes >= 0)
        {
            logLine.Append("Log: ");
            logLine.AppendNumber(logBytes);
            logLine.Append(" bytes, scrambled\n");
        }
        else
        {
            logLine.Append("Log: not written (the log was busy or a write failed)\n");
        }
        WriteText(s.dumpFd, lineStorage);
        ::fsync(s.dumpFd);
        ::fsync(s.logFd);
        // Renaming comes after both fsync calls, so a file gets its crash name only once its
        // contents have been handed to the disk. Both renames must succeed before the user is told
        // of a report.
        written = !name.overflow && RenameTo(s.pendingDumpText, s.lastName, ".dmp") &&
                  RenameTo(s.pendingLogText, s.lastName, ".txt");
    }

    // The user is told where the report is (the standard error stream stands in for a message box).
    if (written)
    {
        // Written straight to descriptor 2, because the crashed thread may hold the locks of the C
        // library's streams.
        WriteText(2, "Something went wrong...\n");
        WriteText(2, "Voxaria encountered an error and is about to close.\n\nWe have saved debugging "
                     "information for this crash into a file:\n\n");
        WriteText(2, s.lastName);
        WriteText(2, "\n\nPlease send us that file, along with a detailed description of what you did before "
                     "the crash occurred.\n\nHaving this information will help us make Voxaria better. Thanks!\n");
    }
    else
    {
        WriteText(2, "Voxaria encountered an error and is about to close. No crash report was written.\n");
        WriteText(2, lineStorage);
        ::backtrace_symbols_fd(frames, frameCount, 2);
    }
}

extern "C" void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    CrashState* state = g_state.load();
    if (!state)
        DieOf(signal);
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    // Only the first thread to crash gets through. On failure the exchange puts the holder's id
    // into expected, which tells a second fault in the same thread from a crash in another one.
    if (!state->handlingThread.compare_exchange_strong(expected, self))
    {
        // A fault inside the crash path itself: nothing more is attempted.
        if (expected == self)
            DieOf(signal);
        // Another thread is writing the report; it ends the process.
        for (;;)
            ::pause();
    }
    WriteCrashFiles(*state, signal, info);
    // The report is already finished here, so a post-mortem function that crashes or hangs cannot
    // spoil it. If it hangs, the default action of SIGALRM ends the process after
    // kPostMortemSeconds.
    if (state->hasPostMortem.load())
    {
        ::alarm(kPostMortemSeconds);
        state->postMortem();
    }
    DieOf(signal);
}

// The alternate stack of the installing thread: a stack overflow there still gets its report.
alignas(16) char g_alternateStack[64 * 1024];
} // namespace

// --- Installation -------------------------------------------------------------------------------

class CrashDump::Installation
{
public:
    Installation()
    {
        // Comes before the handlers are registered, so that g_state is set by the time
        // OnFatalSignal can run.
        CrashState& s = State();
        // The first backtrace loads the unwinder; done here, the handler's call allocates nothing.
        void* frames[4];
        ::backtrace(frames, 4);
        // Called only for its effect, so that the handler's own call is not the first.
        ProfilerLog::GetInstance();

        stack_t current{};
        // Alternate stacks belong to a thread. One that the thread already has is kept, and the
        // shared array is used only when there is none.
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE))
        {
            stack_t stack{};
            stack.ss_sp = g_alternateStack;
            stack.ss_size = sizeof g_alternateStack;
            ::sigaltstack(&stack, nullptr);
        }

        std::lock_guard<std::mutex> lock(s.mutex);
        struct sigaction action
        {
        };
        action.sa_sigaction = &OnFatalSignal;
        // SA_SIGINFO selects the handler with three arguments, which supplies the fault address.
        // SA_ONSTACK moves it to the alternate stack, since after an overflow the normal one has
        // no room left.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        // Later installations only raise the count and share the files that are already open.
        if (s.installations++ == 0)
            PrepareFilesLocked(s);
    }

    // Puts back what this object found, so nested installations must end in reverse order. The
    // inner one then restores OnFatalSignal, and the outer one restores the program's own actions.
    ~Installation()
    {
        CrashState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (int i = 0; i < kSignalCount; ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        // Folder, build and version stay in the state, so a later installation can open its files
        // from them.
        if (--s.installations == 0)
            CloseFilesLocked(s);
    }

    // A copy would restore the signal actions and lower the count a second time.
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

private:
    struct sigaction m_previous[kSignalCount] = {};
};

// The handlers stay in place until the last owner of this shared pointer is gone.
CrashDump::CrashDump() : m_installation(std::make_shared<Installation>()) {}

void CrashDump::SetPathForSavingCrashDumps(const std::string& folder)
{
    CrashState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The same folder keeps the files that are open. An empty one goes on to PrepareFilesLocked,
    // which then only closes them; without an installation the folder is just remembered.
    if (folder == s.folder)
        return;
    s.folder = folder;
    PrepareFilesLocked(s);
}

void CrashDump::SetBuildNumber(const std::string& buildNumber, const std::string& versionDescription)
{
    CrashState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.buildNumber = buildNumber;
    s.versionDescription = versionDescription;
    // The temporary names contain neither build nor version, so the open files can stay and only
    // the texts are published again.
    PublishLocked(s);
}

void CrashDump::AddPostMortem(std::function<void()> function)
{
    CrashState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Cleared first, so that a handler starting during the assignment does not call a
    // half-replaced function. An empty function leaves the flag cleared below.
    s.hasPostMortem.store(false);
    s.postMortem = std::move(function);
    s.hasPostMortem.store(static_cast<bool>(s.postMortem));
}

bool CrashDump::DumpLog()
{
    CrashState& s = State();
    std::string path;
    {
        // The lock covers only the shared strings and the making of the folder. It is released
        // before the log is written, so a slow disk does not hold up the other calls.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.folder.empty())
        {
            Print(PRINT_WARNING, "The log is not written: no crash folder is set");
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            return false;
        }
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        path = FormatDumpName(s.folder, local, s.buildNumber, s.versionDescription) + ".txt";
        if (::mkdir(s.folder.c_str(), 0777) != 0 && errno != EEXIST)
        {
            Print(PRINT_WARNING, "The log is not written: the folder %s cannot be made (%s)", s.folder.c_str(),
                  std::strerror(errno));
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            return false;
        }
    }
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(PRINT_WARNING, "The log is not written: %s cannot be opened", path.c_str());
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return false;
    }
    return ProfilerLog::DumpLog(file);
}

bool CrashDump::IsInstalled()
{
    CrashState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.installations > 0;
}

bool CrashDump::IsArmed()
{
    // The flag is atomic, so no lock is needed; the answer may be out of date as soon as it is
    // returned.
    return State().armed.load();
}

std::string CrashDump::FormatDumpName(const std::string& folder, const std::tm& localTime,
                                      const std::string& buildNumber, const std::string& versionDescription)
{
    // The additions are a slash, the date part, a dash and the terminator, 22 bytes with a
    // four-digit year, so 64 leaves room to spare. The unused end is cut off below.
    std::string storage(folder.size() + buildNumber.size() + versionDescription.size() + 64, '\0');
    TextBuffer out(storage.data(), storage.size());
    AppendDumpName(out, folder.c_str(), localTime, buildNumber.c_str(), versionDescription.c_str());
    storage.resize(out.length);
    return storage;
}

std::tm CrashDump::LocalTimeFromOffset(std::int64_t secondsSinceEpoch, long utcOffsetSeconds)
{
    // Plain arithmetic without library calls, which is why WriteCrashFiles can use it inside the
    // handler.
    const std::int64_t local = secondsSinceEpoch + utcOffsetSeconds;
    std::int64_t days = local / 86400;
    std::int64_t seconds = local % 86400;
    // Division in C++ rounds towards zero, so times before 1970 need a correction: -1 gives day 0
    // and second -1, which becomes day -1 and second 86399.
    if (seconds < 0)
    {
        seconds += 86400;
        --days;
    }
    // Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // z counts days from 1 March of year 0, and an era is 400 years or 146097 days. Subtracting
    // 146096 from a negative z makes the division round down. Day 0 of 1970 has z = 719468, so era
    // is 4 and dayOfEra is 135080.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // The corrections take out the leap days, so that dividing by 365 gives whole years: (135080 -
    // 92 + 3 - 0) / 365 = 369.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // The year starts in March, which puts the leap day at its very end. Here 135080 - 134774
    // leaves day 306.
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, every five months last 153 days, which this fraction uses in place of a
    // table: (5 * 306 + 2) / 153 = 10, and the day below becomes 306 - 306 + 1 = 1.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153; // March is 0
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the year that began the March before, so they need one more:
    // 369 + 1600 + 1 = 1970.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    // The weekday, day of the year and daylight-saving fields stay 0; AppendDumpName does not read
    // them.
    std::tm t{};
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(seconds / 3600);
    t.tm_min = static_cast<int>(seconds / 60 % 60);
    t.tm_sec = static_cast<int>(seconds % 60);
    return t;
}
