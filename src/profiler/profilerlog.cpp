#include "profiler/profilerlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "misc/fdwrite.h"
#include "misc/xorscramble.h"

namespace
{
// A thread's text waits here until it ends a line. Text longer than this without a line end is
// appended as it is, so one thread cannot hold an unbounded line back.
constexpr std::size_t kMaxPendingBytes = 64 * 1024;

void AppendFormatted(std::string& out, const char* format, va_list arguments)
{
    char small[512];
    va_list copy;
    va_copy(copy, arguments);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n <= 0)
        return;
    if (static_cast<std::size_t>(n) < sizeof small)
    {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(n) + 1);
    va_copy(copy, arguments);
    std::vsnprintf(out.data() + start, static_cast<std::size_t>(n) + 1, format, copy);
    va_end(copy);
    out.resize(start + static_cast<std::size_t>(n));
}

// Set once the thread's pending line is destroyed: text logged later in the thread's end (static
// destructors run after the main thread's thread-local objects) goes to the log directly.
thread_local bool t_pendingGone = false;

// The calling thread's unfinished line; what is left of it joins the log when the thread ends.
struct PendingLine
{
    std::string text;
    ~PendingLine()
    {
        t_pendingGone = true;
        if (!text.empty())
            ProfilerLog::GetInstance().AddText(text);
    }
};
thread_local PendingLine t_pending;

} // namespace

void AppendLog(const char* format, va_list arguments)
{
    if (!format)
        return;
    if (t_pendingGone)
    {
        std::string text;
        AppendFormatted(text, format, arguments);
        ProfilerLog::GetInstance().AddText(text);
        return;
    }
    std::string& pending = t_pending.text;
    AppendFormatted(pending, format, arguments);
    const std::size_t lastLineEnd = pending.rfind('\n');
    if (lastLineEnd != std::string::npos)
    {
        ProfilerLog::GetInstance().AddText(std::string_view(pending).substr(0, lastLineEnd + 1));
        pending.erase(0, lastLineEnd + 1);
    }
    else if (pending.size() > kMaxPendingBytes)
    {
        ProfilerLog::GetInstance().AddText(pending);
        pending.clear();
    }
}

ProfilerLog& ProfilerLog::GetInstance()
{
    // Never destroyed: worker threads may still log while static objects are torn down.
    static ProfilerLog* const instance = new ProfilerLog();
    return *instance;
}

void ProfilerLog::AddLog(const char* format, va_list arguments)
{
    if (!format)
        return;
    std::string text;
    AppendFormatted(text, format, arguments);
    AddText(text);
}

void ProfilerLog::AddText(std::string_view text)
{
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    AppendLocked(text);
}

void ProfilerLog::AppendLocked(std::string_view text)
{
    const std::size_t oldSize = m_text.size();
    m_text.append(text.data(), text.size());
    for (std::size_t i = oldSize; i < m_text.size(); ++i)
    {
        if (m_text[i] == '\n')
            m_lineOffsets.push_back(static_cast<int>(i));
    }
    if (m_text.size() > MaxBytes)
    {
        // Drop the oldest half, cutting after a line end where there is one.
        std::size_t cut = m_text.size() - MaxBytes / 2;
        const std::size_t lineEnd = m_text.find('\n', cut);
        if (lineEnd != std::string::npos)
            cut = lineEnd + 1;
        m_text.erase(0, cut);
        std::size_t kept = 0;
        for (int offset : m_lineOffsets)
        {
            if (offset >= static_cast<int>(cut))
                m_lineOffsets[kept++] = offset - static_cast<int>(cut);
        }
        m_lineOffsets.resize(kept);
    }
    ++m_version;
    m_scrollToBottom = true;
}

void ProfilerLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
    m_lineOffsets.clear();
    ++m_version;
}

std::string ProfilerLog::GetText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

std::vector<int> ProfilerLog::GetLineOffsets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineOffsets;
}

bool ProfilerLog::CopyIfChanged(std::uint64_t& version, std::string& text, std::vector<int>& lineOffsets) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (version == m_version)
        return false;
    version = m_version;
    text = m_text;
    lineOffsets = m_lineOffsets;
    return true;
}

bool ProfilerLog::TakeScrollToBottom()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool scroll = m_scrollToBottom;
    m_scrollToBottom = false;
    return scroll;
}

bool ProfilerLog::DumpLog(SB::FileHandle file)
{
    if (!file.Valid())
        return false;
    std::string text = GetInstance().GetText();
    XorScramble(text.data(), text.size(), kScrambleKey);
    file.Seek(0);
    const bool written = text.empty() || file.Write(text.data(), text.size());
    file.Flush();
    return written;
}

long ProfilerLog::WriteScrambledForCrash(int fd) noexcept
{
    // Another thread may be appending right now: wait for it a little, never for long (the lock
    // may be held by the very thread that crashed).
    bool locked = false;
    for (int attempt = 0; attempt < 100 && !(locked = m_mutex.try_lock()); ++attempt)
    {
        const timespec pause{0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (!locked)
        return -1;

    // The keystream of XorScramble over the whole text, drawn chunk by chunk: whole words for
    // every chunk but the last, which XorKeystream finishes (it draws the tail's extra word).
    Xorshift128Plus state;
    state.SeedFromString(kScrambleKey);
    alignas(8) std::uint8_t buffer[4096];
    static_assert(sizeof buffer % 8 == 0, "chunks hold whole keystream words");
    const char* data = m_text.data();
    const std::size_t size = m_text.size();
    std::size_t done = 0;
    bool ok = true;
    while (ok && size - done > sizeof buffer)
    {
        std::memcpy(buffer, data + done, sizeof buffer);
        for (std::size_t i = 0; i < sizeof buffer; i += 8)
        {
            std::uint64_t word;
            std::memcpy(&word, buffer + i, 8);
            word ^= state.Next();
            std::memcpy(buffer + i, &word, 8);
        }
        ok = SB::WriteAllToFd(fd, buffer, sizeof buffer);
        done += sizeof buffer;
    }
    if (ok)
    {
        const std::size_t last = size - done;
        std::memcpy(buffer, data + done, last);
        XorKeystream(buffer, last, &state);
        ok = SB::WriteAllToFd(fd, buffer, last);
        done += last;
    }
    m_mutex.unlock();
    return ok ? static_cast<long>(done) : -1;
}
