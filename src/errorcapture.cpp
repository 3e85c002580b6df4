#include "errorcapture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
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
} // namespace

// The lines followed work logged on other threads, waiting for the capture's thread to take them.
// Closed when the capture ends: later lines are not kept.
struct ErrorCapture::Sink
{
    std::mutex mutex;
    bool open = true;                // guarded by mutex
    std::vector<std::string> lines;  // guarded by mutex
    size_t leftOut = 0;              // guarded by mutex
    // Whether lines wait, read without the mutex by the capture's thread before it locks.
    std::atomic<bool> waiting{false};

    // Keeps the line while the capture is open: at most kMaxReports lines wait, the others are
    // counted.
    void Add(std::string text) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open)
            return;
        try
        {
            if (lines.size() < kMaxReports)
            {
                lines.push_back(std::move(text));
                waiting.store(true, std::memory_order_release);
                return;
            }
        }
        catch (const std::bad_alloc&)
        {
        }
        ++leftOut;
        waiting.store(true, std::memory_order_release);
    }
    // A line that could not be formatted is counted.
    void CountLeftOut() noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open)
            return;
        ++leftOut;
        waiting.store(true, std::memory_order_release);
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

std::shared_ptr<ErrorCapture::Sink> ErrorCapture::Follow()
{
    ErrorCapture* outermost = t_capture;
    if (!outermost)
        return nullptr;
    while (outermost->m_outer)
        outermost = outermost->m_outer;
    if (outermost->m_relay)
        return outermost->m_relay;
    if (!outermost->m_sink)
    {
        try
        {
            outermost->m_sink = std::make_shared<Sink>();
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }
    return outermost->m_sink;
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
        {
            std::lock_guard<std::mutex> lock(m_sink->mutex);
            m_sink->open = false;
        }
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
                                     [&](const std::string& line) { return line.find(about) != std::string::npos; }),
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
