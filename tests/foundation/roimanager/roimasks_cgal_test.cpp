// A closed torus rasterised into a 16-bit mask, compared with CGAL's Side_of_triangle_mesh at
// every voxel centre farther than 1e-3 from the surface (nearer ones may fall either way in
// single precision).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbscene/collision/collisionmesh.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// A torus around the axis through centre along `axis`, with rings x segments quads split into
// two outward-facing triangles each.
void MakeTorus(glm::vec3 centre, glm::vec3 axis, float major, float minor, int rings, int segments,
               std::vector<float>& vertices, std::vector<uint32_t>& indices)
{
    // Both output vectors must be empty on entry: the indices count from zero and take no account
    // of vertices already there. minor must stay below major, or the tube would cross itself at
    // the centre.
    axis = glm::normalize(axis);
    // The helper direction switches to y once the axis is nearly parallel to x, because the cross
    // product would then be close to zero and could not be normalised. For axis (0, 0, 1) this
    // gives u = (0, 1, 0) and v = (-1, 0, 0), so u, v and axis are right-handed, which the outward
    // winding below depends on.
    const glm::vec3 u = glm::normalize(glm::cross(axis, std::fabs(axis.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0)));
    const glm::vec3 v = glm::cross(axis, u);
    for (int i = 0; i < rings; ++i)
    {
        const float a = 2.0f * float(M_PI) * float(i) / float(rings);
        const glm::vec3 radial = std::cos(a) * u + std::sin(a) * v;
        for (int j = 0; j < segments; ++j)
        {
            const float b = 2.0f * float(M_PI) * float(j) / float(segments);
            const glm::vec3 p = centre + radial * (major + minor * std::cos(b)) + axis * (minor * std::sin(b));
            vertices.insert(vertices.end(), {p.x, p.y, p.z});
        }
    }
    // The remainders join the last ring and segment to the first through shared vertices, which is
    // what closes the surface. With 40 rings of 20, at(40, 20) is vertex 0 again.
    auto at = [&](int i, int j) { return uint32_t((i % rings) * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            indices.insert(indices.end(),
                           {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
}
} // namespace

TEST(ROIMasksCGAL, TorusMatchesSideOfTriangleMesh)
{
    struct Case
    {
        const char* name;
        glm::vec3 axis;
        glm::ivec3 size;
    };
    // Axis-aligned (rays along rows meet vertices and edges of the grid-like surface) and tilted.
    const Case cases[] = {
        {"axis-aligned", {0, 0, 1}, {28, 28, 12}},
        {"tilted", {0.3f, 0.5f, 0.8f}, {26, 24, 22}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> vertices;
        std::vector<uint32_t> indices;
        // The surface reaches 0.3 + 0.12 = 0.42 from the centre at most, so it lies between 0.08
        // and 0.92 and fits in the unit cube.
        MakeTorus(glm::vec3(0.5f), c.axis, 0.3f, 0.12f, 40, 20, vertices, indices);

        Mesh cgalMesh;
        std::vector<Mesh::Vertex_index> handles;
        for (size_t i = 0; i + 2 < vertices.size(); i += 3)
            handles.push_back(cgalMesh.add_vertex(Point(vertices[i], vertices[i + 1], vertices[i + 2])));
        // add_face returns the null face when a triangle would make the surface non-manifold, so
        // this also checks that neighbouring triangles are wound consistently.
        for (size_t t = 0; t + 2 < indices.size(); t += 3)
            ASSERT_NE(cgalMesh.add_face(handles[indices[t]], handles[indices[t + 1]], handles[indices[t + 2]]),
                      Mesh::null_face());
        ASSERT_TRUE(CGAL::is_closed(cgalMesh));
        // The side test is defined only for a closed mesh, hence the check before it. It gives no
        // distance, so a separate tree answers that.
        const CGAL::Side_of_triangle_mesh<Mesh, K> side(cgalMesh);
        Tree tree(faces(cgalMesh).first, faces(cgalMesh).second, cgalMesh);
        tree.accelerate_distance_queries();

        SB::CollisionMesh mesh;
        std::vector<float> v = vertices;
        std::vector<uint32_t> ix = indices;
        ASSERT_TRUE(mesh.Build(v, ix));

        // Voxel (x, y, z) sits at the centre ((x, y, z) + 0.5) / size of the unit cube.
        const glm::vec3 step = 1.0f / glm::vec3(c.size);
        // The translation stands left of the scale so that the half-voxel shift is not scaled a
        // second time. Along an axis of 28 voxels, index 0 lands at 0.5 / 28 and index 27 at 27.5
        // / 28.
        const glm::mat4 voxelToMesh = glm::scale(glm::translate(glm::mat4(1.0f), step * 0.5f), step);
        Raster mask = Raster::ConstructEmpty(Raster::R16, c.size);
        ASSERT_TRUE(ROIManager::RasteriseClosedMesh(mesh, voxelToMesh, c.size, 5, mask));

        int compared = 0, inside = 0, mismatches = 0;
        for (int z = 0; z < c.size.z; ++z)
            for (int y = 0; y < c.size.y; ++y)
            {
                const uint16_t* row = reinterpret_cast<const uint16_t*>(mask.GetScanLinePtr(y, z));
                for (int x = 0; x < c.size.x; ++x)
                {
                    const glm::vec3 p = glm::vec3(voxelToMesh * glm::vec4(float(x), float(y), float(z), 1.0f));
                    const Point q(p.x, p.y, p.z);
                    // The tree returns squared distances, so 1e-6 stands for a distance of 1e-3.
                    if (tree.squared_distance(q) <= 1e-6)
                        continue;
                    ++compared;
                    const bool expected = side(q) == CGAL::ON_BOUNDED_SIDE;
                    inside += expected;
                    ASSERT_TRUE(row[x] == 0 || row[x] == 5);
                    // The counter is raised only when the two answers differ, since the left
                    // operand is evaluated first. Every mismatch is counted, but only the first
                    // five are printed.
                    if ((row[x] == 5) != expected && ++mismatches <= 5)
                        ADD_FAILURE() << "voxel (" << x << ", " << y << ", " << z << ") mask " << row[x]
                                      << " CGAL " << (expected ? "inside" : "outside");
                }
            }
        EXPECT_EQ(mismatches, 0);
        // The torus fills a fair share of the cube: the comparison is not vacuous.
        EXPECT_GT(inside, compared / 20);
        // The expected share is about 2 * pi^2 * 0.3 * 0.12^2 = 0.085 of the cube, between the two
        // bounds of 1/20 and 1/2.
        EXPECT_LT(inside, compared / 2);
    }
}

TEST(ROIMasksCGAL, RefusesAWrongMask)
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    MakeTorus(glm::vec3(0.5f), {0, 0, 1}, 0.3f, 0.1f, 8, 6, vertices, indices);
    SB::CollisionMesh mesh;
    ASSERT_TRUE(mesh.Build(vertices, indices));
    Raster r8 = Raster::ConstructEmpty(Raster::R8, {4, 4, 4});
    // The size agrees with the mask here, so the 8-bit format is what must be refused.
    EXPECT_FALSE(ROIManager::RasteriseClosedMesh(mesh, glm::mat4(1.0f), {4, 4, 4}, 1, r8));
    Raster small = Raster::ConstructEmpty(Raster::R16, {4, 4, 4});
    // The format is right this time, but the requested width of 5 exceeds the mask's 4.
    EXPECT_FALSE(ROIManager::RasteriseClosedMesh(mesh, glm::mat4(1.0f), {5, 4, 4}, 1, small));
    glm::mat4 flat(1.0f);
    // A zero first column sends every x index to the same point, so the matrix has no inverse.
    flat[0] = glm::vec4(0.0f);
    EXPECT_FALSE(ROIManager::RasteriseClosedMesh(mesh, flat, {4, 4, 4}, 1, small));
    // A raised stop flag ends the work early.
    std::atomic<bool> stop{true};
    // Mask, size and matrix agree in this call, which leaves the flag as the reason for the false
    // result.
    EXPECT_FALSE(ROIManager::RasteriseClosedMesh(mesh, glm::mat4(1.0f), {4, 4, 4}, 1, small, &stop));
}
