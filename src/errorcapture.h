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
// Lines logged on other threads are collected only from work that the capture's thread handed
// them: a task queued on the thread pool while a capture is open on the queuing thread follows
// that thread's innermost capture (Follow, Following; the pool does it for every task it is
// given), and the warning and error lines the task's worker logs while it runs the task go to
// that capture as they are logged, so a caller that waits for its tasks holds their lines when
// the wait ends, and an owner that restates or drops lines (RestateLines, DropLinesAbout) does so
// with those of its tasks too. Tasks queued by a followed task follow the same capture. Lines a
// followed worker logs after the capture ended go on to the capture around it, as the capture's
// own lines did; after the outermost ended they are not collected (nothing waits for them). A
// capture never takes what a concurrent call on another thread logged.
//
// Threads: a capture belongs to the thread that made it; only its sink (the lines that followed
// work hands over) is shared, under the sink's own mutex.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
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

    // The lines, those that followed work handed over so far included.
    const std::vector<std::string>& Lines();
    // How many lines came beyond the kMaxReports kept.
    size_t LinesLeftOut() const { return m_linesLeftOut; }
    // The lines, one a line, and how many more the log holds; "" without lines.
    std::string LinesText();
    // The owner tells something in its own words: the lines about it (see DropLinesAbout) go, and
    // text comes first.
    void RestateLines(const std::string& about, const std::string& text);
    // The owner tells what the lines about a file say (an exception of its own about that file):
    // the lines that name about whole, as they write it, go. A name is whole where it is not part
    // of a longer one: "a.obj" is not named in "data.obj", "/x/a.obj" nor "a.obj.bak", and is
    // named in "OBJ file a.obj is not imported" and "cannot read 'a.obj'."; "" names nothing.
    void DropLinesAbout(const std::string& about);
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

    // Where the lines of work that the calling thread hands to another thread go: the sink of the
    // thread's innermost capture (of the capture that the thread itself follows, on a thread that
    // runs followed work without a capture of its own); null when the thread has no capture.
    struct Sink;
    static std::shared_ptr<Sink> Follow();
    // Counts one line as left out in the sink's capture: a line about followed work that only the
    // log holds (the failure of a task whose Following could not be made).
    static void CountLeftOut(const std::shared_ptr<Sink>& sink) noexcept;
    // While one lives, the warning and error lines its thread logs go to the sink's capture (when
    // that is still open, else to the capture that was around it), as they are logged; its
    // thread's reports and echoes stay its own. Null follows nothing. Making one allocates (it
    // may throw std::bad_alloc).
    class Following
    {
    public:
        explicit Following(std::shared_ptr<Sink> sink);
        ~Following();
        Following(const Following&) = delete;
        Following& operator=(const Following&) = delete;

    private:
        std::unique_ptr<ErrorCapture> m_capture;
    };

    // While one lives, the warning and error lines its thread logs are not lines of any capture:
    // an assertion report holds one while it logs its own lines.
    class ReportInProgress
    {
    public:
        ReportInProgress();
        ~ReportInProgress();
        // Whether the calling thread is logging a report's lines: a log callback that shows
        // warning lines apart from reports tells them apart by it.
        static bool Active();
        ReportInProgress(const ReportInProgress&) = delete;
        ReportInProgress& operator=(const ReportInProgress&) = delete;
    };

private:
    explicit ErrorCapture(std::shared_ptr<Sink> relay);
    void AddLine(std::string text) noexcept;
    // Keeps the line in m_lines (or counts it).
    void AddOwnLine(std::string text) noexcept;
    // Moves the lines that followed work handed over into m_lines.
    void TakeFollowedLines() noexcept;
    // The sink that work this capture's thread hands out follows (m_relay, or m_sink made on
    // first use); null when it cannot be made.
    std::shared_ptr<Sink> SinkForFollowers() noexcept;

    ErrorCapture* m_outer;
    // Of a capture that followed work on another thread hands lines to (made on first Follow);
    // when the capture ends, the lines that still come go on to the sink of the outer capture.
    std::shared_ptr<Sink> m_sink;
    // Of a Following's capture: where its lines go instead of m_lines.
    std::shared_ptr<Sink> m_relay;
    // Exceptions in flight when the capture began: more at its end means one is leaving.
    int m_uncaught;
    std::vector<std::string> m_reports;
    std::vector<std::string> m_lines;
    size_t m_linesLeftOut = 0;
    std::vector<std::pair<std::string, std::string>> m_echoes;
};
