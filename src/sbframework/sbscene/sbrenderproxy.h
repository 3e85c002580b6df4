// The unit of drawing: a shared mesh with a shared material instance, world matrices, linear
// colours and a few per-proxy shader values. Copies share the mesh and the material instance.
#pragma once

#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbimesh.h"

namespace SB
{
class RenderProxy
{
public:
    RenderProxy();

    void SetMesh(std::shared_ptr<IMesh> mesh) { m_mesh = std::move(mesh); }
    const std::shared_ptr<IMesh>& GetMesh() const { return m_mesh; }
    // Also looks up the three lighting uniforms in the instance's program (kept when null).
    void SetMaterial(std::shared_ptr<MaterialInstance> material);
    const std::shared_ptr<MaterialInstance>& GetMaterial() const { return m_material; }

    // Colours enter as display values and are stored linear: red, green and blue raised to
    // 2.2, alpha unchanged.
    void SetColor(const glm::vec4& rgba);
    void AddColor(const glm::vec4& rgba);
    void ClearColors() { m_colors.clear(); }
    // The first stored (linear) colour; (0, 0, 0, 0) when the list is empty.
    glm::vec4 GetColor() const;
    const std::vector<glm::vec4>& GetColors() const { return m_colors; }

    void SetWorldMatrix(const glm::mat4& matrix) { m_worldMatrix.assign(1, matrix); }
    // Replaces entry index when it exists, else appends (whatever the index).
    void SetWorldMatrixAt(const glm::mat4& matrix, int index);
    const std::vector<glm::mat4>& GetWorldMatrices() const { return m_worldMatrix; }

    void SetUVOffset(const glm::vec2& offset) { m_uvOffset = offset; }
    void SetUVScale(const glm::vec2& scale) { m_uvScale = scale; }
    const glm::vec2& GetUVOffset() const { return m_uvOffset; }
    const glm::vec2& GetUVScale() const { return m_uvScale; }
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    void SetFullyLit(bool fullyLit) { m_fullyLit = fullyLit; }
    float GetRimLight() const { return m_rimLight; }

    // Uploads the mesh, always releasing its raw arrays.
    void UploadMesh(bool flag);
    // Sends the per-proxy matrices and values to the program in use. False (after the
    // assertion report) when there is no world matrix: nothing can be drawn then.
    bool SetUniforms(const Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eyePosition);
    // The full draw with the proxy's own material.
    void DrawInstanced(const glm::mat4& viewProjection, const glm::vec3& eyePosition);
    // Draws the mesh with a program the caller made current; no material, no instance upload.
    void DrawWithShader(const Shader& shader, const glm::mat4& viewProjection, const glm::vec3& eyePosition);

    static glm::vec4 ToLinear(const glm::vec4& rgba);

private:
    std::shared_ptr<IMesh> m_mesh;
    std::shared_ptr<MaterialInstance> m_material;
    Shader::Uniform m_sunDirection;
    Shader::Uniform m_sunLuminance;
    Shader::Uniform m_skyLuminance;
    std::vector<glm::mat4> m_worldMatrix;
    std::vector<glm::vec4> m_colors;
    glm::vec2 m_uvOffset = glm::vec2(0.0f);
    glm::vec2 m_uvScale = glm::vec2(1.0f);
    float m_time = 0.0f;
    float m_rimLight = 0.0f;
    bool m_fullyLit = false;
};
} // namespace SB
