#include "errorcapture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "sbframework/sbassert.h"

namespace
{
thread_local ErrorCapture* t_capture = nullptr;
// Assertion reports being logged on this thread.
thread_local int t_reportsInProgress = 0;
// Longest text kept of one report.
constexpr size_t kReportBytes = 1024;

// The formatted text without its line ends and closing full stop, "" when it cannot be formatted.
std::string Format(const char* format, va_list arguments)
{
    char buffer[kReportBytes];
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0)
        return std::string();
    std::string text(buffer, std::min(size_t(length), sizeof buffer - 1));
    // Reports are joined into one sentence: line ends and closing full stops go.
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Where a name in a line begins: after a space, an opening bracket or quote, or "=".
bool BeginsName(char before)
{
    return std::isspace(static_cast<unsigned char>(before)) || (before != '\0' && std::strchr("\"'`([{<=", before));
}

// Where a name in a line ends: before a space, a closing bracket or quote, a comma, a colon, a
// semicolon, or full stops that end the sentence (not those of a longer name: "a.obj.bak").
bool EndsName(const std::string& line, size_t at)
{
    while (at < line.size() && line[at] == '.')
        ++at;
    if (at == line.size())
        return true;
    const char after = line[at];
    return std::isspace(static_cast<unsigned char>(after)) || (after != '\0' && std::strchr("\"'`)]}>,;:", after));
}

// Whether the line names about whole: not as a part of a longer name.
bool NamesWhole(const std::string& line, const std::string& about)
{
    for (size_t at = line.find(about); at != std::string::npos; at = line.find(about, at + 1))
    {
        const size_t end = at + about.size();
        if ((at == 0 || BeginsName(line[at - 1])) && EndsName(line, end))
            return true;
    }
    return false;
}
} // namespace

// The lines followed work logged on other threads, waiting for the capture's thread to take them.
// Closed when the capture ends: later lines go on to the sink of the capture that was around it
// (onward), or, after the outermost capture, are not kept.
struct ErrorCapture::Sink
{
    std::mutex mutex;
    bool open = true;                // guarded by mutex
    std::vector<std::string> lines;  // guarded by mutex
    size_t leftOut = 0;              // guarded by mutex
    std::shared_ptr<Sink> onward;    // guarded by mutex; set when closed
    // Whether lines wait, read without the mutex by the capture's thread before it locks.
    std::atomic<bool> waiting{false};

    // Keeps the line in the first open sink from this one on: at most kMaxReports lines wait,
    // the others are counted.
    void Add(std::string text) noexcept
    {
        Deliver(
            [&](Sink& sink)
            {
                try
                {
                    if (sink.lines.size() < kMaxReports)
                    {
                        sink.lines.push_back(std::move(text));
                        return;
                    }
                }
                catch (const std::bad_alloc&)
                {
                }
                ++sink.leftOut;
            });
    }
    // A line that could not be formatted, or that only the log holds, is counted.
    void CountLeftOut() noexcept
    {
        Deliver([](Sink& sink) { ++sink.leftOut; });
    }
    // No more lines are kept here; those that still come go to onward.
    void Close(std::shared_ptr<Sink> next) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
        onward = std::move(next);
    }

private:
    // Runs keep under the mutex of the first open sink from this one on, one mutex at a time.
    template <typename Keep> void Deliver(Keep&& keep) noexcept
    {
        Sink* sink = this;
        std::shared_ptr<Sink> held; // keeps a sink passed on to alive while it is used
        for (;;)
        {
            std::unique_lock<std::mutex> lock(sink->mutex);
            if (sink->open)
            {
                keep(*sink);
                sink->waiting.store(true, std::memory_order_release);
                return;
            }
            std::shared_ptr<Sink> next = sink->onward;
            lock.unlock();
            if (!next)
                return;
            held = std::move(next);
            sink = held.get();
        }
    }
};

ErrorCapture::ErrorCapture() : m_outer(t_capture), m_uncaught(std::uncaught_exceptions())
{
    t_capture = this;
}

ErrorCapture::ErrorCapture(std::shared_ptr<Sink> relay)
    : m_outer(t_capture), m_relay(std::move(relay)), m_uncaught(std::uncaught_exceptions())
{
    t_capture = this;
}

std::shared_ptr<ErrorCapture::Sink> ErrorCapture::SinkForFollowers() noexcept
{
    if (m_relay)
        return m_relay;
    if (!m_sink)
    {
        try
        {
            m_sink = std::make_shared<Sink>();
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    return m_sink;
}

std::shared_ptr<ErrorCapture::Sink> ErrorCapture::Follow()
{
    ErrorCapture* innermost = t_capture;
    return innermost ? innermost->SinkForFollowers() : nullptr;
}

void ErrorCapture::CountLeftOut(const std::shared_ptr<Sink>& sink) noexcept
{
    if (sink)
        sink->CountLeftOut();
}

ErrorCapture::Following::Following(std::shared_ptr<Sink> sink)
{
    if (sink)
        m_capture.reset(new ErrorCapture(std::move(sink)));
}

ErrorCapture::Following::~Following() = default;

void ErrorCapture::TakeFollowedLines() noexcept
{
    if (!m_sink || !m_sink->waiting.load(std::memory_order_acquire))
        return;
    std::vector<std::string> lines;
    size_t leftOut = 0;
    {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        lines.swap(m_sink->lines);
        std::swap(leftOut, m_sink->leftOut);
        m_sink->waiting.store(false, std::memory_order_relaxed);
    }
    m_linesLeftOut += leftOut;
    for (std::string& line : lines)
        AddOwnLine(std::move(line));
}

ErrorCapture::~ErrorCapture()
{
    t_capture = m_outer;
    if (m_sink)
    {
        // Followed work that logs from here on tells the capture around this one, as this one's
        // own lines go on to it below.
        m_sink->Close(m_outer ? m_outer->SinkForFollowers() : nullptr);
        TakeFollowedLines();
    }
    if (m_outer)
    {
        for (std::string& line : m_lines)
            m_outer->AddLine(std::move(line));
        m_outer->m_linesLeftOut += m_linesLeftOut;
    }
    if (m_echoes.empty() || std::uncaught_exceptions() > m_uncaught)
        return;
    // Passed on as they came; an outer capture may hold them again.
    if (auto echo = MessageEchoFunc)
        for (const auto& [title, text] : m_echoes)
            echo(title.c_str(), text.c_str());
}

bool ErrorCapture::HoldEcho(const char* title, const char* text)
{
    ErrorCapture* capture = t_capture;
    // Followed work shows its echoes where it runs, as before it was followed.
    if (!capture || capture->m_relay)
        return false;
    // A runaway series of boxes keeps its first ones.
    if (capture->m_echoes.size() < kMaxReports)
        capture->m_echoes.emplace_back(title ? title : "", text ? text : "");
    return true;
}

bool ErrorCapture::Active()
{
    return t_capture != nullptr;
}

std::string ErrorCapture::Text(const std::string& fallback) const
{
    if (m_reports.empty())
        return fallback;
    std::string text;
    for (const std::string& report : m_reports)
        text += (text.empty() ? "" : "; ") + report;
    return text;
}

const std::vector<std::string>& ErrorCapture::Lines()
{
    TakeFollowedLines();
    return m_lines;
}

std::string ErrorCapture::LinesText()
{
    TakeFollowedLines();
    std::string text;
    for (const std::string& line : m_lines)
        text += (text.empty() ? "" : "\n") + line;
    if (m_linesLeftOut > 0)
        text += "\n(" + std::to_string(m_linesLeftOut) + " more line" + (m_linesLeftOut == 1 ? "" : "s") +
                " in the log)";
    return text;
}

void ErrorCapture::DropLinesAbout(const std::string& about)
{
    TakeFollowedLines();
    if (!about.empty())
        m_lines.erase(std::remove_if(m_lines.begin(), m_lines.end(),
                                     [&](const std::string& line) { return NamesWhole(line, about); }),
                      m_lines.end());
}

void ErrorCapture::RestateLines(const std::string& about, const std::string& text)
{
    DropLinesAbout(about);
    m_lines.insert(m_lines.begin(), text);
    if (m_lines.size() > kMaxReports)
    {
        m_lines.pop_back();
        ++m_linesLeftOut;
    }
}

void ErrorCapture::DropLines()
{
    m_lines.clear();
    m_linesLeftOut = 0;
}

void ErrorCapture::AddLine(std::string text) noexcept
{
    if (m_relay)
    {
        m_relay->Add(std::move(text));
        return;
    }
    // The lines of followed work logged so far come first, so that lines keep the order in
    // which they were logged.
    TakeFollowedLines();
    AddOwnLine(std::move(text));
}

void ErrorCapture::AddOwnLine(std::string text) noexcept
{
    // Logging never throws, also where memory ran out: a line that cannot be kept is counted.
    try
    {
        if (m_lines.size() < kMaxReports)
        {
            m_lines.push_back(std::move(text));
            return;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    ++m_linesLeftOut;
}

void ErrorCapture::Record(const char* format, va_list arguments)
{
    ErrorCapture* capture = t_capture;
    if (!capture || !format || capture->m_reports.size() >= kMaxReports)
        return;
    std::string text = Format(format, arguments);
    if (!text.empty())
        capture->m_reports.push_back(std::move(text));
}

void ErrorCapture::RecordLine(const char* format, va_list arguments)
{
    ErrorCapture* capture = t_capture;
    if (!capture || !format || t_reportsInProgress > 0)
        return;
    if (capture->m_lines.size() >= kMaxReports)
    {
        ++capture->m_linesLeftOut;
        return;
    }
    std::string text;
    try
    {
        text = Format(format, arguments);
    }
    catch (const std::bad_alloc&)
    {
        if (capture->m_relay)
            capture->m_relay->CountLeftOut();
        else
            ++capture->m_linesLeftOut;
        return;
    }
    if (!text.empty())
        capture->AddLine(std::move(text));
}

ErrorCapture::ReportInProgress::ReportInProgress()
{
    ++t_reportsInProgress;
}

ErrorCapture::ReportInProgress::~ReportInProgress()
{
    --t_reportsInProgress;
}

bool ErrorCapture::ReportInProgress::Active()
{
    return t_reportsInProgress > 0;
}
