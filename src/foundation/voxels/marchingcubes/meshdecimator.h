// Quadric-error edge-collapse decimation of welded marching-cubes meshes.
//
// MeshDecimator works on its own copy of a mesh (float positions, double-precision quadrics)
// and writes the result back into a MarchingCubesMesh. Each pass walks the triangles and
// collapses the edges whose error lies below a threshold that rises from pass to pass
// (1e-9 * (pass + 3)^aggressiveness), so cheap collapses go first without a priority queue. A
// collapse is refused when it would fold a neighbouring triangle over or make two of its edges
// almost parallel; an edge between a border and an interior vertex is never collapsed, and an
// edge between two border vertices collapses to one of its ends or its midpoint. Quadrics,
// triangle normals, edge errors and border flags are computed once, in pass 0; the references
// from vertices to triangles are rebuilt every fifth pass.
//
// One decimator serves one mesh on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/marchingcubes/marchingcubes.h"

struct DecimationTriangle
{
    int32_t v[3] = {0, 0, 0};
    // err[j]: collapse error of the edge (v[j], v[(j + 1) % 3]); err[3]: the smallest.
    double err[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t deleted = 0;
    int32_t dirty = 0; // touched by a collapse in the current pass
    glm::vec3 n{0.0f, 0.0f, 0.0f};
};

struct DecimationVertex
{
    glm::vec3 p{0.0f, 0.0f, 0.0f};
    int32_t tstart = 0; // first reference of the vertex
    int32_t tcount = 0; // number of references
    // Upper triangle of the symmetric 4x4 quadric: a², ab, ac, ad, b², bc, bd, c², cd, d².
    double q[10] = {};
    int32_t border = 0;
};

struct TriangleReference
{
    int32_t tid = 0;
    int32_t tvertex = 0; // corner 0, 1 or 2
};

class MeshDecimator
{
public:
    // Loads one triangle per mesh triangle (low 32 bits of its indices) and one vertex per mesh
    // vertex. False (logged) when the mesh has more vertices, or more triangles, than the
    // decimator's 32-bit indices and references can address; the decimator is then empty.
    bool Load(const MarchingCubesMesh& mesh);

    // Collapses edges until at most targetCount triangles are left or 100 passes have run, then
    // compacts. With verbose, every fifth pass prints its triangle count and threshold.
    void Decimate(int32_t targetCount, double aggressiveness, bool verbose);
    // Every pass that is a multiple of 5: drops deleted triangles (pass > 0) or computes the
    // quadrics, normals, edge errors and border flags (pass 0), then rebuilds the references.
    void RebuildReferences(int32_t pass);
    // The error of collapsing the edge (i0, i1) and the position it would collapse to.
    double CollapseError(int32_t i0, int32_t i1, glm::vec3& position) const;
    // Drops deleted triangles and unused vertices, renumbering the vertices in their order.
    void Compact();
    // Writes the triangles' indices (sign-extended) and the vertices' positions into arrays of
    // the decimator's sizes; the fourth word of each vertex is left as it is.
    void ExportMesh(MarchingCubesVertex* vertices, int64_t* indices) const;

    std::vector<DecimationTriangle>& Triangles() { return m_triangles; }
    std::vector<DecimationVertex>& Vertices() { return m_vertices; }
    const std::vector<DecimationTriangle>& Triangles() const { return m_triangles; }
    const std::vector<DecimationVertex>& Vertices() const { return m_vertices; }
    const std::vector<TriangleReference>& References() const { return m_references; }
    // Live (not deleted) triangles.
    size_t LiveTriangleCount() const;
    // Passes the last Decimate ran.
    int32_t GetPassCount() const { return m_passes; }

private:
    // True when moving vertex i0 (collapsing with i1) to p would flip or degenerate one of its
    // triangles; flags[k] is set for the references of i0 whose triangle would vanish.
    bool Flipped(const glm::vec3& p, int32_t i0, int32_t i1, std::vector<int32_t>& flags) const;
    // Points the live triangles of vertex v at i0, deleting those flagged, and appends their
    // references.
    void UpdateTriangles(int32_t i0, int32_t v, const std::vector<int32_t>& flags, int64_t& deletedCount);
    void UpdateEdgeErrors(DecimationTriangle& t) const;

    std::vector<DecimationTriangle> m_triangles;
    std::vector<DecimationVertex> m_vertices;
    std::vector<TriangleReference> m_references;
    int32_t m_passes = 0;
};

// MergeBlockResults with decimation to a third of the triangles (aggressiveness 7) before the
// component analysis. A mesh too large for the decimator is merged without decimation (logged).
std::shared_ptr<MarchingCubesMesh> MergeAndDecimateBlockResults(const MarchingCubesResults& results, bool withComponents,
                                                                uint32_t label);
