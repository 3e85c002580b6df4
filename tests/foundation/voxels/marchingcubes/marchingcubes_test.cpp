/*
 * Checks marching cubes from its tables up to welded meshes. The first tests take the edge and
 * triangle tables apart, the next ones cover edge keys, vertex positions and single cubes. After
 * that, rasters are marched over a region into a MarchingCubesResults, MergeBlockResults turns the
 * gathered blocks into a mesh, and the mesh is compared with exact values or a second way of
 * making it, or tested for being closed and wound outwards. Blocks weld only where they give a
 * shared edge the same key, so they have to be marched with the same grid size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/testutil.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/marchingcubes/marchingcubestables.h"
#include "foundation/voxels/marchingcubes/meshtestutil.h"

using namespace MarchingCubesTables;
using MeshTest::Pos;

TEST(MarchingCubesTables, EdgesJoinCornersAlongTheirAxisFromTheirLowerVoxel)
{
    for (int e = 0; e < 12; ++e)
    {
        // The two corners of an edge differ on exactly one axis, and the lower voxel is their
        // minimum on each axis. Edge keys rest on this: all cubes around an edge must arrive at
        // the same lower voxel and axis.
        const Offset a = kCubeCorners[kCubeEdgeCorners[e][0]];
        const Offset b = kCubeCorners[kCubeEdgeCorners[e][1]];
        const int differs[3] = {a.x != b.x, a.y != b.y, a.z != b.z};
        EXPECT_EQ(differs[0] + differs[1] + differs[2], 1) << "edge " << e;
        EXPECT_TRUE(differs[kCubeEdgeAxis[e]]) << "edge " << e;
        EXPECT_EQ(kCubeEdgeLowerVoxel[e].x, std::min(a.x, b.x)) << "edge " << e;
        EXPECT_EQ(kCubeEdgeLowerVoxel[e].y, std::min(a.y, b.y)) << "edge " << e;
        EXPECT_EQ(kCubeEdgeLowerVoxel[e].z, std::min(a.z, b.z)) << "edge " << e;
    }
    // One bit per cut edge: row 1 has 0x109, bits 0, 3 and 8, the edges that meet at corner 0. Row
    // 3 has 0x30A, bits 1, 3, 8 and 9; edge 0 is gone because both its corners are now inside.
    // Rows 0 and 255 are uniform and cut nothing.
    EXPECT_EQ(kMarchingCubesEdgeTable[0], 0);
    EXPECT_EQ(kMarchingCubesEdgeTable[1], 0x109);
    EXPECT_EQ(kMarchingCubesEdgeTable[3], 0x30A);
    EXPECT_EQ(kMarchingCubesEdgeTable[255], 0);
}

TEST(MarchingCubesTables, EveryRowCutsExactlyTheEdgesOfItsMask)
{
    int total = 0;
    for (int row = 0; row < 256; ++row)
    {
        // A row lists edge numbers, three per triangle, filled up with -1 to 16 entries. At most
        // five triangles fit, 15 entries and the closing -1 that ends a scan of the row.
        const int8_t* r = kMarchingCubesTriangleTable[row];
        int length = 0;
        while (length < 16 && r[length] != -1)
            ++length;
        ASSERT_LT(length, 16) << "row " << row << " is not closed by -1";
        ASSERT_EQ(length % 3, 0) << "row " << row;
        for (int i = length; i < 16; ++i)
            EXPECT_EQ(r[i], -1) << "row " << row;
        // The edges named by the triangles, gathered as bits, must equal the edge table's mask:
        // row 1 lists 0, 8, 3, which gives 0x001 | 0x100 | 0x008 = 0x109. If the tables disagreed,
        // a triangle could name an edge that is not marked as cut.
        uint16_t used = 0;
        for (int i = 0; i < length; ++i)
        {
            ASSERT_GE(r[i], 0);
            ASSERT_LE(r[i], 11);
            used = uint16_t(used | (1u << r[i]));
        }
        EXPECT_EQ(used, kMarchingCubesEdgeTable[row]) << "row " << row;
        total += length / 3;
    }
    EXPECT_EQ(total, 820);

    // The mask check above cannot see winding or how edges are grouped into triangles, so some
    // rows are pinned entry by entry. Rows 1 and 254, like 128 and 127, are complements: they cut
    // the same edges but list them in opposite order, because inside and outside swap.
    struct Telling
    {
        int row;
        std::vector<int> edges;
    };
    const std::vector<Telling> telling = {
        {0, {}},
        {1, {0, 8, 3}},
        {2, {0, 1, 9}},
        {3, {1, 8, 3, 9, 8, 1}},
        {7, {2, 8, 3, 2, 10, 8, 10, 9, 8}},
        {8, {3, 11, 2}},
        {127, {7, 11, 6}},
        {128, {7, 6, 11}},
        {254, {0, 3, 8}},
        {255, {}},
    };
    for (const Telling& t : telling)
    {
        std::vector<int> row;
        for (int i = 0; i < 16 && kMarchingCubesTriangleTable[t.row][i] != -1; ++i)
            row.push_back(kMarchingCubesTriangleTable[t.row][i]);
        EXPECT_EQ(row, t.edges) << "row " << t.row;
    }
}

TEST(MarchingCubes, EdgeKeysAndPositions)
{
    // A vertex is the midpoint between two voxel centres, which lie at +0.5: edge 0 of cube (3, 4,
    // 5) runs along y from (3.5, 4.5, 5.5) to (3.5, 5.5, 5.5), so its vertex is at (3.5, 5, 5.5).
    struct Case
    {
        glm::ivec3 cube;
        int edge;
        glm::vec3 position;
        glm::ivec3 lower;
        int axis;
    };
    const Case cases[] = {
        {{3, 4, 5}, 0, {3.5f, 5.0f, 5.5f}, {3, 4, 5}, 1},  {{3, 4, 5}, 1, {4.0f, 5.5f, 5.5f}, {3, 5, 5}, 0},
        {{3, 4, 5}, 2, {4.5f, 5.0f, 5.5f}, {4, 4, 5}, 1},  {{3, 4, 5}, 3, {4.0f, 4.5f, 5.5f}, {3, 4, 5}, 0},
        {{3, 4, 5}, 6, {4.5f, 5.0f, 6.5f}, {4, 4, 6}, 1},  {{3, 4, 5}, 8, {3.5f, 4.5f, 6.0f}, {3, 4, 5}, 2},
        {{3, 4, 5}, 10, {4.5f, 5.5f, 6.0f}, {4, 5, 5}, 2}, {{0, 0, 0}, 11, {1.5f, 0.5f, 1.0f}, {1, 0, 0}, 2},
    };
    const int X = 10, Y = 20;
    for (const Case& c : cases)
    {
        EXPECT_EQ(EdgeVertexPosition(c.cube, c.edge), c.position) << "edge " << c.edge;
        // Three keys per voxel, one for each axis. Edge 0 gives ((5 * 20 + 4) * 10 + 3) * 3 + 1 =
        // 3130. The grid's depth is not needed, since z is the most significant part.
        const uint64_t expected = ((uint64_t(c.lower.z) * Y + uint64_t(c.lower.y)) * X + uint64_t(c.lower.x)) * 3 + uint64_t(c.axis);
        EXPECT_EQ(EdgeKey(c.cube, c.edge, X, Y), expected) << "edge " << c.edge;
    }
    // An edge number outside 0..11 yields the all-ones key rather than one that belongs to another
    // edge.
    EXPECT_EQ(EdgeKey({1, 2, 3}, 12, X, Y), ~uint64_t(0));
    EXPECT_EQ(EdgeKey({1, 2, 3}, -1, X, Y), ~uint64_t(0));
    // 64-bit arithmetic: a grid beyond 32-bit products.
    EXPECT_EQ(EdgeKey({0, 0, 70000}, 8, 70000, 70000), uint64_t(70000) * 70000 * 70000 * 3 + 2);
}

TEST(MarchingCubes, PolygoniseCubeCreatesOwnedVerticesAndEveryTriangleKey)
{
    // Case 1 (corner 0 inside) in the middle of a region: edges 0, 3, 8 start at the cube's lowest
    // voxel, so the cube owns all three vertices of its triangle.
    EdgeVertexMap vertices;
    std::vector<EdgeTriangle> triangles;
    // end is the first position past the region, so (9, 9, 9) is its last cube. A cube makes the
    // vertices on edges that start at its lowest voxel; at the region's far faces, where no
    // further cube follows, it makes the ones there as well.
    const glm::ivec3 grid(16, 16, 16), end(10, 10, 10);
    PolygoniseCube(vertices, triangles, 1, {2, 3, 4}, grid, end);
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_EQ(vertices.size(), 3u);
    const int edges[3] = {0, 8, 3};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(triangles[0].keys[c], EdgeKey({2, 3, 4}, edges[c], 16, 16));

    // Corner 6 (the far corner) inside: none of its edges 5, 6, 10 is owned inside the region...
    EdgeVertexMap far;
    std::vector<EdgeTriangle> farTriangles;
    PolygoniseCube(far, farTriangles, 1u << 6, {2, 3, 4}, grid, end);
    EXPECT_EQ(far.size(), 0u);
    // The triangle is recorded although the cube made no vertex: its keys name vertices that
    // neighbouring cubes are to add.
    EXPECT_EQ(farTriangles.size(), 1u);
    // ...but all three are at the region's far corner.
    PolygoniseCube(far, farTriangles, 1u << 6, {9, 9, 9}, grid, end);
    EXPECT_EQ(far.size(), 3u);
    for (const uint64_t key : farTriangles[1].keys)
        EXPECT_NE(far.Find(key), nullptr);
    // Uniform cubes add nothing; a present key keeps its entry.
    PolygoniseCube(far, farTriangles, 0, {1, 1, 1}, grid, end);
    PolygoniseCube(far, farTriangles, 255, {1, 1, 1}, grid, end);
    EXPECT_EQ(farTriangles.size(), 2u);
    far.Insert(farTriangles[1].keys[0], glm::vec3(-1.0f));
    EXPECT_EQ(far.size(), 3u);
    EXPECT_NE(far.Find(farTriangles[1].keys[0])->position[0], -1.0f);
}

TEST(MarchingCubes, SingleVoxelGivesAClosedOutwardOctahedron)
{
    // Voxel (2, 2, 1) of a 4^3 raster placed at global (10, 20, 30): its centre is (12.5, 22.5, 31.5).
    const Raster mask = MeshTest::MaskRaster({4, 4, 4}, [](int x, int y, int z) { return x == 2 && y == 2 && z == 1; });
    MarchingCubesResults results(false);
    MarchingCubesRegion region;
    // Cubes 0..2 read voxels 0..3, the whole raster. The voxel is a corner of the eight cubes with
    // x and y in 1..2 and z in 0..1, which give one triangle each.
    region.end = {3, 3, 3};
    EXPECT_EQ(MarchMaskBlock(mask, region, {10, 20, 30}, {64, 64, 64}, results, 0), 8u);
    EXPECT_EQ(results.GetBlockCount(1), 1u);
    const auto mesh = MergeBlockResults(results, false, 1);
    ASSERT_EQ(mesh->vertexCount, 6u);
    ASSERT_EQ(mesh->triangleCount, 8u);
    // Ascending edge keys: -z, -y, -x, then +x, +y, +z (all three start at the voxel itself).
    const glm::vec3 c(12.5f, 22.5f, 31.5f);
    // Keys sort by z, y, x and then axis of the edge's lower voxel. The -z vertex starts at voxel
    // (12, 22, 30), -y at (12, 21, 31) and -x at (11, 22, 31), all of them before (12, 22, 31).
    const glm::vec3 expected[6] = {c + glm::vec3(0, 0, -0.5f), c + glm::vec3(0, -0.5f, 0), c + glm::vec3(-0.5f, 0, 0),
                                   c + glm::vec3(0.5f, 0, 0),  c + glm::vec3(0, 0.5f, 0),  c + glm::vec3(0, 0, 0.5f)};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(Pos(*mesh, i), expected[i]) << "vertex " << i;
        EXPECT_EQ(mesh->vertices[size_t(i)].normal, 0u);
    }
    EXPECT_TRUE(MeshTest::ClosedManifold(*mesh));
    std::set<std::array<int, 3>> octants;
    for (uint64_t t = 0; t < mesh->triangleCount; ++t)
    {
        const auto tri = MeshTest::Tri(*mesh, t);
        const glm::vec3 p0 = Pos(*mesh, tri[0]), p1 = Pos(*mesh, tri[1]), p2 = Pos(*mesh, tri[2]);
        const glm::vec3 centroid = (p0 + p1 + p2) / 3.0f;
        // The cross product is the normal of a counter-clockwise face; its dot product with the
        // direction from the voxel's centre to the triangle is positive when the face looks
        // outwards.
        EXPECT_GT(glm::dot(glm::cross(p0 - p2, p1 - p2), centroid - c), 0.0f) << "triangle " << t << " faces inwards";
        octants.insert({centroid.x > c.x, centroid.y > c.y, centroid.z > c.z});
    }
    EXPECT_EQ(octants.size(), 8u); // one triangle in each surrounding cube
    // Merged without components, so there is neither a count nor an array per triangle. The box
    // stays inverted, min above max: the merge does not fit it to the vertices.
    EXPECT_EQ(mesh->componentCount, 0u);
    EXPECT_EQ(mesh->triangleComponents, nullptr);
    EXPECT_EQ(mesh->bbMin, glm::vec3(1e12f));
    EXPECT_EQ(mesh->bbMax, glm::vec3(-1e24f));

    // The same voxel as label 7 of a 16-bit raster meshes identically under label 7.
    const Raster labels = MeshTest::LabelRaster({4, 4, 4}, [](int x, int y, int z) { return uint16_t(x == 2 && y == 2 && z == 1 ? 7 : 3); });
    MarchingCubesResults byLabel(true);
    // The voxels around hold label 3, not 0: the march of a label treats other labels as outside,
    // like the background.
    EXPECT_EQ(MarchLabelBlock(labels, region, {7}, {10, 20, 30}, {64, 64, 64}, byLabel), 8u);
    const auto labelled = MergeBlockResults(byLabel, false, 7);
    EXPECT_EQ(MeshTest::PositionSet(*labelled), MeshTest::PositionSet(*mesh));
    EXPECT_EQ(MeshTest::TriangleSet(*labelled), MeshTest::TriangleSet(*mesh));
}

TEST(MarchingCubes, UniformRegionsAddNothing)
{
    for (const bool inside : {false, true})
    {
        SCOPED_TRACE(inside ? "all inside" : "all outside");
        const Raster mask = MeshTest::MaskRaster({6, 6, 6}, [&](int, int, int) { return inside; });
        MarchingCubesResults results(false);
        MarchingCubesRegion region;
        region.end = {5, 5, 5};
        // The grid reaches past the raster, so no cube touches its far faces.
        EXPECT_EQ(MarchMaskBlock(mask, region, {0, 0, 0}, {32, 32, 32}, results, 0), 0u);
        EXPECT_FALSE(results.HasAnyBlock());
        EXPECT_EQ(results.GetBlockCount(1), 0u);
        const auto mesh = MergeBlockResults(results, true, 1);
        EXPECT_EQ(mesh->vertexCount, 0u);
        EXPECT_EQ(mesh->triangleCount, 0u);
        EXPECT_EQ(mesh->componentCount, 0u);
    }
}

TEST(MarchingCubes, AdjacentBlocksWeldTheirSeamVerticesOnce)
{
    const glm::ivec3 size(13, 11, 9);
    const auto inside = MeshTest::Ball({6.6f, 5.3f, 4.4f}, 3.7f);
    const Raster whole = MeshTest::MaskRaster(size, inside);
    const auto reference = MeshTest::MarchWhole(whole);
    ASSERT_GT(reference->triangleCount, 100u);

    // Two blocks split at x = 6: each raster reaches one voxel past its region (the seam).
    MarchingCubesResults results(false);
    const int split = 6;
    // The left raster holds voxels 0..6 and marches cubes 0..5. The right one holds voxels 6..12
    // and marches its own cubes 0..5, which are 6..11 in the grid. No cube is marched twice, yet
    // both read voxel layer 6.
    const Raster left = whole.Crop({0, 0, 0}, {split + 1, size.y, size.z});
    const Raster right = whole.Crop({split, 0, 0}, {size.x - split, size.y, size.z});
    MarchingCubesRegion leftRegion, rightRegion;
    leftRegion.end = {split, size.y - 1, size.z - 1};
    rightRegion.end = {size.x - split - 1, size.y - 1, size.z - 1};
    // The offset puts the right block back in its place, and both calls pass the full size as the
    // grid. With different grids the same edge would get different keys, and the seam would stay
    // open.
    MarchMaskBlock(left, leftRegion, {0, 0, 0}, size, results, 0);
    MarchMaskBlock(right, rightRegion, {split, 0, 0}, size, results, 0);
    ASSERT_EQ(results.GetBlockCount(1), 2u);

    // The vertices on the y and z edges through the seam voxels (x = 6.5) belong to the far face
    // of the left block and to the near face of the right one: both maps hold them, under the
    // same keys.
    const MarchingCubesBlockResult& leftBlock = results.GetBlockResults(0)[0];
    const MarchingCubesBlockResult& rightBlock = results.GetBlockResults(0)[1];
    EXPECT_TRUE(std::is_sorted(leftBlock.keys.begin(), leftBlock.keys.end()));
    EXPECT_TRUE(std::is_sorted(rightBlock.keys.begin(), rightBlock.keys.end()));
    std::set<uint64_t> shared;
    for (size_t i = 0; i < rightBlock.keys.size(); ++i)
    {
        // The binary search relies on the sorted order checked above. A key found in both blocks
        // must carry exactly the same position, or the welded vertex would depend on which block
        // supplied it.
        auto it = std::lower_bound(leftBlock.keys.begin(), leftBlock.keys.end(), rightBlock.keys[i]);
        if (it == leftBlock.keys.end() || *it != rightBlock.keys[i])
            continue;
        shared.insert(rightBlock.keys[i]);
        EXPECT_EQ(rightBlock.positions[i].x, float(split) + 0.5f);
        EXPECT_EQ(leftBlock.positions[size_t(it - leftBlock.keys.begin())], rightBlock.positions[i]);
    }
    EXPECT_FALSE(shared.empty());

    const auto merged = MergeBlockResults(results, false, 1);
    EXPECT_EQ(merged->vertexCount, reference->vertexCount);
    EXPECT_EQ(merged->vertexCount, leftBlock.keys.size() + rightBlock.keys.size() - shared.size());
    for (uint64_t i = 0; i < merged->vertexCount; ++i)
        ASSERT_EQ(Pos(*merged, int64_t(i)), Pos(*reference, int64_t(i))) << "vertex " << i;
    EXPECT_EQ(MeshTest::TriangleSet(*merged), MeshTest::TriangleSet(*reference));
    EXPECT_TRUE(MeshTest::ClosedManifold(*merged));

    // Merging reads the accumulator and leaves it: a second merge gives the same mesh.
    const auto again = MergeBlockResults(results, false, 1);
    EXPECT_EQ(MeshTest::TriangleSet(*again), MeshTest::TriangleSet(*merged));
}

TEST(MarchingCubes, LabelsAreMeshedApartAndAbsentLabelsGiveEmptyMeshes)
{
    const glm::ivec3 size(14, 12, 10);
    const auto ballA = MeshTest::Ball({4.0f, 5.5f, 5.0f}, 3.2f);
    const auto ballB = MeshTest::Ball({10.0f, 6.0f, 5.0f}, 3.0f);
    // Ball A is asked first, so a voxel inside both balls gets label 3. The reference for label
    // 500 leaves out A's voxels for the same reason.
    const Raster labels = MeshTest::LabelRaster(size, [&](int x, int y, int z) { return uint16_t(ballA(x, y, z) ? 3 : ballB(x, y, z) ? 500 : 0); });
    MarchingCubesResults results(true);
    MarchingCubesRegion region;
    region.end = size - 1;
    TestUtil::LogCapture log;
    // The list holds a duplicate, a label that does not occur, and 0, which is refused with a
    // message while the other labels are still meshed.
    MarchLabelBlock(labels, region, {3, 500, 9, 3, 0}, {0, 0, 0}, size, results);
    EXPECT_TRUE(log.Contains("label 0 has no slot"));
    EXPECT_EQ(results.GetBlockCount(3), 1u) << "a label listed twice is meshed once";
    EXPECT_EQ(results.GetBlockCount(500), 1u);
    EXPECT_EQ(results.GetBlockCount(9), 0u);
    EXPECT_EQ(results.GetLabelsWithBlocks(), (std::vector<uint32_t>{3, 500}));

    // Each label equals a mask march of its own voxels; where the balls touch, both close.
    for (const auto& [label, inside] : {std::pair<uint16_t, std::function<bool(int, int, int)>>{3, ballA},
                                        {500, [&](int x, int y, int z) { return !ballA(x, y, z) && ballB(x, y, z); }}})
    {
        const auto mesh = MergeBlockResults(results, false, label);
        const auto reference = MeshTest::MarchWhole(MeshTest::MaskRaster(size, inside));
        EXPECT_EQ(MeshTest::PositionSet(*mesh), MeshTest::PositionSet(*reference)) << "label " << label;
        EXPECT_EQ(MeshTest::TriangleSet(*mesh), MeshTest::TriangleSet(*reference)) << "label " << label;
        EXPECT_TRUE(MeshTest::ClosedManifold(*mesh)) << "label " << label;
    }
    const auto absent = MergeBlockResults(results, true, 9);
    EXPECT_EQ(absent->vertexCount, 0u);
    EXPECT_EQ(absent->triangleCount, 0u);
    EXPECT_EQ(absent->componentCount, 0u);

    // Without splitting there is one slot: a second label is refused, and so is its merge.
    MarchingCubesResults single(false);
    log.Clear();
    MarchLabelBlock(labels, region, {500}, {0, 0, 0}, size, single);
    EXPECT_TRUE(log.Contains("label 500 has no slot among the 1"));
    EXPECT_FALSE(single.HasAnyBlock());
    EXPECT_EQ(MergeBlockResults(single, false, 500)->triangleCount, 0u);
    // Labels use their low 16 bits.
    EXPECT_EQ(results.SlotOf(0x10003), 2);
    // The slot is the low 16 bits minus 1: 0x10003 becomes label 3 and slot 2, while 0x10000
    // becomes label 0, which has no slot.
    EXPECT_EQ(results.SlotOf(0x10000), -1);
}

TEST(MarchingCubes, ComponentsNeedAHundredVerticesAndAHundredTriangles)
{
    // Hand-made block results: a closed band of n vertices with triangles (i, i+1, i+2) mod n,
    // trimmed to `triangles`, so every case has exact counts.
    auto band = [](MarchingCubesResults& results, uint64_t firstKey, int n, int triangles)
    {
        EdgeVertexMap map;
        for (int i = 0; i < n; ++i)
            map.Insert(firstKey + uint64_t(i), glm::vec3(float(i), float(firstKey), 0.0f));
        std::vector<EdgeTriangle> list;
        // Indices wrap at n: with 100 vertices, triangle 99 joins vertices 99, 0 and 1. With 99
        // vertices and 100 triangles, the last triangle repeats the first, which raises the
        // triangle count without adding a vertex.
        for (int t = 0; t < triangles; ++t)
        {
            EdgeTriangle tri;
            for (int c = 0; c < 3; ++c)
                tri.keys[c] = firstKey + uint64_t((t + c) % n);
            list.push_back(tri);
        }
        results.Add(std::move(map), std::move(list), 1);
    };
    struct Case
    {
        int vertices, triangles;
        bool kept;
    };
    // Both limits are inclusive and both must be met: 100 and 100 is kept, while one less on
    // either side loses the component.
    const Case cases[] = {{100, 100, true}, {99, 99, false}, {100, 99, false}, {99, 100, false}, {250, 250, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.vertices << " vertices, " << c.triangles << " triangles");
        MarchingCubesResults results(false);
        band(results, 1000, c.vertices, c.triangles);
        // Keys from 5000 lie above the band's highest, 1249, so the pieces share no vertex and
        // stay two components. The lone triangle still counts in the mesh: a component below the
        // limits is left out of the list, not out of the mesh.
        band(results, 5000, 3, 1); // a lone triangle beside it
        const auto mesh = MergeBlockResults(results, true, 1);
        ASSERT_EQ(mesh->vertexCount, uint64_t(c.vertices + 3));
        ASSERT_NE(mesh->triangleComponents, nullptr);
        EXPECT_EQ(mesh->componentCount, c.kept ? 1u : 0u);
        EXPECT_EQ(mesh->componentRoots.size(), mesh->componentCount);
        if (c.kept)
        {
            EXPECT_EQ(mesh->componentVertexCounts[0], uint64_t(c.vertices));
            EXPECT_EQ(mesh->componentTriangleCounts[0], uint64_t(c.triangles));
            // Triangles follow the order in which the blocks were added: the band's come first and
            // carry its root, and the lone one at the end carries another.
            for (uint64_t t = 0; t < mesh->triangleCount; ++t)
                EXPECT_EQ(mesh->triangleComponents[t] == mesh->componentRoots[0], t < uint64_t(c.triangles)) << t;
        }
    }

    // Marched: a ball is kept, an isolated voxel's octahedron (6 vertices) never is.
    const Raster mask = MeshTest::MaskRaster({20, 16, 16}, [](int x, int y, int z)
                                             { return MeshTest::Ball({7, 8, 8}, 5.0f)(x, y, z) || (x == 16 && y == 8 && z == 8); });
    const auto mesh = MeshTest::MarchWhole(mask, true);
    ASSERT_EQ(mesh->componentCount, 1u);
    EXPECT_EQ(mesh->componentVertexCounts[0], mesh->vertexCount - 6);
    EXPECT_EQ(mesh->componentTriangleCounts[0], mesh->triangleCount - 8);
}

TEST(MarchingCubes, BadRequestsAreRefusedAndAddNothing)
{
    const Raster mask = MeshTest::MaskRaster({6, 6, 6}, MeshTest::Ball({3, 3, 3}, 2.0f));
    const Raster labels = MeshTest::LabelRaster({6, 6, 6}, [](int x, int, int) { return uint16_t(x > 2 ? 4 : 0); });
    // Each row spoils one argument of a request that is otherwise valid; message is the part of
    // the log that tells which check refused it.
    struct Case
    {
        const char* name;
        const Raster* raster;
        bool byLabel;
        glm::ivec3 start, end, offset, grid;
        uint32_t channel;
        const char* message;
    };
    const Raster invalid;
    // A region that ends at 6 has its last cube at 5, which reads voxel 6, but the raster holds
    // only 0..5. The overflow row would need 3 * 2000000000^3 = 2.4e28 keys, far more than the
    // 1.8e19 that 64 bits can number.
    const Case cases[] = {
        {"region reaches the raster's last voxel", &mask, false, {0, 0, 0}, {6, 5, 5}, {0, 0, 0}, {6, 6, 6}, 0,
         "needs voxels 0..end on every axis, but the raster holds 6 x 6 x 6"},
        {"negative start", &mask, false, {-1, 0, 0}, {5, 5, 5}, {0, 0, 0}, {6, 6, 6}, 0, "needs voxels 0..end"},
        {"negative global position", &mask, false, {0, 0, 0}, {5, 5, 5}, {0, -2, 0}, {6, 6, 6}, 0,
         "does not lie in a global grid of 6 x 6 x 6 from 0"},
        {"empty grid", &mask, false, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {6, 0, 6}, 0, "does not lie in a global grid"},
        {"keys overflow", &mask, false, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {2000000000, 2000000000, 2000000000}, 0,
         "more edges than a 64-bit key can name"},
        {"channel past the voxel", &mask, false, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {6, 6, 6}, 1,
         "channel byte offset 1 lies outside the 1-byte voxels"},
        {"invalid raster", &invalid, false, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {6, 6, 6}, 0, "the raster is not valid"},
        {"labels of bytes", &mask, true, {0, 0, 0}, {5, 5, 5}, {0, 0, 0}, {6, 6, 6}, 0,
         "labels are 16-bit, but the raster's voxels have 1 byte"},
        {"labels past the raster", &labels, true, {0, 0, 0}, {5, 6, 5}, {0, 0, 0}, {6, 6, 6}, 0, "needs voxels 0..end"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        MarchingCubesResults results(true);
        MarchingCubesRegion region{c.start, c.end};
        const uint64_t added = c.byLabel ? MarchLabelBlock(*c.raster, region, {1, 4}, c.offset, c.grid, results)
                                         : MarchMaskBlock(*c.raster, region, c.offset, c.grid, results, c.channel);
        EXPECT_EQ(added, 0u);
        EXPECT_FALSE(results.HasAnyBlock());
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
    // An empty region is no error.
    TestUtil::LogCapture log;
    MarchingCubesResults results(false);
    // start.x equals end.x, so there is no cube to march.
    EXPECT_EQ(MarchMaskBlock(mask, {{3, 0, 0}, {3, 5, 5}}, {0, 0, 0}, {6, 6, 6}, results, 0), 0u);
    EXPECT_EQ(log.Text(), "");
}

TEST(MarchingCubes, VoxelsPastTheGridCountAsOutside)
{
    // A solid block touching the grid's far faces: whatever the seam past the grid holds, the
    // surface closes there, and keys stay unique (no vertex of the far face wraps onto another row).
    const glm::ivec3 grid(7, 6, 5);
    // Fills the grid from (2, 1, 1) up to its last voxel, in a raster one voxel larger on each
    // axis. The extra voxels take the value of seam, which must not change the mesh.
    auto solid = [&](bool seam) { return MeshTest::MaskRaster(grid + 1, [&](int x, int y, int z)
                                  {
                                      const bool inGrid = x < grid.x && y < grid.y && z < grid.z;
                                      return inGrid ? (x >= 2 && y >= 1 && z >= 1) : seam;
                                  }); };
    MarchingCubesRegion region;
    region.end = grid;
    std::shared_ptr<MarchingCubesMesh> meshes[2];
    for (const bool seam : {false, true})
    {
        MarchingCubesResults results(false);
        // Rows are 7 voxels wide, so a voxel at x = 7 would share its keys with x = 0 of the next
        // row. As everything past the grid counts as outside, no cut edge starts there.
        MarchMaskBlock(solid(seam), region, {0, 0, 0}, grid, results, 0);
        meshes[seam] = MergeBlockResults(results, false, 1);
        EXPECT_TRUE(MeshTest::ClosedManifold(*meshes[seam])) << "seam " << seam;
        // The solid has 5 * 5 * 4 = 100 voxels, but with vertices at edge midpoints its edges and
        // corners are bevelled, and the enclosed volume is about 93.7. A much tighter tolerance
        // would fail.
        EXPECT_NEAR(MeshTest::SignedVolume(*meshes[seam]), 5.0 * 5.0 * 4.0, 10.0) << "seam " << seam;
    }
    EXPECT_EQ(MeshTest::TriangleSet(*meshes[0]), MeshTest::TriangleSet(*meshes[1]));
}

TEST(MarchingCubes, MaskIsReadAtTheChannelByteOffset)
{
    const glm::ivec3 size(9, 8, 7);
    const auto inside = MeshTest::Ball({4.5f, 4.0f, 3.5f}, 2.6f);
    Raster rgba = Raster::ConstructEmpty(Raster::RGBA8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                uint8_t* v = rgba.GetScanLinePtr(y, z) + x * 4;
                v[0] = 255; // other channels are full everywhere
                v[1] = uint8_t((x + y) & 1);
                // A small value such as 9 counts as inside just as 255 does. Reading a
                // neighbouring byte instead would give full or chequered voxels and miss the
                // reference.
                v[2] = inside(x, y, z) ? 9 : 0;
                v[3] = 255;
            }
    MarchingCubesResults results(false);
    MarchingCubesRegion region;
    region.end = size - 1;
    MarchMaskBlock(rgba, region, {0, 0, 0}, size, results, 2);
    const auto mesh = MergeBlockResults(results, false, 1);
    const auto reference = MeshTest::MarchWhole(MeshTest::MaskRaster(size, inside));
    EXPECT_GT(mesh->triangleCount, 0u);
    EXPECT_EQ(MeshTest::TriangleSet(*mesh), MeshTest::TriangleSet(*reference));
}

TEST(MarchingCubes, RandomVolumesGiveClosedOrientedSurfaces)
{
    for (const double density : {0.2, 0.5, 0.8})
    {
        SCOPED_TRACE(density);
        const glm::ivec3 size(15, 13, 11);
        // Random voxels also produce cubes whose faces have diagonally opposite inside corners and
        // could be cut in two ways. Neighbouring cubes have to cut a shared face alike, or the
        // surface would have holes there.
        const Raster mask = MeshTest::MaskRaster(size, MeshTest::RandomInterior(size, density, 11));
        const auto mesh = MeshTest::MarchWhole(mask);
        EXPECT_TRUE(MeshTest::ClosedManifold(*mesh));
        // Faces wind counter-clockwise seen from outside: the enclosed volume comes out positive.
        EXPECT_GT(MeshTest::SignedVolume(*mesh), 0.0);
    }
}

TEST(MarchingCubes, ManyLabelsInOneWalkMatchTheirOwnMasks)
{
    // 27 boxes of labels 1000..1026 in a 3 x 3 x 3 arrangement, touching their neighbours; the
    // list holds them all (more than a short list) and labels that do not occur.
    const glm::ivec3 size(20, 20, 20);
    auto labelAt = [](int x, int y, int z)
    {
        // The shell of 0 keeps the boxes off the raster's faces, so their surfaces can close.
        // Inside it, 1..18 splits into three runs of 6 per axis: voxel (13, 7, 1) gets 1000 + 2 +
        // 3 * 1 + 0 = 1005.
        if (x < 1 || y < 1 || z < 1 || x > 18 || y > 18 || z > 18)
            return uint16_t(0);
        return uint16_t(1000 + (x - 1) / 6 + 3 * ((y - 1) / 6) + 9 * ((z - 1) / 6));
    };
    const Raster labels = MeshTest::LabelRaster(size, labelAt);
    std::vector<uint16_t> list;
    // 36 labels in descending order, 27 that occur and 9 that do not, so the march cannot count on
    // a sorted list.
    for (int l = 1030; l >= 995; --l)
        list.push_back(uint16_t(l));
    MarchingCubesResults results(true);
    MarchingCubesRegion region;
    region.end = size - 1;
    MarchLabelBlock(labels, region, list, {0, 0, 0}, size, results);
    EXPECT_EQ(results.GetLabelsWithBlocks().size(), 27u);
    for (const uint16_t label : {uint16_t(1000), uint16_t(1013), uint16_t(1026)})
    {
        const auto mesh = MergeBlockResults(results, false, label);
        const auto reference = MeshTest::MarchWhole(MeshTest::MaskRaster(size, [&](int x, int y, int z) { return labelAt(x, y, z) == label; }));
        EXPECT_EQ(MeshTest::TriangleSet(*mesh), MeshTest::TriangleSet(*reference)) << "label " << label;
        EXPECT_TRUE(MeshTest::ClosedManifold(*mesh)) << "label " << label;
    }
}

TEST(MarchingCubes, HandMadeBlocksLoseTrianglesNamingEdgesTheirMapLacks)
{
    EdgeVertexMap map;
    map.Insert(30, {0, 0, 0});
    map.Insert(10, {1, 0, 0});
    map.Insert(20, {0, 1, 0});
    map.Insert(10, {9, 9, 9}); // a present key keeps its entry
    std::vector<EdgeTriangle> triangles(2);
    triangles[0].keys[0] = 10, triangles[0].keys[1] = 20, triangles[0].keys[2] = 30;
    triangles[1].keys[0] = 10, triangles[1].keys[1] = 40, triangles[1].keys[2] = 30;
    MarchingCubesResults results(false);
    TestUtil::LogCapture log;
    // Add still returns true: the block is stored with the triangle that can be resolved, and the
    // one naming key 40 is dropped with a message.
    EXPECT_TRUE(results.Add(std::move(map), std::move(triangles), 1));
    EXPECT_TRUE(log.Contains("1 of 2 triangles of a block of label 1 name an edge its map lacks"));
    const auto mesh = MergeBlockResults(results, false, 1);
    ASSERT_EQ(mesh->vertexCount, 3u);
    ASSERT_EQ(mesh->triangleCount, 1u);
    // Vertices in ascending key order: 10, 20, 30.
    EXPECT_EQ(Pos(*mesh, 0), glm::vec3(1, 0, 0));
    EXPECT_EQ(Pos(*mesh, 1), glm::vec3(0, 1, 0));
    EXPECT_EQ(Pos(*mesh, 2), glm::vec3(0, 0, 0));
    EXPECT_EQ(MeshTest::Tri(*mesh, 0), (std::array<int64_t, 3>{0, 1, 2}));
}

TEST(MarchingCubes, CubeByCubePolygonisingGivesTheBlockWalksMesh)
{
    // The block walk shares edge vertices through its edge cache; polygonising each cube on its
    // own, with the ownership of edges on the region's far faces, must make the same block.
    const glm::ivec3 size(12, 11, 10), offset(5, 7, 3), grid(40, 40, 40);
    const Raster mask = MeshTest::MaskRaster(size, MeshTest::RandomInterior(size, 0.45, 21));
    MarchingCubesRegion region;
    // The region starts off the raster's origin and the block is shifted within the grid, so
    // mixing up raster and global positions would show in the keys.
    region.start = {1, 0, 2};
    region.end = size - 1;

    MarchingCubesResults walked(false);
    MarchMaskBlock(mask, region, offset, grid, walked, 0);

    EdgeVertexMap vertices;
    std::vector<EdgeTriangle> triangles;
    // x runs fastest, then y, then z, as in the block walk: the triangles are compared one by one
    // at the end, not as sets.
    for (int z = region.start.z; z < region.end.z; ++z)
        for (int y = region.start.y; y < region.end.y; ++y)
            for (int x = region.start.x; x < region.end.x; ++x)
            {
                uint8_t index = 0;
                for (int k = 0; k < 8; ++k)
                {
                    // Bit k is set when corner k is inside. The mask is read at raster positions,
                    // while the cube and the region's end are shifted by offset, since keys and
                    // edge ownership use global ones: the end (11, 10, 9) becomes (16, 17, 12).
                    const Offset c = kCubeCorners[size_t(k)];
                    if (MeshTest::MaskAt(mask, x + c.x, y + c.y, z + c.z))
                        index = uint8_t(index | (1u << k));
                }
                PolygoniseCube(vertices, triangles, index, glm::ivec3(x, y, z) + offset, grid, region.end + offset);
            }
    ASSERT_FALSE(triangles.empty());
    const MarchingCubesBlockResult& block = walked.GetBlockResults(0)[0];
    ASSERT_EQ(vertices.size(), block.keys.size());
    size_t i = 0;
    // Iterating the map yields ascending keys, the order in which the block stores its own, so
    // entry i is the same vertex on both sides.
    for (const EdgeVertexMap::Entry& e : vertices)
    {
        EXPECT_EQ(e.key, block.keys[i]);
        EXPECT_EQ(glm::vec3(e.vertex.position[0], e.vertex.position[1], e.vertex.position[2]), block.positions[i]);
        ++i;
    }
    ASSERT_EQ(triangles.size(), block.triangles.size());
    // The block's triangles hold indices into its sorted keys, the others hold the keys
    // themselves; looking the index up makes them comparable.
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(triangles[t].keys[c], block.keys[block.triangles[t][size_t(c)]]) << "triangle " << t;
}
