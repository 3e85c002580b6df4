// Generated meshes, and the textured full-square quad of GUI panels, text, virtual screens and
// full-screen passes.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "sbframework/sbscene/sbimesh.h"
#include "sbframework/sbscene/sbmeshbuffer.h"

namespace SB
{
// A mesh whose geometry comes from two generators: 16-byte vertices {position, texture
// coordinate} and 16-bit indices.
class GeneratedMesh : public IMesh
{
public:
    struct Vertex
    {
        glm::vec2 position;
        glm::vec2 uv;
    };

    virtual ~GeneratedMesh() = default;
    virtual std::unique_ptr<uint16_t[]> GenerateIndices(int* count) = 0;
    virtual std::unique_ptr<Vertex[]> GenerateVertices(const glm::vec2* uvOrigin, const glm::vec2* uvSize,
                                                       int* count) = 0;
    // Rebuilds the buffers for the texture rectangle (origin, size).
    void Regenerate(const glm::vec2* uvOrigin, const glm::vec2* uvSize);

protected:
    virtual MeshBuffer& Buffer() = 0;
    virtual void ResetTextureTransform() = 0;
};

class QuadMesh : public GeneratedMesh
{
public:
    QuadMesh() = default;
    ~QuadMesh() override;

    void Draw(const Shader& shader) override;
    void Refresh() override {}
    void SetInstanceMatrices(const glm::mat4*) override {}
    void SetInstanceColors(const glm::vec4*) override {}
    void SetInstanceCount(int) override {}
    void Upload(bool, bool) override {}
    void UploadInstanceMatrices() override {}
    void UploadInstanceColors() override {}
    CollisionMesh* GetCollisionMesh() override { return nullptr; }
    int IsModelMesh() override { return 0; }

    std::unique_ptr<uint16_t[]> GenerateIndices(int* count) override;
    std::unique_ptr<Vertex[]> GenerateVertices(const glm::vec2* uvOrigin, const glm::vec2* uvSize, int* count) override;

    // (offset x, offset y, scale x, scale y), sent as "u_textureTransform"; (0, 0, 1, 1) after
    // Regenerate.
    const glm::vec4& GetTextureTransform() const { return m_textureTransform; }
    void SetTextureTransform(const glm::vec4& transform) { m_textureTransform = transform; }
    // For the owner's use; the quad itself does not read it.
    const glm::mat3& GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat3& transform) { m_transform = transform; }
    MeshBuffer& GetBuffer() { return m_buffer; }

protected:
    MeshBuffer& Buffer() override { return m_buffer; }
    void ResetTextureTransform() override { m_textureTransform = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f); }

private:
    MeshBuffer m_buffer;
    glm::vec4 m_textureTransform = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    glm::mat3 m_transform = glm::mat3(1.0f);
};
} // namespace SB
