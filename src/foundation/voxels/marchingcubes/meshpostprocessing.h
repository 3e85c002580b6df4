// The finishing steps of a welded marching-cubes mesh: uniform Laplacian smoothing, vertex
// normals packed into the vertices, a transformation into project units, and the split of a
// mesh into one mesh per retained connected component.
//
// The meshing driver calls them on one thread after all blocks of a run have finished, in the
// order SmoothMesh, ComputeVertexNormals, TransformMesh and (with components) SplitComponents.
// Every operation but SplitComponents changes the mesh in place. A mesh whose indices name
// vertices it does not have is left unchanged (logged).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>

#include "foundation/voxels/marchingcubes/marchingcubes.h"

// One set of neighbour indices per vertex (the vertices it shares a triangle with), each sorted
// ascending without duplicates, stored one after another.
class VertexNeighbours
{
public:
    size_t VertexCount() const { return m_offsets.empty() ? 0 : m_offsets.size() - 1; }
    std::span<const uint64_t> Of(size_t vertex) const
    {
        return {m_neighbours.data() + m_offsets[vertex], size_t(m_offsets[vertex + 1] - m_offsets[vertex])};
    }

private:
    friend VertexNeighbours BuildVertexNeighbours(const MarchingCubesMesh& mesh);
    std::vector<uint64_t> m_offsets;
    std::vector<uint64_t> m_neighbours;
};

// For each triangle (a, b, c): b and c join the set of a, a and c that of b, a and b that of c.
VertexNeighbours BuildVertexNeighbours(const MarchingCubesMesh& mesh);

// `passes` rounds of uniform Laplacian smoothing with the vertex weighted like one neighbour:
// new(i) = (old(i) + sum of old(j) over its neighbours j) / (neighbours + 1), each round from
// the previous round's positions only. A vertex without neighbours keeps its position; the
// packed normal word is kept. Nothing happens for 0 passes.
void SmoothMesh(MarchingCubesMesh& mesh, uint32_t passes);

// Sums the (unnormalised, area-weighted) face vectors (p0 - p2) x (p1 - p2) at each corner and
// packs floor(127 * unit sum) into bytes 0..2 of each vertex's fourth word; byte 3 is kept.
// A vertex whose sum is zero (no triangle, or faces that cancel) gets (0, 0, 0).
void ComputeVertexNormals(MarchingCubesMesh& mesh);

// Replaces each position p by the first three rows of matrix * (p, 1); the normal word is kept.
// With updateBounds, bbMin and bbMax grow to include the new positions. A mesh without vertices
// is left alone.
void TransformMesh(MarchingCubesMesh& mesh, const glm::mat4& matrix, bool updateBounds);

// One new mesh per retained component, in the order of the mesh's component lists: the
// component's triangles in their order, its vertices numbered by first use and copied whole
// (position and packed normal), and a bounding box of its own. The source mesh is unchanged. A
// mesh without a component analysis, or without retained components, gives an empty list.
std::vector<std::shared_ptr<MarchingCubesMesh>> SplitComponents(const MarchingCubesMesh& mesh);
