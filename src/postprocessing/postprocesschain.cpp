/*
 * Draws each switched-on filter as one pass of a shared quad, using whatever texture and frame
 * buffer the caller has bound. Init fills the filter list and builds the quad, UpdateFromSettings
 * sets the switch, and Apply walks the list. Apply binds a filter's program before SetFxaaUniforms
 * runs, because glUniform calls act on the current program.
 */
#include "postprocessing/postprocesschain.h"

#include "configsettings/configmanager.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
constexpr float kFxaaSpanMax = 16.0f;
constexpr float kFxaaReduceMin = 1.0f / 12.0f;
constexpr float kFxaaReduceMul = 1.0f / 16.0f;

// 1 / size, or 0 for a size that was never set (the filter then samples each pixel in place).
float Inverse(float size) { return size > 0.0f ? 1.0f / size : 0.0f; }

// A location of -1 means the program has no such active uniform, and that value is skipped. A 1920
// x 1080 texture gives the inverse size (1/1920, 1/1080, 0).
void SetFxaaUniforms(const SB::Shader& shader, const glm::vec2& textureSize)
{
    const SB::Shader::Uniform texture = shader.GetUniform("u_filterTexture");
    if (texture.location != -1)
    {
        const GLint unit = 0;
        glUniform1iv(texture.location, 1, &unit);
    }
    const SB::Shader::Uniform inverseSize = shader.GetUniform("u_inverseFilterTextureSize");
    if (inverseSize.location != -1)
    {
        const glm::vec3 value(Inverse(textureSize.x), Inverse(textureSize.y), 0.0f);
        glUniform3fv(inverseSize.location, 1, &value.x);
    }
    const struct
    {
        const char* name;
        float value;
    } constants[] = {{"u_fxaaSpanMax", kFxaaSpanMax},
                     {"u_fxaaReduceMin", kFxaaReduceMin},
                     {"u_fxaaReduceMul", kFxaaReduceMul}};
    for (const auto& constant : constants)
    {
        const SB::Shader::Uniform uniform = shader.GetUniform(constant.name);
        if (uniform.location != -1)
            glUniform1fv(uniform.location, 1, &constant.value);
    }
}
} // namespace

void SB::PostProcessChain::Init()
{
    quad.reset();
    filters.push_back({ShaderManager::Instance()->GetShader("FxaaFilter.fs", "FxaaFilter.vs", ""), kFXAA});
    quad = std::make_unique<QuadMesh>();
    quad->SetTransform(glm::mat3(1.0f));
    const glm::vec2 origin(0.0f), size(1.0f);
    quad->Regenerate(&origin, &size);
}

void SB::PostProcessChain::UpdateFromSettings() { enabled[kFXAA] = ConfigManager::GetBoolVariable("FXAA"); }

// Looks at the switches and not at the filter list, so an id switched on without a filter still
// counts.
bool SB::PostProcessChain::AnyEnabled() const
{
    for (const auto& entry : enabled)
        if (entry.second)
            return true;
    return false;
}

void SB::PostProcessChain::Apply()
{
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    for (const Filter& filter : filters)
    {
        // Indexing the map adds a missing id as off, which is why this method can't be const.
        if (!enabled[filter.id])
            continue;
        if (!filter.shader || filter.shader->GetProgramID() == 0 || !quad)
            continue;
        UseProgram(filter.shader->GetProgramID());
        if (filter.id == kFXAA)
        {
            glEnable(GL_FRAMEBUFFER_SRGB);
            glDepthMask(GL_FALSE);
            SetFxaaUniforms(*filter.shader, textureSize);
        }
        quad->Draw(*filter.shader);
        // Restores depth writes only if the caller had them on; otherwise they stay off.
        if (depthWrites)
            glDepthMask(GL_TRUE);
    }
}
