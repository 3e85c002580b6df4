// Meshes and helpers shared by the collision tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <glm/vec3.hpp>

#include "sbframework/sbscene/collision/collisionmodel.h"

namespace CollisionFixtures
{
using namespace SB::Collision;

// Flat arrays with three floats per vertex and three indices per triangle. The counts come from
// the array sizes, so both must grow in whole triples.
struct Mesh
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;

    uint32_t VertexCount() const { return uint32_t(vertices.size() / 3); }
    uint32_t TriangleCount() const { return uint32_t(indices.size() / 3); }
    uint32_t AddVertex(const glm::vec3& p)
    {
        vertices.insert(vertices.end(), {p.x, p.y, p.z});
        return VertexCount() - 1;
    }
    // Vertices are never shared: each call appends three, and the corner order, hence the winding,
    // is kept.
    void AddTriangle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
    {
        uint32_t i = AddVertex(a), j = AddVertex(b), k = AddVertex(c);
        indices.insert(indices.end(), {i, j, k});
    }
    // Goes through the index array: corner 1 of triangle 2 reads indices[7], and vertex v starts
    // at float 3 * v. The triangle must be below TriangleCount() and the corner 0 to 2.
    glm::vec3 Vertex(uint32_t triangle, int corner) const
    {
        const float* p = &vertices[3 * size_t(indices[3 * size_t(triangle) + corner])];
        return glm::vec3(p[0], p[1], p[2]);
    }
};

// Closed box of 12 triangles, counterclockwise seen from outside.
inline Mesh BoxMesh(const glm::vec3& lo, const glm::vec3& hi)
{
    Mesh m;
    // The bits of i pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (hi.x,
    // lo.y, hi.z).
    for (int i = 0; i < 8; ++i)
        m.AddVertex(glm::vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    // Two triangles per side, in the order low z, high z, low y, high y, low x, high x. The
    // indices depend on the corner numbering above.
    const uint32_t faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                   {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& f : faces)
        m.indices.insert(m.indices.end(), {f[0], f[1], f[2]});
    return m;
}

// Random triangle soup: triangles of about size across, centred in a cube of side spread
// around offset. flat puts every vertex at z = offset.z.
inline Mesh RandomSoup(uint32_t seed, uint32_t count, float spread, float size, const glm::vec3& offset,
                       bool flat = false)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> around(-0.5f, 0.5f);
    Mesh m;
    for (uint32_t t = 0; t < count; ++t)
    {
        glm::vec3 centre(around(rng) * spread, around(rng) * spread, around(rng) * spread);
        glm::vec3 p[3];
        for (auto& v : p)
        {
            // A coordinate strays at most (spread + size) / 2 from offset: 5.5 for spread 10 and
            // size 1.
            v = offset + centre + glm::vec3(around(rng), around(rng), around(rng)) * size;
            // z is drawn even when it is then overwritten, so flat leaves the x and y values for a
            // given seed unchanged.
            if (flat)
                v.z = offset.z;
        }
        m.AddTriangle(p[0], p[1], p[2]);
    }
    return m;
}

// Indexed grid of (n x n) squares, two triangles each, over heights h(x, y).
inline Mesh Terrain(int n, float cell, const std::function<float(float, float)>& height)
{
    Mesh m;
    // n squares need n + 1 points a side: n = 2 gives 9 vertices and 8 triangles.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.AddVertex(glm::vec3(i * cell, j * cell, height(i * cell, j * cell)));
    // Must match the row-by-row order in which the vertices were added: with n = 2, at(1, 2) is 7.
    auto at = [n](int i, int j) { return uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and, for a positive
            // cell, run counterclockwise seen from above.
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return m;
}

// A mesh with its accessor and model, built in place (the model keeps the accessor's address).
struct Built
{
    Mesh mesh;
    MeshAccessor accessor;
    CollisionModel model;

    // The pointers are taken after the move, so they refer to this object's own arrays. Adding to
    // mesh later could reallocate those arrays and leave the accessor pointing at freed memory.
    explicit Built(Mesh m) : mesh(std::move(m))
    {
        accessor.m_vertexCount = mesh.VertexCount();
        accessor.m_triangleCount = mesh.TriangleCount();
        accessor.SetPointers(mesh.indices.data(), mesh.vertices.data());
    }
    bool Build(bool leafless = true, bool quantized = true, uint32_t rules = SplitMaxVariance | SplitAtMean)
    {
        ModelBuildOptions options;
        options.m_accessor = &accessor;
        options.m_leafless = leafless;
        options.m_quantized = quantized;
        options.m_rules = rules;
        return model.Build(options);
    }
};

// Being on the heap, the object keeps its address when the pointer is handed on, which the model
// needs. A failed build gives null.
inline std::unique_ptr<Built> MakeModel(Mesh m, bool leafless = true, bool quantized = true)
{
    auto built = std::make_unique<Built>(std::move(m));
    if (!built->Build(leafless, quantized))
        return nullptr;
    return built;
}

// Single-triangle models over each triangle of a mesh (sharing its arrays): querying each in
// turn is the brute-force answer the trees must reproduce.
struct PerTriangle
{
    std::vector<MeshAccessor> accessors;
    std::vector<std::unique_ptr<CollisionModel>> models;

    // The accessors point into m's arrays, so m must outlive this object; a temporary won't do.
    explicit PerTriangle(const Mesh& m)
    {
        // Sized once, before any address is taken: growing the vector in the loop would move the
        // accessors away from the models already built on them.
        accessors.resize(m.TriangleCount());
        for (uint32_t t = 0; t < m.TriangleCount(); ++t)
        {
            MeshAccessor& a = accessors[t];
            // The indices still number the whole mesh's vertices, so the full count is needed
            // although only one triangle is used. Triangle 4 starts at index 12.
            a.m_vertexCount = m.VertexCount();
            a.m_triangleCount = 1;
            a.SetPointers(&m.indices[3 * size_t(t)], m.vertices.data());
            ModelBuildOptions options;
            options.m_accessor = &a;
            models.push_back(std::make_unique<CollisionModel>());
            models.back()->Build(options);
        }
    }
};

struct TreeKind
{
    bool leafless;
    bool quantized;
    const char* name;
};
// All four combinations of the two flags, so a loop over this table covers each kind; the name
// labels a failure.
inline constexpr TreeKind kTreeKinds[4] = {{false, false, "LeafTree"},
                                           {true, false, "LeaflessTree"},
                                           {false, true, "QuantizedLeafTree"},
                                           {true, true, "QuantizedLeaflessTree"}};
} // namespace CollisionFixtures
