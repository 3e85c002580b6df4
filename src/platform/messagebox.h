// Modal message boxes. The engine has no desktop toolkit of its own: the host installs a
// provider that shows the box and answers with the pressed button. With no provider the box
// is not shown and the call answers 0 ("no result").
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Platform
{
// Button results, as the window system numbers them.
enum MessageBoxResult
{
    MB_RESULT_NONE = 0,
    MB_RESULT_OK = 1,
    MB_RESULT_CANCEL = 2,
    MB_RESULT_YES = 6,
    MB_RESULT_NO = 7,
};

// Box types (low nibble: buttons; 0x30 exclamation, 0x20 question; 0x1000 system modal).
enum MessageBoxType : unsigned
{
    MB_TYPE_OK = 0x0,
    MB_TYPE_YESNOCANCEL = 0x3,
    MB_TYPE_YESNO = 0x4,
    MB_TYPE_ICONQUESTION = 0x20,
    MB_TYPE_ICONEXCLAMATION = 0x30,
    MB_TYPE_SYSTEMMODAL = 0x1000,
};

// text, caption, type, button labels (yes, no, cancel order; may be empty) -> result code.
using MessageBoxProvider =
    std::function<int(const std::string& text, const std::string& caption, unsigned type,
                      const std::vector<std::string>& labels)>;

void SetMessageBoxProvider(MessageBoxProvider provider);
// Shows a box through the provider; MB_RESULT_NONE when there is none or it throws.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type,
                   const std::vector<std::string>& labels);

// True when a debugger is attached to this process (TracerPid in /proc/self/status).
bool IsDebuggerAttached();
} // namespace Platform
