// The neuron-trace manager: loading the stored graph (records written byte by byte here, not by
// the manager's own serialiser), the vertex look-up and the drawing pass into a real geometry
// renderer (no GL needed: only the lists are read).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "misc/indexedcolortable.h"
#include "projectfileio/dbaccessor.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

template <typename T>
void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// The 41-byte stored vertex: id, x, y, z (doubles), radius (float), visited (byte), type.
std::string VertexRecord(int64_t id, glm::dvec3 p, float radius, int32_t type, uint8_t visited = 0)
{
    std::string bytes;
    Append(bytes, id);
    Append(bytes, p.x);
    Append(bytes, p.y);
    Append(bytes, p.z);
    Append(bytes, radius);
    Append(bytes, visited);
    Append(bytes, type);
    return bytes;
}

std::string EdgeRecord(int64_t parent, int64_t child)
{
    std::string bytes;
    Append(bytes, parent);
    Append(bytes, child);
    return bytes;
}

// A LevelDB store in a temporary folder, with the raw "voxelSize" key when given.
struct Store
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;

    explicit Store(const glm::vec3* voxelSize = nullptr)
    {
        EXPECT_TRUE(db.Open(dir.Str(), true, false));
        if (voxelSize)
        {
            std::string bytes;
            Append(bytes, voxelSize->x);
            Append(bytes, voxelSize->y);
            Append(bytes, voxelSize->z);
            db.Put("voxelSize", bytes);
        }
    }
    void Vertex(int64_t id, glm::dvec3 p, float radius, int32_t type, uint8_t visited = 0)
    {
        db.Put(db.FullKey("swcVertices::" + std::to_string(id)).c_str(), VertexRecord(id, p, radius, type, visited));
    }
    void Edge(int64_t parent, int64_t child)
    {
        db.Put(db.FullKey("edge::" + std::to_string(parent) + "-" + std::to_string(child)).c_str(),
               EdgeRecord(parent, child));
    }
};

std::vector<float> SphereRadii(const GeometryRenderer& r)
{
    std::vector<float> radii;
    for (uint32_t i : r.GetSWCSphereIndices())
        radii.push_back(r.GetVertices()[i].size);
    return radii;
}
} // namespace

// Vertices load in the numeric order of their key names (the store keeps 10 before 9), scaled
// from voxel units by the voxel size and the radius by its mean; the proofreading mark is
// dropped; an edge to a missing vertex is kept but not drawable; damaged records are skipped.
TEST(SWCManagerTest, LoadsTheStoredGraph)
{
    const glm::vec3 voxelSize(1.0f, 2.0f, 3.0f); // mean 2
    Store store(&voxelSize);
    store.Vertex(2, {1.0, 1.0, 1.0}, 1.5f, 3, 1);
    store.Vertex(10, {2.0, 0.0, 0.0}, 1.0f, 1);
    store.Vertex(9, {0.0, 2.0, 0.0}, 1.0f, 2);
    store.Edge(2, 9);
    store.Edge(9, 10);
    store.Edge(10, 77); // no vertex 77
    store.db.Put(store.db.FullKey("swcVertices::11").c_str(), std::string("short")); // damaged
    store.db.Put(store.db.FullKey("swcVertices::12").c_str(), std::string());       // empty: skipped silently

    TestUtil::LogCapture log;
    SWCManager swc;
    swc.InjectDB(store.db);
    EXPECT_EQ(swc.GetVertexCount(), 3u);
    EXPECT_EQ(swc.GetEdgeCount(), 3u);
    EXPECT_EQ(swc.GetDrawableEdgeCount(), 2u);
    EXPECT_TRUE(log.Contains("swcVertices::11")) << log.Text();

    struct Case
    {
        int64_t id;
        glm::vec4 expected; // radius, position
    };
    const Case cases[] = {
        {2, {3.0f, 1.0f, 2.0f, 3.0f}},
        {9, {2.0f, 0.0f, 4.0f, 0.0f}},
        {10, {2.0f, 2.0f, 0.0f, 0.0f}},
        {77, {1e-6f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        const glm::vec4 v = swc.GetVertex(c.id);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(v[i], c.expected[i]);
    }

    // Through a transform, and loading again gives the same graph.
    swc.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)));
    swc.InjectDB(store.db);
    EXPECT_EQ(swc.GetVertexCount(), 3u);
    EXPECT_FLOAT_EQ(swc.GetVertex(10).y, 12.0f);

    // Sphere order is the load order: ids 2, 9, 10 (radii 3, 2, 2).
    GeometryRenderer renderer(10);
    swc.Draw(&renderer, SWCManager::DrawSettings{});
    EXPECT_EQ(SphereRadii(renderer), (std::vector<float>{3.0f, 2.0f, 2.0f}));
}

TEST(SWCManagerTest, EmptyStoreAndNoStore)
{
    Store store;
    SWCManager swc;
    swc.InjectDB(store.db);
    EXPECT_EQ(swc.GetVertexCount(), 0u);
    SWCManager detached;
    detached.InjectDB(ProjectIO::DBAccessor());
    EXPECT_EQ(detached.GetVertexCount(), 0u);
    GeometryRenderer renderer(10);
    detached.Draw(&renderer, SWCManager::DrawSettings{});
    EXPECT_TRUE(renderer.GetVertices().empty());
}

// The drawing pass: one two-vertex cylinder per drawable edge (parent first), one sphere per
// vertex, radii times the transform's diagonal stretch and the placement's scale, colours by
// type; cut planes only with "cut"; kept through Clear(true); nothing while hidden.
TEST(SWCManagerTest, DrawsSpheresAndCylinders)
{
    Store store;
    store.Vertex(1, {0.0, 0.0, 0.0}, 1.0f, 2);
    store.Vertex(2, {1.0, 0.0, 0.0}, 0.5f, 3);
    store.Vertex(3, {0.0, 1.0, 0.0}, 0.25f, 4);
    store.Edge(1, 2);
    store.Edge(1, 3);
    SWCManager swc;
    swc.InjectDB(store.db);
    swc.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));

    struct Case
    {
        const char* name;
        bool show;
        bool cut;
        float projectScale;
        size_t spheres;
        int clipPlanes;
    };
    const Case cases[] = {
        {"shown", true, false, 1.0f, 3, 0},
        {"shown, scaled, cut by two planes", true, true, 0.5f, 3, 2},
        {"hidden", false, false, 1.0f, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeometryRenderer renderer(10);
        swc.SetShowSWC(c.show);
        SWCManager::DrawSettings settings;
        settings.projectScale = c.projectScale;
        settings.cut = c.cut;
        settings.planes = {glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)};
        settings.planeCount = 2;
        swc.Draw(&renderer, settings);
        EXPECT_EQ(renderer.GetSWCSphereIndices().size(), c.spheres);
        EXPECT_EQ(renderer.GetClipPlaneCount(), c.clipPlanes);
        if (!c.show)
        {
            EXPECT_TRUE(renderer.GetVertices().empty());
            continue;
        }
        ASSERT_EQ(renderer.GetSWCCylinderIndices().size(), 4u); // two segments, two indices each
        const auto& v = renderer.GetVertices();
        const auto& cyl = renderer.GetSWCCylinderIndices();
        // Parent (vertex 1 at the origin) first, then the child at (2, 0, 0) after the transform.
        EXPECT_EQ(v[cyl[0]].position, glm::vec3(0.0f));
        EXPECT_EQ(v[cyl[1]].position, glm::vec3(2.0f, 0.0f, 0.0f));
        const float s = 2.0f * c.projectScale;
        EXPECT_EQ(SphereRadii(renderer), (std::vector<float>{1.0f * s, 0.5f * s, 0.25f * s}));
        const glm::ivec3 colour = GetIndexedColorIVec3(3);
        const auto& sphere2 = v[renderer.GetSWCSphereIndices()[1]];
        EXPECT_EQ(glm::ivec3(sphere2.color[0], sphere2.color[1], sphere2.color[2]), colour);
        EXPECT_EQ(sphere2.color[3], 255);

        // A new frame: the other geometry goes, the traces stay.
        renderer.AddVertex(glm::vec3(5.0f), 1.0f, glm::ivec4(255));
        renderer.EndPoints();
        renderer.Clear(true);
        EXPECT_TRUE(renderer.GetGlowPointIndices().empty());
        EXPECT_EQ(renderer.GetSWCSphereIndices().size(), 3u);
    }
}
