// The GL buffer objects of one drawable: vertices, indices and the two texture buffers that
// carry per-instance colours (unit 0) and matrices (unit 1, four texels each) to instanced
// draws. Draws are counted in the render statistics.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

#include "sbframework/sbshader/sbshader.h"

namespace SB
{
class MeshBuffer
{
public:
    MeshBuffer() = default;
    MeshBuffer(const MeshBuffer&) = delete;
    MeshBuffer& operator=(const MeshBuffer&) = delete;

    // Generates the four buffers (deleting ones held before).
    void Create();
    // Generates the two instance texture names (deleting ones held before).
    void CreateInstanceTextures();
    // Deletes the buffers and the instance textures; does nothing when GL was never loaded.
    void Release();

    // indexSize 2 or 4 selects 16- or 32-bit indices; any other value keeps the index type.
    void Upload(const void* vertices, int vertexCount, int stride, const void* indices, int indexCount, int indexSize);
    void BindBuffers();
    void BindColorBuffer();
    void BindMatrixBuffer();
    void UnbindTextureBuffer();
    void Unbind();
    void Draw();
    void DrawInstanced();
    void SetInstanceCount(int count) { m_instanceCount = count; }
    void UploadColors(const glm::vec4* colors, int count);
    // Also sets the instance count.
    void UploadMatrices(const glm::mat4* matrices, int count);
    void ReadVertices(float* out, int count, int components);
    void ReadIndices(void* out, int count);

    int GetVertexCount() const { return m_vertexCount; }
    int GetIndexCount() const { return m_indexCount; }
    int GetInstanceCount() const { return m_instanceCount; }
    int GetStride() const { return m_stride; }
    int GetIndexType() const { return m_indexType; }
    GLuint GetVertexBuffer() const { return m_vertexBuffer; }
    GLuint GetColorTexture() const { return m_colorTexture; }
    GLuint GetMatrixTexture() const { return m_matrixTexture; }

private:
    void ReleaseBuffers();
    int IndexBytes() const;

    int32_t m_vertexCount = -1;
    int32_t m_indexCount = -1;
    int32_t m_instanceCount = 1;
    int32_t m_stride = -1;
    int32_t m_indexType = -1;
    GLuint m_vertexBuffer = 0;
    GLuint m_indexBuffer = 0;
    GLuint m_colorBuffer = 0;
    GLuint m_matrixBuffer = 0;
    GLuint m_colorTexture = 0;
    GLuint m_matrixTexture = 0;
};

// Disables, when the scope ends, the vertex attribute array it enabled.
class VertexAttribGuard
{
public:
    VertexAttribGuard() = default;
    ~VertexAttribGuard() { Disable(); }
    VertexAttribGuard(const VertexAttribGuard&) = delete;
    VertexAttribGuard& operator=(const VertexAttribGuard&) = delete;

    // Enables the array when the program has the attribute (location not -1) and remembers it.
    bool Enable(const Shader::Uniform& attribute);
    // Disables the remembered array now (once).
    void Disable();

private:
    const Shader::Uniform* m_attribute = nullptr;
};
} // namespace SB
