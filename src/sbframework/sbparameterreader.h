// Text of typed values read into values: numbers as atoi/atof read them, vectors and
// column-major matrices as blank-separated tokens.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace SB
{
class ParameterReader
{
public:
    explicit ParameterReader(const std::string& text) : m_string(text) {}

    void ReadInt(int& value) const;
    void ReadFloat(float& value) const;
    void ReadVec2(glm::vec2& value) const;
    void ReadVec3(glm::vec3& value) const;
    void ReadVec4(glm::vec4& value) const;
    void ReadMat3(glm::mat3& value) const;
    void ReadMat4(glm::mat4& value) const;
    // The plain-array forms: 9 or 16 floats, column-major.
    void ReadMat3(float* values) const;
    void ReadMat4(float* values) const;
    // The number of blank-separated tokens.
    int GetComponentCount() const;

private:
    // Tokens 0..count-1 through atof; a text with fewer tokens gives 0 for the missing ones.
    void ReadFloats(float* values, int count) const;
    std::vector<std::string> Tokens() const;

    std::string m_string;
};
} // namespace SB
