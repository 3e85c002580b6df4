/*
 * Exercises a mesh decimator on small meshes whose right answers can be worked out by hand. The
 * torus and the open fan go through Decimated, which runs Load, Decimate and ExportMesh in that
 * order and returns a new mesh for shape and topology checks. Other tests call RebuildReferences,
 * CollapseError or Compact directly on a loaded decimator, so that its vertices and triangles can
 * be inspected between steps. The voxel ball takes the longer path, from marched block results
 * through the merge functions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/testutil.h"
#include "foundation/voxels/marchingcubes/meshdecimator.h"
#include "foundation/voxels/marchingcubes/meshtestutil.h"

namespace
{
// Radius of the circle the tube runs along, and of the tube itself. Torus and TorusNormal must use
// the same pair, or the normals no longer fit the surface.
constexpr float kMajor = 10.0f, kMinor = 4.0f;

// A closed torus of rings x segments quads, two triangles each, wound outwards.
std::shared_ptr<MarchingCubesMesh> Torus(int rings, int segments)
{
    std::vector<glm::vec3> positions;
    std::vector<std::array<int64_t, 3>> triangles;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const float u = 2.0f * float(M_PI) * float(i) / float(rings), v = 2.0f * float(M_PI) * float(j) / float(segments);
            positions.emplace_back((kMajor + kMinor * std::cos(v)) * std::cos(u), (kMajor + kMinor * std::cos(v)) * std::sin(u),
                                   kMinor * std::sin(v));
        }
    // Wraps both indices so that the last ring and segment reuse the first ones' vertices. With 30
    // rings and 20 segments at(30, 0) is (60 % 30) * 20 + 0 = 0. Without the wrap the index would
    // run past the grid instead of closing the surface.
    auto at = [&](int i, int j) { return int64_t(((i + rings) % rings) * segments + (j + segments) % segments); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            // The two triangles run along their shared diagonal in opposite directions, which
            // keeps the winding of the quad consistent.
            triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return MeshTest::MakeMesh(positions, triangles);
}

// The torus's outward normal at a point near its surface.
glm::vec3 TorusNormal(const glm::vec3& p)
{
    // The nearest point on the tube's centre circle: p flattened to z = 0 and stretched to length
    // kMajor. For p = (14, 0, 0) it is (10, 0, 0), which gives the normal (1, 0, 0). A point on
    // the z axis has no such direction, but the torus stays at least 6 away from it.
    const glm::vec3 ring = glm::normalize(glm::vec3(p.x, p.y, 0.0f)) * kMajor;
    return glm::normalize(p - ring);
}

// Returns the decimated copy and leaves the input as it is. The load is checked with EXPECT
// because ASSERT needs a function returning void.
std::shared_ptr<MarchingCubesMesh> Decimated(const MarchingCubesMesh& mesh, int32_t target, int32_t* passes = nullptr)
{
    MeshDecimator decimator;
    EXPECT_TRUE(decimator.Load(mesh));
    decimator.Decimate(target, 7.0, false);
    if (passes)
        *passes = decimator.GetPassCount();
    auto out = MakeMarchingCubesMesh();
    // The counts are read after Decimate, since ExportMesh fills buffers that the caller has to
    // size: one entry per vertex and three indices per triangle.
    out->vertexCount = decimator.Vertices().size();
    out->triangleCount = decimator.Triangles().size();
    out->vertices.resize(out->vertexCount);
    out->indices.reset(new int64_t[out->triangleCount * 3]);
    decimator.ExportMesh(out->vertices.data(), out->indices.get());
    return out;
}
} // namespace

TEST(MeshDecimator, AClosedTorusOf1200TrianglesComesDownToAThird)
{
    const auto torus = Torus(30, 20);
    ASSERT_EQ(torus->triangleCount, 1200u);
    ASSERT_TRUE(MeshTest::ClosedManifold(*torus));
    int32_t passes = 0;
    const auto out = Decimated(*torus, 400, &passes);
    EXPECT_LE(out->triangleCount, 400u);
    // The lower bound catches a decimator that overshoots its target.
    EXPECT_GT(out->triangleCount, 300u);
    EXPECT_LT(passes, 100);
    // Still a closed torus (Euler characteristic 0), every vertex used, no face turned over.
    EXPECT_TRUE(MeshTest::ClosedManifold(*out));
    // A closed triangle mesh has 3T/2 edges, so V - 3T/2 + T = 0 gives 2V = T. The input fits with
    // 600 vertices and 1200 triangles; a leftover unused vertex would break the equality.
    EXPECT_EQ(int64_t(out->vertexCount) * 2, int64_t(out->triangleCount));
    for (uint64_t t = 0; t < out->triangleCount; ++t)
    {
        const auto tri = MeshTest::Tri(*out, t);
        const glm::vec3 p0 = MeshTest::Pos(*out, tri[0]), p1 = MeshTest::Pos(*out, tri[1]), p2 = MeshTest::Pos(*out, tri[2]);
        // A triangle without area yields NaN here, and the comparison below then fails, so slivers
        // collapsed to a line are caught too.
        const glm::vec3 n = glm::normalize(glm::cross(p1 - p0, p2 - p0));
        EXPECT_GT(glm::dot(n, TorusNormal((p0 + p1 + p2) / 3.0f)), 0.2f) << "triangle " << t;
    }
    // Within a tenth of the tube radius of the original surface, both ways.
    EXPECT_LT(MeshTest::MaxVertexDistance(*out, *torus), 0.1 * kMinor);
    EXPECT_LT(MeshTest::MaxVertexDistance(*torus, *out), 0.1 * kMinor);
}

TEST(MeshDecimator, BorderVerticesOnlyCollapseWithBorderVertices)
{
    // An open fan: a raised centre (interior) and a hexagonal rim (border). Centre-rim edges join
    // a border and an interior vertex and never collapse; rim-rim edges collapse to one of their
    // ends or their midpoint, all on the plane z = 0.
    std::vector<glm::vec3> positions{{0.0f, 0.0f, 0.3f}};
    std::vector<std::array<int64_t, 3>> triangles;
    for (int i = 0; i < 6; ++i)
    {
        // Odd rim vertices are turned by a further 0.1 radians, so the gaps alternate between
        // about 1.15 and 0.95 and the rim edges are not all equally long.
        const float a = float(M_PI) / 3.0f * float(i) + 0.1f * float(i % 2);
        positions.emplace_back(std::cos(a), std::sin(a), 0.0f);
        // The modulo closes the rim: i = 5 gives the triangle {0, 6, 1}.
        triangles.push_back({0, 1 + i, 1 + (i + 1) % 6});
    }
    const auto fan = MeshTest::MakeMesh(positions, triangles);

    MeshDecimator probe;
    ASSERT_TRUE(probe.Load(*fan));
    // Decimate is not run on the probe, so the references are rebuilt by hand before border flags
    // and collapse errors are read.
    probe.RebuildReferences(0);
    EXPECT_EQ(probe.Vertices()[0].border, 0);
    for (int i = 1; i <= 6; ++i)
    {
        EXPECT_EQ(probe.Vertices()[size_t(i)].border, 1);
        glm::vec3 p;
        probe.CollapseError(1, 2, p);
        // The comparison is exact on purpose: a solved position that merely lies near the midpoint
        // does not count.
        const glm::vec3 a = positions[1], b = positions[2];
        EXPECT_TRUE(p == a || p == b || p == (a + b) / 2.0f);
    }

    const auto out = Decimated(*fan, 2);
    EXPECT_LT(out->triangleCount, 6u) << "rim edges collapsed";
    int centres = 0;
    for (uint64_t i = 0; i < out->vertexCount; ++i)
    {
        const glm::vec3 p = MeshTest::Pos(*out, int64_t(i));
        if (p == positions[0])
            ++centres;
        else
            EXPECT_EQ(p.z, 0.0f) << "vertex " << i << " left the rim";
    }
    // A centre merged into the rim at z = 0 would slip through the height check above, so its
    // survival is counted separately.
    EXPECT_EQ(centres, 1);
}

TEST(MeshDecimator, CollapseErrorMovesInteriorEdgesToTheQuadricOptimum)
{
    // A closed octahedron: every vertex is interior, the quadrics of two neighbours meet in a
    // single point that no other position betters.
    const std::vector<glm::vec3> positions{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const std::vector<std::array<int64_t, 3>> triangles{{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                                        {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    const auto octahedron = MeshTest::MakeMesh(positions, triangles);
    ASSERT_TRUE(MeshTest::ClosedManifold(*octahedron));
    MeshDecimator d;
    ASSERT_TRUE(d.Load(*octahedron));
    d.RebuildReferences(0);
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(d.Vertices()[size_t(v)].border, 0);
    glm::vec3 p;
    // Vertices 0 and 2 are the ends of the edge from +x to +y.
    const double error = d.CollapseError(0, 2, p);
    // The six distinct planes around vertices 0 and 2 (x + y +- z = 1 counted twice) are best met,
    // in the least-squares sense, at (0.5, 0.5, 0).
    EXPECT_NEAR(p.x, 0.5f, 1e-6f);
    EXPECT_NEAR(p.y, 0.5f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);
    // And the summed quadric rises in every direction from there.
    double s[10];
    // The quadric of a merged vertex is the sum of both ends' quadrics. The ten numbers are the
    // upper triangle of a symmetric 4x4 matrix, row by row, which is why the lambda doubles the
    // off-diagonal ones.
    for (int k = 0; k < 10; ++k)
        s[k] = d.Vertices()[0].q[k] + d.Vertices()[2].q[k];
    auto quadric = [&](const glm::dvec3& x)
    {
        return s[0] * x.x * x.x + 2 * s[1] * x.x * x.y + 2 * s[2] * x.x * x.z + 2 * s[3] * x.x + s[4] * x.y * x.y +
               2 * s[5] * x.y * x.z + 2 * s[6] * x.y + s[7] * x.z * x.z + 2 * s[8] * x.z + s[9];
    };
    // Ties the two outputs together: the returned error must be the summed quadric at the returned
    // position.
    EXPECT_NEAR(quadric(glm::dvec3(p)), error, 1e-9);
    // No point lies on all six planes: x - y + z = 1 touches vertex 0 only, and at (0.5, 0.5, 0)
    // its left side is 0.
    EXPECT_GT(error, 0.0);
    for (int axis = 0; axis < 3; ++axis)
        for (const double sign : {-1.0, 1.0})
        {
            glm::dvec3 x(p);
            x[axis] += sign * 0.05;
            EXPECT_GT(quadric(x), error) << "axis " << axis << " sign " << sign;
        }
}

TEST(MeshDecimator, CompactDropsUnusedVerticesAndKeepsTheOrder)
{
    const std::vector<glm::vec3> positions{{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    // No triangle uses vertex 1, and only the first one uses vertex 0, so both become unused once
    // that triangle is deleted.
    const auto mesh = MeshTest::MakeMesh(positions, {{0, 2, 3}, {2, 4, 3}, {5, 3, 4}});
    MeshDecimator d;
    ASSERT_TRUE(d.Load(*mesh));
    d.Triangles()[0].deleted = 1;
    d.Compact();
    ASSERT_EQ(d.Triangles().size(), 2u);
    ASSERT_EQ(d.Vertices().size(), 4u); // vertices 2, 3, 4, 5 in that order
    const glm::vec3 expected[4] = {positions[2], positions[3], positions[4], positions[5]};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.Vertices()[size_t(i)].p, expected[i]);
    // Old vertices 2, 3, 4, 5 become 0, 1, 2, 3, so {2, 4, 3} turns into {0, 2, 1} and {5, 3, 4}
    // into {3, 1, 2}.
    const int32_t first[3] = {0, 2, 1}, second[3] = {3, 1, 2};
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(d.Triangles()[0].v[k], first[k]);
        EXPECT_EQ(d.Triangles()[1].v[k], second[k]);
    }
    // The normals are filled with a marker beforehand, so that a write by ExportMesh would show.
    std::vector<MarchingCubesVertex> vertices(4, MarchingCubesVertex{0, 0, 0, 0xABCDEFu});
    std::vector<int64_t> indices(6);
    d.ExportMesh(vertices.data(), indices.data());
    EXPECT_EQ(indices, (std::vector<int64_t>{0, 2, 1, 3, 1, 2}));
    EXPECT_EQ(vertices[3].x, 1.0f);
    EXPECT_EQ(vertices[3].normal, 0xABCDEFu) << "the fourth word is left as it is";
}

TEST(MeshDecimator, MergeAndDecimateReducesAMarchedBallAndThenFindsComponents)
{
    // The speck lies 9 voxels from the ball's centre along each axis, about 15.6 in all, well
    // outside the radius of 8, so it forms a separate surface.
    const Raster mask = MeshTest::MaskRaster({24, 24, 24}, [](int x, int y, int z)
                                             { return MeshTest::Ball({12, 12, 12}, 8.0f)(x, y, z) || (x == 21 && y == 21 && z == 21); });
    MarchingCubesResults results(false);
    MarchingCubesRegion region;
    region.end = {23, 23, 23};
    MarchMaskBlock(mask, region, {0, 0, 0}, {24, 24, 24}, results, 0);
    const auto full = MergeBlockResults(results, true, 1);
    // Merges the same results a second time, so the comparison relies on the first merge leaving
    // them intact.
    const auto decimated = MergeAndDecimateBlockResults(results, true, 1);
    EXPECT_LE(decimated->triangleCount, full->triangleCount / 3);
    EXPECT_GT(decimated->triangleCount, full->triangleCount / 4);
    ASSERT_EQ(decimated->componentCount, 1u) << "the speck is too small to keep";
    // A lone voxel marches to an octahedron of 8 triangles. They stay in the mesh and its total
    // but belong to no counted component.
    EXPECT_EQ(decimated->componentTriangleCounts[0] + 8, decimated->triangleCount);
    EXPECT_LT(MeshTest::MaxVertexDistance(*decimated, *full), 0.5);

    // An empty label leaves the decimator at once.
    MarchingCubesResults none(false);
    const auto empty = MergeAndDecimateBlockResults(none, true, 1);
    EXPECT_EQ(empty->vertexCount, 0u);
    EXPECT_EQ(empty->triangleCount, 0u);
    EXPECT_EQ(empty->componentCount, 0u);
}

TEST(MeshDecimator, RefusesMeshesWhoseIndicesItCannotHold)
{
    // With three vertices the valid indices are 0 to 2, so the last corner is one too high.
    const auto mesh = MeshTest::MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}});
    TestUtil::LogCapture log;
    MeshDecimator d;
    EXPECT_FALSE(d.Load(*mesh));
    EXPECT_TRUE(log.Contains("index 2 names vertex 3 of 3"));
    // A refused mesh must leave nothing behind, so that a later Decimate finds an empty mesh
    // rather than half of one.
    EXPECT_TRUE(d.Triangles().empty());
    d.Decimate(0, 7.0, false); // nothing to do
    EXPECT_TRUE(d.Vertices().empty());
}
