/*
 * Turns '<' into its full-width form and control bytes into spaces, keeping all other bytes.
 */
#include "sbframework/sbtextengine/markupescape.h"

std::string EscapeMarkup(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as below 0x20.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '<')
            escaped += "\xEF\xBC\x9C"; // U+FF1C
        else if (byte < 0x20 || byte == 0x7F)
            escaped += ' ';
        else
            escaped += c;
    }
    return escaped;
}
