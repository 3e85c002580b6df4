// Report shapes the renderer uses outside VXASSERT.
#pragma once

#include "logging.h"

namespace SB
{
// The source-location line that follows every framework error or warning message.
inline void ReportLocation(const char* sourcePath, int line) { PrintFunc("File:%s\nline:%d\n", sourcePath, line); }

// A failed precondition of the kind a standard assert() would guard: reported at the warning
// level with its condition text, source path and line, and never ending the process. Returns
// the condition so callers can write `if (!CheckPrecondition(...)) ...`.
inline bool CheckPrecondition(bool condition, const char* conditionText, const char* sourcePath, int line)
{
    if (!condition)
        Print(PRINT_WARNING, "%s:%d: Assertion `%s' failed.", sourcePath, line, conditionText);
    return condition;
}
} // namespace SB
