#include "sbframework/sbparameterreader.h"

#include "sbframework/sbassert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The white space of the classic locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Calls visit(token) for each maximal run of non-blank characters, in text order, until it
// returns false.
template <typename Visit>
void ForEachToken(const std::string& text, Visit visit)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n)
    {
        while (i < n && IsBlank(text[i]))
            ++i;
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

std::string FormatFloat(float value)
{
    const double v = value;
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
        if (i)
            text += ' ';
        text += FormatFloat(values[i]);
    }
    return text;
}
} // namespace

void SB::ParameterReader::ReadInt(int& value) const { value = std::atoi(m_string.c_str()); }

void SB::ParameterReader::ReadFloat(float& value) const { value = static_cast<float>(std::atof(m_string.c_str())); }

void SB::ParameterReader::ReadBool(bool& value) const
{
    VXASSERT_AT("sbframework/sbparameterreader", __LINE__,
                false || strcmp(m_string.c_str(), "True") == 0 || strcmp(m_string.c_str(), "False") == 0 || strcmp(m_string.c_str(), "0") == 0 || strcmp(m_string.c_str(), "1") == 0,
                "Wrong string value for Bool variable. Got %s, expected \"True\" or \"False\"", m_string.c_str());
    value = m_string == "True" || m_string == "1";
}

void SB::ParameterReader::ReadString(std::string& value) const { value = m_string; }

void SB::ParameterReader::ReadFloats(float* values, int count) const
{
    int filled = 0;
    ForEachToken(m_string, [&](const std::string& token) {
        values[filled++] = static_cast<float>(std::atof(token.c_str()));
        return filled < count;
    });
    for (; filled < count; ++filled)
        values[filled] = 0.0f;
}

void SB::ParameterReader::ReadVec2(glm::vec2& value) const
{
    float v[2];
    ReadFloats(v, 2);
    value = glm::vec2(v[0], v[1]);
}

void SB::ParameterReader::ReadVec3(glm::vec3& value) const
{
    float v[3];
    ReadFloats(v, 3);
    value = glm::vec3(v[0], v[1], v[2]);
}

void SB::ParameterReader::ReadVec4(glm::vec4& value) const
{
    float v[4];
    ReadFloats(v, 4);
    value = glm::vec4(v[0], v[1], v[2], v[3]);
}

void SB::ParameterReader::ReadQuat(glm::quat& value) const
{
    float v[4];
    ReadFloats(v, 4);
    value.w = v[0];
    value.x = v[1];
    value.y = v[2];
    value.z = v[3];
}

void SB::ParameterReader::ReadMat3(float* values) const { ReadFloats(values, 9); }

void SB::ParameterReader::ReadMat4(float* values) const { ReadFloats(values, 16); }

void SB::ParameterReader::ReadMat3(glm::mat3& value) const
{
    float v[9];
    ReadFloats(v, 9);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            value[c][r] = v[c * 3 + r];
}

void SB::ParameterReader::ReadMat4(glm::mat4& value) const
{
    float v[16];
    ReadFloats(v, 16);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            value[c][r] = v[c * 4 + r];
}

int SB::ParameterReader::GetComponentCount() const
{
    int count = 0;
    ForEachToken(m_string, [&](const std::string&) {
        ++count;
        return true;
    });
    return count;
}

std::string SB::ParameterReader::ToString(int value) { return std::to_string(value); }

std::string SB::ParameterReader::ToString(float value) { return FormatFloat(value); }

std::string SB::ParameterReader::ToString(bool value) { return value ? "True" : "False"; }

std::string SB::ParameterReader::ToString(const glm::vec2& value)
{
    const float v[2] = {value.x, value.y};
    return JoinFloats(v, 2);
}

std::string SB::ParameterReader::ToString(const glm::vec3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    return JoinFloats(v, 3);
}

std::string SB::ParameterReader::ToString(const glm::vec4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return JoinFloats(v, 4);
}

std::string SB::ParameterReader::ToString(const glm::quat& value)
{
    const float v[4] = {value.w, value.x, value.y, value.z};
    return JoinFloats(v, 4);
}

std::string SB::ParameterReader::ToString(const glm::mat3& value)
{
    float v[9];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            v[c * 3 + r] = value[c][r];
    return JoinFloats(v, 9);
}

std::string SB::ParameterReader::ToString(const glm::mat4& value)
{
    float v[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            v[c * 4 + r] = value[c][r];
    return JoinFloats(v, 16);
}

std::string SB::ParameterReader::ToString(const std::string& value) { return value; }
