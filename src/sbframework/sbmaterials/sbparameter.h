// One typed shader parameter: uniform location, type, element count, and where its value
// lives (an offset in 4-byte words into a value block, and whether that block is the shared
// global one).
#pragma once

#include <cstdint>

#include <glm/glm.hpp>
#include <pugixml.hpp>

#include "sbframework/sbshader/sbshader.h"

namespace SB
{
class Parameter
{
public:
    Parameter(const Shader::Uniform& record, uint32_t offset, bool global);

    int32_t GetType() const { return m_type; }
    int32_t GetLocation() const { return m_location; }
    int32_t GetCount() const { return m_count; }
    uint32_t GetOffset() const { return m_offset; }
    bool IsGlobal() const { return m_global != 0; }

    // Each setter writes at the parameter's offset into block. A setter of another type than
    // the parameter's is reported and writes nothing.
    void SetInt(void* block, const int& value) const;
    void SetMat4(void* block, const glm::mat4& value) const;
    void SetMat3(void* block, const glm::mat3& value) const;
    void SetVec4(void* block, const glm::vec4& value) const;
    void SetVec3(void* block, const glm::vec3& value) const;
    void SetVec2(void* block, const glm::vec2& value) const;
    void SetFloat(void* block, const float& value) const;

    // Sends the first element of the value to the current program; the source is the global
    // block for a global parameter, else block.
    void Upload(const void* block, const float* globalValues) const;
    // Reads the node's "value" by its "type" into block. A type whose value would not fit the
    // parameter's storage is refused with a warning; an unknown type writes nothing.
    void Parse(const pugi::xml_node& node, float* block) const;

    // Bytes of value storage for a uniform type (0 for types that are never uploaded).
    static int StorageBytes(int32_t type);
    static int StorageWords(int32_t type) { return StorageBytes(type) / 4; }

    // Used by the material manager when the parameter joins or becomes a global.
    void ShareGlobal(const Parameter& registered);
    void MakeGlobal(uint32_t offset);

private:
    bool CheckType(bool matches, const char* condition, int line) const;

    int32_t m_location;
    int32_t m_type;
    int32_t m_count;
    uint32_t m_offset : 31;
    uint32_t m_global : 1;
};

static_assert(sizeof(Parameter) == 16, "a parameter is four 32-bit words");
} // namespace SB
