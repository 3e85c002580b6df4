/*
 * Reduces a welded triangle mesh by repeated edge collapse, steered by quadric errors: each vertex
 * carries the sum of the squared-distance forms of the planes around it, and an edge is cheap to
 * collapse when one point stays close to all planes of both ends. Load copies the mesh into
 * working arrays, Decimate collapses edges in passes under a rising error threshold and then
 * compacts, and ExportMesh writes the result back, so they must run in that order. Triangles,
 * vertices and a flat array of vertex-to-triangle references are the shared state. Collapses mark
 * triangles as deleted and append new reference lists; a periodic rebuild squeezes both out. The
 * free function at the end ties this to the weld of one label's block results.
 */
#include "foundation/voxels/marchingcubes/meshdecimator.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include <glm/geometric.hpp>

#include "logging.h"
#include "sbframework/sbsourcename.h"

namespace
{

// The plane quadric of ax + by + cz + d = 0, added into q.
void AddPlane(double* q, double a, double b, double c, double d)
{
    // The ten values are the upper triangle of the symmetric 4x4 matrix of (a, b, c, d), row by
    // row: aa ab ac ad, bb bc bd, cc cd, dd. Det3 and QuadricError calls rely on this layout, and
    // because the form is a plain sum, merging two vertices is an element-wise addition.
    q[0] += a * a;
    q[1] += a * b;
    q[2] += a * c;
    q[3] += a * d;
    q[4] += b * b;
    q[5] += b * c;
    q[6] += b * d;
    q[7] += c * c;
    q[8] += c * d;
    q[9] += d * d;
}

// Determinant of a 3x3 matrix given row by row, written out in its six products.
double Det3(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32, double a33)
{
    return a11 * a22 * a33 + a13 * a21 * a32 + a12 * a23 * a31 - a13 * a22 * a31 - a11 * a23 * a32 - a12 * a21 * a33;
}

double QuadricError(const double* q, double x, double y, double z)
{
    // Off-diagonal terms count twice because only half of the symmetric matrix is stored. For the
    // single plane z = 5 (c = 1, d = -5) the point (0, 0, 7) gives 49 - 70 + 25 = 4, the squared
    // distance.
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

// A zero vector gives non-finite components here; the callers test for that or compare in a way
// that NaN fails.
glm::vec3 Normalised(const glm::vec3& v) { return v / std::sqrt(glm::dot(v, v)); }
} // namespace

// Copies positions and indices, narrowed to 32 bits, after checking that they fit. The working
// arrays are emptied first, so a refused mesh leaves the decimator empty, while the mesh itself is
// not touched.
bool MeshDecimator::Load(const MarchingCubesMesh& mesh)
{
    m_triangles.clear();
    m_vertices.clear();
    m_references.clear();
    m_passes = 0;
    // References are 32-bit and grow by appended collapses between rebuilds: keep the first
    // rebuild's 3 x triangles well inside their range.
    constexpr uint64_t kMaxTriangles = uint64_t(std::numeric_limits<int32_t>::max()) / 6;
    // The limit is 357,913,941 triangles, whose 1,073,741,823 references take up half of the
    // int32_t range and leave the other half for lists appended by collapses.
    if (mesh.vertexCount > uint64_t(std::numeric_limits<int32_t>::max()) || mesh.triangleCount > kMaxTriangles ||
        mesh.vertices.size() < mesh.vertexCount || (mesh.triangleCount != 0 && !mesh.indices))
    {
        Print(PRINT_WARNING,
              "Mesh decimation: a mesh of %" PRIu64 " vertices and %" PRIu64 " triangles exceeds the decimator's "
              "%d vertices and %" PRIu64 " triangles; it is kept as it is",
              mesh.vertexCount, mesh.triangleCount, std::numeric_limits<int32_t>::max(), kMaxTriangles);
        return false;
    }
    const int64_t* idx = mesh.indices.get();
    for (uint64_t i = 0; i < mesh.triangleCount * 3; ++i)
    {
        if (idx[i] < 0 || uint64_t(idx[i]) >= mesh.vertexCount)
        {
            Print(PRINT_ERROR, "Mesh decimation: index %" PRIu64 " names vertex %" PRId64 " of %" PRIu64
                               "; the mesh is kept as it is",
                  i, idx[i], mesh.vertexCount);
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            return false;
        }
    }
    m_triangles.resize(size_t(mesh.triangleCount));
    for (size_t t = 0; t < m_triangles.size(); ++t)
        for (int j = 0; j < 3; ++j)
            m_triangles[t].v[j] = int32_t(idx[t * 3 + size_t(j)]);
    m_vertices.resize(size_t(mesh.vertexCount));
    for (size_t v = 0; v < m_vertices.size(); ++v)
        m_vertices[v].p = glm::vec3(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z);
    return true;
}

// Deleted triangles stay in the array until the next rebuild or Compact, so the array size alone
// can be larger than this count.
size_t MeshDecimator::LiveTriangleCount() const
{
    return size_t(std::count_if(m_triangles.begin(), m_triangles.end(), [](const DecimationTriangle& t) { return !t.deleted; }));
}

// Stops once at most targetCount triangles are left or after 100 passes, so the target may not be
// reached. Collapsing an edge shared by two triangles removes both, so it can also be passed: from
// 11 with a target of 10 the result is 9. Compact runs in either case and drops unused vertices
// even when nothing was collapsed.
void MeshDecimator::Decimate(int32_t targetCount, double aggressiveness, bool verbose)
{
    for (DecimationTriangle& t : m_triangles)
        t.deleted = 0;
    // Kept fixed because rebuilds shrink m_triangles while deletedCount runs on over all passes;
    // the live count is the difference of the two.
    const int64_t startCount = int64_t(m_triangles.size());
    int64_t deletedCount = 0;
    m_passes = 0;
    std::vector<int32_t> deleted0, deleted1;

    for (int32_t pass = 0; pass < 100; ++pass)
    {
        if (startCount - deletedCount <= targetCount)
            break;
        m_passes = pass + 1;
        // Rebuilding renumbers triangles and discards stale reference lists, which is only
        // possible between passes. Pass 0 must do it, since it also sets up quadrics, normals,
        // errors and border flags.
        if (pass % 5 == 0)
            RebuildReferences(pass);
        for (DecimationTriangle& t : m_triangles)
            t.dirty = 0;
        // With aggressiveness 7 the threshold grows from about 2.2e-6 in pass 0 (3^7 x 1e-9) to
        // about 1.1e5 in pass 99, so the cheapest collapses come first without sorting the edges.
        const double threshold = 1e-9 * std::pow(double(pass + 3), aggressiveness);
        if (verbose && pass % 5 == 0)
            std::printf("iteration %d - triangles %d threshold %g\n", pass, int(startCount - deletedCount), threshold);

        for (size_t i = 0; i < m_triangles.size(); ++i)
        {
            DecimationTriangle& t = m_triangles[i];
            // err[3] is the smallest of the three edge errors, so one comparison rules out the
            // whole triangle. A dirty triangle was already changed in this pass and waits for the
            // next one, which spreads the collapses over the surface.
            if (t.err[3] > threshold || t.deleted || t.dirty)
                continue;
            for (int j = 0; j < 3; ++j)
            {
                // Negated so that a NaN error is skipped too.
                if (!(t.err[j] < threshold))
                    continue;
                const int32_t i0 = t.v[j];
                const int32_t i1 = t.v[(j + 1) % 3];
                // Collapsing a border vertex with an inner one could pull the open edge inwards.
                // As both ends have the same flag, the surviving vertex needs no update of its
                // own.
                if (m_vertices[size_t(i0)].border != m_vertices[size_t(i1)].border)
                    continue;
                glm::vec3 p;
                CollapseError(i0, i1, p);
                // One flag per entry of the vertex's reference list, in list order;
                // UpdateTriangles reads them by the same position, so the lists must not change in
                // between.
                deleted0.assign(size_t(m_vertices[size_t(i0)].tcount), 0);
                deleted1.assign(size_t(m_vertices[size_t(i1)].tcount), 0);
                // Both ends move to p, so the triangles around each must be checked before
                // anything is modified; a refusal then needs no undoing.
                if (Flipped(p, i0, i1, deleted0) || Flipped(p, i1, i0, deleted1))
                    continue;

                DecimationVertex& v0 = m_vertices[size_t(i0)];
                const DecimationVertex& v1 = m_vertices[size_t(i1)];
                // Position and quadric must be final before UpdateTriangles, which recomputes edge
                // errors from them. Vertex i0 survives; i1 stays in the array, but no live
                // triangle names it afterwards.
                v0.p = p;
                for (int k = 0; k < 10; ++k)
                    v0.q[k] += v1.q[k];
                // Both calls append the surviving references of the merged vertex behind the
                // existing ones, so the old lists of i0 and i1 stay readable until both are done.
                const size_t newStart = m_references.size();
                UpdateTriangles(i0, i0, deleted0, deletedCount);
                UpdateTriangles(i0, i1, deleted1, deletedCount);
                const size_t newCount = m_references.size() - newStart;
                DecimationVertex& target = m_vertices[size_t(i0)];
                if (newCount <= size_t(target.tcount))
                {
                    // The new list fits into i0's old range, so it is copied there and the range
                    // stays in use. Otherwise the vertex is pointed at the appended copy. The
                    // unused entries remain until the next rebuild resizes the array.
                    std::copy(m_references.begin() + ptrdiff_t(newStart), m_references.end(),
                              m_references.begin() + target.tstart);
                }
                else
                {
                    target.tstart = int32_t(newStart);
                }
                target.tcount = int32_t(newCount);
                break;
            }
            if (startCount - deletedCount <= targetCount)
                break;
        }
    }
    Compact();
}

// Tells whether moving i0 to p would spoil a triangle that survives the collapse with i1. On the
// way it flags the triangles that contain both ends, as these lose their area and are to be
// deleted. When it returns true the flags are incomplete and must not be used.
bool MeshDecimator::Flipped(const glm::vec3& p, int32_t i0, int32_t i1, std::vector<int32_t>& flags) const
{
    const DecimationVertex& v0 = m_vertices[size_t(i0)];
    for (int32_t k = 0; k < v0.tcount; ++k)
    {
        const TriangleReference& r = m_references[size_t(v0.tstart + k)];
        const DecimationTriangle& t = m_triangles[size_t(r.tid)];
        if (t.deleted)
            continue;
        const int s = r.tvertex;
        const int32_t id1 = t.v[(s + 1) % 3];
        const int32_t id2 = t.v[(s + 2) % 3];
        if (id1 == i1 || id2 == i1)
        {
            flags[size_t(k)] = 1;
            continue;
        }
        const glm::vec3 d1 = Normalised(m_vertices[size_t(id1)].p - p);
        const glm::vec3 d2 = Normalised(m_vertices[size_t(id2)].p - p);
        // Refuses slivers: seen from p the other two corners would lie within about 2.6 degrees of
        // one line, in the same or in opposite directions.
        if (std::fabs(glm::dot(d1, d2)) > 0.999f)
            return true;
        flags[size_t(k)] = 0;
        const glm::vec3 n = Normalised(glm::cross(d1, d2));
        // The new normal may tilt by at most about 78 degrees from t.n. That normal is set in pass
        // 0 and not updated by collapses, so the tilt of many small steps is limited as a whole.
        // The negated test also refuses NaN, as when p coincides with a corner.
        if (!(glm::dot(n, t.n) >= 0.2f))
            return true;
    }
    return false;
}

// err[j] belongs to the edge from corner j to corner (j + 1) % 3, the same pairing Decimate uses
// to pick its edge.
void MeshDecimator::UpdateEdgeErrors(DecimationTriangle& t) const
{
    glm::vec3 p;
    for (int j = 0; j < 3; ++j)
        t.err[j] = CollapseError(t.v[j], t.v[(j + 1) % 3], p);
    t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
}

// Moves the live triangles in v's list over to i0: flagged ones are deleted, the others get i0 in
// v's corner and are appended to i0's new list. The corner number does not change, so the
// references that the other two corners hold to the triangle stay valid.
void MeshDecimator::UpdateTriangles(int32_t i0, int32_t v, const std::vector<int32_t>& flags, int64_t& deletedCount)
{
    const int32_t tstart = m_vertices[size_t(v)].tstart;
    const int32_t tcount = m_vertices[size_t(v)].tcount;
    for (int32_t k = 0; k < tcount; ++k)
    {
        const TriangleReference r = m_references[size_t(tstart + k)];
        DecimationTriangle& t = m_triangles[size_t(r.tid)];
        if (t.deleted)
            continue;
        if (flags[size_t(k)])
        {
            t.deleted = 1;
            ++deletedCount;
            continue;
        }
        t.v[r.tvertex] = i0;
        t.dirty = 1;
        UpdateEdgeErrors(t);
        m_references.push_back(r);
    }
}

// Returns the error of merging the two vertices and, in position, where the merged vertex should
// go. It changes no state, so it serves both for rating edges and for the collapse itself.
double MeshDecimator::CollapseError(int32_t i0, int32_t i1, glm::vec3& position) const
{
    const DecimationVertex& a = m_vertices[size_t(i0)];
    const DecimationVertex& b = m_vertices[size_t(i1)];
    double q[10];
    for (int k = 0; k < 10; ++k)
        q[k] = a.q[k] + b.q[k];
    const bool bothBorder = a.border && b.border;
    const double det = Det3(q[0], q[1], q[2], q[1], q[4], q[5], q[2], q[5], q[7]);
    // A zero determinant means the planes do not meet in a single point, as on flat ground.
    // Between two border vertices the solved point is not used either, which keeps the new vertex
    // on the segment joining them.
    if (det != 0.0 && !bothBorder)
    {
        // Cramer's rule for the point where the gradient of the error is zero. The right-hand
        // column is kept last in each determinant, which is why the sign alternates between x, y
        // and z.
        position.x = float(-1.0 / det * Det3(q[1], q[2], q[3], q[4], q[5], q[6], q[5], q[7], q[8]));
        position.y = float(1.0 / det * Det3(q[0], q[2], q[3], q[1], q[5], q[6], q[2], q[7], q[8]));
        position.z = float(-1.0 / det * Det3(q[0], q[1], q[3], q[1], q[4], q[6], q[2], q[5], q[8]));
        return QuadricError(q, position.x, position.y, position.z);
    }
    const glm::vec3 mid = (a.p + b.p) / 2.0f;
    const double e1 = QuadricError(q, a.p.x, a.p.y, a.p.z);
    const double e2 = QuadricError(q, b.p.x, b.p.y, b.p.z);
    const double e3 = QuadricError(q, mid.x, mid.y, mid.z);
    const double error = std::min(e1, std::min(e2, e3));
    // On a tie the later candidate wins: in a flat region all three errors can be 0, and the
    // midpoint is taken.
    if (e1 == error)
        position = a.p;
    if (e2 == error)
        position = b.p;
    if (e3 == error)
        position = mid;
    return error;
}

// Rebuilds the per-vertex reference lists from the triangles' corners. Quadrics, normals, first
// edge errors and border flags are computed in pass 0 only; later passes carry on with what the
// collapses accumulated.
void MeshDecimator::RebuildReferences(int32_t pass)
{
    if (pass > 0)
    {
        m_triangles.erase(std::remove_if(m_triangles.begin(), m_triangles.end(),
                                         [](const DecimationTriangle& t) { return t.deleted != 0; }),
                          m_triangles.end());
    }
    if (pass == 0)
    {
        for (DecimationVertex& v : m_vertices)
            std::fill(std::begin(v.q), std::end(v.q), 0.0);
        for (DecimationTriangle& t : m_triangles)
        {
            const glm::vec3& p0 = m_vertices[size_t(t.v[0])].p;
            const glm::vec3& p1 = m_vertices[size_t(t.v[1])].p;
            const glm::vec3& p2 = m_vertices[size_t(t.v[2])].p;
            const glm::vec3 n = Normalised(glm::cross(p1 - p0, p2 - p0));
            // A triangle without area has no plane: it adds nothing, and its zero normal
            // refuses every collapse that would move one of its corners.
            if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
            {
                t.n = glm::vec3(0.0f);
                continue;
            }
            t.n = n;
            const double d = -double(glm::dot(n, p0));
            for (int j = 0; j < 3; ++j)
                AddPlane(m_vertices[size_t(t.v[j])].q, n.x, n.y, n.z, d);
        }
        // A separate loop, because an edge error needs the complete quadrics of both ends.
        for (DecimationTriangle& t : m_triangles)
            UpdateEdgeErrors(t);
    }

    for (DecimationVertex& v : m_vertices)
    {
        v.tstart = 0;
        v.tcount = 0;
    }
    for (const DecimationTriangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            ++m_vertices[size_t(t.v[j])].tcount;
    // Running sums turn counts into start positions: counts 2, 3, 1 give starts 0, 2, 5. tcount is
    // then reset to serve as the fill position and ends up at its old value.
    int32_t running = 0;
    for (DecimationVertex& v : m_vertices)
    {
        v.tstart = running;
        running += v.tcount;
        v.tcount = 0;
    }
    m_references.resize(m_triangles.size() * 3);
    for (size_t i = 0; i < m_triangles.size(); ++i)
    {
        const DecimationTriangle& t = m_triangles[i];
        for (int j = 0; j < 3; ++j)
        {
            DecimationVertex& v = m_vertices[size_t(t.v[j])];
            m_references[size_t(v.tstart + v.tcount)] = {int32_t(i), j};
            ++v.tcount;
        }
    }

    if (pass == 0)
    {
        // A vertex that occurs once among the corners of the triangles around some vertex shares
        // a single triangle with it: the edge between them is open.
        std::vector<int32_t> ids, counts;
        for (DecimationVertex& v : m_vertices)
            v.border = 0;
        for (const DecimationVertex& v : m_vertices)
        {
            ids.clear();
            counts.clear();
            for (int32_t k = 0; k < v.tcount; ++k)
            {
                const DecimationTriangle& t = m_triangles[size_t(m_references[size_t(v.tstart + k)].tid)];
                for (int j = 0; j < 3; ++j)
                {
                    auto it = std::find(ids.begin(), ids.end(), t.v[j]);
                    if (it == ids.end())
                    {
                        ids.push_back(t.v[j]);
                        counts.push_back(1);
                    }
                    else
                    {
                        ++counts[size_t(it - ids.begin())];
                    }
                }
            }
            // In a closed fan each neighbour occurs in two triangles; in an open fan of three, the
            // two outermost neighbours occur once and are marked.
            for (size_t j = 0; j < ids.size(); ++j)
                if (counts[j] == 1)
                    m_vertices[size_t(ids[j])].border = 1;
        }
    }
}

// Removes deleted triangles and unreferenced vertices in place, keeping the order of the rest. It
// reuses tcount as a "used" mark and tstart as the new vertex number, so the reference lists are
// void afterwards.
void MeshDecimator::Compact()
{
    for (DecimationVertex& v : m_vertices)
        v.tcount = 0;
    size_t live = 0;
    for (size_t i = 0; i < m_triangles.size(); ++i)
    {
        if (m_triangles[i].deleted)
            continue;
        m_triangles[live] = m_triangles[i];
        for (int j = 0; j < 3; ++j)
            m_vertices[size_t(m_triangles[live].v[j])].tcount = 1;
        ++live;
    }
    m_triangles.resize(live);
    size_t used = 0;
    for (size_t i = 0; i < m_vertices.size(); ++i)
    {
        if (!m_vertices[i].tcount)
            continue;
        m_vertices[i].tstart = int32_t(used);
        // Only the position moves down; tstart must stay at the old index, because the loop below
        // still looks up new numbers by old ones. With vertex 1 of four unused, old vertices 0, 2,
        // 3 become 0, 1, 2.
        m_vertices[used].p = m_vertices[i].p;
        ++used;
    }
    for (DecimationTriangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            t.v[j] = m_vertices[size_t(t.v[j])].tstart;
    m_vertices.resize(used);
}

// The caller provides room for Vertices().size() vertices and three indices per triangle. Only
// positions are written; the normal word is left as it is.
void MeshDecimator::ExportMesh(MarchingCubesVertex* vertices, int64_t* indices) const
{
    for (size_t t = 0; t < m_triangles.size(); ++t)
        for (int j = 0; j < 3; ++j)
            indices[t * 3 + size_t(j)] = int64_t(m_triangles[t].v[j]);
    for (size_t v = 0; v < m_vertices.size(); ++v)
    {
        vertices[v].x = m_vertices[v].p.x;
        vertices[v].y = m_vertices[v].p.y;
        vertices[v].z = m_vertices[v].p.z;
    }
}

std::shared_ptr<MarchingCubesMesh> MergeAndDecimateBlockResults(const MarchingCubesResults& results, bool withComponents,
                                                                uint32_t label)
{
    std::shared_ptr<MarchingCubesMesh> mesh = MakeMarchingCubesMesh();
    MarchingCubesDetail::WeldBlockResults(results, label, *mesh);
    MeshDecimator decimator;
    if (decimator.Load(*mesh))
    {
        // Aims at a third of the triangles, rounded down: 100 give a target of 33. The cast cannot
        // overflow, since Load has checked the count.
        decimator.Decimate(int32_t(mesh->triangleCount) / 3, 7.0, false);
        mesh->vertexCount = decimator.Vertices().size();
        mesh->triangleCount = decimator.Triangles().size();
        mesh->vertices.resize(size_t(mesh->vertexCount));
        mesh->indices.reset(new int64_t[size_t(mesh->triangleCount) * 3]);
        decimator.ExportMesh(mesh->vertices.data(), mesh->indices.get());
    }
    // Runs on the final triangles, so the size limits for retained components apply to the reduced
    // mesh. If Load refused, that is the full welded mesh.
    if (withComponents)
        MarchingCubesDetail::FindComponents(*mesh);
    return mesh;
}
