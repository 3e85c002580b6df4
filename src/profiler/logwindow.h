// The log window's text store: the default log callback appends formatted lines here, so
// the on-screen log and the crash report can show the recent log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace LogWindow
{
// Formats and appends text; safe from any thread. Keeps at most MaxBytes, dropping the
// oldest text first.
void AppendLog(const char* format, va_list arguments);
// A copy of the stored text.
std::string GetText();
void Clear();
constexpr std::size_t MaxBytes = 1u << 20;
} // namespace LogWindow
