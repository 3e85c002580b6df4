/*
 * Builds the GPU copy of a generated mesh and supplies the four-corner quad. Regenerate fills the
 * buffers from the two virtual generators, so it must run before Draw can show anything. Draw
 * reads position and texture coordinate from one interleaved buffer and draws once, without
 * instancing.
 */
#include "sbframework/sbscene/sbquadmesh.h"

void SB::GeneratedMesh::Regenerate(const glm::vec2* uvOrigin, const glm::vec2* uvSize)
{
    ResetTextureTransform();
    int vertexCount = 0, indexCount = 0;
    std::unique_ptr<Vertex[]> vertices = GenerateVertices(uvOrigin, uvSize, &vertexCount);
    std::unique_ptr<uint16_t[]> indices = GenerateIndices(&indexCount);
    MeshBuffer& buffer = Buffer();
    // Create drops the buffers of an earlier call. GL copies the data during Upload, so the local
    // arrays can go on return.
    buffer.Create();
    buffer.Upload(vertices.get(), vertexCount, static_cast<int>(sizeof(Vertex)), indices.get(), indexCount, 2);
}

SB::QuadMesh::~QuadMesh() { m_buffer.Release(); }

std::unique_ptr<uint16_t[]> SB::QuadMesh::GenerateIndices(int* count)
{
    // Two counter-clockwise triangles.
    std::unique_ptr<uint16_t[]> indices(new uint16_t[6]{0, 2, 1, 0, 3, 2});
    *count = 6;
    return indices;
}

std::unique_ptr<SB::GeneratedMesh::Vertex[]> SB::QuadMesh::GenerateVertices(const glm::vec2* uvOrigin,
                                                                             const glm::vec2* uvSize, int* count)
{
    // Null for both selects the whole texture. Origin (0.25, 0.5) with size (0.5, 0.25) gives u
    // from 0.25 to 0.75, and v 0.5 at the top edge and 0.75 at the bottom.
    glm::vec2 a = uvOrigin ? *uvOrigin : glm::vec2(0.0f);
    glm::vec2 s = uvSize ? *uvSize : glm::vec2(1.0f);
    // The bottom edge takes the texture row b + h, so images stored top row first stand upright.
    std::unique_ptr<Vertex[]> vertices(new Vertex[4]{
        {{-1.0f, -1.0f}, {a.x, a.y + s.y}},
        {{-1.0f, 1.0f}, {a.x, a.y}},
        {{1.0f, 1.0f}, {a.x + s.x, a.y}},
        {{1.0f, -1.0f}, {a.x + s.x, a.y + s.y}},
    });
    *count = 4;
    return vertices;
}

void SB::QuadMesh::Draw(const Shader& shader)
{
    if (shader.u_textureTransform.location != -1)
        glUniform4fv(shader.u_textureTransform.location, 1, &m_textureTransform.x);
    m_buffer.BindBuffers();
    VertexAttribGuard position, uv;
    if (position.Enable(shader.a_pos))
        glVertexAttribPointer(static_cast<GLuint>(shader.a_pos.location), 2, GL_FLOAT, GL_FALSE, m_buffer.GetStride(),
                              reinterpret_cast<const void*>(0));
    // The coordinate starts 8 bytes in, after the two position floats.
    if (uv.Enable(shader.a_uv))
        glVertexAttribPointer(static_cast<GLuint>(shader.a_uv.location), 2, GL_FLOAT, GL_FALSE, m_buffer.GetStride(),
                              reinterpret_cast<const void*>(8));
    m_buffer.Draw();
    position.Disable();
    uv.Disable();
    m_buffer.Unbind();
}
