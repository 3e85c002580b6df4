/*
 * Checks the steps that follow the merge of a marching cubes mesh: neighbour lists, smoothing,
 * vertex normals, transform and the split into components. Expected values are worked out by hand
 * on tiny literal meshes, or taken from properties of marched voxel shapes. Smoothing, normals and
 * transform change the mesh they are given, so tests keep a copy of the vertices or build a second
 * mesh to compare with. The packed normal word is shared state: only the normal step writes it,
 * and only its lower three bytes. Splitting relies on component data that must be requested at the
 * merge.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "common/testutil.h"
#include "foundation/voxels/marchingcubes/meshpostprocessing.h"
#include "foundation/voxels/marchingcubes/meshtestutil.h"

using MeshTest::Pos;

namespace
{
// A square pyramid open at the bottom: the apex (0) has four neighbours, each base corner three;
// vertex 5 belongs to no triangle.
std::shared_ptr<MarchingCubesMesh> Pyramid()
{
    return MeshTest::MakeMesh({{0, 0, 2}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {7, 7, 7}},
                              {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
}
} // namespace

TEST(MeshPostProcessing, NeighbourSetsAreSortedAndUnique)
{
    auto mesh = Pyramid();
    const VertexNeighbours n = BuildVertexNeighbours(*mesh);
    ASSERT_EQ(n.VertexCount(), 6u);
    // Of(v) is called twice, so both calls must refer to the same storage for the two iterators to
    // form a range.
    auto list = [&](size_t v) { return std::vector<uint64_t>(n.Of(v).begin(), n.Of(v).end()); };
    // Each base corner shares two triangles with the apex, so collecting corners triangle by
    // triangle meets 8 entries for vertex 0; 4 remain once duplicates are dropped.
    EXPECT_EQ(list(0), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(list(1), (std::vector<uint64_t>{0, 2, 4}));
    EXPECT_EQ(list(3), (std::vector<uint64_t>{0, 2, 4}));
    EXPECT_TRUE(list(5).empty());
}

TEST(MeshPostProcessing, SmoothingAveragesEachVertexWithItsNeighbours)
{
    auto mesh = Pyramid();
    // Four different bytes, so that a lost or swapped byte in the word shows.
    for (auto& v : mesh->vertices)
        v.normal = 0x11223344u;
    const std::vector<MarchingCubesVertex> before = mesh->vertices;

    // Zero passes must leave every bit alone, hence the byte comparison instead of one by value.
    SmoothMesh(*mesh, 0);
    EXPECT_EQ(std::memcmp(mesh->vertices.data(), before.data(), before.size() * sizeof(MarchingCubesVertex)), 0);

    SmoothMesh(*mesh, 1);
    // The apex moves to the mean of itself and its four neighbours; a base corner to the mean of
    // itself, the apex and its two neighbours on the base; the lone vertex stays.
    EXPECT_EQ(Pos(*mesh, 0), glm::vec3(0.0f, 0.0f, 0.4f));
    // This is (0.25, 0.25, 0.5). Vertex 3, diagonally opposite on the base, shares no triangle
    // with vertex 1 and does not count.
    EXPECT_EQ(Pos(*mesh, 1), (glm::vec3(1, 1, 0) + glm::vec3(0, 0, 2) + glm::vec3(-1, 1, 0) + glm::vec3(1, -1, 0)) / 4.0f);
    EXPECT_EQ(Pos(*mesh, 5), glm::vec3(7, 7, 7));
    for (const auto& v : mesh->vertices)
        EXPECT_EQ(v.normal, 0x11223344u) << "the packed normal word is kept";

    // Each pass reads only the previous pass's positions.
    auto twice = Pyramid();
    SmoothMesh(*twice, 2);
    // corner1[k] is vertex k + 1 after one pass. The sums below add the vertex itself first and
    // then its neighbours in ascending order, because the comparison is exact and float addition
    // depends on order. Updating in place would fail here: vertex 1 would see the apex at z = 0.48
    // instead of 0.4.
    const glm::vec3 apex1(0.0f, 0.0f, 0.4f), corner1[4] = {Pos(*mesh, 1), Pos(*mesh, 2), Pos(*mesh, 3), Pos(*mesh, 4)};
    EXPECT_EQ(Pos(*twice, 0), (apex1 + corner1[0] + corner1[1] + corner1[2] + corner1[3]) / 5.0f);
    EXPECT_EQ(Pos(*twice, 1), (corner1[0] + apex1 + corner1[1] + corner1[3]) / 4.0f);
}

TEST(MeshPostProcessing, OctahedronNormalsPointAwayFromTheVoxel)
{
    const Raster mask = MeshTest::MaskRaster({3, 3, 3}, [](int x, int y, int z) { return x == 1 && y == 1 && z == 1; });
    auto mesh = MeshTest::MarchWhole(mask);
    // One vertex lies halfway between the voxel's centre and each of its six face neighbours.
    ASSERT_EQ(mesh->vertexCount, 6u);
    for (auto& v : mesh->vertices)
        v.normal = 0x5A000000u; // byte 3 is not written
    ComputeVertexNormals(*mesh);
    const glm::vec3 centre(1.5f, 1.5f, 1.5f);
    for (uint64_t i = 0; i < 6; ++i)
    {
        const glm::vec3 out = Pos(*mesh, int64_t(i)) - centre; // one of +-0.5 along one axis
        // An offset of 0.5 gives 0.5 x 254 = 127, the byte of a full unit component; -0.5 gives
        // -127.
        const std::array<int, 3> expected = {int(out.x * 254), int(out.y * 254), int(out.z * 254)};
        EXPECT_EQ(MeshTest::Normal(*mesh, int64_t(i)), expected) << "vertex " << i;
        EXPECT_EQ(mesh->vertices[i].normal >> 24, 0x5Au);
    }
}

TEST(MeshPostProcessing, NormalsWithoutDirectionAreZero)
{
    // Vertex 3 has no triangle; vertices 0..2 carry two triangles of opposite winding whose face
    // vectors cancel; vertices 4..6 coincide (a triangle without area).
    auto mesh = MeshTest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}},
                                   {{0, 1, 2}, {0, 2, 1}, {4, 5, 6}});
    for (auto& v : mesh->vertices)
        v.normal = 0xFFFFFFFFu;
    // A zero sum cannot be normalised, as dividing by its length would give NaN, so these vertices
    // must get zero bytes instead. Byte 3 keeps its 0xFF.
    ComputeVertexNormals(*mesh);
    for (uint64_t i = 0; i < mesh->vertexCount; ++i)
    {
        EXPECT_EQ(MeshTest::Normal(*mesh, int64_t(i)), (std::array<int, 3>{0, 0, 0})) << "vertex " << i;
        EXPECT_EQ(mesh->vertices[i].normal, 0xFF000000u) << "vertex " << i;
    }
    // A tilted face: floor(127 * n) per component, negative values in two's complement.
    auto tilted = MeshTest::MakeMesh({{0, 0, 0}, {0, 1, 0}, {1, 0, 1}}, {{0, 1, 2}});
    // Rounding goes down, not towards zero: 127 x 0.7071 = 89.8 becomes 89, and -89.8 becomes -90,
    // stored as byte 0xA6.
    ComputeVertexNormals(*tilted);
    // (p0 - p2) x (p1 - p2) = (-1, 0, -1) x (-1, 1, -1) = (1, 0, -1): n = (0.7071, 0, -0.7071).
    EXPECT_EQ(MeshTest::Normal(*tilted, 0), (std::array<int, 3>{89, 0, -90}));
}

TEST(MeshPostProcessing, TransformMovesPositionsAndOptionallyGrowsTheBounds)
{
    // The scale applies first, then the translation: (1, 2, 4) becomes (2, 6, 2) and then (12, 26,
    // 32).
    const glm::mat4 m = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(10, 20, 30)), glm::vec3(2, 3, 0.5f));
    for (const bool bounds : {false, true})
    {
        SCOPED_TRACE(bounds);
        // No triangles are given: vertices are moved, and counted in the box, whether or not a
        // triangle uses them.
        auto mesh = MeshTest::MakeMesh({{1, 2, 4}, {-1, 0, 2}}, {});
        mesh->vertices[1].normal = 0x00017F00u;
        TransformMesh(*mesh, m, bounds);
        EXPECT_EQ(Pos(*mesh, 0), glm::vec3(12, 26, 32));
        EXPECT_EQ(Pos(*mesh, 1), glm::vec3(8, 20, 31));
        EXPECT_EQ(mesh->vertices[1].normal, 0x00017F00u);
        EXPECT_EQ(mesh->bbMin, bounds ? glm::vec3(8, 20, 31) : glm::vec3(1e12f));
        EXPECT_EQ(mesh->bbMax, bounds ? glm::vec3(12, 26, 32) : glm::vec3(-1e24f));
    }
    auto empty = MakeMarchingCubesMesh();
    // With no vertex to grow it the box stays inverted, its minimum above its maximum, even when
    // bounds are requested.
    TransformMesh(*empty, m, true);
    EXPECT_EQ(empty->bbMin, glm::vec3(1e12f));
    EXPECT_EQ(empty->bbMax, glm::vec3(-1e24f));
}

TEST(MeshPostProcessing, SplitGivesEachRetainedComponentItsOwnMesh)
{
    // Two balls and a one-voxel speck; the driver's order: merge with components, smooth,
    // normals, transform without bounds, split.
    const Raster mask = MeshTest::MaskRaster({30, 16, 16}, [](int x, int y, int z)
                                             {
                                                 return MeshTest::Ball({7, 8, 8}, 5.0f)(x, y, z) ||
                                                        MeshTest::Ball({21, 8, 8}, 6.0f)(x, y, z) || (x == 14 && y == 2 && z == 2);
                                             });
    auto mesh = MeshTest::MarchWhole(mask, true);
    // The raster holds three separate surfaces, but the speck is not retained as a component; its
    // triangles stay in the merged mesh.
    ASSERT_EQ(mesh->componentCount, 2u);
    SmoothMesh(*mesh, 2);
    ComputeVertexNormals(*mesh);
    TransformMesh(*mesh, glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 0.5f, 2.0f)), false);
    const auto parts = SplitComponents(*mesh);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(mesh->bbMin, glm::vec3(1e12f)) << "the source keeps its box";

    // Looking normals up by exact position works only if the split copies coordinates bit for bit;
    // at() throws for a position the source lacks.
    std::map<MeshTest::P3, uint32_t> sourceNormals;
    for (uint64_t i = 0; i < mesh->vertexCount; ++i)
        sourceNormals[MeshTest::Key(Pos(*mesh, int64_t(i)))] = mesh->vertices[i].normal;
    uint64_t triangles = 0;
    for (size_t c = 0; c < parts.size(); ++c)
    {
        SCOPED_TRACE(c);
        const MarchingCubesMesh& part = *parts[c];
        EXPECT_EQ(part.vertexCount, mesh->componentVertexCounts[c]);
        EXPECT_EQ(part.triangleCount, mesh->componentTriangleCounts[c]);
        EXPECT_TRUE(MeshTest::ClosedManifold(part));
        triangles += part.triangleCount;
        glm::vec3 lo(1e30f), hi(-1e30f);
        int64_t nextNew = 0;
        for (uint64_t t = 0; t < part.triangleCount * 3; ++t)
        {
            // Each index is either known already or the next new one: 0, 1, 2, 2, 1, 3 passes,
            // while 0, 2 fails.
            ASSERT_LE(part.indices[t], nextNew) << "vertices are numbered by first use";
            nextNew = std::max(nextNew, part.indices[t] + 1);
        }
        for (uint64_t i = 0; i < part.vertexCount; ++i)
        {
            const glm::vec3 p = Pos(part, int64_t(i));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
            EXPECT_EQ(part.vertices[i].normal, sourceNormals.at(MeshTest::Key(p)));
        }
        EXPECT_EQ(part.bbMin, lo);
        EXPECT_EQ(part.bbMax, hi);
    }
    EXPECT_EQ(triangles + 8, mesh->triangleCount) << "the speck's octahedron is in no part";
    // Parts keep the component order, the left ball first. Halving x puts the balls at about 1 to
    // 6 and 7.5 to 13.5, so their boxes do not overlap.
    EXPECT_LT(parts[0]->bbMax.x, parts[1]->bbMin.x);

    // Without a component analysis there is nothing to split.
    EXPECT_TRUE(SplitComponents(*MeshTest::MarchWhole(mask, false)).empty());
}

TEST(MeshPostProcessing, MeshesWithBadIndicesAreLeftUnchanged)
{
    // The bad corner is the last of triangle 1, at index 1 x 3 + 2 = 5. Triangle 0 is valid, yet
    // the whole mesh is refused, not just the triangle at fault.
    auto mesh = MeshTest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 7}});
    const std::vector<MarchingCubesVertex> before = mesh->vertices;
    TestUtil::LogCapture log;
    SmoothMesh(*mesh, 3);
    ComputeVertexNormals(*mesh);
    EXPECT_TRUE(log.Contains("index 5 names vertex 7 of 3"));
    EXPECT_EQ(std::memcmp(mesh->vertices.data(), before.data(), before.size() * sizeof(MarchingCubesVertex)), 0);
    // Vertex 0 has neighbours through the valid triangle, but the result is empty and can still be
    // queried.
    EXPECT_EQ(BuildVertexNeighbours(*mesh).Of(0).size(), 0u);
}
