#include "errorcapture.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "sbframework/sbassert.h"

namespace
{
thread_local ErrorCapture* t_capture = nullptr;
// Longest text kept of one report.
constexpr size_t kReportBytes = 1024;
} // namespace

ErrorCapture::ErrorCapture() : m_outer(t_capture), m_uncaught(std::uncaught_exceptions())
{
    t_capture = this;
}

ErrorCapture::~ErrorCapture()
{
    t_capture = m_outer;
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
    if (!capture)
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

void ErrorCapture::Record(const char* format, va_list arguments)
{
    ErrorCapture* capture = t_capture;
    if (!capture || !format || capture->m_reports.size() >= kMaxReports)
        return;
    char buffer[kReportBytes];
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    std::string text(buffer, std::min(size_t(length), sizeof buffer - 1));
    // Reports are joined into one sentence: line ends and closing full stops go.
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    if (!text.empty())
        capture->m_reports.push_back(std::move(text));
}
