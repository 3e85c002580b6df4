/*
 * Converts bytes to Base64 text and back by packing three bytes or four characters into one 24-bit
 * group and splitting it the other way. Encoding looks characters up in the alphabet string, while
 * decoding computes the index from character ranges, so the two must agree on the order.
 */
#include "misc/base64.h"

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace
{
// Index of a character in the alphabet, -1 outside it.
int Base64Index(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string Base64Encode(const unsigned char* data, uint32_t length)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters. The cast keeps the
    // addition from wrapping in 32 bits where size_t is wider.
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3)
    {
        // Bytes 77, 97, 110 form 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
        const uint32_t group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += base64_chars[(group >> 18) & 63];
        out += base64_chars[(group >> 12) & 63];
        out += base64_chars[(group >> 6) & 63];
        out += base64_chars[group & 63];
    }
    const uint32_t rest = length - i;
    if (rest > 0)
    {
        // Missing bytes count as zero bits: the single byte 77 gives indices 19 and 16, so "TQ==".
        uint32_t group = uint32_t(data[i]) << 16;
        if (rest == 2)
            group |= uint32_t(data[i + 1]) << 8;
        out += base64_chars[(group >> 18) & 63];
        out += base64_chars[(group >> 12) & 63];
        out += rest == 2 ? base64_chars[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (unsigned char c : text)
    {
        const int index = Base64Index(c);
        if (index < 0) // "=" and every other character outside the alphabet end the input
            break;
        group = (group << 6) | static_cast<uint32_t>(index);
        if (++count == 4)
        {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, of which the low four are padding: "TQ" gives 1232, and 1232 >>
    // 4 is 77. Three hold 18 bits with two of padding.
    if (count == 2)
        out += static_cast<char>((group >> 4) & 0xFF);
    else if (count == 3)
    {
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
    }
    return out;
}
