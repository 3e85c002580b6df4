#include "generated/wildcardmatch.h"

#include <cstring>
#include <cwctype>
#include <locale>
#include <vector>

namespace
{
// One match of text against pattern. Stars backtrack by recursion, as the recording rules
// describe; states (text position, pattern position) already known to fail are remembered so
// that patterns with many stars cannot take exponential time. Skipping a state that failed
// before records nothing new: its positions were recorded the first time.
class Matcher
{
public:
    Matcher(const char* text, const char* pattern, bool digitsOnly, int starIndex, const char** begin,
            const char** end)
        : m_text(text), m_pattern(pattern), m_textLength(std::strlen(text)), m_patternLength(std::strlen(pattern)),
          m_digitsOnly(digitsOnly), m_starIndex(starIndex), m_begin(begin), m_end(end)
    {
        // The memo is only kept where it stays small; file names are far below this.
        constexpr size_t kMaxMemoStates = size_t(1) << 24;
        const size_t states = (m_textLength + 1) * (m_patternLength + 1);
        if (states <= kMaxMemoStates)
            m_failed.assign(states, false);
        if (digitsOnly)
        {
            try
            {
                m_locale = std::locale("");
            }
            catch (const std::exception&)
            {
                m_locale = std::locale::classic();
            }
        }
    }

    bool Run() { return Match(0, 0, 0); }

private:
    bool IsDigit(char c) const
    {
        return std::use_facet<std::ctype<char>>(m_locale).is(std::ctype_base::digit, c);
    }

    void Record(int star, size_t t)
    {
        if (star != m_starIndex || !m_end)
            return;
        *m_end = m_text + t;
        if (!*m_begin)
            *m_begin = m_text + t;
    }

    bool Known(size_t t, size_t p) const
    {
        return !m_failed.empty() && m_failed[t * (m_patternLength + 1) + p];
    }
    void MarkFailed(size_t t, size_t p)
    {
        if (!m_failed.empty())
            m_failed[t * (m_patternLength + 1) + p] = true;
    }

    // star: the number of the next star of the pattern at position p.
    bool Match(size_t t, size_t p, int star)
    {
        for (;;)
        {
            if (p == m_patternLength)
                return t == m_textLength;
            const char c = m_pattern[p];
            if (c == '*')
            {
                if (Known(t, p))
                    return false;
                const size_t start = t;
                for (;;)
                {
                    Record(star, t);
                    if (Match(t, p + 1, star + 1))
                        return true;
                    if (t == m_textLength || (m_digitsOnly && !IsDigit(m_text[t])))
                        break;
                    ++t;
                }
                MarkFailed(start, p);
                return false;
            }
            if (c == '?' && !m_digitsOnly)
            {
                if (t == m_textLength)
                    return false;
            }
            else if (t == m_textLength || m_text[t] != c)
                return false;
            ++t;
            ++p;
        }
    }

    const char* m_text;
    const char* m_pattern;
    size_t m_textLength;
    size_t m_patternLength;
    bool m_digitsOnly;
    int m_starIndex;
    const char** m_begin;
    const char** m_end;
    std::locale m_locale;
    std::vector<bool> m_failed;
};
} // namespace

bool WildCmp(const char* text, const char* pattern)
{
    return Matcher(text, pattern, false, -1, nullptr, nullptr).Run();
}

bool WildCmp(const char* text, const char* pattern, int starIndex, const char*& starBegin, const char*& starEnd)
{
    return Matcher(text, pattern, false, starIndex, &starBegin, &starEnd).Run();
}

bool WildDigit(const char* text, const char* pattern)
{
    return Matcher(text, pattern, true, -1, nullptr, nullptr).Run();
}

bool WildDigit(const char* text, const char* pattern, int starIndex, const char*& starBegin, const char*& starEnd)
{
    return Matcher(text, pattern, true, starIndex, &starBegin, &starEnd).Run();
}
