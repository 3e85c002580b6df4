// Cutting a mesh with a plane and merging two meshes: hand-built cubes and triangles with
// values worked out on paper, index widths at their limits, and a marching-cubes ball whose
// halves are checked with admesh and their areas with numpy.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <glm/geometric.hpp>

#include "common/testutil.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/marchingcubes/meshtestutil.h"
#include "toolchain/components/meshcorrectortool/meshsplitmerge.h"

namespace
{
float WordAsFloat(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

uint32_t FloatAsWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A mesh of positions (float 3 = the vertex number's bits, then extra attributes) and indices,
// given 16-bit indices when wide is false.
std::shared_ptr<SurfaceMesh> MakeMesh(const std::string& name, const std::vector<glm::vec3>& positions,
                                      const std::vector<uint32_t>& indices, bool wide,
                                      const std::vector<std::vector<float>>& attributes = {})
{
    auto mesh = std::make_shared<SurfaceMesh>(name);
    const size_t extra = attributes.empty() ? 0 : attributes[0].size();
    std::vector<float> words;
    for (size_t v = 0; v < positions.size(); ++v)
    {
        words.insert(words.end(), {positions[v].x, positions[v].y, positions[v].z, WordAsFloat(uint32_t(v) | 0x40000000u)});
        for (size_t k = 0; k < extra; ++k)
            words.push_back(attributes[v][k]);
    }
    mesh->SetVertexData(words, int32_t(4 + extra));
    if (wide)
    {
        std::vector<uint32_t> list = indices;
        mesh->SetIndices32(list);
    }
    else
    {
        std::vector<uint16_t> list(indices.begin(), indices.end());
        mesh->SetIndices16(list);
    }
    return mesh;
}

uint32_t Index(const SurfaceMesh& m, size_t i)
{
    return m.GetIndices16() ? m.GetIndices16()[i] : m.GetIndices32()[i];
}

glm::vec3 Position(const SurfaceMesh& m, uint32_t v)
{
    const uint32_t* w = m.GetVertexArray() + size_t(v) * size_t(m.GetWordsPerVertex());
    return {WordAsFloat(w[0]), WordAsFloat(w[1]), WordAsFloat(w[2])};
}

float Word(const SurfaceMesh& m, uint32_t v, int k)
{
    return WordAsFloat(m.GetVertexArray()[size_t(v) * size_t(m.GetWordsPerVertex()) + size_t(k)]);
}

std::array<glm::vec3, 3> Triangle(const SurfaceMesh& m, size_t t)
{
    return {Position(m, Index(m, t * 3)), Position(m, Index(m, t * 3 + 1)), Position(m, Index(m, t * 3 + 2))};
}

float Area(const SurfaceMesh& m)
{
    float area = 0.0f;
    for (size_t t = 0; t < size_t(m.GetIndexCount()) / 3; ++t)
    {
        const auto tri = Triangle(m, t);
        area += 0.5f * glm::length(glm::cross(tri[1] - tri[0], tri[2] - tri[0]));
    }
    return area;
}

// How many triangles use each undirected edge (by vertex number).
std::map<std::pair<uint32_t, uint32_t>, int> EdgeUse(const SurfaceMesh& m)
{
    std::map<std::pair<uint32_t, uint32_t>, int> use;
    for (size_t t = 0; t < size_t(m.GetIndexCount()) / 3; ++t)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = Index(m, t * 3 + size_t(k)), b = Index(m, t * 3 + size_t(k + 1) % 3);
            ++use[{std::min(a, b), std::max(a, b)}];
        }
    return use;
}

// The unit cube [0,1]^3 as 8 corners and 12 outward-wound triangles.
std::shared_ptr<SurfaceMesh> Cube()
{
    std::vector<glm::vec3> p;
    for (int i = 0; i < 8; ++i)
        p.push_back(glm::vec3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
    const std::vector<uint32_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return MakeMesh("cube.obj", p, idx, false);
}
} // namespace

TEST(MeshSplit, CubeThroughItsMiddleGivesTwoOpenHalvesSharingTheirCutVertices)
{
    const auto cube = Cube();
    SurfaceMesh pos("p"), neg("n");
    ASSERT_TRUE(SplitMeshByPlane({glm::vec3(0.3f, 0.8f, 0.5f), glm::vec3(0.0f, 0.0f, 2.0f)}, *cube, pos, neg));
    for (const SurfaceMesh* half : {&pos, &neg})
    {
        SCOPED_TRACE(half->GetName());
        // 4 corners + one vertex on each of the 4 vertical edges and 4 side diagonals.
        EXPECT_EQ(half->GetVertexCount(), 12);
        // The end face (2 triangles) and 3 triangles of each of the 4 side faces.
        EXPECT_EQ(half->GetIndexCount(), 14 * 3);
        ASSERT_NE(half->GetIndices16(), nullptr);
        // No vertex is made twice: the 12 positions differ.
        std::set<std::tuple<float, float, float>> positions;
        for (int v = 0; v < 12; ++v)
        {
            const glm::vec3 q = Position(*half, uint32_t(v));
            positions.insert({q.x, q.y, q.z});
        }
        EXPECT_EQ(positions.size(), 12u);
        // Inner edges are shared by two triangles; the 8 edges along the cut border the opening.
        int border = 0, inner = 0;
        for (const auto& [edge, count] : EdgeUse(*half))
        {
            EXPECT_LE(count, 2);
            if (count == 1)
            {
                ++border;
                EXPECT_FLOAT_EQ(Position(*half, edge.first).z, 0.5f);
                EXPECT_FLOAT_EQ(Position(*half, edge.second).z, 0.5f);
            }
            else
                ++inner;
        }
        EXPECT_EQ(border, 8);
        // An open box of half height: end face 1 + four faces of 0.5.
        EXPECT_NEAR(Area(*half), 3.0f, 1e-5f);
    }
    // Corners keep their source order on their side; the boxes cover the corners only.
    EXPECT_EQ(Position(pos, 0), glm::vec3(0, 0, 1));
    EXPECT_EQ(Position(neg, 3), glm::vec3(1, 1, 0));
    EXPECT_EQ(pos.GetBoundingBox().first, glm::vec3(0, 0, 1));
    EXPECT_EQ(pos.GetBoundingBox().second, glm::vec3(1, 1, 1));
    EXPECT_EQ(neg.GetBoundingBox().first, glm::vec3(0, 0, 0));
    EXPECT_EQ(neg.GetBoundingBox().second, glm::vec3(1, 1, 0));
    // Winding kept: every triangle of the bottom half faces out of the cube like its source.
    for (size_t t = 0; t < 14; ++t)
    {
        const auto tri = Triangle(neg, t);
        const glm::vec3 n = glm::cross(tri[1] - tri[0], tri[2] - tri[0]);
        const glm::vec3 centre = (tri[0] + tri[1] + tri[2]) / 3.0f;
        EXPECT_GT(glm::dot(n, centre - glm::vec3(0.5f)), 0.0f) << "triangle " << t;
    }
}

TEST(MeshSplit, PlaneMissingTheMeshLeavesOneSideEmpty)
{
    const auto cube = Cube();
    SurfaceMesh pos("p"), neg("n");
    ASSERT_TRUE(SplitMeshByPlane({glm::vec3(0, 0, 5), glm::vec3(0, 0, 1)}, *cube, pos, neg));
    EXPECT_EQ(pos.GetIndexCount(), 0);
    EXPECT_EQ(pos.GetVertexCount(), 0);
    EXPECT_EQ(neg.GetIndexCount(), 36);
    EXPECT_EQ(neg.GetVertexCount(), 8);
}

TEST(MeshSplit, CornerOnThePlaneIsCutWithTOne)
{
    // c0 lies on the plane z = 0 (counts as negative); c1 and c2 are above it.
    const auto tri = MakeMesh("t", {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2}, false);
    SurfaceMesh pos("p"), neg("n");
    ASSERT_TRUE(SplitMeshByPlane({glm::vec3(0), glm::vec3(0, 0, 1)}, *tri, pos, neg));
    ASSERT_EQ(pos.GetIndexCount(), 6);
    ASSERT_EQ(neg.GetIndexCount(), 3);
    EXPECT_EQ(pos.GetVertexCount(), 4);
    EXPECT_EQ(neg.GetVertexCount(), 3);
    // Both cut vertices sit on c0.
    for (uint32_t v : {2u, 3u})
        EXPECT_EQ(Position(pos, v), glm::vec3(0));
    // Positive: (c1, c2, cut) keeps the whole triangle, then a degenerate one; negative: degenerate.
    const auto first = Triangle(pos, 0);
    EXPECT_EQ(first[0], glm::vec3(1, 0, 1));
    EXPECT_EQ(first[1], glm::vec3(0, 1, 1));
    EXPECT_EQ(first[2], glm::vec3(0, 0, 0));
    EXPECT_NEAR(Area(pos), std::sqrt(3.0f) / 2.0f, 1e-6f);
    EXPECT_FLOAT_EQ(Area(neg), 0.0f);
}

TEST(MeshSplit, CutVerticesInterpolateAttributesAndCopyFloatThree)
{
    // Two corners at x = 0 (negative of the plane x = 0.25), one at x = 1; two attributes each.
    const auto tri = MakeMesh("a", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 1, 2}, false,
                              {{10.0f, -4.0f}, {2.0f, 0.0f}, {30.0f, 4.0f}});
    SurfaceMesh pos("p"), neg("n");
    ASSERT_TRUE(SplitMeshByPlane({glm::vec3(0.25f, 0, 0), glm::vec3(1, 0, 0)}, *tri, pos, neg));
    ASSERT_EQ(pos.GetWordsPerVertex(), 6);
    ASSERT_EQ(neg.GetWordsPerVertex(), 6);
    ASSERT_EQ(neg.GetVertexCount(), 4);
    ASSERT_EQ(pos.GetVertexCount(), 3);
    // Negative numbering: corners 0, 1, then the vertex on edge (0, 2), then on edge (1, 2).
    struct Expected
    {
        uint32_t vertex;
        glm::vec3 position;
        uint32_t floatThreeOf;
        float a, b;
    };
    for (const Expected& e : {Expected{2, {0.25f, 0.0f, 0.0f}, 0, 15.0f, -2.0f},
                              Expected{3, {0.25f, 0.75f, 0.0f}, 1, 9.0f, 1.0f}})
    {
        SCOPED_TRACE(e.vertex);
        EXPECT_NEAR(glm::length(Position(neg, e.vertex) - e.position), 0.0f, 1e-6f);
        EXPECT_EQ(FloatAsWord(Word(neg, e.vertex, 3)), e.floatThreeOf | 0x40000000u);
        EXPECT_FLOAT_EQ(Word(neg, e.vertex, 4), e.a);
        EXPECT_FLOAT_EQ(Word(neg, e.vertex, 5), e.b);
        // The same vertex, with the same values, on the other side (numbers 1 and 2 there).
        const uint32_t there = e.vertex - 1;
        EXPECT_EQ(Position(pos, there), Position(neg, e.vertex));
        EXPECT_EQ(Word(pos, there, 4), Word(neg, e.vertex, 4));
    }
    EXPECT_FLOAT_EQ(Area(pos) + Area(neg), 0.5f);
}

TEST(MeshSplit, IndexWidthFollowsEachHalfsCountAndLargestVertex)
{
    // Meshes of separate triangles: a triangles above the plane z = 0, b below, c straddling
    // with the lone corner below (so the upper side gets two triangles per cut), plus unused
    // vertices up to a total vertex count.
    struct Case
    {
        const char* what;
        int above, below, straddling;
        size_t vertices; // 0: only the triangles' own
        bool wideSource;
        int posIndices, negIndices;
        bool posWide, negWide;
    };
    const Case cases[] = {
        {"65,532 source indices, all kept above", 21844, 0, 0, 0, false, 65532, 0, false, false},
        {"65,535 above: 32-bit only there", 21845, 2, 0, 0, true, 65535, 6, true, false},
        {"65,538 source, a 65,532 half stays 16-bit", 21844, 2, 0, 0, true, 65532, 6, false, false},
        {"16-bit source whose cut half grows past 65,534", 0, 0, 21844, 0, false, 131064, 65532, true, false},
        {"few indices, vertex number above 65,535", 1, 1, 0, 70000, true, 3, 3, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<glm::vec3> p;
        std::vector<uint32_t> idx;
        auto add = [&](float z0, float z1, float z2)
        {
            const float x = float(p.size());
            for (float z : {z0, z1, z2})
            {
                idx.push_back(uint32_t(p.size()));
                p.push_back({x, float(idx.size() % 3), z});
            }
        };
        for (int i = 0; i < c.above; ++i)
            add(1, 1, 1);
        for (int i = 0; i < c.straddling; ++i)
            add(1, 1, -1);
        if (c.vertices)
        {
            // Unused vertices below, then move the below triangles onto the last ones.
            while (p.size() + 3 < c.vertices)
                p.push_back({0, 0, -5});
        }
        for (int i = 0; i < c.below; ++i)
            add(-1, -1, -1);
        const auto source = MakeMesh("w", p, idx, c.wideSource);
        SurfaceMesh pos("p"), neg("n");
        ASSERT_TRUE(SplitMeshByPlane({glm::vec3(0), glm::vec3(0, 0, 1)}, *source, pos, neg));
        EXPECT_EQ(pos.GetIndexCount(), c.posIndices);
        EXPECT_EQ(neg.GetIndexCount(), c.negIndices);
        for (const auto& [half, wide] : {std::pair<const SurfaceMesh*, bool>{&pos, c.posWide}, {&neg, c.negWide}})
        {
            if (half->GetIndexCount() == 0)
                continue;
            EXPECT_EQ(half->GetIndices32() != nullptr, wide) << half->GetName();
            EXPECT_EQ(half->GetIndices16() != nullptr, !wide) << half->GetName();
        }
        // No vertex number is truncated: every index names a vertex holding the source's z.
        for (const SurfaceMesh* half : {&pos, &neg})
        {
            for (int i = 0; i < half->GetIndexCount(); ++i)
            {
                ASSERT_LT(Index(*half, size_t(i)), uint32_t(half->GetVertexCount()));
            }
        }
        if (c.vertices)
        {
            EXPECT_EQ(Position(neg, Index(neg, 2)).z, -1.0f);
        }
    }
}

TEST(MeshSplit, SourceWithoutGeometryIsRefused)
{
    SurfaceMesh empty("gone.obj"), pos("p"), neg("n");
    TestUtil::LogCapture log;
    EXPECT_FALSE(SplitMeshByPlane({}, empty, pos, neg));
    EXPECT_TRUE(log.Contains("gone.obj"));
    EXPECT_FALSE(pos.HasVertexArray());
}

TEST(MeshMerge, IndicesFollowEachOtherAndWidthFitsTheResult)
{
    struct Case
    {
        const char* what;
        int firstTriangles, secondTriangles;
        size_t extraSecondVertices;
        bool firstWide, secondWide;
        bool mergedWide;
    };
    const Case cases[] = {
        {"small, 16-bit", 2, 1, 0, false, false, false},
        {"40,000 + 30,000 indices", 13334, 10000, 0, false, false, true},
        {"21,844 + 1 triangles: 65,535 indices", 21844, 1, 0, false, false, true},
        {"21,843 + 1 triangles: 65,532 indices", 21843, 1, 0, false, false, false},
        {"a wide first source", 21846, 2, 0, true, false, true},
        {"few indices, 70,000 vertices", 1, 1, 70000, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto build = [](const char* name, int triangles, size_t extra, bool wide, float z)
        {
            std::vector<glm::vec3> p(extra, glm::vec3(0, 0, z));
            std::vector<uint32_t> idx;
            for (int t = 0; t < triangles; ++t)
                for (int k = 0; k < 3; ++k)
                {
                    idx.push_back(uint32_t(p.size()));
                    p.push_back({float(t), float(k), z});
                }
            auto mesh = MakeMesh(name, p, idx, wide);
            mesh->SetBoundingBox(glm::vec3(0, 0, z), glm::vec3(float(triangles), 2, z));
            return mesh;
        };
        const auto first = build("first", c.firstTriangles, 0, c.firstWide, 1.0f);
        const auto second = build("second", c.secondTriangles, c.extraSecondVertices, c.secondWide, 2.0f);
        SurfaceMesh merged("m");
        ASSERT_TRUE(MergeMeshes(*first, *second, merged));
        const int n = (c.firstTriangles + c.secondTriangles) * 3;
        ASSERT_EQ(merged.GetIndexCount(), n);
        EXPECT_EQ(merged.GetIndices32() != nullptr, c.mergedWide);
        EXPECT_EQ(merged.GetWordsPerVertex(), 4);
        EXPECT_EQ(merged.GetVertexCount(), first->GetVertexCount() + second->GetVertexCount());
        // First's triangles, then second's, each still on its own positions.
        for (int i = 0; i < n; ++i)
        {
            const bool fromFirst = i < c.firstTriangles * 3;
            const SurfaceMesh& src = fromFirst ? *first : *second;
            const size_t at = fromFirst ? size_t(i) : size_t(i - c.firstTriangles * 3);
            ASSERT_EQ(Position(merged, Index(merged, size_t(i))), Position(src, Index(src, at))) << i;
        }
        EXPECT_EQ(merged.GetBoundingBox().first, glm::vec3(0, 0, 1));
        EXPECT_EQ(merged.GetBoundingBox().second,
                  glm::vec3(float(std::max(c.firstTriangles, c.secondTriangles)), 2, 2));
    }
}

TEST(MeshMerge, KeepsPositionAndFloatThreeOnlyAndCanBePicked)
{
    const auto a = MakeMesh("a", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, false, {{7, 8}, {7, 8}, {7, 8}});
    const auto b = MakeMesh("b", {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}, {0, 2, 1}, false);
    a->SetBoundingBox({0, 0, 0}, {1, 1, 0});
    b->SetBoundingBox({0, 0, 5}, {1, 1, 5});
    SurfaceMesh merged("m");
    ASSERT_TRUE(MergeMeshes(*a, *b, merged));
    ASSERT_EQ(merged.GetWordsPerVertex(), 4);
    EXPECT_EQ(FloatAsWord(Word(merged, 1, 3)), 1u | 0x40000000u);
    EXPECT_EQ(FloatAsWord(Word(merged, 4, 3)), 1u | 0x40000000u);
    EXPECT_EQ(Position(merged, 4), glm::vec3(1, 0, 5));
    // The collision model finds both parts.
    EXPECT_NEAR(merged.Intersect({0.2f, 0.2f, 10.0f}, {0, 0, -1}), 5.0f, 1e-5f);
    EXPECT_NEAR(merged.Intersect({0.2f, 0.2f, -1.0f}, {0, 0, 1}), 1.0f, 1e-5f);
}

TEST(MeshResultNames, SuffixGoesBeforeTheLastExtension)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"cell.obj", "_p", "cell_p.obj"},   {"cell.obj", "_n", "cell_n.obj"}, {"a.b.obj", "_p", "a.b_p.obj"},
        {"cell", "_m", "cell_m"},           {"dir/sub/cell.obj", "_n", "cell_n.obj"},
        {"Neuron 12.ply", "_m", "Neuron 12_m.ply"},
    };
    for (const auto& [name, suffix, expected] : cases)
        EXPECT_EQ(MeshResultName(name, suffix), expected) << name;
}

namespace
{
// A little-endian binary STL of the mesh's triangles.
void WriteStl(const SurfaceMesh& m, const std::filesystem::path& path)
{
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, '\xff');
    out.write(header.data(), 80);
    const uint32_t count = uint32_t(m.GetIndexCount() / 3);
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (uint32_t t = 0; t < count; ++t)
    {
        const auto tri = Triangle(m, t);
        float record[12] = {0, 0, 0};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                record[3 + c * 3 + k] = tri[size_t(c)][k];
        out.write(reinterpret_cast<const char*>(record), 48);
        out.write("\0\0", 2);
    }
}

// One number admesh reports after a label ("Number of facets" gives the original count).
long AdmeshValue(const std::string& report, const std::string& label)
{
    const size_t at = report.find(label);
    if (at == std::string::npos)
        return -1;
    const size_t colon = report.find(':', at);
    return std::strtol(report.c_str() + colon + 1, nullptr, 10);
}
} // namespace

TEST(MeshSplit, HalvesOfAMarchedBallPassAdmeshAndKeepTheArea)
{
    if (TestUtil::RunCommand("command -v admesh >/dev/null") != 0)
        GTEST_FAIL() << "admesh is missing (scripts/install-deps.sh installs it)";
    const auto marched = MeshTest::MarchWhole(MeshTest::MaskRaster({18, 18, 18}, MeshTest::Ball({9.1f, 8.7f, 9.3f}, 6.2f)));
    SurfaceMesh ball("ball.obj");
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(ball.SetGeometry(*marched, cancel));
    SurfaceMesh pos("ball_p.obj"), neg("ball_n.obj");
    ASSERT_TRUE(SplitMeshByPlane({glm::vec3(9.13f, 8.91f, 9.37f), glm::vec3(0.3f, 0.5f, 0.8f)}, ball, pos, neg));
    ASSERT_GT(pos.GetIndexCount(), 300);
    ASSERT_GT(neg.GetIndexCount(), 300);

    TestUtil::TempDir dir;
    const std::pair<const SurfaceMesh*, const char*> files[] = {{&ball, "src.stl"}, {&pos, "p.stl"}, {&neg, "n.stl"}};
    for (const auto& [mesh, file] : files)
    {
        SCOPED_TRACE(file);
        WriteStl(*mesh, dir / file);
        std::string report;
        ASSERT_EQ(TestUtil::RunCommand("admesh -e " + TestUtil::ShellQuote((dir / file).string()), &report), 0);
        EXPECT_EQ(AdmeshValue(report, "Number of facets"), mesh->GetIndexCount() / 3) << report;
        EXPECT_EQ(AdmeshValue(report, "Degenerate facets"), 0) << report;
        EXPECT_EQ(AdmeshValue(report, "Backwards edges"), 0) << report;
        // The ball is closed; each half is open only along the cut, one edge per cut triangle.
        EXPECT_EQ(AdmeshValue(report, "Facets with 2 disconnected edges"), 0) << report;
        EXPECT_EQ(AdmeshValue(report, "Facets with 3 disconnected edges"), 0) << report;
        if (mesh == &ball)
        {
            EXPECT_EQ(AdmeshValue(report, "Total disconnected facets"), 0) << report;
        }
        else
        {
            EXPECT_GT(AdmeshValue(report, "Facets with 1 disconnected edge"), 20) << report;
        }
    }

    // Areas from the STL files, by numpy.
    std::string areas;
    ASSERT_EQ(TestUtil::RunPython(R"(
import sys, numpy as np
def area(path):
    data = open(path, 'rb').read()
    n = int.from_bytes(data[80:84], 'little')
    rec = np.frombuffer(data[84:84 + 50 * n], dtype=np.dtype([('n', '<f4', 3), ('v', '<f4', (3, 3)), ('a', '<u2')]))
    v = rec['v'].astype(np.float64)
    return 0.5 * np.linalg.norm(np.cross(v[:, 1] - v[:, 0], v[:, 2] - v[:, 0]), axis=1).sum()
print(' '.join(repr(area(p)) for p in sys.argv[1:]))
)",
                                  {(dir / "src.stl").string(), (dir / "p.stl").string(), (dir / "n.stl").string()},
                                  &areas),
              0);
    double a = 0, p = 0, n = 0;
    ASSERT_EQ(std::sscanf(areas.c_str(), "%lf %lf %lf", &a, &p, &n), 3) << areas;
    EXPECT_GT(p, 0.2 * a);
    EXPECT_GT(n, 0.2 * a);
    EXPECT_NEAR((p + n) / a, 1.0, 1e-4);
}
