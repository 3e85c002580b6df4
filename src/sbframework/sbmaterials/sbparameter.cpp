/*
 * Moves the value of one uniform between XML, a block of 4-byte words and GL. The setters and
 * Parse write raw bits at the parameter's offset into the block they are given, and Upload reads
 * the same bits back according to the uniform type. Turning a parameter global changes where
 * Upload reads, not which uniform it feeds. The caller owns the blocks and must make them large
 * enough for the offsets it hands out.
 */
#include "sbframework/sbmaterials/sbparameter.h"

#include "sbframework/sbparameterreader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

#include <cstring>

namespace
{

// Words written by an XML "type", or -1 for a type text the reader does not know.
int TypeTextWords(const char* type)
{
    // The words are compared with the uniform's storage in Parse and also select the reader there.
    struct Entry
    {
        const char* text;
        int words;
    } static const table[] = {{"int", 1},  {"sampler2D", 1}, {"sampler3D", 1}, {"samplerCube", 1},
                              {"float", 1}, {"vec2", 2},      {"vec3", 3},      {"vec4", 4},
                              {"mat3", 9},  {"mat4", 16}};
    for (const Entry& e : table)
        if (std::strcmp(type, e.text) == 0)
            return e.words;
    return -1;
}
} // namespace

// The offset shares one 32-bit word with the global flag, so it is cut to 31 bits.
SB::Parameter::Parameter(const Shader::Uniform& record, uint32_t offset, bool global)
    : m_location(record.location), m_type(record.type), m_count(record.count), m_offset(offset & 0x7FFFFFFFu),
      m_global(global ? 1u : 0u)
{
}

// Sizes are those of tightly packed values: a mat3 is 9 floats, 36 bytes, with no padding per
// column. All are multiples of 4, which keeps the division in StorageWords exact.
int SB::Parameter::StorageBytes(int32_t type)
{
    switch (type)
    {
    case Shader::SB_INT:
    case Shader::SB_FLOAT:
    case Shader::SB_SAMPLER_2D:
    case Shader::SB_SAMPLER_3D: return 4;
    case Shader::SB_FLOAT_VEC2:
    case GL_INT_VEC2: return 8;
    case Shader::SB_FLOAT_VEC3:
    case GL_INT_VEC3: return 12;
    case Shader::SB_FLOAT_VEC4:
    case GL_INT_VEC4: return 16;
    case Shader::SB_FLOAT_MAT3: return 36;
    case Shader::SB_FLOAT_MAT4: return 64;
    // Such a uniform takes no room in the block, so the next one gets the same offset.
    default: return 0;
    }
}

// Copies everything but m_location, which is valid only for this parameter's own program.
void SB::Parameter::ShareGlobal(const Parameter& registered)
{
    m_type = registered.m_type;
    m_count = registered.m_count;
    m_offset = registered.m_offset;
    m_global = registered.m_global;
}

void SB::Parameter::MakeGlobal(uint32_t offset)
{
    m_offset = offset & 0x7FFFFFFFu;
    m_global = 1;
}

// The result decides whether the calling setter stores at all; the condition text and line serve
// the report.
bool SB::Parameter::CheckType(bool matches, const char* condition, int line) const
{
    return SB::CheckPrecondition(matches, condition, SB_SOURCE_NAME, line);
}

namespace
{
void Store(void* block, uint32_t offset, const void* value, size_t bytes)
{
    // The offset is in words, hence the factor 4: offset 3 starts at byte 12. memcpy lets ints and
    // floats share the block without breaking the aliasing rules.
    std::memcpy(static_cast<char*>(block) + 4 * static_cast<size_t>(offset), value, bytes);
}
} // namespace

void SB::Parameter::SetInt(void* block, const int& value) const
{
    // Samplers are accepted because GL sets them as an int, the number of the texture unit to read
    // from.
    if (CheckType(GetType() == Shader::SB_INT || GetType() == Shader::SB_SAMPLER_2D ||
                      GetType() == Shader::SB_SAMPLER_3D,
                  "GetType() == Shader::SB_INT || GetType() == Shader::SB_SAMPLER_2D || GetType() == "
                  "Shader::SB_SAMPLER_3D",
                  111))
        Store(block, m_offset, &value, sizeof value);
}

void SB::Parameter::SetMat4(void* block, const glm::mat4& value) const
{
    if (CheckType(GetType() == Shader::SB_FLOAT_MAT4, "GetType() == Shader::SB_FLOAT_MAT4", 119))
        Store(block, m_offset, &value[0][0], 64);
}

void SB::Parameter::SetMat3(void* block, const glm::mat3& value) const
{
    if (CheckType(GetType() == Shader::SB_FLOAT_MAT3, "GetType() == Shader::SB_FLOAT_MAT3", 127))
        Store(block, m_offset, &value[0][0], 36);
}

void SB::Parameter::SetVec4(void* block, const glm::vec4& value) const
{
    if (CheckType(GetType() == Shader::SB_FLOAT_VEC4, "GetType() == Shader::SB_FLOAT_VEC4", 135))
        Store(block, m_offset, &value.x, 16);
}

void SB::Parameter::SetVec3(void* block, const glm::vec3& value) const
{
    // An exact type match is needed, not just enough room: a vec3 is refused for a vec4 uniform.
    if (CheckType(GetType() == Shader::SB_FLOAT_VEC3, "GetType() == Shader::SB_FLOAT_VEC3", 151))
        Store(block, m_offset, &value.x, 12);
}

void SB::Parameter::SetVec2(void* block, const glm::vec2& value) const
{
    if (CheckType(GetType() == Shader::SB_FLOAT_VEC2, "GetType() == Shader::SB_FLOAT_VEC2", 159))
        Store(block, m_offset, &value.x, 8);
}

void SB::Parameter::SetFloat(void* block, const float& value) const
{
    if (CheckType(GetType() == Shader::SB_FLOAT, "GetType() == Shader::SB_FLOAT", 167))
        Store(block, m_offset, &value, 4);
}

// Writes to whatever program is current, so the owning program must be made current first, as
// MaterialInstance::Bind does.
void SB::Parameter::Upload(const void* block, const float* globalValues) const
{
    // The offset means a place in the global block or in the instance's block depending on
    // m_global; the pointer goes through char because the sum is in bytes.
    const void* source = static_cast<const char*>(m_global ? static_cast<const void*>(globalValues) : block) +
                         4 * static_cast<size_t>(m_offset);
    const float* f = static_cast<const float*>(source);
    switch (m_type)
    {
    // These were stored as integer bits, so they are passed on as GLint and not converted from
    // float.
    case Shader::SB_INT:
    case Shader::SB_SAMPLER_2D:
    case Shader::SB_SAMPLER_3D: glUniform1iv(m_location, 1, static_cast<const GLint*>(source)); break;
    case Shader::SB_FLOAT: glUniform1fv(m_location, 1, f); break;
    case Shader::SB_FLOAT_VEC2: glUniform2fv(m_location, 1, f); break;
    case Shader::SB_FLOAT_VEC3: glUniform3fv(m_location, 1, f); break;
    case Shader::SB_FLOAT_VEC4: glUniform4fv(m_location, 1, f); break;
    case Shader::SB_FLOAT_MAT3: glUniformMatrix3fv(m_location, 1, GL_FALSE, f); break;
    case Shader::SB_FLOAT_MAT4: glUniformMatrix4fv(m_location, 1, GL_FALSE, f); break;
    default: break;
    }
}

void SB::Parameter::Parse(const pugi::xml_node& node, float* block) const
{
    // pugixml gives an empty text for a missing attribute, so a missing value is read as zeros.
    const char* value = node.attribute("value").as_string();
    const char* type = node.attribute("type").as_string();
    int words = TypeTextWords(type);
    if (words < 0)
        return;
    // Prevents a write into the neighbouring parameters: "vec4" needs 4 words and a float uniform
    // has 1. A smaller type passes and leaves the rest as it was, so "vec2" on a vec4 changes the
    // first two words. A uniform without storage refuses each type in the table.
    if (words > StorageWords(m_type))
    {
        Print(PRINT_WARNING, "Parameter \"%s\" of type \"%s\" does not fit its uniform; ignored",
              node.attribute("name").as_string(), type);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // No factor 4 here, since adding to a float pointer already steps by words.
    float* destination = block + m_offset;
    ParameterReader reader(value);
    switch (words)
    {
    case 1:
        if (std::strcmp(type, "float") == 0)
            reader.ReadFloat(destination[0]);
        else
        {
            // The int keeps its own bit pattern, as in SetInt; assigning it to the float would
            // store 1 as 1.0f, which glUniform1iv would read as 1065353216.
            int v = 0;
            reader.ReadInt(v);
            std::memcpy(destination, &v, 4);
        }
        break;
    case 2:
    {
        glm::vec2 v;
        reader.ReadVec2(v);
        std::memcpy(destination, &v.x, sizeof v);
        break;
    }
    case 3:
    {
        glm::vec3 v;
        reader.ReadVec3(v);
        std::memcpy(destination, &v.x, sizeof v);
        break;
    }
    case 4:
    {
        glm::vec4 v;
        reader.ReadVec4(v);
        std::memcpy(destination, &v.x, sizeof v);
        break;
    }
    // The matrix readers fill the block directly, in the column order that Upload expects.
    case 9: reader.ReadMat3(destination); break;
    case 16: reader.ReadMat4(destination); break;
    default: break;
    }
}
