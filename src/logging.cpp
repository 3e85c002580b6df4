#include "logging.h"

#include "errorcapture.h"

#include "profiler/profilerlog.h"

LoggingFuncType LoggingFunc = &AppendLog;

namespace
{
// The level of the Print call running on this thread.
thread_local int t_level = PRINT_NO_LEVEL;

// Sets the level of this thread's Print call for its lifetime (a callback may log itself).
class LevelInProgress
{
public:
    explicit LevelInProgress(int level) : m_previous(t_level) { t_level = level; }
    ~LevelInProgress() { t_level = m_previous; }
    LevelInProgress(const LevelInProgress&) = delete;
    LevelInProgress& operator=(const LevelInProgress&) = delete;

private:
    int m_previous;
};

// The prefix and line-end calls pass an empty argument list.
void CallWithoutArguments(LoggingFuncType func, const char* text, ...)
{
    va_list args;
    va_start(args, text);
    func(text, args);
    va_end(args);
}

const char* LevelPrefix(int level)
{
    switch (level)
    {
    case PRINT_INFO: return "I: ";
    case PRINT_WARNING: return "W: ";
    case PRINT_ERROR: return "E: ";
    case PRINT_GL: return "GL: ";
    default: return nullptr;
    }
}
} // namespace

void Print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Print(level, format, args);
    va_end(args);
}

void Print(int level, const char* format, va_list arguments)
{
    if ((level == PRINT_ERROR || level == PRINT_WARNING) && ErrorCapture::Active())
    {
        va_list copy;
        if (level == PRINT_ERROR)
        {
            va_copy(copy, arguments);
            ErrorCapture::Record(format, copy);
            va_end(copy);
        }
        va_copy(copy, arguments);
        ErrorCapture::RecordLine(format, copy);
        va_end(copy);
    }
    // Read the callback once so that a concurrent change cannot split one line between two.
    LoggingFuncType func = LoggingFunc;
    if (!func)
        return;
    LevelInProgress inProgress(level);
    if (const char* prefix = LevelPrefix(level))
        CallWithoutArguments(func, prefix);
    va_list copy;
    va_copy(copy, arguments);
    func(format, copy);
    va_end(copy);
    CallWithoutArguments(func, "\n");
}

int PrintLevelInProgress()
{
    return t_level;
}

void PrintFunc(const char* format, ...)
{
    LoggingFuncType func = LoggingFunc;
    if (!func)
        return;
    va_list args;
    va_start(args, format);
    func(format, args);
    va_end(args);
}

void PrintFunc(const char* format, va_list arguments)
{
    LoggingFuncType func = LoggingFunc;
    if (!func)
        return;
    va_list copy;
    va_copy(copy, arguments);
    func(format, copy);
    va_end(copy);
}
