/*
 * Cuts a triangle mesh in two with a plane and joins two meshes, working on raw 32-bit words so
 * that any layout from 4 words per vertex can be read. A cut runs in a fixed order: each source
 * vertex is given a side and a number there, the vertex words are written out, and only then are
 * triangles copied or cut, which appends the new edge vertices behind the source ones. The two
 * Side records carry this state until the lists are handed to the result meshes. A merge copies
 * both sources directly into arrays allocated by the result.
 */
#include "toolchain/components/meshcorrectortool/meshsplitmerge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "foundation/meshset/surfacemesh.h"
#include "logging.h"

namespace
{
// This limits list entries, not vertices: 21,844 triangles (65,532 entries) still fit a 16-bit
// list, 21,845 (65,535 entries) do not.
constexpr size_t kMax16BitIndices = 65534;
constexpr uint32_t kMax16BitVertex = 65535;
// The box starts inverted, so the first vertex taken in replaces both corners.
const glm::vec3 kBoxMinStart(1e12f, 1e12f, 1e12f);
const glm::vec3 kBoxMaxStart(-1e24f, -1e24f, -1e24f);

float AsFloat(uint32_t word)
{
    // Copies the bits without converting the value; memcpy avoids the undefined behaviour of
    // reading a word through a float pointer.
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}


// The words per vertex of the CPU array (narrower than the GPU layout after a read-back of the
// positions only); 0 when the array does not hold whole vertices of at least 4 words.
size_t CpuStride(const SurfaceMesh& mesh)
{
    const size_t count = size_t(std::max(mesh.GetVertexCount(), 0));
    // Without vertices there is nothing to divide by, so the mesh's declared width is used, raised
    // to at least 4.
    if (count == 0)
        return size_t(std::max(mesh.GetWordsPerVertex(), 4));
    const size_t words = mesh.GetVertexArrayWords();
    // For 100 vertices, 400 words give a stride of 4; 300 words (3 each) and 450 words (a
    // remainder of 50) give 0.
    if (words % count != 0 || words / count < 4)
        return 0;
    return words / count;
}

bool HasCpuArrays(const SurfaceMesh& mesh)
{
    // An index list is required only when the mesh counts indices; a mesh with vertices alone
    // passes.
    return mesh.HasVertexArray() && CpuStride(mesh) != 0 &&
           (mesh.GetIndexCount() == 0 || mesh.GetIndices16() || mesh.GetIndices32());
}

uint32_t IndexAt(const SurfaceMesh& mesh, size_t i)
{
    // Callers check HasCpuArrays first: when there is no 16-bit list, the 32-bit one is read
    // without a null test.
    if (const uint16_t* narrow = mesh.GetIndices16())
        return narrow[i];
    return mesh.GetIndices32()[i];
}

// Hands the list to the mesh as 16-bit entries when the count and every vertex number allow it.
void GiveIndices(SurfaceMesh& mesh, std::vector<uint32_t>& indices, uint32_t largestVertex)
{
    // Both limits must hold, because a short list can still name a vertex above 65,535. The
    // caller's list is spent afterwards, as the narrow path empties it.
    if (indices.size() <= kMax16BitIndices && largestVertex <= kMax16BitVertex)
    {
        std::vector<uint16_t> narrow(indices.begin(), indices.end());
        mesh.SetIndices16(narrow);
        indices.clear();
    }
    else
        mesh.SetIndices32(indices);
}

using Edge = std::pair<uint32_t, uint32_t>;

// The working state of one side of a cut.
struct Side
{
    // Numbers on a side run from 0 without gaps in source order, so walking toSource in key order
    // yields the vertices in the order their words must be stored.
    std::map<uint32_t, uint32_t> fromSource; // source vertex -> vertex of this side
    std::map<uint32_t, uint32_t> toSource;   // vertex of this side -> source vertex
    std::vector<float> words;
    std::vector<uint32_t> indices;
    glm::vec3 bbMin = kBoxMinStart;
    glm::vec3 bbMax = kBoxMaxStart;
    std::map<Edge, uint32_t> edges; // source edge (smaller first) -> cut vertex of this side
    uint32_t vertexCount = 0;
};

// Rotates the corners cyclically so that the corner alone on its side comes last; returns
// whether that corner is positive.
bool RotateLoneVertexLast(const bool positive[3], uint32_t corners[3])
{
    // The corners are copied first because the branches overwrite the array. Only cyclic shifts
    // are used, which keeps the winding: corners {5, 8, 2} with only 5 positive become {8, 2, 5},
    // and the result is true.
    uint32_t c0 = corners[0], c1 = corners[1], c2 = corners[2];
    bool lonePositive;
    if (positive[0] == positive[1]) // c2 alone
        lonePositive = positive[2];
    else if (positive[1] == positive[2]) // c0 alone
    {
        lonePositive = positive[0];
        corners[0] = c1, corners[1] = c2, corners[2] = c0;
    }
    else // c1 alone
    {
        lonePositive = positive[1];
        corners[0] = c2, corners[1] = c0, corners[2] = c1;
    }
    return lonePositive;
}

// Borrows the plane and the source's vertex array, so both must outlive it. Its methods change
// nothing but the Side records passed in.
struct Cutter
{
    const SplitPlane& plane;
    const uint32_t* source;
    size_t stride;

    const uint32_t* Vertex(uint32_t v) const { return source + size_t(v) * stride; }
    glm::vec3 Position(uint32_t v) const
    {
        const uint32_t* p = Vertex(v);
        return {AsFloat(p[0]), AsFloat(p[1]), AsFloat(p[2])};
    }

    // The vertex on edge (a, b), a on side q and b on side l: made once, then found in q's map.
    std::pair<uint32_t, uint32_t> EdgeVertex(uint32_t a, uint32_t b, Side& q, Side& l) const
    {
        // Neighbouring triangles may walk a shared edge in opposite directions; ordering the pair
        // gives both the same key.
        const Edge key{std::min(a, b), std::max(a, b)};
        // Each new edge is entered in both sides' maps, so a hit in one guarantees the other. This
        // also holds when a later triangle passes the sides in swapped roles.
        if (auto found = q.edges.find(key); found != q.edges.end())
            return {found->second, l.edges.at(key)};
        const glm::vec3 pa = Position(a), pb = Position(b);
        // The fraction of the way from a to b at which the plane is met. With signed distances 1
        // at a and -3 at b it is -1 / -4 = 0.25. The normal's length cancels out, which is why it
        // need not be 1.
        const float t = glm::dot(plane.point - pa, plane.normal) / glm::dot(pb - pa, plane.normal);
        const uint32_t* va = Vertex(a);
        const uint32_t* vb = Vertex(b);
        std::vector<float> vertex(stride);
        for (int k = 0; k < 3; ++k)
            vertex[size_t(k)] = pa[k] + t * (pb[k] - pa[k]);
        // This word is taken over whole, not blended. If the triangles sharing the edge have their
        // two-corner sides on opposite sides of the plane, the first one processed decides which
        // end supplies it.
        vertex[3] = AsFloat(va[3]);
        for (size_t k = 4; k < stride; ++k)
            vertex[k] = AsFloat(va[k]) + (AsFloat(vb[k]) - AsFloat(va[k])) * t;
        // The number is the side's count before the increment, and the words are appended right
        // after. Vertex n therefore starts at word n * stride, provided the source vertices' words
        // are already in place.
        const uint32_t inQ = q.vertexCount++;
        const uint32_t inL = l.vertexCount++;
        q.words.insert(q.words.end(), vertex.begin(), vertex.end());
        l.words.insert(l.words.end(), vertex.begin(), vertex.end());
        q.edges.emplace(key, inQ);
        l.edges.emplace(key, inL);
        return {inQ, inL};
    }

    // Cuts the rotated triangle (c2 alone on side l).
    void CutTriangle(const uint32_t c[3], Side& q, Side& l) const
    {
        // The two edges leading to the lone corner are the ones the plane crosses. The edge c0-c1
        // lies wholly on side q.
        const auto [e02q, e02l] = EdgeVertex(c[0], c[2], q, l);
        const auto [e12q, e12l] = EdgeVertex(c[1], c[2], q, l);
        const uint32_t q0 = q.fromSource.at(c[0]), q1 = q.fromSource.at(c[1]);
        // Side q keeps the four-cornered part q0, q1, e12, e02, split along the diagonal q1-e02;
        // side l keeps one triangle. All three follow the winding of the source triangle, so the
        // facing is preserved.
        q.indices.insert(q.indices.end(), {q0, q1, e02q, e02q, q1, e12q});
        l.indices.insert(l.indices.end(), {e02l, e12l, l.fromSource.at(c[2])});
    }
};
} // namespace

bool SplitMeshByPlane(const SplitPlane& plane, const SurfaceMesh& source, SurfaceMesh& positive,
                      SurfaceMesh& negative)
{
    if (!HasCpuArrays(source))
    {
        Print(PRINT_ERROR, "Mesh %s cannot be cut: its geometry is not in memory.", source.GetName().c_str());
        return false;
    }
    const size_t stride = CpuStride(source);
    // Strides 4 to 7 pass; CpuStride has already ruled out smaller ones.
    if (stride > 7)
    {
        Print(PRINT_ERROR, "Mesh %s cannot be cut: %zu words per vertex is not a vertex layout.",
              source.GetName().c_str(), stride);
        return false;
    }
    const uint32_t vertexCount = uint32_t(std::max(source.GetVertexCount(), 0));
    const size_t indexCount = size_t(std::max(source.GetIndexCount(), 0));
    const uint32_t* words = source.GetVertexArray();
    Cutter cutter{plane, words, stride};

    // Classify and number the source vertices side by side, in source order.
    std::vector<bool> isPositive(vertexCount);
    Side sides[2]; // 0: positive, 1: negative
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const glm::vec3 p = cutter.Position(v);
        // A vertex exactly on the plane has distance 0 and belongs to the negative side, so each
        // vertex has one side and a triangle is cut only when its corners differ.
        isPositive[v] = glm::dot(p - plane.point, plane.normal) > 0.0f;
        Side& side = sides[isPositive[v] ? 0 : 1];
        const uint32_t number = side.vertexCount++;
        side.fromSource.emplace(v, number);
        side.toSource.emplace(number, v);
        side.bbMin = glm::min(side.bbMin, p);
        side.bbMax = glm::max(side.bbMax, p);
    }
    positive.SetBoundingBox(sides[0].bbMin, sides[0].bbMax);
    negative.SetBoundingBox(sides[1].bbMin, sides[1].bbMax);
    for (Side& side : sides)
    {
        // Must be finished before the triangle loop, since EdgeVertex appends to the same array
        // and relies on the source vertices filling its start.
        side.words.reserve(size_t(side.vertexCount) * stride);
        for (const auto& [number, v] : side.toSource)
            for (size_t k = 0; k < stride; ++k)
                side.words.push_back(AsFloat(cutter.Vertex(v)[k]));
    }

    size_t skipped = 0;
    // One or two indices left over at the end are ignored: 8 indices give two triangles.
    for (size_t t = 0; t + 2 < indexCount; t += 3)
    {
        uint32_t c[3] = {IndexAt(source, t), IndexAt(source, t + 1), IndexAt(source, t + 2)};
        // The flags and the fromSource lookups below depend on this test; a number past the vertex
        // count has an entry in neither.
        if (c[0] >= vertexCount || c[1] >= vertexCount || c[2] >= vertexCount)
        {
            ++skipped;
            continue;
        }
        const bool flags[3] = {isPositive[c[0]], isPositive[c[1]], isPositive[c[2]]};
        if (flags[0] == flags[1] && flags[1] == flags[2])
        {
            Side& side = sides[flags[0] ? 0 : 1];
            for (uint32_t corner : c)
                side.indices.push_back(side.fromSource.at(corner));
            continue;
        }
        const bool lonePositive = RotateLoneVertexLast(flags, c);
        // The side with two corners goes first and the lone corner's side second, as CutTriangle
        // expects.
        cutter.CutTriangle(c, sides[lonePositive ? 1 : 0], sides[lonePositive ? 0 : 1]);
    }
    if (skipped)
        Print(PRINT_WARNING, "Mesh %s: %zu triangles name vertices the mesh does not have; they were left out of the cut.",
              source.GetName().c_str(), skipped);

    SurfaceMesh* results[2] = {&positive, &negative};
    for (int s = 0; s < 2; ++s)
    {
        Side& side = sides[s];
        // The count now includes the cut vertices, so count - 1 is the largest number the list can
        // hold. An empty side passes 0 instead of wrapping around.
        GiveIndices(*results[s], side.indices, side.vertexCount ? side.vertexCount - 1 : 0);
        results[s]->SetVertexData(side.words, int32_t(stride));
    }
    return true;
}

bool MergeMeshes(const SurfaceMesh& first, const SurfaceMesh& second, SurfaceMesh& merged)
{
    if (!HasCpuArrays(first) || !HasCpuArrays(second))
    {
        Print(PRINT_ERROR, "Meshes %s and %s cannot be merged: their geometry is not in memory.",
              first.GetName().c_str(), second.GetName().c_str());
        return false;
    }
    // The counts are widened to 64 bits so that the sums below cannot overflow before they are
    // tested.
    const uint64_t vF = uint64_t(std::max(first.GetVertexCount(), 0));
    const uint64_t vS = uint64_t(std::max(second.GetVertexCount(), 0));
    const uint64_t nF = uint64_t(std::max(first.GetIndexCount(), 0));
    const uint64_t nS = uint64_t(std::max(second.GetIndexCount(), 0));
    constexpr uint64_t limit = uint64_t(std::numeric_limits<int32_t>::max());
    // Each merged vertex takes 4 words, so dividing by 4 keeps the word count, and not just the
    // vertex count, within a signed 32-bit integer.
    if (vF + vS > limit / 4 || nF + nS > limit)
    {
        Print(PRINT_ERROR, "Meshes %s and %s cannot be merged: the result would be too large.",
              first.GetName().c_str(), second.GetName().c_str());
        return false;
    }
    // Each source is stepped through with its own stride, so meshes of different layouts can be
    // merged.
    const size_t strideF = CpuStride(first), strideS = CpuStride(second);

    const uint64_t vertices = vF + vS;
    // The test for zero vertices keeps the unsigned vertices - 1 from wrapping to a huge value.
    if (nF + nS <= kMax16BitIndices && (vertices == 0 || vertices - 1 <= kMax16BitVertex))
    {
        uint16_t* out = merged.AllocateIndices16(int32_t(nF + nS));
        for (uint64_t i = 0; i < nF; ++i)
            out[i] = uint16_t(IndexAt(first, size_t(i)));
        // With 100 vertices in the first mesh, index 7 of the second becomes 107, matching the
        // order in which the vertices are copied below.
        for (uint64_t i = 0; i < nS; ++i)
            out[nF + i] = uint16_t(IndexAt(second, size_t(i)) + vF);
    }
    else
    {
        uint32_t* out = merged.AllocateIndices32(int32_t(nF + nS));
        for (uint64_t i = 0; i < nF; ++i)
            out[i] = IndexAt(first, size_t(i));
        for (uint64_t i = 0; i < nS; ++i)
            out[nF + i] = uint32_t(IndexAt(second, size_t(i)) + vF);
    }

    uint32_t* out = merged.AllocateVertices(int32_t(vertices));
    // Copies 16 bytes, the first 4 words, and steps over the rest: with a stride of 7, words 4 to
    // 6 of each vertex are left behind.
    for (uint64_t v = 0; v < vF; ++v)
        std::memcpy(out + v * 4, first.GetVertexArray() + v * strideF, 16);
    for (uint64_t v = 0; v < vS; ++v)
        std::memcpy(out + (vF + v) * 4, second.GetVertexArray() + v * strideS, 16);

    glm::vec3 bbMin = kBoxMinStart, bbMax = kBoxMaxStart;
    for (const SurfaceMesh* source : {&first, &second})
    {
        const auto [lo, hi] = source->GetBoundingBox();
        bbMin = glm::min(glm::min(bbMin, lo), hi);
        bbMax = glm::max(glm::max(bbMax, lo), hi);
    }
    merged.SetBoundingBox(bbMin, bbMax);
    merged.BuildCollisionModel(false);
    return true;
}

std::string MeshResultName(const std::string& name, const std::string& suffix)
{
    const std::filesystem::path path(name);
    // A name that is only a dot and letters counts as all stem: ".obj" with "_p" gives ".obj_p".
    return path.stem().string() + suffix + path.extension().string();
}
