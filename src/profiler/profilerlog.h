// The log window's text store: every log line of the engine lands here until the host installs
// its own log callback (AppendLog is the initial LoggingFunc). The profiler window shows it, and
// the crash report writes it, scrambled, next to the dump.
//
// One process-wide instance, created on first use and never destroyed (threads may log while
// the process ends). The text is guarded by one mutex: log calls from any thread append whole
// lines under it, and the window thread takes copies under it. The store keeps at most MaxBytes;
// when it grows past that the oldest lines are dropped.
//
// AppendLog receives each log line in pieces (Print makes three calls: prefix, message, line
// end). Each thread gathers its pieces until a line end and appends complete lines only, so lines
// of different threads never mix. Text a thread logs without a line end waits for its next line
// end (or the thread's end).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sbframework/sbfilesystem/sbfilehandle.h"

// The default log callback: formats the text and appends the completed lines to the log store.
void AppendLog(const char* format, va_list arguments);

class ProfilerLog
{
public:
    static constexpr std::size_t MaxBytes = 1u << 20;
    // The key of the scrambled log written by DumpLog. The scrambling only keeps the log from
    // being read at a glance in a crash report; it protects nothing.
    static constexpr const char* kScrambleKey = "Hq8Ld2Tm#Zc7Vw5Xb!Ns3Kp9Rj6Gf1Yt4Mh&De0Qa2Lu8Wo5Ic7Ev3Bn9Sx6Pk4T";

    static ProfilerLog& GetInstance();

    // Formats the text and appends it as it is (no gathering into lines).
    void AddLog(const char* format, va_list arguments);
    void AddText(std::string_view text);
    // Empties the text and the line list.
    void Clear();

    // A copy of the text.
    std::string GetText() const;
    // The offsets of every "\n" in the text, in order.
    std::vector<int> GetLineOffsets() const;
    // Copies text and line offsets when they changed since the version given (which is updated);
    // returns whether they did.
    bool CopyIfChanged(std::uint64_t& version, std::string& text, std::vector<int>& lineOffsets) const;
    // Returns the scroll-to-bottom flag (set by every append) and clears it.
    bool TakeScrollToBottom();

    // Draws the log window (ImGui; the profiler window's thread, inside a frame): "Clear",
    // "Copy", the filter and the text.
    void Draw(const char* title);

    // Writes the text scrambled with kScrambleKey at the start of the file: the copied text's
    // length in bytes. Returns whether the whole text was written; nothing is written to an
    // invalid handle.
    static bool DumpLog(SB::FileHandle file);

    // The crash path's form of DumpLog: writes the scrambled text to the descriptor with plain
    // write calls, scrambling through a buffer on the stack; allocates nothing and never waits
    // for the lock for long. Returns the bytes written, or -1 when the text was not available
    // (its lock stayed taken) or a write failed.
    long WriteScrambledForCrash(int fd) noexcept;

private:
    ProfilerLog() = default;
    // Appends under the lock already held.
    void AppendLocked(std::string_view text);

    mutable std::mutex m_mutex;
    std::string m_text;             // guarded by m_mutex
    std::vector<int> m_lineOffsets; // guarded by m_mutex
    std::uint64_t m_version = 0;    // guarded by m_mutex; grows with every change
    bool m_scrollToBottom = false;  // guarded by m_mutex
};
