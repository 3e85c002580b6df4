// Report shapes of the renderer beside SB_ERROR_REPORT: the bare source-location line (for
// messages at other levels) and the report of a failed precondition.
#pragma once

#include "logging.h"
#include "sbframework/sberrorreport.h"

namespace SB
{
// The source-location line that follows every framework error or warning message.
inline void ReportLocation(const char* sourcePath, int line) { PrintFunc("File:%s\nline:%d\n", sourcePath, line); }

// A precondition of the kind a standard assert() guards: a failure is reported with its
// condition text, source path and line, and never ends the process. Returns the condition.
inline bool CheckPrecondition(bool condition, const char* conditionText, const char* sourcePath, int line)
{
    if (!condition)
        SB_ERROR_REPORT(sourcePath, line, "Assertion failed: %s", conditionText);
    return condition;
}
} // namespace SB
