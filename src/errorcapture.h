// ErrorCapture: collects, while it lives, what the engine reports on its own thread, so that a
// caller (a scripting binding) can name the reason why a call failed, or tell what a call that
// returned logged on its way. The lines are logged as before. Captures nest.
//
// Two collections, of at most kMaxReports texts each, every text at most kMaxTextBytes long
// (Bounded: a longer one keeps its start and its end, the reason, around a mark that says how
// much was cut):
// - The reports: the text of the error lines (Print at PRINT_ERROR) and assertion messages. Only
//   the innermost capture of a thread collects them: they are the reasons of what it wraps.
// - The lines: the text of the warning and error lines (Print at PRINT_WARNING and PRINT_ERROR),
//   in the order they were logged, without those an assertion report logs of itself (the report
//   reaches the capture as a report and as its echo). Each distinct line is kept once: a line
//   that repeats one met before is counted as a repeat and takes no place, so the places go to
//   distinct lines; those beyond them are counted as left out. When a capture ends, its lines go
//   on to the capture around it (a line that one already holds counts as a repeat there), unless
//   its owner dropped them (DropLines: it told them itself), so the outermost capture holds every
//   distinct line logged on the thread during its life. A line remembers which of its parts came
//   from the arguments of its format (the file names, among other outside text) and which are
//   the engine's own words, so that an owner drops the lines about a file (DropLinesAbout) by
//   where its name stands, never by words of the engine's text.
//
// A host may also hand it the echoes of reports and message boxes (HoldEcho): they are passed
// on to MessageEchoFunc when the capture ends normally, and dropped when it ends because an
// exception is leaving its scope, which then carries the reasons (a script sees the exception,
// not the report's text beside it).
//
// Lines logged on other threads are collected only from work that the capture's thread handed
// them: a task queued on the thread pool while a capture is open on the queuing thread follows
// that thread's innermost capture (Follow, Following; the pool does it for every task it is
// given, a conversion driver for the thread of a run it starts in the background), and the
// warning and error lines the task's worker logs while it runs the task go to that capture as
// they are logged, so a caller that waits for its tasks holds their lines when the wait ends, and
// an owner that restates or drops lines (RestateLines, DropLinesAbout) does so with those of its
// tasks too. Tasks queued by a followed task follow the same capture. Lines a followed worker
// logs after the capture ended go on to the capture around it, as the capture's own lines did;
// after the outermost ended they are not collected (nothing waits for them). Work that goes on
// after the call that started it returned (a conversion run in the background) follows a
// Background instead, which keeps its lines until a later call of its owner hands them to the
// capture of that call (HandToCaller). A capture never takes what a concurrent call on another
// thread logged.
//
// Threads: a capture belongs to the thread that made it. Once work follows it, its lines are
// kept in its sink, shared with the followers under the sink's own mutex; a Background's sink is
// shared the same way.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ErrorCapture
{
public:
    static constexpr size_t kMaxReports = 16;
    // The longest line or report a caller is given, in bytes (Bounded).
    static constexpr size_t kMaxTextBytes = 4096;

    // A text as a caller is given it: whole when it has at most kMaxTextBytes, else its first
    // and last bytes (more of the end, which gives the reason, than fits after a long path)
    // around a mark that says how many were cut, kMaxTextBytes in all, never cutting a UTF-8
    // character.
    static std::string Bounded(std::string_view text);
    // Whether text holds the mark of a cut that Bounded made: it is made of bounded texts.
    static bool HoldsCut(std::string_view text);
    // A text gathered piece by piece (a log line that comes in pieces) that holds at most about
    // kMaxTextBytes however long it grows: Text() is Bounded of all that was appended.
    class BoundedText
    {
    public:
        void Append(std::string_view piece);
        std::string Text() const;
        void Clear();
        // Of the whole text appended: how many of its first bytes, and of its last, Text() keeps.
        size_t HeadBytes() const { return m_text.size(); }
        size_t TailBytes() const { return m_tail.size(); }

    private:
        // The whole text; once it grew too long, the start that is kept.
        std::string m_text;
        // Once cut: the end kept so far, and how many bytes lie between the two.
        bool m_cut = false;
        std::string m_tail;
        size_t m_cutBytes = 0;
    };

    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    const std::vector<std::string>& Reports() const { return m_reports; }
    // The reports joined by "; ", or fallback when there are none.
    std::string Text(const std::string& fallback) const;

    // The lines, those that followed work logged so far included.
    std::vector<std::string> Lines() const;
    // How many distinct lines came beyond the kMaxReports kept (and lines that could not be kept
    // for want of memory).
    size_t LinesLeftOut() const;
    // How many lines repeated one met before.
    size_t LinesRepeated() const;
    // The line that says what the lines leave out ("(3 more lines and 40 repeats in the log)");
    // "" when they leave out nothing.
    std::string LeftOutText() const;
    // The lines, one a line, and the line that says what they leave out; "" without lines.
    std::string LinesText() const;
    // The owner tells something in its own words: the lines about it (see DropLinesAbout) go, and
    // text comes first.
    void RestateLines(const std::string& about, const std::string& text);
    // The owner tells what the lines about a file say (an exception of its own about that file):
    // the lines that name about whole, as they write it, go. A name stands only in what one of a
    // line's arguments gave, never in the words of its format, and is whole where it is not part
    // of a longer one in the line: it begins at the line's start or after a blank, an opening
    // bracket or quote, or "=", and ends at the line's end or before a blank, a closing bracket
    // or quote, ",", ";", ":", or full stops that end the sentence. So "a.obj" is not named in
    // "data.obj", "/x/a.obj" nor "a.obj.bak", and is in "OBJ file a.obj is not imported" and
    // "cannot read 'a.obj'." (where "a.obj" or the whole text came as an argument). Neither is it
    // where it lies inside one of others as the line writes it (the call's other files: "cube.obj"
    // in "Copy of cube.obj"). "" names nothing.
    void DropLinesAbout(const std::string& about, const std::vector<std::string>& others = {});
    // Drops the lines whose text is text: a fixed line of the engine that names no file, which
    // the owner knows to be about one it tells of itself.
    void DropLinesSaying(const std::string& text);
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
    // that is still open, else to the capture that was around it), as they are logged, and work
    // the thread hands on follows the same sink; its thread's reports and echoes stay its own.
    // Null follows nothing. Making one allocates (it may throw std::bad_alloc).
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

    // The lines of work that goes on after the call that started it returned (a conversion run
    // in the background), kept until a later call hands them to its caller: the call that starts
    // the work holds a Following of Followed() meanwhile, so that the work follows it. Lines
    // logged after it is gone are not kept. Making one allocates (it may throw std::bad_alloc).
    class Background
    {
    public:
        Background();
        ~Background();
        Background(const Background&) = delete;
        Background& operator=(const Background&) = delete;

        const std::shared_ptr<Sink>& Followed() const { return m_sink; }
        // Waits until no Following of it lives any more (the work it was given ended), for
        // timeout at most; true when none does.
        bool WaitUntilUnfollowed(std::chrono::milliseconds timeout) const;
        // Hands the lines kept so far to the calling thread's innermost capture, as lines it
        // logged now (a line it holds already counts as a repeat); without a capture, they go.
        void HandToCaller();

    private:
        std::shared_ptr<Sink> m_sink;
    };

    // A line as a capture keeps it: its text, where in it stand the parts that the arguments of
    // its format gave ([begin, end) byte ranges, in order), and the hash of its text.
    struct Line
    {
        std::string text;
        std::vector<std::pair<uint32_t, uint32_t>> arguments;
        size_t hash = 0;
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
    // The distinct lines of a capture: the first kMaxReports, in the order they came, and the
    // counts of those left out and of repeats. Every kept line's hash is in m_seen, and so are
    // those of lines left out, up to a bound: a line met again counts as a repeat, wherever it
    // went.
    class LineSet
    {
    public:
        void Add(Line line) noexcept;
        // other's lines after these (moved from other).
        void Merge(LineSet& other) noexcept;
        void CountLeftOut() noexcept { ++m_leftOutUnseen; }
        // line comes first (a line beyond the bound goes at the end, counted as left out).
        void Restate(Line line);
        template <typename Drop> void DropIf(Drop&& drop);
        void Clear() noexcept;
        const std::vector<Line>& Kept() const { return m_lines; }
        size_t LeftOut() const { return m_seen.size() - m_lines.size() + m_leftOutUnseen; }
        size_t Repeats() const { return m_repeats; }

    private:
        std::vector<Line> m_lines;
        // Sorted.
        std::vector<size_t> m_seen;
        // Lines left out whose hash is not kept (beyond the bound, or for want of memory).
        size_t m_leftOutUnseen = 0;
        size_t m_repeats = 0;
    };

    explicit ErrorCapture(std::shared_ptr<Sink> relay);
    void AddLine(Line line) noexcept;
    // Adds other's lines to this capture's (or to the sink it relays to).
    void MergeLines(LineSet& other) noexcept;
    // Runs use on the capture's lines: m_lines, or, once work follows it, those of its sink
    // under the sink's mutex.
    template <typename Use> decltype(auto) WithLines(Use&& use) const;
    // The sink that work this capture's thread hands out follows (m_relay, or m_sink made on
    // first use, which takes over the lines); null when it cannot be made.
    std::shared_ptr<Sink> SinkForFollowers() noexcept;

    ErrorCapture* m_outer;
    // Of a capture that followed work on another thread hands lines to (made on first Follow);
    // it holds the capture's lines from then on. When the capture ends, the lines that still
    // come go on to the sink of the outer capture.
    std::shared_ptr<Sink> m_sink;
    // Of a Following's capture: where its lines go instead of m_lines.
    std::shared_ptr<Sink> m_relay;
    // Exceptions in flight when the capture began: more at its end means one is leaving.
    int m_uncaught;
    std::vector<std::string> m_reports;
    // The lines while no work follows the capture (mutable: WithLines serves const readers).
    mutable LineSet m_lines;
    std::vector<std::pair<std::string, std::string>> m_echoes;
};
