/*
 * Converts parameter texts to typed values and back. The Read methods are lenient: they take what
 * number they find and fill gaps with 0, while the Is methods check that a whole text has the
 * expected form, so a caller who must reject bad text asks them first. Vectors and matrices share
 * one splitter, ForEachToken, and numbers go through NumberLocale so that the decimal point does
 * not depend on the process. ToString writes the component order that the Read methods expect.
 */
#include "sbframework/sbparameterreader.h"

#include "misc/numberlocale.h"
#include "sbframework/sbassert.h"

#include <glm/gtc/type_ptr.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
// The white space of the classic locale.
bool IsBlank(char c)
{
    // Plain comparisons also cope with negative char values, which std::isspace must not be given.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Calls visit(token) for each maximal run of non-blank characters, in text order, until it
// returns false.
template <typename Visit> void ForEachToken(const std::string& text, Visit visit)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n)
    {
        while (i < n && IsBlank(text[i]))
            ++i;
        // Only blanks were left, so no empty token is reported: " 1  2 " gives "1" and "2".
        if (i == n)
            break;
        size_t end = i;
        while (end < n && !IsBlank(text[end]))
            ++end;
        if (!visit(text.substr(i, end - i)))
            return;
        i = end;
    }
}

// A whole token as strtod reads it, finite once narrowed to float.
bool IsFloatToken(const std::string& token)
{
    if (token.empty())
        return false;
    char* end = nullptr;
    // strtod does not clear errno on success, so an old ERANGE would be taken for this token's.
    errno = 0;
    const double value = NumberLocale::StrToD(token.c_str(), &end);
    // Refuses trailing characters, as in "1.5x", and numbers outside the range of double, as in
    // "1e999".
    if (end != token.c_str() + token.size() || errno == ERANGE)
        return false;
    // "inf" and "nan" parse without an error and are refused here, as is "1e39", which fits a
    // double but not a float.
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

// Numbers are read and written with "." as the decimal point whatever the process's locale (a
// host that set a comma-decimal one): the files they go to are read by other programs, in
// other locales.
float ReadNumber(const char* text)
{
    // Without an end pointer, trailing text is ignored and text without a number gives 0: "2px"
    // reads as 2.
    return static_cast<float>(NumberLocale::StrToD(text, nullptr));
}

std::string FormatFloat(float value)
{
    // Must stay in scope for both snprintf calls, which take the decimal point from the locale.
    const NumberLocale::Scope numbers;
    const double v = value;
    // The first call only measures, as a large float needs over 40 characters. 1.5 gives
    // "1.500000", length 8; the buffer has a ninth byte for the terminator, which the resize
    // drops. Six decimals are kept, so 0.0000001 becomes "0.000000".
    const int length = std::snprintf(nullptr, 0, "%f", v);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", v);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string JoinFloats(const float* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        // The blank goes between values only, so ForEachToken splits the text back into count
        // tokens.
        if (i)
            text += ' ';
        text += FormatFloat(values[i]);
    }
    return text;
}
} // namespace

void SB::ParameterReader::ReadInt(int& value) const
{
    // As atoi reads it, in the "C" locale.
    value = static_cast<int>(NumberLocale::StrToLL(m_string.c_str(), nullptr, 10));
}

void SB::ParameterReader::ReadFloat(float& value) const
{
    // Reads the first number only; "1 2" gives 1.
    value = ReadNumber(m_string.c_str());
}

void SB::ParameterReader::ReadBool(bool& value) const
{
    VXASSERT_AT("sbframework/sbparameterreader", __LINE__,
                false || strcmp(m_string.c_str(), "True") == 0 || strcmp(m_string.c_str(), "False") == 0 ||
                    strcmp(m_string.c_str(), "0") == 0 || strcmp(m_string.c_str(), "1") == 0,
                "Wrong string value for Bool variable. Got %s, expected \"True\" or \"False\"",
                m_string.c_str());
    // Case and blanks matter: "true" or " True" does not count as true.
    value = m_string == "True" || m_string == "1";
}

void SB::ParameterReader::ReadString(std::string& value) const
{
    value = m_string;
}

// Fills exactly count floats, so values must have room for them. The first token is stored before
// the count is tested, so count must be at least 1.
void SB::ParameterReader::ReadFloats(float* values, int count) const
{
    int filled = 0;
    ForEachToken(m_string,
                 [&](const std::string& token)
                 {
                     values[filled++] = ReadNumber(token.c_str());
                     // Stops once the array is full; further tokens are ignored.
                     return filled < count;
                 });
    // Missing components become 0: "1 2" read as a vec3 gives (1, 2, 0).
    for (; filled < count; ++filled)
        values[filled] = 0.0f;
}

// Vectors and matrices are read and written in their memory order (column-major for matrices).
void SB::ParameterReader::ReadVec2(glm::vec2& value) const
{
    ReadFloats(glm::value_ptr(value), 2);
}

void SB::ParameterReader::ReadVec3(glm::vec3& value) const
{
    ReadFloats(glm::value_ptr(value), 3);
}

void SB::ParameterReader::ReadVec4(glm::vec4& value) const
{
    ReadFloats(glm::value_ptr(value), 4);
}

void SB::ParameterReader::ReadQuat(glm::quat& value) const
{
    // The text order is w x y z, so "1 0 0 0" is the identity. Members are set by name because
    // glm's memory order for a quaternion need not be the same.
    float v[4];
    ReadFloats(v, 4);
    value.w = v[0];
    value.x = v[1];
    value.y = v[2];
    value.z = v[3];
}

// Writes through a plain pointer so that Parameter::Parse can read straight into a value block.
void SB::ParameterReader::ReadMat3(float* values) const
{
    ReadFloats(values, 9);
}

void SB::ParameterReader::ReadMat4(float* values) const
{
    ReadFloats(values, 16);
}

void SB::ParameterReader::ReadMat3(glm::mat3& value) const
{
    ReadFloats(glm::value_ptr(value), 9);
}

void SB::ParameterReader::ReadMat4(glm::mat4& value) const
{
    ReadFloats(glm::value_ptr(value), 16);
}

// Counts tokens whether or not they are numbers: "1 x 3" has 3 components.
int SB::ParameterReader::GetComponentCount() const
{
    int count = 0;
    ForEachToken(m_string,
                 [&](const std::string&)
                 {
                     ++count;
                     return true;
                 });
    return count;
}

bool SB::ParameterReader::IsInt() const
{
    bool whole = false;
    int tokens = 0;
    ForEachToken(m_string,
                 [&](const std::string& token)
                 {
                     char* end = nullptr;
                     errno = 0;
                     const long long value = NumberLocale::StrToLL(token.c_str(), &end, 10);
                     // The whole token must be used, which refuses "3.0", and the wider long long
                     // lets the range test catch values such as 3000000000.
                     whole = end == token.c_str() + token.size() && errno == 0 &&
                             value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
                     // A second token is enough to refuse the text, so reading stops there; blanks
                     // around a single token are allowed.
                     return ++tokens < 2;
                 });
    return tokens == 1 && whole;
}

bool SB::ParameterReader::IsFloat() const
{
    return IsFloats(1);
}

bool SB::ParameterReader::IsFloats(int count) const
{
    int tokens = 0;
    bool whole = true;
    ForEachToken(m_string,
                 [&](const std::string& token)
                 {
                     whole = whole && IsFloatToken(token);
                     // Goes one token beyond count, so that surplus text is noticed: for count 2,
                     // "1 2 3" ends with tokens at 3 and fails.
                     return ++tokens <= count;
                 });
    return whole && tokens == count;
}

bool SB::ParameterReader::IsBool() const
{
    // The same four spellings that pass the assertion in ReadBool.
    return m_string == "True" || m_string == "False" || m_string == "0" || m_string == "1";
}

std::string SB::ParameterReader::ToString(int value)
{
    return std::to_string(value);
}

std::string SB::ParameterReader::ToString(float value)
{
    return FormatFloat(value);
}

std::string SB::ParameterReader::ToString(bool value)
{
    return value ? "True" : "False";
}

std::string SB::ParameterReader::ToString(const glm::vec2& value)
{
    return JoinFloats(glm::value_ptr(value), 2);
}

std::string SB::ParameterReader::ToString(const glm::vec3& value)
{
    return JoinFloats(glm::value_ptr(value), 3);
}

std::string SB::ParameterReader::ToString(const glm::vec4& value)
{
    return JoinFloats(glm::value_ptr(value), 4);
}

std::string SB::ParameterReader::ToString(const glm::quat& value)
{
    // w goes first to match ReadQuat.
    const float v[4] = {value.w, value.x, value.y, value.z};
    return JoinFloats(v, 4);
}

std::string SB::ParameterReader::ToString(const glm::mat3& value)
{
    // Column by column, so ReadMat3 restores the matrix to within the six decimals written.
    return JoinFloats(glm::value_ptr(value), 9);
}

std::string SB::ParameterReader::ToString(const glm::mat4& value)
{
    return JoinFloats(glm::value_ptr(value), 16);
}

std::string SB::ParameterReader::ToString(const std::string& value)
{
    return value;
}
