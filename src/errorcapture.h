// ErrorCapture: collects, while it lives, the text of the error lines (Print at PRINT_ERROR) and
// assertion messages that its own thread reports, so that a caller (a scripting binding) can
// name the reason why a call failed. The lines are logged as before. Captures nest: only the
// innermost capture of a thread collects. At most kMaxReports texts are kept, the first ones.
//
// A host may also hand it the echoes of reports and message boxes (HoldEcho): they are passed
// on to MessageEchoFunc when the capture ends normally, and dropped when it ends because an
// exception is leaving its scope, which then carries the reasons (a script sees the exception,
// not the report's text beside it).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class ErrorCapture
{
public:
    static constexpr size_t kMaxReports = 16;

    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    const std::vector<std::string>& Reports() const { return m_reports; }
    // The reports joined by "; ", or fallback when there are none.
    std::string Text(const std::string& fallback) const;

    // Adds the formatted text to the calling thread's capture, when it has one (the log and
    // assertion functions call this).
    static void Record(const char* format, va_list arguments);
    static bool Active();
    // Keeps an echo (the title and text of a report or box) in the calling thread's capture;
    // false, keeping nothing, when the thread has none.
    static bool HoldEcho(const char* title, const char* text);
    // Forgets the echoes held so far: the caller passes their reasons on itself (a failed read
    // that stops a conversion, whose reason carries them).
    void DropEchoes() { m_echoes.clear(); }

private:
    ErrorCapture* m_outer;
    // Exceptions in flight when the capture began: more at its end means one is leaving.
    int m_uncaught;
    std::vector<std::string> m_reports;
    std::vector<std::pair<std::string, std::string>> m_echoes;
};
