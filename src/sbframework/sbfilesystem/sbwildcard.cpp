#include "sbframework/sbfilesystem/sbwildcard.h"

// Greedy matching with one back-track point (the last "*" seen): when a later literal fails,
// the last "*" swallows one more character and matching resumes after it. This gives the same
// answers as trying every split recursively, in O(text × pattern) steps at worst instead of
// exponential time on patterns with many stars.
bool SB::MatchWildcard(std::string_view text, std::string_view pattern)
{
    constexpr size_t none = std::string_view::npos;
    size_t t = 0, p = 0;
    size_t starPattern = none, starText = 0;
    while (t < text.size())
    {
        if (p < pattern.size() && pattern[p] == '*')
        {
            starPattern = p++;
            starText = t;
        }
        else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t]))
        {
            ++p;
            ++t;
        }
        else if (starPattern != none)
        {
            p = starPattern + 1;
            t = ++starText;
        }
        else
            return false;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
