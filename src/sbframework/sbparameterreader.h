// The one text form of typed values: numbers as atoi/atof read them and "%f" prints them in the
// "C" locale (a "." as the decimal point whatever locale the process or its host set), vectors,
// quaternions (w first) and column-major matrices as blank-separated lists, booleans as
// "True"/"False".
#pragma once

#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace SB
{
class ParameterReader
{
public:
    explicit ParameterReader(const std::string& text) : m_string(text) {}

    void ReadInt(int& value) const;
    void ReadFloat(float& value) const;
    // "True" and "1" give true, "False" and "0" false; any other text is reported and gives false.
    void ReadBool(bool& value) const;
    void ReadString(std::string& value) const;
    // Compound values: each token through atof; missing tokens read as 0, extra ones are ignored.
    void ReadVec2(glm::vec2& value) const;
    void ReadVec3(glm::vec3& value) const;
    void ReadVec4(glm::vec4& value) const;
    // Tokens w, x, y, z.
    void ReadQuat(glm::quat& value) const;
    // Column-major: the first three (four) tokens are column 0.
    void ReadMat3(glm::mat3& value) const;
    void ReadMat4(glm::mat4& value) const;
    // The same into plain arrays of 9 and 16 floats.
    void ReadMat3(float* values) const;
    void ReadMat4(float* values) const;
    // The number of blank-separated tokens.
    int GetComponentCount() const;

    // Whether the text is exactly one value of a type, so that its read gives what it says:
    // a decimal int within range; a finite float; "True", "False", "0" or "1"; count floats.
    // Blanks around the numbers are allowed. The reads above take any text; these tell a
    // caller which texts they took only in part ("12abc", "0x10", "99999999999", "1 x").
    bool IsInt() const;
    bool IsFloat() const;
    bool IsBool() const;
    bool IsFloats(int count) const;

    static std::string ToString(int value);
    static std::string ToString(float value);
    static std::string ToString(bool value);
    static std::string ToString(const glm::vec2& value);
    static std::string ToString(const glm::vec3& value);
    static std::string ToString(const glm::vec4& value);
    static std::string ToString(const glm::quat& value);
    static std::string ToString(const glm::mat3& value);
    static std::string ToString(const glm::mat4& value);
    static std::string ToString(const std::string& value);
    // Without this a string literal would take the bool overload.
    static std::string ToString(const char* value) { return value ? value : ""; }

private:
    // Fills count floats from the leading tokens, 0 where the text has fewer.
    void ReadFloats(float* values, int count) const;

    std::string m_string;
};
} // namespace SB
