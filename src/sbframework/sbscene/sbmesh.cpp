/*
 * Keeps an indexed triangle mesh in main memory, copies it to GL buffers and draws it instanced.
 * The raw arrays come either from ReadRecord, which checks a serialised record before handing out
 * a mesh, or from the setters. Upload sends them through the MeshBuffer, and Draw then works from
 * the GPU copy with the stride and offsets kept here, so Upload has to come first. Instance
 * matrices and colours are borrowed pointers that must stay valid until their own upload calls
 * have run.
 */
#include "sbframework/sbscene/sbmesh.h"

#include "sbframework/sbreport.h"
#include "sbframework/sbscene/collision/collisionmesh.h"
#include "sbframework/sbsourcename.h"

#include <cstring>

namespace
{

// One row per Attribute value, in enum order, because Draw and ReadRecord index the table by
// attribute. The byte size serves the bounds test in ReadRecord and must agree with components and
// type: 3 GL_BYTE take 3 bytes, 2 floats take 8.
struct AttributeFormat
{
    const char* name;
    GLint components;
    GLenum type;
    int bytes;
};

// Position, normal, colour, UV, second UV, alpha.
const AttributeFormat kFormats[SB::Mesh::ATTRIBUTE_COUNT] = {
    {"a_pos", 3, GL_FLOAT, 12}, {"a_normal", 3, GL_BYTE, 3}, {"a_color", 3, GL_FLOAT, 12},
    {"a_uv", 2, GL_FLOAT, 8},   {"a_uv2", 2, GL_FLOAT, 8},   {"a_alpha", 1, GL_FLOAT, 4},
};

// The slots must follow the enum order too. The result refers into the shader, and the guards in
// Draw keep its address, so the shader must outlive them.
const SB::Shader::Uniform& ShaderAttribute(const SB::Shader& shader, int attribute)
{
    const SB::Shader::Uniform* slots[SB::Mesh::ATTRIBUTE_COUNT] = {&shader.a_pos, &shader.a_normal, &shader.a_color,
                                                                   &shader.a_uv,  &shader.a_uv2,    &shader.a_alpha};
    return *slots[attribute];
}

std::shared_ptr<SB::Mesh> Refuse(const char* reason, int line)
{
    SB_ERROR_REPORT(SB_SOURCE_NAME, line, "Mesh record refused: %s", reason);
    return nullptr;
}
} // namespace

SB::Mesh::Mesh()
{
    for (int& offset : m_offsets)
        offset = -1;
}

SB::Mesh::~Mesh() { m_buffer.Release(); }

void SB::Mesh::SetVertexData(const void* vertices, int vertexCount, int stride)
{
    // A zero or negative count or stride gives an empty mesh with both values 0, and the source
    // pointer is then not read.
    size_t bytes = vertexCount > 0 && stride > 0 ? static_cast<size_t>(vertexCount) * static_cast<size_t>(stride) : 0;
    m_rawVertices.reset(new unsigned char[bytes]);
    if (bytes)
        std::memcpy(m_rawVertices.get(), vertices, bytes);
    m_vertexCount = bytes ? vertexCount : 0;
    m_stride = bytes ? stride : 0;
}

void SB::Mesh::SetIndices(const uint16_t* indices, int count)
{
    // Only one index width is held at a time, since Upload picks its branch by which array exists.
    m_rawIntIndices.reset();
    m_indexCount = count > 0 ? count : 0;
    m_rawShortIndices.reset(new uint16_t[static_cast<size_t>(m_indexCount)]);
    if (m_indexCount)
        std::memcpy(m_rawShortIndices.get(), indices, static_cast<size_t>(m_indexCount) * 2);
}

void SB::Mesh::SetIndices(const uint32_t* indices, int count)
{
    m_rawShortIndices.reset();
    m_indexCount = count > 0 ? count : 0;
    m_rawIntIndices.reset(new uint32_t[static_cast<size_t>(m_indexCount)]);
    if (m_indexCount)
        std::memcpy(m_rawIntIndices.get(), indices, static_cast<size_t>(m_indexCount) * 4);
}

void SB::Mesh::SetCollisionMesh(std::unique_ptr<CollisionMesh> collisionMesh)
{
    m_collisionMesh = std::move(collisionMesh);
}

template <typename Index> bool SB::Mesh::IndicesInRange(const Index* indices, int level, int line) const
{
    bool inRange = true;
    for (int i = 0; i < m_indexCount; ++i)
        if (static_cast<uint32_t>(indices[i]) >= static_cast<uint32_t>(m_vertexCount))
        {
            Print(level, "m_rawIntIndices[i] < 0 || m_rawIntIndices[i] >= m_verticesCount");
            SB::ReportLocation(SB_SOURCE_NAME, line);
            inRange = false;
        }
    return inRange;
}

void SB::Mesh::Upload(bool releaseRawData, bool /*flag*/)
{
    // Buffer names must exist before data can be sent. Create also discards the previous buffers,
    // so once the raw arrays have been released they must be set again before another Upload.
    m_buffer.Create();
    m_buffer.CreateInstanceTextures();
    const void* vertices = m_rawVertices.get();
    if (m_rawIntIndices)
    {
        bool ok = IndicesInRange(m_rawIntIndices.get(), PRINT_WARNING, 46);
        // A bad index turns the count into 0, which MeshBuffer::DrawInstanced takes as nothing to
        // draw, so the GPU does not fetch past the last vertex.
        m_buffer.Upload(vertices, m_vertexCount, m_stride, m_rawIntIndices.get(), ok ? m_indexCount : 0, 4);
        if (releaseRawData)
            m_rawIntIndices.reset();
    }
    else if (m_rawShortIndices)
    {
        bool ok = IndicesInRange(m_rawShortIndices.get(), PRINT_ERROR, 62);
        m_buffer.Upload(vertices, m_vertexCount, m_stride, m_rawShortIndices.get(), ok ? m_indexCount : 0, 2);
        if (releaseRawData)
            m_rawShortIndices.reset();
    }
    if (releaseRawData)
        m_rawVertices.reset();
    m_buffer.Unbind();
}

void SB::Mesh::UploadInstanceMatrices() { m_buffer.UploadMatrices(m_instanceMatrices, m_instanceCount); }

void SB::Mesh::UploadInstanceColors() { m_buffer.UploadColors(m_instanceColors, m_instanceCount); }

void SB::Mesh::Draw(const Shader& shader)
{
    // glVertexAttribPointer records the array buffer bound at the moment of the call, so this
    // binding precedes the loop.
    m_buffer.BindBuffers();
    {
        // Destroyed in reverse order: alpha is disabled first, position last.
        VertexAttribGuard guards[ATTRIBUTE_COUNT];
        for (int a = 0; a < ATTRIBUTE_COUNT; ++a)
        {
            const Shader::Uniform& slot = ShaderAttribute(shader, a);
            if (m_offsets[a] == -1 || !guards[a].Enable(slot))
                continue;
            glVertexAttribPointer(static_cast<GLuint>(slot.location), kFormats[a].components, kFormats[a].type, GL_FALSE,
                                  m_stride, reinterpret_cast<const void*>(static_cast<uintptr_t>(m_offsets[a])));
            glVertexAttribDivisor(static_cast<GLuint>(slot.location), 0);
        }
        m_buffer.BindColorBuffer();
        m_buffer.BindMatrixBuffer();
        m_buffer.SetInstanceCount(m_instanceCount);
        m_buffer.DrawInstanced();
        m_buffer.Unbind();
        m_buffer.UnbindTextureBuffer();
    }
}

std::shared_ptr<SB::Mesh> SB::Mesh::ReadRecord(const FileHandle& file)
{
    if (SerialDetail::BytesLeft(file) < 36)
        return Refuse("the record is shorter than its header", __LINE__);
    auto mesh = std::make_shared<Mesh>();
    int32_t* header[9] = {&mesh->m_offsets[POSITION], &mesh->m_offsets[ALPHA], &mesh->m_offsets[COLOR],
                          &mesh->m_offsets[NORMAL],   &mesh->m_offsets[UV],    &mesh->m_offsets[UV2],
                          &mesh->m_vertexCount,       &mesh->m_indexCount,     &mesh->m_stride};
    // The record's order is not the enum's: alpha comes second, and colour precedes normal.
    for (int32_t* field : header)
        SB::Read(file, *field);

    // Widened to 64 bits so that the sums and products below cannot overflow: an offset of
    // 2147483647 plus 12 is refused instead of wrapping.
    const int64_t vertexCount = mesh->m_vertexCount, indexCount = mesh->m_indexCount, stride = mesh->m_stride;
    if (vertexCount < 0 || indexCount < 0 || stride < 0 || (vertexCount > 0 && stride == 0))
        return Refuse("negative count or stride", __LINE__);
    for (int a = 0; a < ATTRIBUTE_COUNT && vertexCount > 0; ++a)
    {
        // An attribute may end exactly where the vertex ends: with stride 32, a UV at 24 passes
        // (24 + 8 = 32) and one at 28 is refused.
        int64_t offset = mesh->m_offsets[a];
        if (offset != -1 && (offset < 0 || offset + kFormats[a].bytes > stride))
            return Refuse("attribute outside its vertex", __LINE__);
    }
    // The width follows the number of indices, not of vertices: 65535 indices take 131070 bytes,
    // 65536 take 262144.
    const bool shortIndices = indexCount <= 65535;
    const uint64_t indexBytes = static_cast<uint64_t>(indexCount) * (shortIndices ? 2 : 4);
    const uint64_t vertexBytes = static_cast<uint64_t>(vertexCount) * static_cast<uint64_t>(stride);
    // Tested before the allocations, so a damaged count cannot ask for more memory than the file
    // has bytes left.
    if (indexBytes + vertexBytes > SerialDetail::BytesLeft(file))
        return Refuse("the record is shorter than its counts", __LINE__);

    bool read = true;
    if (shortIndices)
    {
        mesh->m_rawShortIndices.reset(new uint16_t[indexCount]);
        read = file.Read(reinterpret_cast<char*>(mesh->m_rawShortIndices.get()), indexBytes);
    }
    else
    {
        mesh->m_rawIntIndices.reset(new uint32_t[indexCount]);
        read = file.Read(reinterpret_cast<char*>(mesh->m_rawIntIndices.get()), indexBytes);
    }
    mesh->m_rawVertices.reset(new unsigned char[vertexBytes]);
    read = read && file.Read(reinterpret_cast<char*>(mesh->m_rawVertices.get()), vertexBytes);
    if (!read)
        return Refuse("short read", __LINE__);
    for (int64_t i = 0; i < indexCount; ++i)
    {
        uint32_t index = shortIndices ? mesh->m_rawShortIndices[i] : mesh->m_rawIntIndices[i];
        if (index >= static_cast<uint32_t>(vertexCount))
            return Refuse("an index names no vertex", __LINE__);
    }
    return mesh;
}
