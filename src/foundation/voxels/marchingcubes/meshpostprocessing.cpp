#include "foundation/voxels/marchingcubes/meshpostprocessing.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "logging.h"
#include "sbframework/sbsourcename.h"

namespace
{

// True when the mesh's arrays hold its counts and every index names one of its vertices.
bool CheckMesh(const MarchingCubesMesh& mesh, const char* what)
{
    if (mesh.vertices.size() < mesh.vertexCount || (mesh.triangleCount != 0 && !mesh.indices))
    {
        Print(PRINT_ERROR, "%s: the mesh claims %" PRIu64 " vertices and %" PRIu64 " triangles but holds %zu vertices%s",
              what, mesh.vertexCount, mesh.triangleCount, mesh.vertices.size(), mesh.indices ? "" : " and no indices");
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return false;
    }
    const int64_t* idx = mesh.indices.get();
    for (uint64_t i = 0; i < mesh.triangleCount * 3; ++i)
    {
        if (idx[i] < 0 || uint64_t(idx[i]) >= mesh.vertexCount)
        {
            Print(PRINT_ERROR, "%s: index %" PRIu64 " names vertex %" PRId64 " of %" PRIu64 "; the mesh is left unchanged",
                  what, i, idx[i], mesh.vertexCount);
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            return false;
        }
    }
    return true;
}

glm::vec3 Position(const MarchingCubesVertex& v) { return glm::vec3(v.x, v.y, v.z); }

uint32_t PackNormal(const glm::vec3& sum, uint32_t previous)
{
    const float length = std::sqrt(glm::dot(sum, sum));
    uint32_t packed = previous & 0xFF000000u;
    if (!(length > 0.0f) || !std::isfinite(length))
        return packed; // no direction: (0, 0, 0)
    const glm::vec3 n = sum / length;
    for (int c = 0; c < 3; ++c)
    {
        const int8_t value = int8_t(std::clamp(std::floor(127.0f * n[c]), -128.0f, 127.0f));
        packed |= uint32_t(uint8_t(value)) << (8 * c);
    }
    return packed;
}
} // namespace

VertexNeighbours BuildVertexNeighbours(const MarchingCubesMesh& mesh)
{
    VertexNeighbours result;
    const size_t vertexCount = size_t(mesh.vertexCount);
    if (!CheckMesh(mesh, "BuildVertexNeighbours"))
    {
        result.m_offsets.assign(vertexCount + 1, 0);
        return result;
    }
    const int64_t* idx = mesh.indices.get();
    // Two candidates per corner, grouped by vertex, then each group sorted and made unique.
    std::vector<uint64_t> start(vertexCount + 1, 0);
    for (uint64_t i = 0; i < mesh.triangleCount * 3; ++i)
        start[size_t(idx[i]) + 1] += 2;
    for (size_t v = 0; v < vertexCount; ++v)
        start[v + 1] += start[v];
    std::vector<uint64_t> candidates(start[vertexCount]);
    std::vector<uint64_t> fill(start.begin(), start.end() - 1);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const uint64_t a = uint64_t(idx[t * 3]), b = uint64_t(idx[t * 3 + 1]), c = uint64_t(idx[t * 3 + 2]);
        candidates[fill[a]++] = b;
        candidates[fill[a]++] = c;
        candidates[fill[b]++] = a;
        candidates[fill[b]++] = c;
        candidates[fill[c]++] = a;
        candidates[fill[c]++] = b;
    }
    std::vector<uint64_t>().swap(fill);
    result.m_offsets.assign(vertexCount + 1, 0);
    uint64_t out = 0;
    for (size_t v = 0; v < vertexCount; ++v)
    {
        auto first = candidates.begin() + ptrdiff_t(start[v]);
        auto last = candidates.begin() + ptrdiff_t(start[v + 1]);
        std::sort(first, last);
        last = std::unique(first, last);
        const uint64_t count = uint64_t(last - first);
        std::copy(first, last, candidates.begin() + ptrdiff_t(out)); // out <= start[v]: never overtakes
        result.m_offsets[v] = out;
        out += count;
    }
    result.m_offsets[vertexCount] = out;
    candidates.resize(out);
    candidates.shrink_to_fit();
    result.m_neighbours = std::move(candidates);
    return result;
}

void SmoothMesh(MarchingCubesMesh& mesh, uint32_t passes)
{
    if (passes == 0 || mesh.vertexCount == 0 || !CheckMesh(mesh, "SmoothMesh"))
        return;
    const VertexNeighbours neighbours = BuildVertexNeighbours(mesh);
    const size_t count = size_t(mesh.vertexCount);
    std::vector<glm::vec3> current(count), next(count);
    for (size_t i = 0; i < count; ++i)
        current[i] = Position(mesh.vertices[i]);
    for (uint32_t pass = 0; pass < passes; ++pass)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const std::span<const uint64_t> around = neighbours.Of(i);
            glm::vec3 sum = current[i];
            for (uint64_t j : around)
                sum += current[size_t(j)];
            next[i] = sum / float(around.size() + 1);
        }
        current.swap(next);
    }
    for (size_t i = 0; i < count; ++i)
    {
        mesh.vertices[i].x = current[i].x;
        mesh.vertices[i].y = current[i].y;
        mesh.vertices[i].z = current[i].z;
    }
}

void ComputeVertexNormals(MarchingCubesMesh& mesh)
{
    if (!CheckMesh(mesh, "ComputeVertexNormals"))
        return;
    const size_t count = size_t(mesh.vertexCount);
    std::vector<glm::vec3> sums(count, glm::vec3(0.0f));
    const int64_t* idx = mesh.indices.get();
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const size_t i0 = size_t(idx[t * 3]), i1 = size_t(idx[t * 3 + 1]), i2 = size_t(idx[t * 3 + 2]);
        const glm::vec3 p0 = Position(mesh.vertices[i0]), p1 = Position(mesh.vertices[i1]), p2 = Position(mesh.vertices[i2]);
        const glm::vec3 f = glm::cross(p0 - p2, p1 - p2);
        sums[i0] += f;
        sums[i1] += f;
        sums[i2] += f;
    }
    for (size_t i = 0; i < count; ++i)
        mesh.vertices[i].normal = PackNormal(sums[i], mesh.vertices[i].normal);
}

void TransformMesh(MarchingCubesMesh& mesh, const glm::mat4& matrix, bool updateBounds)
{
    if (mesh.vertexCount == 0)
        return;
    const size_t count = size_t(std::min<uint64_t>(mesh.vertexCount, mesh.vertices.size()));
    for (size_t i = 0; i < count; ++i)
    {
        MarchingCubesVertex& v = mesh.vertices[i];
        const glm::vec4 p = matrix * glm::vec4(v.x, v.y, v.z, 1.0f);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        if (updateBounds)
        {
            mesh.bbMin = glm::min(mesh.bbMin, glm::vec3(p));
            mesh.bbMax = glm::max(mesh.bbMax, glm::vec3(p));
        }
    }
}

std::vector<std::shared_ptr<MarchingCubesMesh>> SplitComponents(const MarchingCubesMesh& mesh)
{
    std::vector<std::shared_ptr<MarchingCubesMesh>> parts;
    if (mesh.componentCount == 0 || !mesh.triangleComponents)
        return parts;
    if (mesh.componentRoots.size() < mesh.componentCount || mesh.componentVertexCounts.size() < mesh.componentCount ||
        mesh.componentTriangleCounts.size() < mesh.componentCount)
    {
        Print(PRINT_ERROR, "SplitComponents: the mesh lists %" PRIu64 " components but holds %zu roots, %zu vertex and %zu "
                           "triangle counts",
              mesh.componentCount, mesh.componentRoots.size(), mesh.componentVertexCounts.size(),
              mesh.componentTriangleCounts.size());
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
        return parts;
    }
    if (!CheckMesh(mesh, "SplitComponents"))
        return parts;

    const size_t componentCount = size_t(mesh.componentCount);
    std::unordered_map<uint64_t, size_t> componentOf;
    std::vector<std::vector<MarchingCubesVertex>> vertices(componentCount);
    std::vector<std::vector<int64_t>> indices(componentCount);
    for (size_t i = 0; i < componentCount; ++i)
    {
        componentOf.emplace(mesh.componentRoots[i], i);
        vertices[i].reserve(size_t(mesh.componentVertexCounts[i]));
        indices[i].reserve(size_t(mesh.componentTriangleCounts[i]) * 3);
        parts.push_back(MakeMarchingCubesMesh());
    }

    // A vertex belongs to one component; the per-component fallback maps only serve meshes
    // whose component records disagree with their triangles.
    std::vector<int64_t> newIndex(size_t(mesh.vertexCount), -1);
    std::vector<int64_t> owner(size_t(mesh.vertexCount), -1);
    std::vector<std::unordered_map<uint64_t, int64_t>> fallback(componentCount);
    const int64_t* idx = mesh.indices.get();
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        auto found = componentOf.find(mesh.triangleComponents[t]);
        if (found == componentOf.end())
            continue;
        const size_t c = found->second;
        MarchingCubesMesh& part = *parts[c];
        for (int k = 0; k < 3; ++k)
        {
            const size_t old = size_t(idx[t * 3 + size_t(k)]);
            int64_t index = -1;
            if (owner[old] == int64_t(c))
            {
                index = newIndex[old];
            }
            else if (owner[old] >= 0)
            {
                auto it = fallback[c].find(old);
                if (it != fallback[c].end())
                    index = it->second;
            }
            if (index < 0)
            {
                index = int64_t(vertices[c].size());
                const MarchingCubesVertex& v = mesh.vertices[old];
                vertices[c].push_back(v);
                part.bbMin = glm::min(part.bbMin, Position(v));
                part.bbMax = glm::max(part.bbMax, Position(v));
                if (owner[old] < 0)
                {
                    owner[old] = int64_t(c);
                    newIndex[old] = index;
                }
                else
                {
                    fallback[c].emplace(old, index);
                }
            }
            indices[c].push_back(index);
        }
    }
    for (size_t c = 0; c < componentCount; ++c)
    {
        MarchingCubesMesh& part = *parts[c];
        part.vertexCount = vertices[c].size();
        part.vertices = std::move(vertices[c]);
        part.triangleCount = indices[c].size() / 3;
        part.indices.reset(new int64_t[indices[c].size()]);
        std::copy(indices[c].begin(), indices[c].end(), part.indices.get());
    }
    return parts;
}
