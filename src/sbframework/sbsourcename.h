// The name a source's log lines and error reports give for it: its path below src/ without the
// extension ("sbframework/sbfilesystem/sbzipreader"), worked out when the source compiles from
// its __FILE__, which the library's build gives relative to src/ (src/CMakeLists.txt).
#pragma once

#include <cstddef>

namespace SB::SourceNameDetail
{
// The text of a file's path up to the extension of its last component.
template <std::size_t N> struct Stem
{
    char text[N] = {};

    constexpr Stem(const char (&path)[N])
    {
        std::size_t end = N - 1;
        for (std::size_t i = 0; i + 1 < N; ++i)
        {
            if (path[i] == '/')
                end = N - 1;
            else if (path[i] == '.')
                end = i;
        }
        for (std::size_t i = 0; i < end; ++i)
            text[i] = path[i];
    }
};

// One array per distinct name, shared by every source that gives it (a template parameter
// object lives as long as the program).
template <Stem stem> inline constexpr const char* kName = stem.text;
} // namespace SB::SourceNameDetail

// The name of the source that spells it (expanded there, so __FILE__ is that source's).
#define SB_SOURCE_NAME (::SB::SourceNameDetail::kName<::SB::SourceNameDetail::Stem(__FILE__)>)
