#include "errorcapture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "sbframework/sbassert.h"

namespace
{
thread_local ErrorCapture* t_capture = nullptr;
// Assertion reports being logged on this thread.
thread_local int t_reportsInProgress = 0;

// How a text longer than kMaxTextBytes is cut: its last kTailBytes are kept, the mark takes at
// most kMarkBytes, and the start fills the rest.
constexpr size_t kTailBytes = 1024;
constexpr size_t kMarkBytes = 48;
constexpr size_t kHeadBytes = ErrorCapture::kMaxTextBytes - kTailBytes - kMarkBytes;
// The most lines left out of one capture whose hashes are kept, so that their repeats are told
// apart from further distinct lines.
constexpr size_t kMaxLeftOutSeen = 4096;

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Stands where a text was cut: says how many bytes.
constexpr std::string_view kCutOpens = " [... ";
constexpr std::string_view kCutCloses = " bytes cut ...] ";
std::string CutMark(size_t bytes)
{
    return std::string(kCutOpens) + std::to_string(bytes) + std::string(kCutCloses);
}

using Range = std::pair<uint32_t, uint32_t>;

// What printf writes for one directive (a conversion with its flags, width, precision and size)
// and its argument.
template <typename Value> bool Emit(std::string& text, const std::string& directive, Value value)
{
    char small[128];
    const int length = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (length < 0)
        return false;
    if (size_t(length) < sizeof small)
    {
        text.append(small, size_t(length));
        return true;
    }
    std::string large(size_t(length) + 1, '\0');
    std::snprintf(large.data(), large.size(), directive.c_str(), value);
    text.append(large.data(), size_t(length));
    return true;
}

// Writes what printf writes for format and arguments into text, and into parts the byte ranges
// that its text conversions (%s, %ls) wrote: the parts of the line that came from outside the
// format. False for a format this walk does not read (positional arguments, a conversion it does
// not know), whose arguments it must not read further.
bool FormatParts(const char* format, va_list arguments, std::string& text, std::vector<Range>& parts)
{
    const int error = errno;
    for (const char* p = format; *p;)
    {
        if (*p != '%')
        {
            const char* next = std::strchr(p, '%');
            const size_t length = next ? size_t(next - p) : std::strlen(p);
            text.append(p, length);
            p += length;
            continue;
        }
        ++p;
        if (*p == '%')
        {
            text += '%';
            ++p;
            continue;
        }
        std::string directive = "%";
        while (*p && std::strchr("-+ #0'", *p))
            directive += *p++;
        if (*p == '*')
        {
            directive += std::to_string(va_arg(arguments, int));
            ++p;
        }
        else
            while (std::isdigit(static_cast<unsigned char>(*p)))
                directive += *p++;
        if (*p == '$')
            return false;
        if (*p == '.')
        {
            directive += *p++;
            if (*p == '*')
            {
                // A negative precision counts as none.
                if (const int precision = va_arg(arguments, int); precision >= 0)
                    directive += std::to_string(precision);
                else
                    directive.pop_back();
                ++p;
            }
            else
                while (std::isdigit(static_cast<unsigned char>(*p)))
                    directive += *p++;
        }
        enum class Size
        {
            Plain,
            Char,
            Short,
            Long,
            LongLong,
            Max,
            SizeT,
            PtrDiff,
            LongDouble
        } size = Size::Plain;
        if (p[0] == 'h' && p[1] == 'h')
            size = Size::Char, directive += "hh", p += 2;
        else if (p[0] == 'l' && p[1] == 'l')
            size = Size::LongLong, directive += "ll", p += 2;
        else if (*p == 'h')
            size = Size::Short, directive += *p++;
        else if (*p == 'l')
            size = Size::Long, directive += *p++;
        else if (*p == 'q')
            size = Size::LongLong, directive += "ll", ++p;
        else if (*p == 'j')
            size = Size::Max, directive += *p++;
        else if (*p == 'z')
            size = Size::SizeT, directive += *p++;
        else if (*p == 't')
            size = Size::PtrDiff, directive += *p++;
        else if (*p == 'L')
            size = Size::LongDouble, directive += *p++;
        const char conversion = *p;
        if (!conversion)
            return false;
        ++p;
        directive += conversion;
        bool written = true;
        switch (conversion)
        {
        case 'd':
        case 'i':
            switch (size)
            {
            case Size::Long:
                written = Emit(text, directive, va_arg(arguments, long));
                break;
            case Size::LongLong:
                written = Emit(text, directive, va_arg(arguments, long long));
                break;
            case Size::Max:
                written = Emit(text, directive, va_arg(arguments, intmax_t));
                break;
            case Size::SizeT:
                written = Emit(text, directive, va_arg(arguments, std::make_signed_t<size_t>));
                break;
            case Size::PtrDiff:
                written = Emit(text, directive, va_arg(arguments, ptrdiff_t));
                break;
            case Size::LongDouble:
                return false;
            default:
                written = Emit(text, directive, va_arg(arguments, int));
                break;
            }
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (size)
            {
            case Size::Long:
                written = Emit(text, directive, va_arg(arguments, unsigned long));
                break;
            case Size::LongLong:
                written = Emit(text, directive, va_arg(arguments, unsigned long long));
                break;
            case Size::Max:
                written = Emit(text, directive, va_arg(arguments, uintmax_t));
                break;
            case Size::SizeT:
                written = Emit(text, directive, va_arg(arguments, size_t));
                break;
            case Size::PtrDiff:
                written = Emit(text, directive, va_arg(arguments, std::make_unsigned_t<ptrdiff_t>));
                break;
            case Size::LongDouble:
                return false;
            default:
                written = Emit(text, directive, va_arg(arguments, unsigned int));
                break;
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            written = size == Size::LongDouble ? Emit(text, directive, va_arg(arguments, long double))
                                               : Emit(text, directive, va_arg(arguments, double));
            break;
        case 'c':
            written = size == Size::Long ? Emit(text, directive, va_arg(arguments, wint_t))
                                         : Emit(text, directive, va_arg(arguments, int));
            break;
        case 's':
        {
            const size_t begin = text.size();
            written = size == Size::Long ? Emit(text, directive, va_arg(arguments, const wchar_t*))
                                         : Emit(text, directive, va_arg(arguments, const char*));
            if (written && text.size() > begin)
                parts.emplace_back(uint32_t(begin), uint32_t(text.size()));
            break;
        }
        case 'p':
            written = Emit(text, directive, va_arg(arguments, void*));
            break;
        // Writes nothing here: the count it would store is no text.
        case 'n':
            (void)va_arg(arguments, void*);
            break;
        case 'm':
            text += std::strerror(error);
            break;
        default:
            return false;
        }
        if (!written)
            return false;
    }
    return true;
}

// The formatted text of a line without its line ends and closing full stop (reports are joined
// into one sentence), bounded (ErrorCapture::Bounded), with the ranges of its argument text that
// the bound kept. A format that cannot be read part by part is formatted whole and counts as
// one argument. Allocates (may throw std::bad_alloc).
ErrorCapture::Line FormatLine(const char* format, va_list arguments)
{
    ErrorCapture::Line line;
    va_list copy;
    va_copy(copy, arguments);
    const bool read = FormatParts(format, copy, line.text, line.arguments);
    va_end(copy);
    if (!read)
    {
        line.text.clear();
        line.arguments.clear();
        va_copy(copy, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length > 0)
        {
            line.text.assign(size_t(length) + 1, '\0');
            va_copy(copy, arguments);
            std::vsnprintf(line.text.data(), line.text.size(), format, copy);
            va_end(copy);
            line.text.pop_back();
            line.arguments.emplace_back(0, uint32_t(std::min<size_t>(line.text.size(), UINT32_MAX)));
        }
    }
    std::string& text = line.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    std::vector<Range> kept;
    const auto keep = [&](size_t begin, size_t end)
    {
        if (begin < end)
            kept.emplace_back(uint32_t(begin), uint32_t(end));
    };
    if (text.size() <= ErrorCapture::kMaxTextBytes)
        for (const Range& range : line.arguments)
            keep(range.first, std::min<size_t>(range.second, text.size()));
    else
    {
        ErrorCapture::BoundedText bounded;
        bounded.Append(text);
        const size_t head = bounded.HeadBytes(), tail = text.size() - bounded.TailBytes();
        std::string cut = bounded.Text();
        const size_t tailAt = cut.size() - bounded.TailBytes();
        // Arguments cut in two name nothing whole any more: they go.
        for (const Range& range : line.arguments)
        {
            const size_t end = std::min<size_t>(range.second, text.size());
            if (end <= head)
                keep(range.first, end);
            else if (range.first >= tail)
                keep(range.first - tail + tailAt, end - tail + tailAt);
        }
        text = std::move(cut);
    }
    line.arguments = std::move(kept);
    line.hash = std::hash<std::string>{}(text);
    return line;
}

// Where a name in a line may begin: after a blank, an opening bracket or quote, or "=".
bool BeginsName(char before)
{
    return std::isspace(static_cast<unsigned char>(before)) ||
           (before != '\0' && std::strchr("\"'`([{<=", before));
}

// Where a name in a line ends: before a blank, a closing bracket or quote, a comma, a colon, a
// semicolon, or full stops that end the sentence (not those of a longer name: "a.obj.bak").
bool EndsName(const std::string& line, size_t at)
{
    while (at < line.size() && line[at] == '.')
        ++at;
    if (at == line.size())
        return true;
    const char after = line[at];
    return std::isspace(static_cast<unsigned char>(after)) ||
           (after != '\0' && std::strchr("\"'`)]}>,;:", after));
}

// Whether [at, end) of the line lies inside what it writes of one of others, a longer name.
bool InsideOther(const std::string& line, size_t at, size_t end, const std::vector<std::string>& others)
{
    for (const std::string& other : others)
    {
        if (other.size() <= end - at)
            continue;
        const size_t from = end >= other.size() ? end - other.size() : 0;
        for (size_t found = line.find(other, from); found != std::string::npos && found <= at;
             found = line.find(other, found + 1))
            if (found + other.size() >= end)
                return true;
    }
    return false;
}

// Whether the line names about whole, in the text of its arguments (see DropLinesAbout).
bool NamesWhole(const ErrorCapture::Line& line, const std::string& about,
                const std::vector<std::string>& others)
{
    const std::string& text = line.text;
    for (const Range& range : line.arguments)
    {
        if (range.second - range.first < about.size())
            continue;
        for (size_t at = text.find(about, range.first);
             at != std::string::npos && at + about.size() <= range.second; at = text.find(about, at + 1))
        {
            const size_t end = at + about.size();
            if ((at == 0 || BeginsName(text[at - 1])) && EndsName(text, end) &&
                !InsideOther(text, at, end, others))
                return true;
        }
    }
    return false;
}
} // namespace

// ---- Bounded texts ----

void ErrorCapture::BoundedText::Append(std::string_view piece)
{
    // The end kept: the last kTailBytes, from a character's start.
    const auto keepEnd = [this](std::string_view more)
    {
        if (more.size() >= kTailBytes)
        {
            m_cutBytes += m_tail.size() + more.size() - kTailBytes;
            m_tail.assign(more.substr(more.size() - kTailBytes));
        }
        else
            m_tail.append(more);
        size_t drop = m_tail.size() > kTailBytes ? m_tail.size() - kTailBytes : 0;
        while (drop < m_tail.size() && IsContinuationByte(m_tail[drop]))
            ++drop;
        m_cutBytes += drop;
        m_tail.erase(0, drop);
    };
    if (m_cut)
    {
        keepEnd(piece);
        return;
    }
    if (m_text.size() + piece.size() <= kMaxTextBytes)
    {
        m_text.append(piece);
        return;
    }
    // Too long: the start is kept up to a character's start, the rest goes to the end.
    std::string all = std::move(m_text);
    all.append(piece);
    size_t head = kHeadBytes;
    while (head > 0 && IsContinuationByte(all[head]))
        --head;
    m_text.assign(all, 0, head);
    m_cut = true;
    keepEnd(std::string_view(all).substr(head));
}

std::string ErrorCapture::BoundedText::Text() const
{
    return m_cut ? m_text + CutMark(m_cutBytes) + m_tail : m_text;
}

void ErrorCapture::BoundedText::Clear()
{
    m_text.clear();
    m_tail.clear();
    m_cut = false;
    m_cutBytes = 0;
}

std::string ErrorCapture::Bounded(std::string_view text)
{
    BoundedText bounded;
    bounded.Append(text);
    return bounded.Text();
}

bool ErrorCapture::HoldsCut(std::string_view text)
{
    for (size_t at = text.find(kCutOpens); at != std::string_view::npos; at = text.find(kCutOpens, at + 1))
    {
        size_t end = at + kCutOpens.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > at + kCutOpens.size() && text.substr(end, kCutCloses.size()) == kCutCloses)
            return true;
    }
    return false;
}

// ---- Sets of distinct lines ----

void ErrorCapture::LineSet::Add(Line line) noexcept
{
    // Logging never throws, also where memory ran out: a line that cannot be kept is counted.
    try
    {
        const size_t hash = line.hash;
        const auto seen = std::lower_bound(m_seen.begin(), m_seen.end(), hash);
        if (seen != m_seen.end() && *seen == hash)
        {
            ++m_repeats;
            return;
        }
        if (m_lines.size() < kMaxReports)
        {
            m_lines.push_back(std::move(line));
            try
            {
                m_seen.insert(seen, hash);
            }
            catch (const std::bad_alloc&)
            {
                m_lines.pop_back();
                throw;
            }
            return;
        }
        if (m_seen.size() - m_lines.size() < kMaxLeftOutSeen)
        {
            m_seen.insert(seen, hash);
            return;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    ++m_leftOutUnseen;
}

void ErrorCapture::LineSet::Merge(LineSet& other) noexcept
{
    size_t kept[kMaxReports];
    const size_t keptCount = other.m_lines.size();
    for (size_t i = 0; i < keptCount; ++i)
        kept[i] = other.m_lines[i].hash;
    for (Line& line : other.m_lines)
        Add(std::move(line));
    // The lines the other set left out, known by their hashes.
    for (const size_t hash : other.m_seen)
    {
        if (std::find(kept, kept + keptCount, hash) != kept + keptCount)
            continue;
        const auto seen = std::lower_bound(m_seen.begin(), m_seen.end(), hash);
        if (seen != m_seen.end() && *seen == hash)
            ++m_repeats;
        else if (m_seen.size() - m_lines.size() >= kMaxLeftOutSeen)
            ++m_leftOutUnseen;
        else
        {
            try
            {
                m_seen.insert(seen, hash);
            }
            catch (const std::bad_alloc&)
            {
                ++m_leftOutUnseen;
            }
        }
    }
    m_repeats += other.m_repeats;
    m_leftOutUnseen += other.m_leftOutUnseen;
    other.Clear();
}

void ErrorCapture::LineSet::Restate(Line line)
{
    const size_t hash = line.hash;
    const auto seen = std::lower_bound(m_seen.begin(), m_seen.end(), hash);
    if (seen != m_seen.end() && *seen == hash)
        m_lines.erase(
            std::remove_if(m_lines.begin(), m_lines.end(), [&](const Line& l) { return l.hash == hash; }),
            m_lines.end());
    else
        m_seen.insert(seen, hash);
    m_lines.insert(m_lines.begin(), std::move(line));
    // The last one is left out; its hash stays, so that it counts among those.
    if (m_lines.size() > kMaxReports)
        m_lines.pop_back();
}

template <typename Drop> void ErrorCapture::LineSet::DropIf(Drop&& drop)
{
    const auto gone =
        std::stable_partition(m_lines.begin(), m_lines.end(), [&](const Line& l) { return !drop(l); });
    for (auto it = gone; it != m_lines.end(); ++it)
        if (const auto seen = std::lower_bound(m_seen.begin(), m_seen.end(), it->hash);
            seen != m_seen.end() && *seen == it->hash)
            m_seen.erase(seen);
    m_lines.erase(gone, m_lines.end());
}

void ErrorCapture::LineSet::Clear() noexcept
{
    m_lines.clear();
    m_seen.clear();
    m_leftOutUnseen = 0;
    m_repeats = 0;
}

// ---- Sinks ----

// The lines of a capture that work on other threads follows (or of a Background), shared with
// that work. Closed when the capture ends: later lines go on to the sink of the capture that was
// around it (onward), or, after the outermost capture, are not kept.
struct ErrorCapture::Sink
{
    std::mutex mutex;
    bool open = true;             // guarded by mutex
    LineSet lines;                // guarded by mutex
    std::shared_ptr<Sink> onward; // guarded by mutex; set when closed
    size_t followers = 0;         // guarded by mutex: the Followings of this sink that live
    std::condition_variable unfollowed;

    // Keeps the line in the first open sink from this one on.
    void Add(Line line) noexcept
    {
        Deliver([&](Sink& sink) { sink.lines.Add(std::move(line)); });
    }
    void Merge(LineSet& other) noexcept
    {
        Deliver([&](Sink& sink) { sink.lines.Merge(other); });
    }
    // A line that could not be formatted, or that only the log holds, is counted.
    void CountLeftOut() noexcept
    {
        Deliver([](Sink& sink) { sink.lines.CountLeftOut(); });
    }
    // No more lines are kept here; those that still come go to onward. The lines kept so far
    // are moved into taken.
    void Close(std::shared_ptr<Sink> next, LineSet& taken) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
        onward = std::move(next);
        taken.Merge(lines);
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

// ---- Captures ----

ErrorCapture::ErrorCapture() : m_outer(t_capture), m_uncaught(std::uncaught_exceptions())
{
    t_capture = this;
}

ErrorCapture::ErrorCapture(std::shared_ptr<Sink> relay)
    : m_outer(t_capture), m_relay(std::move(relay)), m_uncaught(std::uncaught_exceptions())
{
    {
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        ++m_relay->followers;
    }
    t_capture = this;
}

template <typename Use> decltype(auto) ErrorCapture::WithLines(Use&& use) const
{
    if (m_sink)
    {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        return use(m_sink->lines);
    }
    return use(m_lines);
}

std::shared_ptr<ErrorCapture::Sink> ErrorCapture::SinkForFollowers() noexcept
{
    if (m_relay)
        return m_relay;
    if (!m_sink)
    {
        try
        {
            auto sink = std::make_shared<Sink>();
            // From here on the lines live in the sink, where followers add theirs.
            sink->lines.Merge(m_lines);
            m_sink = std::move(sink);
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

ErrorCapture::~ErrorCapture()
{
    t_capture = m_outer;
    LineSet lines;
    if (m_sink)
        // Followed work that logs from here on tells the capture around this one, as this one's
        // own lines go on to it below.
        m_sink->Close(m_outer ? m_outer->SinkForFollowers() : nullptr, lines);
    else
        lines.Merge(m_lines);
    if (m_outer)
        m_outer->MergeLines(lines);
    if (m_relay)
    {
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        if (--m_relay->followers == 0)
            m_relay->unfollowed.notify_all();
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

std::vector<std::string> ErrorCapture::Lines() const
{
    return WithLines(
        [](const LineSet& set)
        {
            std::vector<std::string> texts;
            for (const Line& line : set.Kept())
                texts.push_back(line.text);
            return texts;
        });
}

size_t ErrorCapture::LinesLeftOut() const
{
    return WithLines([](const LineSet& set) { return set.LeftOut(); });
}

size_t ErrorCapture::LinesRepeated() const
{
    return WithLines([](const LineSet& set) { return set.Repeats(); });
}

std::string ErrorCapture::LeftOutText() const
{
    const auto [more, repeats] =
        WithLines([](const LineSet& set) { return std::make_pair(set.LeftOut(), set.Repeats()); });
    if (more == 0 && repeats == 0)
        return std::string();
    std::string text = "(";
    if (more > 0)
        text += std::to_string(more) + " more line" + (more == 1 ? "" : "s");
    if (more > 0 && repeats > 0)
        text += " and ";
    if (repeats > 0)
        text += std::to_string(repeats) + " repeat" + (repeats == 1 ? "" : "s");
    return text + " in the log)";
}

std::string ErrorCapture::LinesText() const
{
    std::string text;
    for (const std::string& line : Lines())
        text += (text.empty() ? "" : "\n") + line;
    if (const std::string more = LeftOutText(); !more.empty())
        text += "\n" + more;
    return text;
}

void ErrorCapture::DropLinesAbout(const std::string& about, const std::vector<std::string>& others)
{
    if (about.empty())
        return;
    WithLines([&](LineSet& set)
              { set.DropIf([&](const Line& line) { return NamesWhole(line, about, others); }); });
}

void ErrorCapture::DropLinesSaying(const std::string& text)
{
    WithLines([&](LineSet& set) { set.DropIf([&](const Line& line) { return line.text == text; }); });
}

void ErrorCapture::RestateLines(const std::string& about, const std::string& text)
{
    DropLinesAbout(about);
    Line line;
    line.text = Bounded(text);
    line.hash = std::hash<std::string>{}(line.text);
    WithLines([&](LineSet& set) { set.Restate(std::move(line)); });
}

void ErrorCapture::DropLines()
{
    WithLines([](LineSet& set) { set.Clear(); });
}

void ErrorCapture::AddLine(Line line) noexcept
{
    if (m_relay)
        m_relay->Add(std::move(line));
    else
        WithLines([&](LineSet& set) { set.Add(std::move(line)); });
}

void ErrorCapture::MergeLines(LineSet& other) noexcept
{
    if (m_relay)
        m_relay->Merge(other);
    else
        WithLines([&](LineSet& set) { set.Merge(other); });
}

void ErrorCapture::Record(const char* format, va_list arguments)
{
    ErrorCapture* capture = t_capture;
    if (!capture || !format || capture->m_reports.size() >= kMaxReports)
        return;
    std::string text = FormatLine(format, arguments).text;
    if (!text.empty())
        capture->m_reports.push_back(std::move(text));
}

void ErrorCapture::RecordLine(const char* format, va_list arguments)
{
    ErrorCapture* capture = t_capture;
    if (!capture || !format || t_reportsInProgress > 0)
        return;
    Line line;
    try
    {
        line = FormatLine(format, arguments);
    }
    catch (const std::bad_alloc&)
    {
        if (capture->m_relay)
            capture->m_relay->CountLeftOut();
        else
            capture->WithLines([](LineSet& set) { set.CountLeftOut(); });
        return;
    }
    if (!line.text.empty())
        capture->AddLine(std::move(line));
}

// ---- Work in the background ----

ErrorCapture::Background::Background() : m_sink(std::make_shared<Sink>()) {}

ErrorCapture::Background::~Background()
{
    LineSet gone;
    m_sink->Close(nullptr, gone);
}

bool ErrorCapture::Background::WaitUntilUnfollowed(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_sink->mutex);
    return m_sink->unfollowed.wait_for(lock, timeout, [&] { return m_sink->followers == 0; });
}

void ErrorCapture::Background::HandToCaller()
{
    LineSet lines;
    {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        lines.Merge(m_sink->lines);
    }
    if (ErrorCapture* capture = t_capture)
        capture->MergeLines(lines);
}

// ---- Reports in progress ----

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
