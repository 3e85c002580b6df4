// ErrorCapture: collects, while it lives, what the engine reports on its own thread, so that a
// caller (a scripting binding) can name the reason why a call failed, or tell what a call that
// returned logged on its way. The lines are logged as before. Captures nest.
//
// Two collections, the first kMaxReports texts of each:
// - The reports: the text of the error lines (Print at PRINT_ERROR) and assertion messages. Only
//   the innermost capture of a thread collects them: they are the reasons of what it wraps.
// - The lines: the text of the warning and error lines (Print at PRINT_WARNING and PRINT_ERROR),
//   in the order they were logged, without those an assertion report logs of itself (the report
//   reaches the capture as a report and as its echo). When a capture ends, its lines go on to the
//   capture around it, unless its owner dropped them (DropLines: it told them itself), so the
//   outermost capture holds every line logged on the thread during its life.
//
// A host may also hand it the echoes of reports and message boxes (HoldEcho): they are passed
// on to MessageEchoFunc when the capture ends normally, and dropped when it ends because an
// exception is leaving its scope, which then carries the reasons (a script sees the exception,
// not the report's text beside it).
//
// Lines logged on other threads (the engine's workers) are not collected: a capture never takes
// what a concurrent call on another thread logged.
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

    const std::vector<std::string>& Lines() const { return m_lines; }
    // How many lines came beyond the kMaxReports kept.
    size_t LinesLeftOut() const { return m_linesLeftOut; }
    // The lines, one a line, and how many more the log holds; "" without lines.
    std::string LinesText() const;
    // The owner tells something in its own words: the lines that contain about go, and text
    // comes first.
    void RestateLines(const std::string& about, const std::string& text);
    // Forgets the lines: the owner told them itself, so they do not go on to the outer capture.
    void DropLines();

    // Adds the formatted text to the calling thread's reports, when it has a capture (the log
    // and assertion functions call this).
    static void Record(const char* format, va_list arguments);
    // Adds the formatted text of a warning or error line to the calling thread's lines (the log
    // function calls this).
    static void RecordLine(const char* format, va_list arguments);
    static bool Active();
    // Keeps an echo (the title and text of a report or box) in the calling thread's capture;
    // false, keeping nothing, when the thread has none.
    static bool HoldEcho(const char* title, const char* text);
    // Forgets the echoes held so far: the caller passes their reasons on itself (a failed read
    // that stops a conversion, whose reason carries them).
    void DropEchoes() { m_echoes.clear(); }

    // While one lives, the warning and error lines its thread logs are not lines of any capture:
    // an assertion report holds one while it logs its own lines.
    class ReportInProgress
    {
    public:
        ReportInProgress();
        ~ReportInProgress();
        ReportInProgress(const ReportInProgress&) = delete;
        ReportInProgress& operator=(const ReportInProgress&) = delete;
    };

private:
    void AddLine(std::string text) noexcept;

    ErrorCapture* m_outer;
    // Exceptions in flight when the capture began: more at its end means one is leaving.
    int m_uncaught;
    std::vector<std::string> m_reports;
    std::vector<std::string> m_lines;
    size_t m_linesLeftOut = 0;
    std::vector<std::pair<std::string, std::string>> m_echoes;
};
