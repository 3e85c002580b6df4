// The indexed triangle mesh of 3-D models: raw arrays as read from a mesh record, uploaded
// once, then drawn instanced with per-instance matrices and colours from texture buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sbframework/sbscene/sbimesh.h"
#include "sbframework/sbscene/sbmeshbuffer.h"

namespace SB
{
class Mesh : public IMesh
{
public:
    // Attribute offsets inside one vertex, in the order the draw binds them.
    enum Attribute
    {
        POSITION,
        NORMAL,
        COLOR,
        UV,
        UV2,
        ALPHA,
        ATTRIBUTE_COUNT
    };

    Mesh();
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    void Draw(const Shader& shader) override;
    void Refresh() override {}
    void SetInstanceMatrices(const glm::mat4* matrices) override { m_instanceMatrices = matrices; }
    void SetInstanceColors(const glm::vec4* colours) override { m_instanceColors = colours; }
    void SetInstanceCount(int count) override { m_instanceCount = count; }
    // Indices that do not name a vertex are reported one by one; a mesh with any of them gets
    // no indices on the GPU and draws nothing.
    void Upload(bool releaseRawData, bool flag) override;
    void UploadInstanceMatrices() override;
    void UploadInstanceColors() override;
    CollisionMesh* GetCollisionMesh() override { return m_collisionMesh.get(); }
    int IsModelMesh() override { return 1; }

    // Raw arrays for meshes built in code (model files fill them through the record reader).
    void SetVertexData(const void* vertices, int vertexCount, int stride);
    void SetIndices(const uint16_t* indices, int count);
    void SetIndices(const uint32_t* indices, int count);
    void SetAttributeOffset(Attribute attribute, int offset) { m_offsets[attribute] = offset; }
    int GetAttributeOffset(Attribute attribute) const { return m_offsets[attribute]; }
    void SetCollisionMesh(std::unique_ptr<CollisionMesh> collisionMesh);

    int GetVertexCount() const { return m_vertexCount; }
    int GetIndexCount() const { return m_indexCount; }
    int GetStride() const { return m_stride; }
    int GetInstanceCount() const { return m_instanceCount; }
    const uint16_t* GetRawShortIndices() const { return m_rawShortIndices.get(); }
    const uint32_t* GetRawIntIndices() const { return m_rawIntIndices.get(); }
    const unsigned char* GetRawVertices() const { return m_rawVertices.get(); }
    MeshBuffer& GetBuffer() { return m_buffer; }

    // Reads one mesh record: nine int32 (position, alpha, colour, normal, UV, second-UV
    // offsets, vertex count V, index count N, stride S), N indices of 16 bits when N <= 65,535
    // else 32 bits, then S * V vertex bytes. A record whose counts, offsets or indices do not
    // hold up against itself and the bytes left is refused (logged, null result).
    static std::shared_ptr<Mesh> ReadRecord(const FileHandle& file);

private:
    template <typename Index> bool IndicesInRange(const Index* indices, int level, int line) const;

    std::unique_ptr<CollisionMesh> m_collisionMesh;
    MeshBuffer m_buffer;
    std::unique_ptr<uint32_t[]> m_rawIntIndices;
    std::unique_ptr<uint16_t[]> m_rawShortIndices;
    const glm::mat4* m_instanceMatrices = nullptr;
    const glm::vec4* m_instanceColors = nullptr;
    std::unique_ptr<unsigned char[]> m_rawVertices;
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    int32_t m_instanceCount = 1;
    int32_t m_stride = 0;
    int32_t m_offsets[ATTRIBUTE_COUNT];
};

// The typed read of a mesh record (SB::Read<std::shared_ptr<SB::Mesh>>).
template <>
struct Serialiser<std::shared_ptr<Mesh>>
{
    static constexpr size_t kMinSize = 36;
    static void Read(const FileHandle& file, std::shared_ptr<Mesh>& mesh) { mesh = Mesh::ReadRecord(file); }
};
} // namespace SB
