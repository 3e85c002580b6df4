/*
 * Draws a mesh with its material and the per-object values a shader may ask for, skipping uniforms
 * the program does not have. DrawInstanced binds the material, sets its uniforms, refreshes the
 * mesh's instance data for a single matrix and draws. DrawWithShader sends just the common values
 * from SetUniforms, for a program already in use, and draws with whatever instance data the mesh
 * was given last.
 */
#include "sbframework/sbscene/sbrenderproxy.h"

#include "sbframework/sbassert.h"

#include <cmath>
#include <cstdlib>

#include <glm/gtc/matrix_inverse.hpp>

SB::RenderProxy::RenderProxy() : m_worldMatrix(1, glm::mat4(1.0f)), m_colors(1, glm::vec4(1.0f)) {}

glm::vec4 SB::RenderProxy::ToLinear(const glm::vec4& rgba)
{
    // 0 and 1 keep their value, while 0.5 becomes about 0.218.
    return glm::vec4(std::pow(rgba.r, 2.2f), std::pow(rgba.g, 2.2f), std::pow(rgba.b, 2.2f), rgba.a);
}

void SB::RenderProxy::SetMaterial(std::shared_ptr<MaterialInstance> material)
{
    m_material = std::move(material);
    if (!m_material || !m_material->GetShader())
        return;
    // The locations belong to this program, so a change of material has to come through here for
    // DrawInstanced to reach the right uniforms.
    const Shader* shader = m_material->GetShader();
    m_sunDirection = shader->GetUniform("u_sunDirection");
    m_sunLuminance = shader->GetUniform("u_sunLuminance");
    m_skyLuminance = shader->GetUniform("u_skyLuminance");
}

void SB::RenderProxy::SetColor(const glm::vec4& rgba) { m_colors.assign(1, ToLinear(rgba)); }

void SB::RenderProxy::AddColor(const glm::vec4& rgba) { m_colors.push_back(ToLinear(rgba)); }

glm::vec4 SB::RenderProxy::GetColor() const { return m_colors.empty() ? glm::vec4(0.0f) : m_colors.front(); }

void SB::RenderProxy::SetWorldMatrixAt(const glm::mat4& matrix, int index)
{
    // With one entry stored, index 0 replaces it, while index 5 or -1 adds a second entry at
    // position 1.
    if (index >= 0 && static_cast<size_t>(index) < m_worldMatrix.size())
        m_worldMatrix[static_cast<size_t>(index)] = matrix;
    else
        m_worldMatrix.push_back(matrix);
}

void SB::RenderProxy::UploadMesh(bool flag)
{
    if (m_mesh)
        m_mesh->Upload(true, flag);
}

bool SB::RenderProxy::SetUniforms(const Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eyePosition)
{
    VXASSERT_AT("sbframework/sbscene/sbrenderproxy", 65, !m_worldMatrix.empty(),
                " Attempt to draw Render Proxy Failed. World Matrix not present");
    if (m_worldMatrix.empty())
        return false;
    // The matrix uniforms describe the first entry only, even when the list holds more.
    const glm::mat4& world = m_worldMatrix.front();
    const glm::mat4 wvp = viewProjection * world;
    auto matrix = [](const Shader::Uniform& slot, const glm::mat4& m) {
        if (slot.location != -1)
            glUniformMatrix4fv(slot.location, 1, GL_FALSE, &m[0][0]);
    };
    matrix(shader.u_WVP, wvp);
    if (shader.u_IWVP.location != -1)
        matrix(shader.u_IWVP, glm::inverse(wvp));
    matrix(shader.u_VP, viewProjection);
    matrix(shader.u_W, world);
    if (shader.u_eyePosition.location != -1)
        glUniform3fv(shader.u_eyePosition.location, 1, &eyePosition.x);
    if (shader.u_time.location != -1)
        glUniform1f(shader.u_time.location, m_time);
    // The whole colour list, as far as the uniform (an array or a single vec4) takes it.
    if (shader.u_color.location != -1 && !m_colors.empty())
    {
        GLsizei count = static_cast<GLsizei>(m_colors.size());
        // GL rejects a count above 1 for a uniform that is not an array. Five colours meant for an
        // array of three are cut to 3.
        if (shader.u_color.count > 0 && count > shader.u_color.count)
            count = shader.u_color.count;
        glUniform4fv(shader.u_color.location, count, &m_colors.front().x);
    }
    if (shader.u_rimlight.location != -1)
        glUniform1f(shader.u_rimlight.location, m_rimLight);
    if (shader.u_uv0.location != -1)
        glUniform2fv(shader.u_uv0.location, 1, &m_uvOffset.x);
    if (shader.u_uvt.location != -1)
        glUniform2fv(shader.u_uvt.location, 1, &m_uvScale.x);
    return true;
}

void SB::RenderProxy::DrawInstanced(const glm::mat4& viewProjection, const glm::vec3& eyePosition)
{
    if (!m_material || !m_mesh || !m_material->GetShader())
        return;
    m_material->Bind();
    const Shader& shader = *m_material->GetShader();
    if (shader.u_texture.location != -1)
        glUniform1i(shader.u_texture.location, 0);
    if (shader.u_lightmap.location != -1)
        glUniform1i(shader.u_lightmap.location, 1);
    // The remainder runs from 0 to 65534 and the factor is about 1 / 65535, so the value goes from
    // 0 to just under 1.
    if (shader.u_rand.location != -1)
        glUniform1f(shader.u_rand.location, static_cast<float>(std::rand() % 65535) * 1.5259022e-05f);
    if (m_sunDirection.location != -1)
        glUniform3f(m_sunDirection.location, 1.0f, 0.0f, 1.0f);
    if (m_sunLuminance.location != -1)
        glUniform3f(m_sunLuminance.location, 0.8f, 0.8f, 0.8f);
    if (m_skyLuminance.location != -1)
        glUniform3f(m_skyLuminance.location, 0.3f, 0.3f, 0.3f);
    GLuint program = shader.GetProgramID();
    GLint fullyLit = glGetUniformLocation(program, "u_fullyLit");
    if (fullyLit != -1)
        glUniform1f(fullyLit, m_fullyLit ? 1.0f : 0.0f);
    // Units 0 and 1 here must match the ones MeshBuffer::UploadColors and UploadMatrices bind
    // their textures to.
    GLint colorTbo = glGetUniformLocation(program, "u_color_tbo");
    if (colorTbo != -1)
        glUniform1i(colorTbo, 0);
    GLint matrixTbo = glGetUniformLocation(program, "u_model_matrix_tbo");
    if (matrixTbo != -1)
        glUniform1i(matrixTbo, 1);
    // Another proxy may have left its data in a shared mesh, so this is sent again on each draw.
    // The count goes first because Mesh sizes both uploads by it, which also means that colours
    // after the first are not uploaded. With several matrices the mesh keeps the instance data it
    // already holds.
    if (m_worldMatrix.size() == 1)
    {
        m_mesh->SetInstanceCount(1);
        m_mesh->SetInstanceMatrices(m_worldMatrix.data());
        // The colour buffer holds one colour per instance: a proxy without colours sends white.
        static const glm::vec4 white(1.0f);
        // Mesh stores the pointer rather than the colour, so white is static and outlives this
        // call.
        m_mesh->SetInstanceColors(m_colors.empty() ? &white : m_colors.data());
        m_mesh->UploadInstanceColors();
        m_mesh->UploadInstanceMatrices();
    }
    if (SetUniforms(shader, viewProjection, eyePosition))
        m_mesh->Draw(shader);
    m_material->Unbind();
}

void SB::RenderProxy::DrawWithShader(const Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eyePosition)
{
    // SetUniforms is evaluated first, so the values reach the program even when there is no mesh.
    if (SetUniforms(shader, viewProjection, eyePosition) && m_mesh)
        m_mesh->Draw(shader);
}
