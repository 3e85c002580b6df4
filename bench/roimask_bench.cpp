// Mesh to mask: a closed torus of about 200k triangles rasterised into a 256^3 16-bit mask by
// the region-of-interest manager, beside CGAL's Side_of_triangle_mesh classifying the same
// voxel centres, in the same run. Both report voxels per second ("voxels/s"); "agreement" is
// the share of voxels on which the two agree (the rest lie on the surface within rounding).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbscene/collision/collisionmesh.h"

namespace
{
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;

// Edge of the cubic grid. Both benchmarks and VoxelToMesh take it from here, so they work on the
// same 256 * 256 * 256 = 16,777,216 voxel centres.
constexpr int kSide = 256;

// Flat arrays: three floats per vertex and three indices per triangle. The mask sits beside them
// so that the CGAL benchmark can reach what the rasterising one left behind.
struct Torus
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    Raster mask; // the rasterised result, compared with CGAL's
};

// A torus of 632 x 158 quads (199,712 triangles) tilted in the unit cube.
Torus& GetTorus()
{
    // Built on the first call and shared afterwards; a non-empty vertex list is the sign that it
    // is built. Callers get a reference, so a mask stored through it outlives the benchmark that
    // made it.
    static Torus t;
    if (!t.vertices.empty())
        return t;
    const int rings = 632, segments = 158;
    const glm::vec3 axis = glm::normalize(glm::vec3(0.3f, 0.5f, 0.8f));
    // u and v span the plane of the ring. The axis must not be parallel to x, or this cross
    // product would be zero and could not be normalised; v has unit length already, as the product
    // of two perpendicular unit vectors.
    const glm::vec3 u = glm::normalize(glm::cross(axis, glm::vec3(1, 0, 0)));
    const glm::vec3 v = glm::cross(axis, u);
    for (int i = 0; i < rings; ++i)
    {
        const float a = 2.0f * float(M_PI) * float(i) / float(rings);
        const glm::vec3 radial = std::cos(a) * u + std::sin(a) * v;
        for (int j = 0; j < segments; ++j)
        {
            const float b = 2.0f * float(M_PI) * float(j) / float(segments);
            // No point lies farther than 0.3 + 0.12 = 0.42 from the centre, so whatever the tilt,
            // the coordinates stay within 0.08 to 0.92, up to rounding.
            const glm::vec3 p = glm::vec3(0.5f) + radial * (0.3f + 0.12f * std::cos(b)) + axis * (0.12f * std::sin(b));
            t.vertices.insert(t.vertices.end(), {p.x, p.y, p.z});
        }
    }
    // Wrapping both indices joins the last ring and segment to the first, which closes the surface
    // without duplicate vertices: at(632, 0) and at(0, 158) are both vertex 0.
    auto at = [&](int i, int j) { return uint32_t((i % rings) * segments + (j % segments)); };
    // The two triangles of a quad share the diagonal from (i, j) to (i + 1, j + 1) and wind the
    // same way. Neighbouring faces therefore run along a common edge in opposite directions, which
    // CGAL's add_face needs to accept them.
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            t.indices.insert(t.indices.end(),
                             {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    return t;
}

// Scales first, then shifts by half a voxel, so an integer index lands on its voxel's centre: 0
// goes to 0.5 / 256 and 255 to 255.5 / 256.
glm::mat4 VoxelToMesh()
{
    const glm::vec3 step(1.0f / float(kSide));
    return glm::scale(glm::translate(glm::mat4(1.0f), step * 0.5f), step);
}

void BM_RoiMeshToMask(benchmark::State& state)
{
    Torus& t = GetTorus();
    SB::CollisionMesh mesh;
    // Build gets copies, so the shared arrays stay as generated for the other benchmark, whatever
    // it does with its arguments.
    std::vector<float> vertices = t.vertices;
    std::vector<uint32_t> indices = t.indices;
    mesh.Build(vertices, indices);
    const glm::ivec3 size(kSide);
    for (auto _ : state)
    {
        // Each run fills a new mask, allocated off the clock. The last run's mask stays in the
        // torus for the comparison.
        state.PauseTiming();
        t.mask = Raster::ConstructEmpty(Raster::R16, size);
        state.ResumeTiming();
        ROIManager::RasteriseClosedMesh(mesh, VoxelToMesh(), size, 1, t.mask);
    }
    const double voxels = double(kSide) * kSide * kSide;
    state.counters["triangles"] = double(t.indices.size() / 3);
    state.counters["voxels/s"] = benchmark::Counter(voxels * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoiMeshToMask)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CgalSideOfTriangleMesh(benchmark::State& state)
{
    Torus& t = GetTorus();
    Mesh mesh;
    std::vector<Mesh::Vertex_index> handles;
    for (size_t i = 0; i + 2 < t.vertices.size(); i += 3)
        handles.push_back(mesh.add_vertex(Point(t.vertices[i], t.vertices[i + 1], t.vertices[i + 2])));
    for (size_t i = 0; i + 2 < t.indices.size(); i += 3)
        mesh.add_face(handles[t.indices[i]], handles[t.indices[i + 1]], handles[t.indices[i + 2]]);
    const glm::mat4 voxelToMesh = VoxelToMesh();
    int64_t agree = 0;
    for (auto _ : state)
    {
        // Constructed inside the loop, so its setup counts in the measured time; the collision
        // mesh above is built before its loop.
        const CGAL::Side_of_triangle_mesh<Mesh, K> side(mesh);
        // Starts over in each run, so that the share below describes one pass and cannot exceed 1.
        agree = 0;
        for (int z = 0; z < kSide; ++z)
            for (int y = 0; y < kSide; ++y)
            {
                // Without a valid mask, as when a filter leaves out the rasterisation, the row is
                // null: the speed is still measured, but the agreement comes out as 0.
                const uint16_t* row =
                    t.mask.Valid() ? reinterpret_cast<const uint16_t*>(t.mask.GetScanLinePtr(y, z)) : nullptr;
                for (int x = 0; x < kSide; ++x)
                {
                    const glm::vec3 p = glm::vec3(voxelToMesh * glm::vec4(float(x), float(y), float(z), 1.0f));
                    // A centre exactly on the surface is classified as ON_BOUNDARY and so counts
                    // as outside.
                    const bool inside = side(Point(p.x, p.y, p.z)) == CGAL::ON_BOUNDED_SIDE;
                    agree += row && (row[x] != 0) == inside;
                }
            }
    }
    const double voxels = double(kSide) * kSide * kSide;
    state.counters["voxels/s"] = benchmark::Counter(voxels * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["agreement"] = double(agree) / voxels;
}
// After the rasterisation, whose mask it is compared with.
BENCHMARK(BM_CgalSideOfTriangleMesh)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
