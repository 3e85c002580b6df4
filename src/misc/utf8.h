// One Unicode code point as UTF-8, for the readers that turn other encodings (UTF-16 names in
// microscope files and vendor libraries) into the engine's UTF-8 strings.
#pragma once

#include <cstdint>
#include <string>

namespace SB
{
// Appends the UTF-8 bytes of the code point (at most U+10FFFF; the caller has joined surrogate
// pairs and decides what an unpaired surrogate becomes).
inline void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += char(c);
    else if (c < 0x800)
    {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    else
    {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
} // namespace SB
