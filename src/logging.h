// Log output: every log line of the engine goes through Print and PrintFunc to one
// replaceable callback, LoggingFunc. The engine never formats log text itself; the callback
// receives the format and the argument list.
#pragma once

#include <cstdarg>

using LoggingFuncType = void (*)(const char* format, va_list arguments);

// The process-wide log callback. Starts as the log window's append function; null silences
// all log output.
extern LoggingFuncType LoggingFunc;

enum PrintLevel
{
    PRINT_INFO = 0,
    PRINT_WARNING = 1,
    PRINT_ERROR = 2,
    PRINT_GL = 3,
};

// What PrintLevelInProgress gives while PrintFunc is called on its own (the source-location
// lines that follow reports, and other text without a level of its own).
constexpr int PRINT_NO_LEVEL = -1000;

// Writes the level prefix ("I: ", "W: ", "E: ", "GL: ", none for other levels), the message
// and "\n": three calls to the callback.
void Print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with an argument list (for reports that pass on their own caller's arguments).
void Print(int level, const char* format, va_list arguments);
// Hands the format and arguments to the callback; no prefix, no line end.
void PrintFunc(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintFunc(const char* format, va_list arguments);

// For a callback that routes lines by their level: the level of the Print call whose parts
// (prefix, message, line end) the callback is receiving on this thread, or PRINT_NO_LEVEL
// while the text comes from PrintFunc outside a Print.
int PrintLevelInProgress();
