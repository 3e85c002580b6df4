// Two small text helpers of the online code: JoinURLPath builds request addresses from a base
// address and path parts, str2ip turns dotted IPv4 text into a 32-bit address.
#pragma once

#include <cstdint>
#include <string>

namespace URLPathDetail
{
inline std::string Part(const char* part)
{
    return part ? std::string(part) : std::string();
}
inline const std::string& Part(const std::string& part)
{
    return part;
}
} // namespace URLPathDetail

// Every part followed by "/", in order: (a, b, c) gives "a/b/c/". Parts are character strings or
// string objects, taken as they are: nothing is inspected, trimmed or escaped (a part ending in
// "/" gives "//"). No parts give the empty text.
inline std::string JoinURLPath()
{
    return std::string();
}

template <typename First, typename... Rest>
std::string JoinURLPath(const First& first, const Rest&... rest)
{
    return URLPathDetail::Part(first) + "/" + JoinURLPath(rest...);
}

// The IPv4 address of dotted text in host byte order, the first field in the most significant
// byte. Each field is read as a decimal integer (leading white space and a sign allowed, up to
// the first other character, 0 without digits) of which the low 8 bits are kept. The text is
// consumed as it is read: a text with fewer than three dots gives its last field again for every
// remaining byte ("10.1" is 10.1.1.1).
uint32_t str2ip(std::string& text);
