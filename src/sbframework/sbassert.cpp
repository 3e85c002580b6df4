#include "sbframework/sbassert.h"

#include "errorcapture.h"
#include "logging.h"
#include "platform/messagebox.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

void (*DumpLog)() = nullptr;

void EchoToStandardOutput(const char* title, const char* text)
{
    std::printf("%s\n%s\n", title, text);
    std::fflush(stdout);
}

namespace
{

void Echo(const char* title, const char* text)
{
    if (auto echo = MessageEchoFunc)
        echo(title, text);
}

constexpr size_t kTextSize = 2048;  // message text: at most 2047 characters
constexpr size_t kTitleSize = 256;  // box title: at most 255 characters

// The custom-button list, overwritten by each custom-button box. Assertions fail on several
// threads at once (the planes of a damaged stack are read on all of them): the list is guarded,
// and each box shows a copy of it.
std::vector<std::string> g_buttonLabels = {"Button1", "Button2", "Button3"};
std::mutex g_buttonLabelsMutex;

void FormatInto(char* buffer, size_t size, const char* format, va_list args)
{
    buffer[0] = 0;
    if (format)
        std::vsnprintf(buffer, size, format, args);
}

// Appends text to a fixed buffer without overflowing it.
void AppendInto(char* buffer, size_t size, const char* text)
{
    size_t used = std::strlen(buffer);
    if (used + 1 >= size)
        return;
    std::snprintf(buffer + used, size - used, "%s", text);
}

void ShowPlainBox(const char* title, const char* format, va_list args)
{
    char text[kTextSize];
    FormatInto(text, sizeof text, format, args);
    AppendInto(text, sizeof text, "\n");
    Echo(title, text);
    Platform::ShowMessageBox(text, title,
                             Platform::MB_TYPE_OK | Platform::MB_TYPE_ICONEXCLAMATION | Platform::MB_TYPE_SYSTEMMODAL,
                             {});
}
} // namespace

void (*MessageEchoFunc)(const char* title, const char* text) = &EchoToStandardOutput;

int MessageBoxWithButtons(void* /*owner*/, const char* text, const char* caption, unsigned type,
                          const std::vector<std::string>& labels)
{
    std::vector<std::string> shown;
    {
        std::lock_guard<std::mutex> lock(g_buttonLabelsMutex);
        if (&labels != &g_buttonLabels)
            g_buttonLabels = labels;
        shown = g_buttonLabels;
    }
    return Platform::ShowMessageBox(text ? text : "", caption ? caption : "", type, shown);
}

int AssertMessage(const char* file, int line, const char* condition, const char* format, ...)
{
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    FormatInto(text, sizeof text, format, args);
    va_end(args);
    AppendInto(text, sizeof text, "\n");
    AppendInto(text, sizeof text, condition ? condition : "");
    AppendInto(text, sizeof text, " - is false\n");

    char title[kTitleSize];
    std::snprintf(title, sizeof title, "VXASSERT failed at: %s(%d)", file ? file : "", line);
    Echo(title, text);

    int result = MessageBoxWithButtons(nullptr, text, title, 0x1033, {"Debug", "Ignore", "Continue"});
    switch (result)
    {
    case Platform::MB_RESULT_YES: return 0;
    case Platform::MB_RESULT_NO: return 1;
    default: return 2; // cancel, Escape, close box, or no box shown
    }
}

int Ask(const std::vector<std::string>& options, const char* format, ...)
{
    VXASSERT_AT("sbframework/sbassert", 162, options.size() > 1 && options.size() < 4, "Should be 2 or 3");
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    FormatInto(text, sizeof text, format, args);
    va_end(args);
    AppendInto(text, sizeof text, "\n");
    Echo("Question", text);

    unsigned type = Platform::MB_TYPE_OK;
    if (options.size() == 2)
        type = Platform::MB_TYPE_YESNO;
    else if (options.size() == 3)
        type = Platform::MB_TYPE_YESNOCANCEL;
    type |= 0x1020;
    int result = MessageBoxWithButtons(nullptr, text, "Question", type, options);
    switch (result)
    {
    case Platform::MB_RESULT_YES: return 0;
    case Platform::MB_RESULT_NO: return 1;
    case Platform::MB_RESULT_CANCEL: return 2;
    default: return -1;
    }
}

void ErrorMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ShowPlainBox("Error", format, args);
    va_end(args);
}

void NotificationMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ShowPlainBox("Notification", format, args);
    va_end(args);
}

int SB::AssertDetail::ReportFailure(const char* file, int line, const char* condition, const char* format, ...)
{
    // A capture takes the report as a reason and as its echo, not as the warning lines below.
    ErrorCapture::ReportInProgress reporting;
    if (ErrorCapture::Active())
    {
        va_list args;
        va_start(args, format);
        ErrorCapture::Record(format, args);
        va_end(args);
    }
    Print(PRINT_WARNING, "%s(%d): %s", file, line, condition);
    PrintFunc("File:%s\nline:%d\n", file, line);
    {
        // The message is a warning line of its own (its own format with its own arguments), so
        // a log that keeps only warnings and errors keeps it.
        va_list args;
        va_start(args, format);
        Print(PRINT_WARNING, format, args);
        va_end(args);
    }
    PrintFunc("File:%s\nline:%d\n", file, line);
    if (DumpLog)
        DumpLog();

    char text[kTextSize];
    va_list args;
    va_start(args, format);
    FormatInto(text, sizeof text, format, args);
    va_end(args);
    return AssertMessage(file, line, condition, "%s", text);
}

void SB::AssertDetail::BreakIfDebugging()
{
    // Without a debugger a breakpoint would end the process: continue instead.
    if (Platform::IsDebuggerAttached())
        std::raise(SIGTRAP);
}
