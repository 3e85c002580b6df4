#include "runlog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errorcapture.h"
#include "logging.h"
#include "sbframework/sbassert.h"

namespace
{
// The most text kept for the project's log; what comes after is counted, not kept.
constexpr size_t kMaxKept = size_t(16) << 20;
// The most text of distinct lines of one kind (errors, warnings) that the terminal is given while
// they are held back; what comes after is in the log only, and one line says so.
constexpr size_t kMaxHeldBytes = size_t(64) << 10;

// A line of the engine's log as the terminal sees it.
enum class Kind
{
    Other, // information, source locations: for the log alone
    Warning,
    Error,
};

// The lines of one kind that reached the terminal or wait for it: each distinct line once
// (libraries repeat theirs, for every page of a file), up to a bound; the others are left out.
struct Shown
{
    std::set<std::string> lines;
    size_t bytes = 0;
    // Whether the line that says the further lines are in the log went out (or waits).
    bool told = false;
};

struct State
{
    std::mutex mutex;
    bool verbose = false;
    bool warnings = false;
    bool holding = false;
    // Error and warning lines kept back from the terminal, in order: the distinct ones, within
    // the bounds of their kind, and the lines that say the others are in the log.
    std::vector<std::pair<Kind, std::string>> held;
    Shown errorLines;
    Shown warningLines;
    std::string kept;
    size_t dropped = 0;
};

// Trivially destructible, so that it can still be read after the pending line of its thread
// is gone.
thread_local bool t_pendingGone = false;

// The line being gathered on this thread, bounded however long it grows (the log and the
// terminal are given at most ErrorCapture::kMaxTextBytes of a line, its start and its end), and
// whether any piece of it was an error's.
struct PendingLine
{
    ErrorCapture::BoundedText text;
    Kind kind = Kind::Other;
    ~PendingLine() { t_pendingGone = true; }
};
thread_local PendingLine t_pending;

State& Instance()
{
    static State state;
    return state;
}

// The kind of a line whose pieces came at these levels: an error's piece makes it an error's.
// The warning lines of a failure report are the report's, which the log keeps: the step that
// failed tells the reason in its own line.
Kind KindOf(int level)
{
    if (level == PRINT_ERROR)
        return Kind::Error;
    return level == PRINT_WARNING && !ErrorCapture::ReportInProgress::Active() ? Kind::Warning : Kind::Other;
}

// What the terminal says in place of the lines of a kind that it leaves out.
const char* FurtherLines(Kind kind)
{
    return kind == Kind::Error ? "(the further errors are in the log; --verbose shows them)\n"
                               : "(the further warnings are in the log; --verbose shows them)\n";
}

// An error or warning line for the terminal (the lock is held): shown, or held back while the
// command holds them, unless it repeats one that was, or its kind's bound is reached: then it is
// left out, and the first time that happens a line says that the others are in the log. Warnings
// go to the terminal only where the command shows them: the first kMaxShownWarnings distinct
// ones. Errors that are not held are always shown (the repeats of those it remembers aside).
void ToTerminal(State& log, Kind kind, std::string lines)
{
    if (kind == Kind::Warning && !log.warnings)
        return;
    Shown& shown = kind == Kind::Error ? log.errorLines : log.warningLines;
    if (shown.lines.count(lines))
        return;
    const bool room = shown.bytes + lines.size() <= kMaxHeldBytes &&
                      (kind == Kind::Error || shown.lines.size() < RunLog::kMaxShownWarnings);
    if (room)
    {
        shown.lines.insert(lines);
        shown.bytes += lines.size();
    }
    else if (kind == Kind::Warning || log.holding)
    {
        if (shown.told)
            return;
        shown.told = true;
        lines = FurtherLines(kind);
    }
    if (log.holding)
        log.held.emplace_back(kind, std::move(lines));
    else
        std::fputs(lines.c_str(), stderr);
}

// A whole line (or text without a line end that comes after this thread's line gatherer is
// gone) for the log and the terminal.
void LetOut(std::string lines, Kind kind)
{
    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.kept.size() + lines.size() <= kMaxKept)
        log.kept += lines;
    else
        log.dropped += lines.size();
    if (log.verbose)
        std::fputs(lines.c_str(), stderr);
    else if (kind != Kind::Other)
        ToTerminal(log, kind, std::move(lines));
}

// A Print line reaches the callback as its level prefix, its text and its end, each call
// knowing the line's level; the source-location lines that follow reports, and other text
// without a level, come through PrintFunc alone. The pieces are gathered per thread and a line
// goes out only once it is whole (however long it is: what is kept of it is bounded), so that
// lines of several threads never interleave and a line never goes out in pieces.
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

    const Kind kind = KindOf(PrintLevelInProgress());
    // Once the thread's own gatherer is gone (objects destroyed at the end log too), pieces go
    // out as they come.
    if (t_pendingGone)
    {
        LetOut(ErrorCapture::Bounded(text), kind);
        return;
    }
    PendingLine& pending = t_pending;
    std::string_view rest(text);
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n'))
    {
        pending.text.Append(rest.substr(0, end + 1));
        rest.remove_prefix(end + 1);
        std::string line = pending.text.Text();
        pending.text.Clear();
        const Kind lineKind = std::max(pending.kind, kind);
        pending.kind = Kind::Other;
        LetOut(std::move(line), lineKind);
    }
    // A piece without a line end waits for the rest of its line.
    if (!rest.empty())
    {
        pending.text.Append(rest);
        pending.kind = std::max(pending.kind, kind);
    }
}

// Assertion reports and message boxes: their text goes to the log (the report's own lines are
// there already), not to the terminal.
void Echo(const char* title, const char* text)
{
    PrintFunc("%s\n%s", title, text);
}
} // namespace

void RunLog::Install(bool verbose, bool warnings)
{
    {
        State& log = Instance();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.verbose = verbose;
        log.warnings = warnings;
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

namespace
{
// Lets the held lines of the kinds out (dropping the held errors unless they are among them);
// keeps holding when asked to. Dropped errors are forgotten, so that they are shown if they come
// again, and so is the line that said the further ones are in the log.
void Release(bool errors, bool warnings, bool keepHolding)
{
    State& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::vector<std::pair<Kind, std::string>> still;
    for (auto& [kind, lines] : log.held)
    {
        if (kind == Kind::Error ? errors : warnings)
            std::fputs(lines.c_str(), stderr);
        else if (keepHolding)
            still.emplace_back(kind, std::move(lines));
        else if (kind == Kind::Error && log.errorLines.lines.erase(lines) > 0)
            log.errorLines.bytes -= lines.size();
    }
    if (!errors && !keepHolding)
        log.errorLines.told = false;
    log.held = std::move(still);
    log.holding = keepHolding;
}
} // namespace

void RunLog::ShowHeldErrors()
{
    Release(true, true, false);
}

void RunLog::DropHeldErrors()
{
    Release(false, true, false);
}

void RunLog::ShowHeldWarnings()
{
    Release(false, true, true);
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
