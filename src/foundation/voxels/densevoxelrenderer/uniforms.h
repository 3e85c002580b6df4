// VolumeUniforms: sets uniforms of the current program by name, skipping the ones the program lacks
// (location -1), as every volume pass does.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "sbframework/sbshader/sbshader.h"

// Locations come from m_shader, but the glUniform calls write to whichever program is current, so
// that shader's program has to be in use before a setter is called.
class VolumeUniforms
{
public:
    explicit VolumeUniforms(const SB::Shader& shader) : m_shader(shader) {}
    void Int(const char* name, int v) const
    {
        // Location 0 is a valid uniform, hence the test for >= 0 rather than for non-zero.
        if (GLint at = Location(name); at >= 0)
            glUniform1i(at, v);
    }
    void UInt(const char* name, unsigned v) const
    {
        if (GLint at = Location(name); at >= 0)
            glUniform1ui(at, v);
    }
    void Float(const char* name, float v) const
    {
        if (GLint at = Location(name); at >= 0)
            glUniform1f(at, v);
    }
    void Vec2(const char* name, glm::vec2 v) const
    {
        if (GLint at = Location(name); at >= 0)
            glUniform2fv(at, 1, glm::value_ptr(v));
    }
    void Vec3(const char* name, glm::vec3 v) const
    {
        if (GLint at = Location(name); at >= 0)
            glUniform3fv(at, 1, glm::value_ptr(v));
    }
    void Vec4(const char* name, glm::vec4 v) const
    {
        if (GLint at = Location(name); at >= 0)
            glUniform4fv(at, 1, glm::value_ptr(v));
    }
    void IVec3(const char* name, glm::ivec3 v) const
    {
        if (GLint at = Location(name); at >= 0)
            glUniform3iv(at, 1, glm::value_ptr(v));
    }
    void UVec3(const char* name, glm::uvec3 v) const
    {
        if (GLint at = Location(name); at >= 0)
            glUniform3uiv(at, 1, glm::value_ptr(v));
    }
    void Mat4(const char* name, const glm::mat4& m) const
    {
        // glm stores matrices by column, as GL expects, so no transposition is asked for.
        if (GLint at = Location(name); at >= 0)
            glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(m));
    }
    void Vec4Array(const char* name, const glm::vec4* v, int count) const
    {
        // Passes count consecutive vectors starting at v, so v must point to at least that many;
        // it is not touched when the program lacks the uniform.
        if (GLint at = Location(name); at >= 0)
            glUniform4fv(at, count, glm::value_ptr(v[0]));
    }

private:
    GLint Location(const char* name) const { return m_shader.GetUniform(name).location; }
    // A reference, not a copy: the shader must outlive this object, which suits a short-lived
    // local in a draw call.
    const SB::Shader& m_shader;
};
