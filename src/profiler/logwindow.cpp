/*
 * Formats log text and keeps it in one string for the whole process, behind one mutex that append,
 * copy and clear all take. Formatting runs before the lock, so threads wait for each other only
 * during the string work.
 */
#include "profiler/logwindow.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}
std::string& LogText()
{
    static std::string text;
    return text;
}
} // namespace

void LogWindow::AppendLog(const char* format, va_list arguments)
{
    if (!format)
        return;
    va_list copy;
    va_copy(copy, arguments);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    std::string piece;
    if (static_cast<size_t>(n) < sizeof small)
        piece.assign(small, static_cast<size_t>(n));
    else
    {
        // n leaves out the terminating null, so a 512-character message already needs this second
        // pass, with 513 bytes.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        va_copy(copy, arguments);
        std::vsnprintf(big.data(), big.size(), format, copy);
        va_end(copy);
        piece.assign(big.data(), static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> lock(LogMutex());
    std::string& text = LogText();
    text += piece;
    // Cutting down to the newest 512 KiB keeps the costly front erase from running on every later
    // append.
    if (text.size() > MaxBytes)
        text.erase(0, text.size() - MaxBytes / 2);
}

std::string LogWindow::GetText()
{
    std::lock_guard<std::mutex> lock(LogMutex());
    return LogText();
}

void LogWindow::Clear()
{
    std::lock_guard<std::mutex> lock(LogMutex());
    LogText().clear();
}
