/*
 * Grows the list of touched-triangle indices, and reads and checks a caller's mesh through byte
 * strides. Add asks Resize for room only when the count meets the capacity, and Resize replaces
 * the old storage only once the new array is allocated and filled. GetTriangle forms its pointers
 * without a range check, so it relies on CheckMesh having accepted the mesh first.
 */
#include "sbframework/sbscene/collision/meshaccessor.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "logging.h"

namespace SB::Collision
{
IndexList::~IndexList()
{
    delete[] m_entries;
    m_entries = nullptr;
    m_capacity = 0;
    m_count = 0;
}

bool IndexList::Resize(uint32_t needed)
{
    // ~m_count equals UINT32_MAX - m_count, the room left before m_count + needed would wrap, so
    // that sum cannot overflow further down.
    if (needed > ~m_count)
        return false;
    constexpr uint32_t kMaxStep = 65536;
    uint32_t capacity;
    if (m_capacity == 0)
        capacity = 2;
    else
    {
        // The product may wrap: at 2^31 entries doubling gives 0, which is not above the capacity
        // and so takes the additive branch. Otherwise the step is capped: 65536 grows to 131072,
        // but 131072 grows to 196608, not 262144.
        uint32_t grown = m_capacity * m_growthFactor;
        if (grown > m_capacity)
            capacity = grown - m_capacity > kMaxStep ? m_capacity + kMaxStep : grown;
        else
            capacity = m_capacity > UINT32_MAX - kMaxStep ? UINT32_MAX : m_capacity + kMaxStep;
    }
    if (capacity < m_count + needed)
        capacity = m_count + needed;

    uint32_t* entries = new (std::nothrow) uint32_t[capacity];
    if (!entries)
        return false;
    // An empty list may still have a null m_entries, which memcpy must not be given.
    if (m_count)
        std::memcpy(entries, m_entries, sizeof(uint32_t) * m_count);
    delete[] m_entries;
    m_entries = entries;
    m_capacity = capacity;
    return true;
}

void IndexList::Add(uint32_t index)
{
    if (m_count == m_capacity && !Resize(1))
    {
        Print(PRINT_ERROR, "Touched-triangle list cannot grow beyond %u entries", m_capacity);
        std::abort();
    }
    m_entries[m_count++] = index;
}

bool MeshAccessor::SetPointers(const uint32_t* triangles, const float* vertices)
{
    if (!triangles || !vertices)
        return false;
    m_triangles = triangles;
    m_vertices = vertices;
    return true;
}

bool MeshAccessor::IsValid() const
{
    return m_triangleCount && m_vertexCount && m_triangles && m_vertices;
}

TriangleVertices MeshAccessor::GetTriangle(const MeshAccessor& accessor, uint32_t triangle)
{
    const char* base = reinterpret_cast<const char*>(accessor.m_vertices);
    TriangleVertices result;
    for (int k = 0; k < 3; ++k)
        result.vertex[k] = reinterpret_cast<const float*>(base + size_t(accessor.m_vertexStride) *
                                                                     accessor.GetVertexIndex(triangle, k));
    return result;
}

bool MeshAccessor::CheckMesh() const
{
    if (!IsValid())
        return false;
    // Twelve bytes hold three 4-byte values, and a multiple of 4 keeps later elements as aligned
    // as the first: 16 passes, 14 does not.
    if (m_triangleStride < 12 || m_triangleStride % 4 || m_vertexStride < 12 || m_vertexStride % 4)
    {
        Print(PRINT_WARNING,
              "Collision mesh refused: strides %u and %u do not hold whole triangles and vertices",
              m_triangleStride, m_vertexStride);
        return false;
    }
    // Products of two coordinates (edge cross products, squared lengths) must stay finite.
    constexpr float kLargest = 1e18f;
    for (uint32_t t = 0; t < m_triangleCount; ++t)
    {
        for (int k = 0; k < 3; ++k)
        {
            uint32_t v = GetVertexIndex(t, k);
            // The index has to be checked before p is formed from it. Vertices that no triangle
            // names are not looked at.
            if (v >= m_vertexCount)
            {
                Print(PRINT_WARNING, "Collision mesh refused: triangle %u uses vertex %u of %u", t, v,
                      m_vertexCount);
                return false;
            }
            const float* p = reinterpret_cast<const float*>(reinterpret_cast<const char*>(m_vertices) +
                                                            size_t(m_vertexStride) * v);
            for (int axis = 0; axis < 3; ++axis)
            {
                // The negated <= also refuses NaN, for which the comparison is false.
                if (!(std::fabs(p[axis]) <= kLargest))
                {
                    Print(PRINT_WARNING, "Collision mesh refused: vertex %u is not finite or too far out", v);
                    return false;
                }
            }
        }
    }
    return true;
}
} // namespace SB::Collision
