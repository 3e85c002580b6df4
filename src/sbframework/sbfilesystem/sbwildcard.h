// Wildcard matching of file names: "?" matches exactly one character, "*" any run of
// characters (also none); every other character matches itself, byte for byte and
// case-sensitively. The whole text must match the whole pattern.
#pragma once

#include <string_view>

namespace SB
{
bool MatchWildcard(std::string_view text, std::string_view pattern);
} // namespace SB
