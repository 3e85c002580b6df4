// Collision meshes: tree build time and nearest-hit ray queries per second over a generated
// terrain of about 100k and 1M triangles, beside a brute-force loop over the same triangles
// and beside CGAL's AABB tree, in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <glm/geometric.hpp>

#include "sbframework/sbscene/collision/collisionmesh.h"

namespace
{
// One generated input shared by the benchmarks: an indexed triangle mesh plus the rays cast at it.
// It is filled once in GetTerrain and handed out const, so the contenders work on identical
// geometry.
struct Terrain
{
    // Three floats per vertex (x, y, z), row by row: vertex v starts at element 3 * v.
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    // Origin and unit direction. With unit length, a hit parameter along the ray is also its
    // distance.
    std::vector<std::pair<glm::vec3, glm::vec3>> rays;
};

// A rolling terrain of about `triangles` triangles over [0, 100]^2 and 4096 rays cast down
// onto it from random points above, tilted at random.
const Terrain& GetTerrain(int triangles)
{
    // Kept for the whole process, so each size is generated once. Inserting into a std::map moves
    // no existing element, so references returned earlier stay valid when another size is added.
    static std::map<int, Terrain> cache;
    auto found = cache.find(triangles);
    if (found != cache.end())
        return found->second;
    Terrain& t = cache[triangles];
    // Two triangles per cell give 2 * n * n in all, rounded down: 100000 gives n = 223 and 99458
    // triangles, 1000000 gives n = 707 and 999698.
    const int n = int(std::sqrt(triangles / 2.0));
    const float cell = 100.0f / float(n);
    // Both loops run to n inclusive, since n cells a side need n + 1 vertices a side.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            const float x = i * cell, y = j * cell;
            t.vertices.insert(
                t.vertices.end(),
                {x, y, 3.0f * std::sin(x * 0.2f) * std::cos(y * 0.15f) + std::sin(x * y * 0.01f)});
        }
    // A row holds n + 1 vertices, not n; this must match the order in which the loops above append
    // them.
    auto at = [n](int i, int j) { return uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            t.indices.insert(t.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                               at(i + 1, j + 1), at(i, j + 1)});
    // A fixed seed, so that repeated runs of one build query the same rays.
    std::mt19937 rng(1);
    // Heights stay within -4 to 4, so rays start above the surface at z = 20. A strongly tilted
    // ray from near the border can still leave the terrain and miss.
    std::uniform_real_distribution<float> across(5.0f, 95.0f), tilt(-0.5f, 0.5f);
    for (int r = 0; r < 4096; ++r)
        t.rays.push_back({glm::vec3(across(rng), across(rng), 20.0f),
                          glm::normalize(glm::vec3(tilt(rng), tilt(rng), -1.0f))});
    return t;
}

// The caller owns the returned mesh. Build gets copies because the cached terrain is const and
// shared with the other benchmarks.
SB::CollisionMesh* BuildMesh(const Terrain& t)
{
    std::vector<float> vertices = t.vertices;
    std::vector<uint32_t> indices = t.indices;
    auto* mesh = new SB::CollisionMesh;
    mesh->Build(vertices, indices);
    return mesh;
}

void BM_CollisionMeshBuild(benchmark::State& state)
{
    const Terrain& t = GetTerrain(int(state.range(0)));
    for (auto _ : state)
    {
        // Copying the input and creating the empty mesh stay off the clock, leaving Build to be
        // measured.
        state.PauseTiming();
        std::vector<float> vertices = t.vertices;
        std::vector<uint32_t> indices = t.indices;
        auto mesh = std::make_unique<SB::CollisionMesh>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(mesh->Build(vertices, indices));
        state.PauseTiming();
        // Destroys the mesh while the clock is stopped, so freeing the tree does not count as
        // build time.
        mesh.reset();
        state.ResumeTiming();
    }
    // The real triangle count, which is slightly below the requested argument.
    state.counters["triangles"] = double(t.indices.size() / 3);
}

void BM_CollisionMeshRayNearest(benchmark::State& state)
{
    const Terrain& t = GetTerrain(int(state.range(0)));
    std::unique_ptr<SB::CollisionMesh> mesh(BuildMesh(t));
    size_t r = 0, hits = 0;
    for (auto _ : state)
    {
        // The mask wraps the counter over the 4096 rays (4095 is followed by 0) without a
        // division. It works because the count is a power of two, and must change with it.
        const auto& [origin, direction] = t.rays[r++ & 4095];
        float distance;
        hits += mesh->IntersectRay(origin, direction, distance);
        benchmark::DoNotOptimize(distance);
    }
    // One iteration is one ray, so items per second reads as rays per second.
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["hit share"] = double(hits) / double(state.iterations());
}

// Every triangle tested with the same both-sided test, keeping the nearest hit.
void BM_BruteForceRayNearest(benchmark::State& state)
{
    const Terrain& t = GetTerrain(int(state.range(0)));
    const size_t triangles = t.indices.size() / 3;
    size_t r = 0;
    for (auto _ : state)
    {
        const auto& [origin, direction] = t.rays[r++ & 4095];
        // Stays at 1e16 when the ray hits nothing.
        float nearest = 1e16f;
        for (size_t i = 0; i < triangles; ++i)
        {
            const float* v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = &t.vertices[3 * size_t(t.indices[3 * i + k])];
            const glm::vec3 v0(v[0][0], v[0][1], v[0][2]);
            const glm::vec3 e1 = glm::vec3(v[1][0], v[1][1], v[1][2]) - v0;
            const glm::vec3 e2 = glm::vec3(v[2][0], v[2][1], v[2][2]) - v0;
            const glm::vec3 p = glm::cross(direction, e2);
            const float det = glm::dot(e1, p);
            // The determinant shrinks to zero as the ray becomes parallel to the triangle. The
            // limit scales with the squared edge length, so it suits any cell size: edges of 0.45
            // give about 2e-7. fabs accepts both faces, and the negated comparison also skips
            // degenerate triangles and NaN.
            if (!(std::fabs(det) > 1e-6f * std::min(glm::dot(e1, e1), glm::dot(e2, e2))))
                continue;
            const float inverse = 1.0f / det;
            const glm::vec3 s = origin - v0;
            // u and w are the hit's weights for the second and third vertex; it lies inside when
            // neither is negative and their sum is at most 1.
            const float u = glm::dot(s, p) * inverse;
            if (u < 0.0f || u > 1.0f)
                continue;
            const glm::vec3 q = glm::cross(s, e1);
            const float w = glm::dot(direction, q) * inverse;
            if (w < 0.0f || u + w > 1.0f)
                continue;
            const float d = glm::dot(e2, q) * inverse;
            // A negative d lies behind the origin.
            if (d >= 0.0f && d < nearest)
                nearest = d;
        }
        benchmark::DoNotOptimize(nearest);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalTriangle = K::Triangle_3;
using Primitive = CGAL::AABB_triangle_primitive<K, std::vector<CgalTriangle>::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// Expands the indexed mesh into standalone triangles, copying shared vertices into each one that
// uses them.
std::vector<CgalTriangle> CgalTriangles(const Terrain& t)
{
    std::vector<CgalTriangle> out;
    auto point = [&](uint32_t v)
    { return K::Point_3(t.vertices[3 * v], t.vertices[3 * v + 1], t.vertices[3 * v + 2]); };
    for (size_t i = 0; i < t.indices.size(); i += 3)
        out.emplace_back(point(t.indices[i]), point(t.indices[i + 1]), point(t.indices[i + 2]));
    return out;
}

void BM_CgalAabbTreeBuild(benchmark::State& state)
{
    // Converted before the loop, so only the tree's construction is timed. The tree's primitives
    // refer to this vector through iterators, so it must outlive the tree and stay unchanged.
    const std::vector<CgalTriangle> triangles = CgalTriangles(GetTerrain(int(state.range(0))));
    for (auto _ : state)
    {
        CgalTree tree(triangles.begin(), triangles.end());
        // CGAL would otherwise put off building until the first query, and the loop makes none.
        tree.build();
        benchmark::DoNotOptimize(tree.size());
    }
}

void BM_CgalAabbTreeRayNearest(benchmark::State& state)
{
    const Terrain& t = GetTerrain(int(state.range(0)));
    const std::vector<CgalTriangle> triangles = CgalTriangles(t);
    CgalTree tree(triangles.begin(), triangles.end());
    // Built up front, so that the first timed ray does not pay for the construction.
    tree.build();
    tree.accelerate_distance_queries();
    size_t r = 0;
    for (auto _ : state)
    {
        const auto& [origin, direction] = t.rays[r++ & 4095];
        const K::Ray_3 ray(K::Point_3(origin.x, origin.y, origin.z),
                           K::Vector_3(direction.x, direction.y, direction.z));
        // Gives the intersection nearest the ray's origin, or an empty optional on a miss.
        auto hit = tree.first_intersection(ray);
        benchmark::DoNotOptimize(hit);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
} // namespace

// Arg is the requested triangle count, read back as state.range(0).
BENCHMARK(BM_CollisionMeshBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalAabbTreeBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionMeshRayNearest)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_CgalAabbTreeRayNearest)->Arg(100000)->Arg(1000000);
// Shown in milliseconds, unlike the tree queries, because each ray visits every triangle.
BENCHMARK(BM_BruteForceRayNearest)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
