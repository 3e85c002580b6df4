/*
 * Turns text fields into numbers and cuts text into fields, words and lines. ParseFloat and
 * ParseInt64 trim the field, convert it and accept it only if the conversion used it all;
 * ParseCoordinate and ParseInt32 build on them with a narrower range. A refused field leaves the
 * caller's value unchanged.
 */
#include "misc/textnumbers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "misc/numberlocale.h"

namespace
{
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
} // namespace

std::string_view TextNumbers::Trimmed(std::string_view field)
{
    const size_t first = field.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return std::string_view();
    // The result is a view into the caller's text and is valid only as long as that text is.
    return field.substr(first, field.find_last_not_of(kWhiteSpace) - first + 1);
}

bool TextNumbers::ParseFloat(std::string_view field, float& value)
{
    // The copy supplies the terminating zero that the C conversion needs and a string_view may
    // lack.
    const std::string text(Trimmed(field));
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const float parsed = NumberLocale::StrToF(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool TextNumbers::ParseCoordinate(std::string_view field, float& value)
{
    float parsed = 0.0f;
    if (!ParseFloat(field, parsed) || !IsCoordinate(parsed))
        return false;
    value = parsed;
    return true;
}

bool TextNumbers::IsCoordinate(double value)
{
    return std::isfinite(value) && std::fabs(value) <= double(kMaxCoordinate);
}

bool TextNumbers::ParseInt64(std::string_view field, int64_t& value)
{
    const std::string text(Trimmed(field));
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

bool TextNumbers::ParseInt32(std::string_view field, int32_t& value)
{
    int64_t wide = 0;
    // 3000000000 parses as 64-bit but is refused here, not wrapped to a negative number.
    if (!ParseInt64(field, wide) || wide < std::numeric_limits<int32_t>::min() ||
        wide > std::numeric_limits<int32_t>::max())
        return false;
    value = int32_t(wide);
    return true;
}

std::vector<std::string> TextNumbers::SplitFields(std::string_view line, char separator)
{
    std::vector<std::string> pieces(1);
    for (char c : line)
    {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

std::vector<std::string> TextNumbers::SplitWords(std::string_view line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos)
    {
        // After the last word the search gives npos, which min turns into the line's end.
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::vector<std::pair<size_t, std::string>> TextNumbers::Lines(std::string_view text)
{
    std::vector<std::pair<size_t, std::string>> lines;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(at, end - at));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.emplace_back(lines.size() + 1, std::move(line));
        // Steps past the LF, so "a\n" gives one line, while "a\n\nb" gives three, the second
        // empty.
        at = end + 1;
    }
    return lines;
}
