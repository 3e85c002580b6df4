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
// without a level, come through PrintFunc alone.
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

    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.verbose || PrintLevelInProgress() == PRINT_ERROR)
        std::fputs(text.c_str(), stderr);
    if (log.kept.size() + text.size() <= kMaxKept)
        log.kept += text;
    else
        log.dropped += text.size();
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
