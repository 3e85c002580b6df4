// ParseGuiInt: the whole argument text of a menu event read as a decimal integer. Menu pages are
// data files, so a malformed argument is refused (false) instead of throwing out of the event
// handler.
#pragma once

#include <charconv>
#include <string>

inline bool ParseGuiInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}
