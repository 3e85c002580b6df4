// Helpers of the meshing tests: rasters made from a function of the voxel, whole-raster marching
// in one block, and mesh properties computed independently of the code under test (edge use,
// signed volume, position sets, point-to-mesh distance).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/raster.h"

namespace MeshTest
{
inline Raster MaskRaster(glm::ivec3 size, const std::function<bool(int, int, int)>& inside)
{
    Raster r = Raster::ConstructEmpty(Raster::R8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                r.GetScanLinePtr(y, z)[x] = inside(x, y, z) ? 1 : 0;
    return r;
}

inline Raster LabelRaster(glm::ivec3 size, const std::function<uint16_t(int, int, int)>& label)
{
    Raster r = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint16_t* row = reinterpret_cast<uint16_t*>(r.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                row[x] = label(x, y, z);
        }
    return r;
}

inline uint8_t MaskAt(const Raster& r, int x, int y, int z) { return r.GetScanLinePtr(y, z)[x]; }

// A ball of the given radius around a centre (voxel centres at +0.5).
inline std::function<bool(int, int, int)> Ball(glm::vec3 centre, float radius)
{
    return [=](int x, int y, int z)
    {
        const glm::vec3 d = glm::vec3(x + 0.5f, y + 0.5f, z + 0.5f) - centre;
        return glm::dot(d, d) <= radius * radius;
    };
}

// Voxels inside with probability `density`, never on the outermost layer (so every surface
// closes inside a single block walk over cubes 0..size-2).
inline std::function<bool(int, int, int)> RandomInterior(glm::ivec3 size, double density, unsigned seed)
{
    auto bits = std::make_shared<std::vector<uint8_t>>(size_t(size.x) * size.y * size.z);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const bool border = x == 0 || y == 0 || z == 0 || x == size.x - 1 || y == size.y - 1 || z == size.z - 1;
                const bool in = u(rng) < density;
                (*bits)[(size_t(z) * size.y + y) * size.x + x] = uint8_t(!border && in);
            }
    return [=](int x, int y, int z) { return (*bits)[(size_t(z) * size.y + y) * size.x + x] != 0; };
}

// Marches every cube of the raster that has a far neighbour (region (0,0,0)-(size-1)) as one
// block at offset 0 in a grid of the raster's size, and merges label 1.
inline std::shared_ptr<MarchingCubesMesh> MarchWhole(const Raster& mask, bool withComponents = false)
{
    MarchingCubesResults results(false);
    MarchingCubesRegion region;
    region.end = mask.GetSize() - 1;
    MarchMaskBlock(mask, region, glm::ivec3(0), mask.GetSize(), results, 0);
    return MergeBlockResults(results, withComponents, 1);
}

inline glm::vec3 Pos(const MarchingCubesMesh& m, int64_t i)
{
    const MarchingCubesVertex& v = m.vertices[size_t(i)];
    return glm::vec3(v.x, v.y, v.z);
}

inline std::array<int64_t, 3> Tri(const MarchingCubesMesh& m, uint64_t t)
{
    return {m.indices[t * 3], m.indices[t * 3 + 1], m.indices[t * 3 + 2]};
}

using P3 = std::tuple<float, float, float>;
inline P3 Key(const glm::vec3& p) { return {p.x, p.y, p.z}; }

// Vertex positions, sorted.
inline std::vector<P3> PositionSet(const MarchingCubesMesh& m)
{
    std::vector<P3> out;
    for (uint64_t i = 0; i < m.vertexCount; ++i)
        out.push_back(Key(Pos(m, int64_t(i))));
    std::sort(out.begin(), out.end());
    return out;
}

// Triangles as position triples rotated to start at their smallest corner (winding kept), sorted.
inline std::vector<std::array<P3, 3>> TriangleSet(const MarchingCubesMesh& m)
{
    std::vector<std::array<P3, 3>> out;
    for (uint64_t t = 0; t < m.triangleCount; ++t)
    {
        const auto tri = Tri(m, t);
        std::array<P3, 3> p = {Key(Pos(m, tri[0])), Key(Pos(m, tri[1])), Key(Pos(m, tri[2]))};
        const int first = int(std::min_element(p.begin(), p.end()) - p.begin());
        std::rotate(p.begin(), p.begin() + first, p.end());
        out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A closed, consistently oriented 2-manifold: every directed edge occurs once and its reverse
// once, and no triangle repeats a vertex.
inline ::testing::AssertionResult ClosedManifold(const MarchingCubesMesh& m)
{
    std::map<std::pair<int64_t, int64_t>, int> directed;
    for (uint64_t t = 0; t < m.triangleCount; ++t)
    {
        const auto tri = Tri(m, t);
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2])
            return ::testing::AssertionFailure() << "triangle " << t << " repeats a vertex";
        for (int k = 0; k < 3; ++k)
            ++directed[{tri[size_t(k)], tri[size_t((k + 1) % 3)]}];
    }
    for (const auto& [edge, count] : directed)
    {
        auto back = directed.find({edge.second, edge.first});
        if (count != 1 || back == directed.end() || back->second != 1)
            return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " used " << count
                                                 << " times, its reverse " << (back == directed.end() ? 0 : back->second);
    }
    return ::testing::AssertionSuccess();
}

// Volume enclosed by a closed mesh, positive when its faces wind counter-clockwise seen from
// outside.
inline double SignedVolume(const MarchingCubesMesh& m)
{
    double sum = 0;
    for (uint64_t t = 0; t < m.triangleCount; ++t)
    {
        const auto tri = Tri(m, t);
        const glm::dvec3 a(Pos(m, tri[0])), b(Pos(m, tri[1])), c(Pos(m, tri[2]));
        sum += glm::dot(a, glm::cross(b, c));
    }
    return sum / 6.0;
}

// Distance from p to the triangle abc.
inline double PointTriangleDistance(const glm::dvec3& p, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c)
{
    const glm::dvec3 ab = b - a, ac = c - a, n = glm::cross(ab, ac);
    const double n2 = glm::dot(n, n);
    if (n2 > 0)
    {
        // Inside the prism over the triangle: the distance to its plane.
        const glm::dvec3 q = p - n * (glm::dot(p - a, n) / n2);
        const double u = glm::dot(glm::cross(b - q, c - q), n), v = glm::dot(glm::cross(c - q, a - q), n),
                     w = glm::dot(glm::cross(a - q, b - q), n);
        if (u >= 0 && v >= 0 && w >= 0)
            return glm::length(p - q);
    }
    auto segment = [&](const glm::dvec3& s, const glm::dvec3& e)
    {
        const glm::dvec3 d = e - s;
        const double len2 = glm::dot(d, d);
        const double t = len2 > 0 ? std::clamp(glm::dot(p - s, d) / len2, 0.0, 1.0) : 0.0;
        return glm::length(p - (s + d * t));
    };
    return std::min({segment(a, b), segment(b, c), segment(c, a)});
}

// Largest distance from a vertex of `from` to the surface of `to` (brute force: small meshes).
inline double MaxVertexDistance(const MarchingCubesMesh& from, const MarchingCubesMesh& to)
{
    double worst = 0;
    for (uint64_t i = 0; i < from.vertexCount; ++i)
    {
        const glm::dvec3 p(Pos(from, int64_t(i)));
        double best = 1e300;
        for (uint64_t t = 0; t < to.triangleCount; ++t)
        {
            const auto tri = Tri(to, t);
            best = std::min(best, PointTriangleDistance(p, glm::dvec3(Pos(to, tri[0])), glm::dvec3(Pos(to, tri[1])),
                                                        glm::dvec3(Pos(to, tri[2]))));
        }
        worst = std::max(worst, best);
    }
    return worst;
}

// A mesh from positions and triangles.
inline std::shared_ptr<MarchingCubesMesh> MakeMesh(const std::vector<glm::vec3>& positions,
                                                   const std::vector<std::array<int64_t, 3>>& triangles)
{
    auto m = MakeMarchingCubesMesh();
    m->vertexCount = positions.size();
    for (const glm::vec3& p : positions)
        m->vertices.push_back({p.x, p.y, p.z, 0});
    m->triangleCount = triangles.size();
    m->indices.reset(new int64_t[triangles.size() * 3]);
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            m->indices[t * 3 + size_t(k)] = triangles[t][size_t(k)];
    return m;
}

// The packed normal of a vertex as three signed bytes.
inline std::array<int, 3> Normal(const MarchingCubesMesh& m, int64_t i)
{
    const uint32_t w = m.vertices[size_t(i)].normal;
    return {int(int8_t(w & 0xFF)), int(int8_t((w >> 8) & 0xFF)), int(int8_t((w >> 16) & 0xFF))};
}
} // namespace MeshTest
