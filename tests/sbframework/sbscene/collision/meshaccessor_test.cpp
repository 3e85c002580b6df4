/*
 * Covers the two low-level pieces under the colliders: IndexList, a growing array of indices, and
 * MeshAccessor, a view of vertex and index arrays that belong to the caller. The list tests pin
 * down when storage grows, by how much, and that a refused growth changes nothing. The accessor
 * tests go from setting pointers and counts, through fetching a triangle, to CheckMesh, which
 * inspects the actual indices and coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/testutil.h"
#include "sbframework/sbscene/collision/meshaccessor.h"

using namespace SB::Collision;

namespace
{
// On an empty list entry i receives the value i, which lets a test check after a move that entries
// kept their places.
void Fill(IndexList& list, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        list.Add(i);
}
} // namespace

// Storage starts at nothing, becomes 2 on the first Add and doubles when full. Growth per step is
// capped at 65536: 40000 becomes 80000, but 100000 becomes 165536 instead of 200000.
TEST(IndexList, GrowsByDoublingThenByAtMost65536)
{
    IndexList list;
    EXPECT_EQ(list.GetCapacity(), 0u);
    EXPECT_EQ(list.GetGrowthFactor(), 2u);
    list.Add(7);
    EXPECT_EQ(list.GetCapacity(), 2u);
    list.Add(8);
    EXPECT_EQ(list.GetCapacity(), 2u);
    list.Add(9);
    EXPECT_EQ(list.GetCapacity(), 4u);
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list[0], 7u);
    EXPECT_EQ(list[2], 9u);

    // capacity before the growing Add -> capacity after it
    const struct
    {
        uint32_t before, after;
    } table[] = {{40000, 80000}, {100000, 165536}};
    for (const auto& row : table)
    {
        IndexList grown;
        ASSERT_TRUE(grown.Resize(row.before));
        EXPECT_EQ(grown.GetCapacity(), row.before); // from 0: max(2, needed)
        // Fills the list exactly to capacity, so that the next Add is the one that has to grow.
        Fill(grown, row.before);
        EXPECT_EQ(grown.GetCapacity(), row.before);
        grown.Add(1);
        EXPECT_EQ(grown.GetCapacity(), row.after);
        EXPECT_EQ(grown[row.before - 1], row.before - 1); // entries survive the move
    }
}

TEST(IndexList, ResetKeepsStorageAndResizeRefusesOverflow)
{
    IndexList list;
    Fill(list, 5);
    const uint32_t* storage = list.GetEntries();
    // Five entries take the capacity through 2 and 4 to 8.
    const uint32_t capacity = list.GetCapacity();
    list.Reset();
    EXPECT_EQ(list.GetCount(), 0u);
    // Refilling to the old capacity after Reset must reuse the same block without moving it.
    Fill(list, capacity);
    EXPECT_EQ(list.GetEntries(), storage);
    EXPECT_EQ(list.GetCapacity(), capacity);

    // Count plus this request is UINT32_MAX + 1, one more than 32 bits can hold. The refusal must
    // leave storage, capacity and count as they were.
    EXPECT_FALSE(list.Resize(UINT32_MAX - list.GetCount() + 1));
    EXPECT_EQ(list.GetEntries(), storage);
    EXPECT_EQ(list.GetCapacity(), capacity);
    EXPECT_EQ(list.GetCount(), capacity);
}

TEST(MeshAccessor, PointersValidityAndFetch)
{
    const uint32_t indices[] = {2, 0, 1};
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    MeshAccessor a;
    // The default strides describe tightly packed data: three 4-byte indices or three 4-byte
    // floats.
    EXPECT_EQ(a.m_triangleStride, 12u);
    EXPECT_EQ(a.m_vertexStride, 12u);
    EXPECT_FALSE(a.IsValid());

    EXPECT_TRUE(a.SetPointers(indices, vertices));
    EXPECT_FALSE(a.SetPointers(nullptr, vertices));
    EXPECT_FALSE(a.SetPointers(indices, nullptr));
    // After the two refused calls the accessor still holds both arrays from the accepted one.
    EXPECT_EQ(a.m_triangles, indices);
    EXPECT_EQ(a.m_vertices, vertices);

    a.m_triangleCount = 1;
    EXPECT_FALSE(a.IsValid()); // no vertices counted
    a.m_vertexCount = 3;
    EXPECT_TRUE(a.IsValid());

    // Fetch returns pointers into the caller's vertex array, in index order. Indices 2, 0, 1 at
    // three floats per vertex give offsets 6, 0 and 3.
    TriangleVertices t = a.Fetch(0);
    EXPECT_EQ(t.vertex[0], vertices + 6);
    EXPECT_EQ(t.vertex[1], vertices + 0);
    EXPECT_EQ(t.vertex[2], vertices + 3);
}

TEST(MeshAccessor, CheckMeshRefusesIndicesPastTheVerticesAndBadCoordinates)
{
    TestUtil::LogCapture log;
    uint32_t indices[] = {0, 1, 2, 1, 2, 3};
    float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    MeshAccessor a;
    a.SetPointers(indices, vertices);
    a.m_triangleCount = 2;
    a.m_vertexCount = 4;
    EXPECT_TRUE(a.CheckMesh());

    // Neither array changes; lowering the count alone puts index 3 out of range.
    a.m_vertexCount = 3; // triangle 1 now reaches vertex 3 of 3
    EXPECT_FALSE(a.CheckMesh());
    EXPECT_TRUE(log.Contains("triangle 1 uses vertex 3 of 3"));

    a.m_vertexCount = 4;
    // Element 10 is the y of vertex 3, which triangle 1 uses.
    vertices[10] = NAN;
    EXPECT_FALSE(a.CheckMesh());
    vertices[10] = INFINITY;
    EXPECT_FALSE(a.CheckMesh());
    // Finite values can be refused too: the square of 1e30 overflows a float, while that of 1e17,
    // accepted below, is 1e34 and fits.
    vertices[10] = 1e30f;
    EXPECT_FALSE(a.CheckMesh());
    vertices[10] = 1e17f;
    EXPECT_TRUE(a.CheckMesh());

    // 13 is not a multiple of the 4-byte float, so the vertices after the first would be
    // misaligned.
    a.m_vertexStride = 13;
    EXPECT_FALSE(a.CheckMesh());
}
