#include "multiplayer/urlpath.h"

#include <cstdlib>

uint32_t str2ip(std::string& text)
{
    uint32_t address = 0;
    for (int field = 0; field < 4; ++field)
    {
        const size_t dot = text.find('.');
        const std::string part = text.substr(0, dot);
        // strtoll saturates where atoi would overflow; only the low byte is kept either way.
        const long long value = std::strtoll(part.c_str(), nullptr, 10);
        address |= (uint32_t(uint64_t(value)) & 0xFFu) << (8 * (3 - field));
        if (dot != std::string::npos)
            text.erase(0, dot + 1);
    }
    return address;
}
