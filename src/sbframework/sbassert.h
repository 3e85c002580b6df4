// Assertion reports and message boxes. Assertions are active in every build; a failing site
// logs, lets the host dump its log, asks the user and then continues, silences the site, or
// breaks into an attached debugger.
#pragma once

#include <string>
#include <vector>

// Called (when set) before the assertion dialog is shown.
extern void (*DumpLog)();
// Receives the title and text of every assertion report, question and message box before the
// box is shown. Starts as the echo on the standard output ("title\ntext\n"); a host that keeps
// its terminal for its own lines (the command-line tool) sends them to its log instead. Null
// echoes nothing.
extern void (*MessageEchoFunc)(const char* title, const char* text);
// The echo MessageEchoFunc starts as: "title\ntext\n" on the standard output.
void EchoToStandardOutput(const char* title, const char* text);

// 0 = "Debug", 1 = "Ignore", 2 = "Continue".
int AssertMessage(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Two or three buttons labelled with the options; 0, 1, 2 for the button pressed, -1 otherwise.
int Ask(const std::vector<std::string>& options, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NotificationMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The box with relabelled buttons; returns the window-system result code (0 when not shown).
int MessageBoxWithButtons(void* owner, const char* text, const char* caption, unsigned type,
                          const std::vector<std::string>& labels);

namespace SB::AssertDetail
{
// Logs the failing site and asks the user; returns the AssertMessage answer.
int ReportFailure(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Acts on answer 0: breaks into the debugger when one is attached, otherwise continues.
void BreakIfDebugging();
} // namespace SB::AssertDetail

// VXASSERT_AT reports with a given source path and line (for messages whose location is part
// of the system's log format); VXASSERT reports with the site's own file and line. The
// condition is evaluated on every pass, also once the site is silenced. VXASSERT_AT_TEXT
// reports a condition under a text of the caller's choosing (where the logged condition is
// fixed but the code checks it in another form).
#define VXASSERT_AT(file, line, condition, ...) VXASSERT_AT_TEXT(file, line, #condition, condition, __VA_ARGS__)

#define VXASSERT_AT_TEXT(file, line, conditionText, condition, ...)                                             \
    do                                                                                                        \
    {                                                                                                         \
        static bool vxassert_ignored_ = false;                                                                \
        if (!(condition) && !vxassert_ignored_)                                                               \
        {                                                                                                     \
            int vxassert_answer_ = ::SB::AssertDetail::ReportFailure(file, line, conditionText, __VA_ARGS__); \
            if (vxassert_answer_ == 1)                                                                        \
                vxassert_ignored_ = true;                                                                     \
            else if (vxassert_answer_ == 0)                                                                   \
                ::SB::AssertDetail::BreakIfDebugging();                                                       \
        }                                                                                                     \
    } while (0)

#define VXASSERT(condition, ...) VXASSERT_AT(__FILE__, __LINE__, condition, __VA_ARGS__)
