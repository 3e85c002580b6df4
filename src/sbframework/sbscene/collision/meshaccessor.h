// Shared value types of the collision library, the growable list in which shape queries
// report touched triangles, and the read-only view through which every part of the library
// reaches a caller's indexed triangle mesh without copying it.
#pragma once

#include <cstdint>
#include <cstring>

#include <glm/common.hpp>
#include <glm/vec3.hpp>

namespace SB::Collision
{
// Axis-aligned box as centre and half sizes. Tree nodes, query boxes and cached boxes all
// take this form.
struct CollisionBox
{
    glm::vec3 centre{0.0f};
    glm::vec3 extents{0.0f};

    glm::vec3 GetMin() const { return centre - extents; }
    glm::vec3 GetMax() const { return centre + extents; }
};

// One pointer per vertex of a triangle, into the mesh's vertex array, in index order.
struct TriangleVertices
{
    const float* vertex[3];
};

struct Ray
{
    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f};
};

struct Sphere
{
    glm::vec3 centre{0.0f};
    float radius = 0.0f;
};

inline glm::vec3 LoadPoint(const float* p)
{
    return glm::vec3(p[0], p[1], p[2]);
}

// Growable array of triangle indices kept in insertion order. It doubles while small and
// grows by at most 65536 entries per step once large.
class IndexList
{
public:
    IndexList() = default;
    ~IndexList();
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;

    // Appends one entry; a list that cannot grow ends the process.
    void Add(uint32_t index);
    // Empties the list and keeps its storage.
    void Reset() { m_count = 0; }
    // Makes room for needed more entries; false (list unchanged) on overflow or when the
    // allocation fails.
    bool Resize(uint32_t needed);

    uint32_t GetCount() const { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetGrowthFactor() const { return m_growthFactor; }
    const uint32_t* GetEntries() const { return m_entries; }
    uint32_t operator[](uint32_t position) const { return m_entries[position]; }

private:
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    uint32_t* m_entries = nullptr;
    uint32_t m_growthFactor = 2;
};

// Read-only view of an indexed triangle list: three 32-bit vertex indices per triangle and
// three floats per vertex, reached through byte strides. It owns nothing; the arrays must
// outlive it.
class MeshAccessor
{
public:
    using FetchFunction = TriangleVertices (*)(const MeshAccessor& accessor, uint32_t triangle);

    MeshAccessor() = default;

    // Stores both arrays; false, and nothing stored, when either is null.
    bool SetPointers(const uint32_t* triangles, const float* vertices);
    // True when both counts and both arrays are non-zero.
    bool IsValid() const;
    // True when the strides keep every read aligned and in step, every vertex index is below
    // the vertex count and every used coordinate is finite and at most 1e18 in size. Logs the
    // first fault it meets.
    bool CheckMesh() const;

    // The three vertex pointers of triangle i (no range check: meshes are checked when a
    // model is built).
    static TriangleVertices GetTriangle(const MeshAccessor& accessor, uint32_t triangle);
    TriangleVertices Fetch(uint32_t triangle) const { return m_fetch(*this, triangle); }

    uint32_t GetVertexIndex(uint32_t triangle, int corner) const
    {
        uint32_t index;
        std::memcpy(&index,
                    reinterpret_cast<const char*>(m_triangles) + size_t(triangle) * m_triangleStride +
                        size_t(corner) * sizeof(uint32_t),
                    sizeof(index));
        return index;
    }

    uint32_t m_triangleCount = 0;
    uint32_t m_vertexCount = 0;
    uint32_t m_triangleStride = 12;
    uint32_t m_vertexStride = 12;
    FetchFunction m_fetch = &MeshAccessor::GetTriangle;
    const uint32_t* m_triangles = nullptr;
    const float* m_vertices = nullptr;
};
} // namespace SB::Collision
