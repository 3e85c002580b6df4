#include "runlog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "logging.h"
#include "sbframework/sbassert.h"

namespace
{
// The most text kept for the project's log; what comes after is counted, not kept.
constexpr size_t kMaxKept = size_t(16) << 20;
// The longest text held back while its line is incomplete.
constexpr size_t kMaxPending = size_t(64) << 10;

struct State
{
    std::mutex mutex;
    bool verbose = false;
    bool holding = false;
    std::string held; // error lines kept back from the terminal (bounded as the log is)
    std::string kept;
    size_t dropped = 0;
};

// Trivially destructible, so that it can still be read after the pending line of its thread
// is gone.
thread_local bool t_pendingGone = false;

struct PendingLine
{
    std::string text;
    bool error = false;
    ~PendingLine() { t_pendingGone = true; }
};
thread_local PendingLine t_pending;

State& Instance()
{
    static State state;
    return state;
}

// A Print line reaches the callback as its level prefix, its text and its end, each call
// knowing the line's level; the source-location lines that follow reports, and other text
// without a level, come through PrintFunc alone. The pieces are gathered per thread and a line
// goes out only once it is whole, so that lines of several threads never interleave.
void Callback(const char* format, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return;
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.pop_back();

    // The line being gathered on this thread, and whether any piece of it was an error's. Once
    // the thread's own copy is gone (objects destroyed at the end log too), pieces go out as
    // they come.
    std::string lines;
    bool error = PrintLevelInProgress() == PRINT_ERROR;
    if (t_pendingGone)
        lines = std::move(text);
    else
    {
        PendingLine& pending = t_pending;
        pending.text += text;
        pending.error = pending.error || error;
        const size_t end = pending.text.rfind('\n');
        // A piece without a line end waits for the rest of its line (a runaway one is let out).
        if (end == std::string::npos && pending.text.size() < kMaxPending)
            return;
        const size_t whole = end == std::string::npos ? pending.text.size() : end + 1;
        lines = pending.text.substr(0, whole);
        pending.text.erase(0, whole);
        error = pending.error;
        pending.error = false;
    }

    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.verbose)
        std::fputs(lines.c_str(), stderr);
    else if (error && log.holding)
    {
        if (log.held.size() + lines.size() <= kMaxPending)
            log.held += lines;
    }
    else if (error)
        std::fputs(lines.c_str(), stderr);
    if (log.kept.size() + lines.size() <= kMaxKept)
        log.kept += lines;
    else
        log.dropped += lines.size();
}

// Assertion reports and message boxes: their text goes to the log (the report's own lines are
// there already), not to the terminal.
void Echo(const char* title, const char* text)
{
    PrintFunc("%s\n%s", title, text);
}
} // namespace

void RunLog::Install(bool verbose)
{
    {
        State& log = Instance();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.verbose = verbose;
    }
    LoggingFunc = &Callback;
    MessageEchoFunc = &Echo;
}

void RunLog::HoldErrors()
{
    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.holding = true;
}

void RunLog::ShowHeldErrors()
{
    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::fputs(log.held.c_str(), stderr);
    log.held.clear();
    log.holding = false;
}

void RunLog::DropHeldErrors()
{
    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.held.clear();
    log.holding = false;
}

void RunLog::AppendTo(const std::filesystem::path& file)
{
    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (FILE* out = std::fopen(file.c_str(), "a"))
    {
        std::fwrite(log.kept.data(), 1, log.kept.size(), out);
        if (log.dropped)
            std::fprintf(out, "(%zu further bytes of log left out)\n", log.dropped);
        std::fclose(out);
    }
}
