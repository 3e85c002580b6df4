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
    std::string kept;
    size_t dropped = 0;
};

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

    // The line being gathered on this thread, and whether any piece of it was an error's.
    thread_local std::string pending;
    thread_local bool pendingError = false;
    pending += text;
    pendingError = pendingError || PrintLevelInProgress() == PRINT_ERROR;
    const size_t end = pending.rfind('\n');
    // A piece without a line end waits for the rest of its line (a runaway one is let out).
    if (end == std::string::npos && pending.size() < kMaxPending)
        return;
    const size_t whole = end == std::string::npos ? pending.size() : end + 1;
    const std::string lines = pending.substr(0, whole);
    pending.erase(0, whole);
    const bool error = pendingError;
    pendingError = false;

    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.verbose || error)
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
