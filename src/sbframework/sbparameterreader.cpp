#include "sbframework/sbparameterreader.h"

#include <cstdlib>
#include <sstream>

std::vector<std::string> SB::ParameterReader::Tokens() const
{
    std::istringstream stream(m_string);
    stream.imbue(std::locale::classic());
    std::vector<std::string> tokens;
    std::string token;
    while (stream >> token)
        tokens.push_back(token);
    return tokens;
}

void SB::ParameterReader::ReadFloats(float* values, int count) const
{
    std::vector<std::string> tokens = Tokens();
    for (int i = 0; i < count; ++i)
        values[i] = i < static_cast<int>(tokens.size()) ? static_cast<float>(std::atof(tokens[i].c_str())) : 0.0f;
}

void SB::ParameterReader::ReadInt(int& value) const { value = std::atoi(m_string.c_str()); }

void SB::ParameterReader::ReadFloat(float& value) const { value = static_cast<float>(std::atof(m_string.c_str())); }

void SB::ParameterReader::ReadVec2(glm::vec2& value) const { ReadFloats(&value.x, 2); }

void SB::ParameterReader::ReadVec3(glm::vec3& value) const { ReadFloats(&value.x, 3); }

void SB::ParameterReader::ReadVec4(glm::vec4& value) const { ReadFloats(&value.x, 4); }

void SB::ParameterReader::ReadMat3(glm::mat3& value) const { ReadFloats(&value[0][0], 9); }

void SB::ParameterReader::ReadMat4(glm::mat4& value) const { ReadFloats(&value[0][0], 16); }

void SB::ParameterReader::ReadMat3(float* values) const { ReadFloats(values, 9); }

void SB::ParameterReader::ReadMat4(float* values) const { ReadFloats(values, 16); }

int SB::ParameterReader::GetComponentCount() const { return static_cast<int>(Tokens().size()); }
