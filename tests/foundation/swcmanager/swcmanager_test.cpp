// The neuron-trace manager: loading the stored graph (records written byte by byte here, not by
// the manager's own serialiser, and read back by python3-plyvel), components, editing, picking,
// the drawing pass into a real geometry renderer (no GL needed: only the lists are read), edits
// beside a running drawing pass, and proofreading.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "misc/indexedcolortable.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "swctestutil.h"

using SWCTest::BoolSetting;
using SWCTest::Store;

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

std::vector<float> SphereRadii(const GeometryRenderer& r)
{
    std::vector<float> radii;
    for (uint32_t i : r.GetSWCSphereIndices())
        radii.push_back(r.GetVertices()[i].size);
    return radii;
}

std::vector<int64_t> Ids(const SWCManager& swc)
{
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& v : swc.GetGraph().vertices)
        ids.push_back(v.id);
    return ids;
}

using List = std::vector<int64_t>;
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
    store.db.Put(store.db.FullKey("swcVertices::11").c_str(), std::string("short"));                    // damaged
    store.db.Put(store.db.FullKey("swcVertices::13").c_str(), SWCTest::VertexRecord(13, {}, 1, 1) + "x"); // 42 bytes
    store.db.Put(store.db.FullKey("swcVertices::12").c_str(), std::string()); // empty: skipped silently
    store.db.Put(store.db.FullKey("swcVertices::abc").c_str(), SWCTest::VertexRecord(14, {}, 1, 1)); // no id

    TestUtil::LogCapture log;
    SWCManager swc;
    swc.InjectDB(store.db);
    EXPECT_EQ(Ids(swc), (List{2, 9, 10}));
    EXPECT_EQ(swc.GetEdgeCount(), 3u);
    EXPECT_EQ(swc.GetDrawableEdgeCount(), 2u);
    EXPECT_TRUE(log.Contains("swcVertices::11")) << log.Text();
    EXPECT_TRUE(log.Contains("swcVertices::13")) << log.Text();
    EXPECT_TRUE(log.Contains("swcVertices::abc")) << log.Text();
    // The edge to the missing vertex gives no adjacency entry.
    EXPECT_EQ(swc.GetAdjacency(10), (List{9}));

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
    for (const SWCP::Vertex& v : swc.GetGraph().vertices)
        EXPECT_FALSE(v.visited);

    // Through a transform, and loading again gives the same graph and components.
    swc.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)));
    swc.InjectDB(store.db);
    EXPECT_EQ(Ids(swc), (List{2, 9, 10}));
    EXPECT_FLOAT_EQ(swc.GetVertex(10).y, 12.0f);
    EXPECT_EQ(swc.GetComponentCount(), 1);
    EXPECT_EQ(swc.GetComponentMembers(1), (List{2, 9, 10}));

    // Sphere order is the load order: ids 2, 9, 10 (radii 3, 2, 2).
    GeometryRenderer renderer(10);
    swc.Draw(&renderer, SWCManager::DrawSettings{});
    EXPECT_EQ(SphereRadii(renderer), (std::vector<float>{3.0f, 2.0f, 2.0f}));
}

// Ids beyond 32 bits load in numeric order; legacy "vertex::" records (graph units) are
// rewritten as "swcVertices::" records in stored units and the old keys removed.
TEST(SWCManagerTest, WideIdsAndLegacyRecords)
{
    const glm::vec3 voxelSize(2.0f, 2.0f, 2.0f);
    Store store(&voxelSize);
    store.Vertex(5000000000LL, {1.0, 0.0, 0.0}, 1.0f, 1);
    store.Vertex(-3, {1.0, 0.0, 0.0}, 1.0f, 1);
    store.Vertex(7, {1.0, 0.0, 0.0}, 1.0f, 1);
    store.db.Put(store.db.FullKey("vertex::5").c_str(), SWCTest::VertexRecord(5, {10.0, 20.0, 30.0}, 2.0f, 4));
    SWCManager swc;
    swc.InjectDB(store.db);
    EXPECT_EQ(Ids(swc), (List{-3, 5, 7, 5000000000LL}));
    EXPECT_TRUE(store.Keys("vertex::").empty());
    EXPECT_EQ(store.Raw("swcVertices::5"), SWCTest::VertexRecord(5, {5.0, 10.0, 15.0}, 1.0f, 4));
    const glm::vec4 v = swc.GetVertex(5);
    EXPECT_EQ(v, glm::vec4(2.0f, 10.0f, 20.0f, 30.0f));
    // Every vertex has a component; four isolated vertices give four.
    EXPECT_EQ(swc.GetComponentCount(), 4);
    EXPECT_EQ(swc.GetComponentOf(5000000000LL), 4);
}

// What the edits store, read back by python3-plyvel from the closed store: 41-byte vertex
// records in stored units with the visited byte before the type, 16-byte edges, 12-byte
// section mappings, under "<experiment>::<name>" keys.
TEST(SWCManagerTest, StoredRecordsReadByPlyvel)
{
    const glm::vec3 voxelSize(2.0f, 2.0f, 2.0f);
    Store store(&voxelSize);
    store.db.Put(store.db.FullKey("vertex::9").c_str(), SWCTest::VertexRecord(9, {2.0, 4.0, 6.0}, 4.0f, 2));
    {
        SWCManager swc;
        swc.InjectDB(store.db);
        EXPECT_EQ(swc.InsertPoint({1.0f, 2.0f, 3.0f}, 4.0f, 3), 10);
        EXPECT_EQ(swc.InsertPoint({-1.0f, 0.0f, 0.5f}, 1.0f, 2), 11);
        swc.InsertEdge(11, 10);
        swc.UpdateType(9, 7);
        // Held in memory in graph units.
        EXPECT_EQ(swc.GetVertex(10), glm::vec4(4.0f, 1.0f, 2.0f, 3.0f));
    }
    store.db.Put<SWCManager::SectionMapping>(store.db.FullKey("sectionMapping::10-3").c_str(), {10, 3});
    const std::string folder = store.dir.Str();
    store.db.Close();

    const std::string script = R"(
import struct, sys, plyvel
db = plyvel.DB(sys.argv[1])
for key, value in db.iterator():
    k = key.decode()
    if "::swcVertices::" in k or "::vertex::" in k:
        print(k, len(value), struct.unpack('<qdddfBi', value))
    elif "::edge::" in k:
        print(k, len(value), struct.unpack('<qq', value))
    elif "::sectionMapping::" in k:
        print(k, len(value), struct.unpack('<qi', value))
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {folder}, &output), 0) << output;
    EXPECT_EQ(output, "default::edge::10-11 16 (10, 11)\n"
                      "default::sectionMapping::10-3 12 (10, 3)\n"
                      "default::swcVertices::10 41 (10, 0.5, 1.0, 1.5, 2.0, 1, 3)\n"
                      "default::swcVertices::11 41 (11, -0.5, 0.0, 0.25, 0.5, 1, 2)\n"
                      "default::swcVertices::9 41 (9, 1.0, 2.0, 3.0, 2.0, 0, 7)\n");
}

// Component bookkeeping of InsertEdge: new numbers for two unconnected points, joining to one
// side, the longer list absorbing the other (the parent's on equal lengths), loops refused or
// kept by "loopControl".
TEST(SWCManagerTest, JoiningComponents)
{
    // Components: {1..5} (a chain), {6, 7, 8} (a chain), {9, 10}, {11, 12}, {13} alone.
    const auto build = [](Store& store) {
        for (int64_t id = 1; id <= 13; ++id)
            store.Vertex(id, {double(id), 0.0, 0.0}, 1.0f, 3);
        for (auto [p, c] : {std::pair{1, 2}, {2, 3}, {3, 4}, {4, 5}, {6, 7}, {7, 8}, {9, 10}, {11, 12}})
            store.Edge(p, c);
    };
    struct Case
    {
        const char* name;
        int64_t child, parent;
        List absorbing; // members of the component that ends with both ends
        int64_t emptied;
    };
    const Case cases[] = {
        {"3 into 5, child in the 3", 6, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 2},
        {"3 into 5, child in the 5", 1, 6, {1, 2, 3, 4, 5, 6, 7, 8}, 2},
        {"2 and 2: the child's moves", 11, 9, {9, 10, 11, 12}, 4},
        {"a lone vertex joins", 13, 9, {9, 10, 13}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store store;
        build(store);
        SWCManager swc;
        swc.InjectDB(store.db);
        ASSERT_EQ(swc.GetComponentCount(), 5);
        swc.InsertEdge(c.child, c.parent);
        const int64_t into = swc.GetComponentOf(c.parent);
        EXPECT_EQ(swc.GetComponentOf(c.child), into);
        EXPECT_EQ(swc.GetComponentMembers(into), c.absorbing);
        if (c.emptied > 0)
        {
            EXPECT_TRUE(swc.GetComponentMembers(c.emptied).empty());
        }
        EXPECT_NE(store.Raw("edge::" + std::to_string(c.parent) + "-" + std::to_string(c.child)), "<absent>");
    }

    // Two new points while the count is 4: both get 5, listed parent first.
    {
        Store store;
        for (int64_t id = 1; id <= 4; ++id)
            store.Vertex(id, {}, 1.0f, 1);
        SWCManager swc;
        swc.InjectDB(store.db);
        const int64_t a = swc.InsertPoint({0, 0, 0}, 1, 1);
        const int64_t b = swc.InsertPoint({1, 0, 0}, 1, 1);
        EXPECT_EQ(swc.GetComponentOf(a), 0);
        swc.InsertEdge(b, a);
        EXPECT_EQ(swc.GetComponentOf(a), 5);
        EXPECT_EQ(swc.GetComponentMembers(5), (List{a, b}));
    }

    // A loop inside one component: refused and not stored with "loopControl", kept without.
    for (bool loopControl : {true, false})
    {
        SCOPED_TRACE(loopControl);
        BoolSetting setting("loopControl", loopControl);
        Store store;
        build(store);
        SWCManager swc;
        swc.InjectDB(store.db);
        swc.InsertEdge(5, 1);
        EXPECT_EQ(swc.GetEdgeCount(), loopControl ? 8u : 9u);
        EXPECT_EQ(store.Keys("edge::").size(), loopControl ? 8u : 9u);
        EXPECT_EQ(swc.GetAdjacency(5), loopControl ? (List{4}) : (List{4, 1}));
    }
}

// DeletePoint: records and edges go, the last vertex takes the freed index, and what the
// neighbours still reach is repainted.
TEST(SWCManagerTest, DeletingSplitsComponents)
{
    // P-Q-R: P in a new component, R in Q's old one.
    {
        Store store;
        store.Vertex(1, {}, 1, 1); // P
        store.Vertex(2, {}, 1, 1); // Q
        store.Vertex(3, {}, 1, 1); // R
        store.Vertex(4, {}, 1, 1); // alone, last in the list
        store.Edge(1, 2);
        store.Edge(2, 3);
        SWCManager swc;
        swc.InjectDB(store.db);
        ASSERT_EQ(swc.GetAdjacency(2), (List{1, 3}));
        const int64_t old = swc.GetComponentOf(2);
        swc.DeletePoint(2);
        EXPECT_EQ(Ids(swc), (List{1, 4, 3}));
        EXPECT_EQ(swc.GetComponentOf(3), old);
        EXPECT_NE(swc.GetComponentOf(1), old);
        EXPECT_EQ(swc.GetComponentMembers(swc.GetComponentOf(1)), (List{1}));
        EXPECT_EQ(swc.GetComponentMembers(old), (List{3}));
        EXPECT_EQ(swc.GetEdgeCount(), 0u);
        EXPECT_TRUE(store.Keys("edge::").empty());
        EXPECT_EQ(store.Keys("swcVertices::"), (std::vector<std::string>{"swcVertices::1", "swcVertices::3",
                                                                         "swcVertices::4"}));
        EXPECT_TRUE(swc.GetAdjacency(1).empty());
    }
    // A triangle: the first neighbour's repaint reaches the other; the second new component wins.
    {
        Store store;
        for (int64_t id : {1, 2, 3})
            store.Vertex(id, {}, 1, 1);
        store.Edge(1, 2);
        store.Edge(2, 3);
        store.Edge(3, 1);
        BoolSetting loops("loopControl", false);
        SWCManager swc;
        swc.InjectDB(store.db);
        swc.DeletePoint(2);
        EXPECT_EQ(swc.GetComponentOf(1), swc.GetComponentOf(3));
        EXPECT_EQ(swc.GetComponentOf(1), 2);
        // 1 is not in the fresh visited map: the walk comes back to it round the triangle.
        EXPECT_EQ(swc.GetComponentMembers(2), (List{3, 1}));
        EXPECT_TRUE(swc.GetComponentMembers(1).empty());
        EXPECT_EQ(store.Keys("edge::"), (std::vector<std::string>{"edge::3-1"}));
    }
}

// Ids of inserted points, unknown ids (ignored and logged, nothing stored), picking.
TEST(SWCManagerTest, EditsAndPicking)
{
    Store store;
    SWCManager swc;
    swc.InjectDB(store.db);
    // With no vertices the pick names no vertex: -1 and the graph origin in the world.
    swc.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)));
    const auto none = swc.GetNearestPoint({5, 5, 5});
    EXPECT_EQ(none.first, -1);
    EXPECT_EQ(none.second, glm::vec4(0.0f, 1.0f, 2.0f, 3.0f));
    swc.SetTransform(glm::mat4(1.0f));

    EXPECT_EQ(swc.InsertPoint({0, 0, 0}, 1, 1), 0);
    EXPECT_EQ(swc.InsertPoint({2, 0, 0}, 1, 1), 1);
    swc.DeletePoint(1);
    EXPECT_EQ(swc.InsertPoint({2, 0, 0}, 1, 1), 1);
    swc.DeletePoint(0);
    EXPECT_EQ(swc.InsertPoint({0, 0, 0}, 1, 1), 2);
    // Vertices now: 2 at the origin (after 1 at (2, 0, 0)); equal distance keeps the earlier one.
    EXPECT_EQ(Ids(swc), (List{1, 2}));
    EXPECT_EQ(swc.GetNearestPoint({1, 0, 0}).first, 1);
    EXPECT_EQ(swc.GetNearestPoint({0.4f, 0, 0}).first, 2);

    const std::vector<std::string> before = store.Keys("");
    TestUtil::LogCapture log;
    swc.InsertEdge(1, 99);
    swc.DeletePoint(99);
    swc.UpdatePosition(99, {1, 1, 1});
    swc.UpdateType(99, 4);
    EXPECT_EQ(store.Keys(""), before);
    EXPECT_EQ(Ids(swc), (List{1, 2}));
    EXPECT_EQ(swc.GetEdgeCount(), 0u);
    EXPECT_TRUE(log.Contains("99 is not a vertex")) << log.Text();
    EXPECT_TRUE(log.Contains("vertex 99 not deleted")) << log.Text();

    // A move and a retype are stored at once.
    swc.UpdatePosition(2, {4, 0, 0});
    swc.UpdateType(2, 6);
    EXPECT_EQ(store.Raw("swcVertices::2"), SWCTest::VertexRecord(2, {4.0, 0.0, 0.0}, 1.0f, 6, 1));
}

// Demo mode: edits change the drawn graph only; loading again brings back the stored one.
TEST(SWCManagerTest, DemoModeStoresNothing)
{
    Store store;
    store.Vertex(1, {0, 0, 0}, 1, 1);
    store.Vertex(2, {1, 0, 0}, 1, 1);
    store.Edge(1, 2);
    SWCManager swc;
    swc.InjectDB(store.db);
    const std::vector<std::string> before = store.Keys("");
    {
        BoolSetting demo("demoMode", true);
        const int64_t id = swc.InsertPoint({5, 5, 5}, 1, 1);
        swc.InsertEdge(id, 2);
        swc.UpdatePosition(1, {9, 9, 9});
        swc.DeletePoint(2);
        EXPECT_EQ(Ids(swc), (List{1, 3}));
        EXPECT_EQ(store.Keys(""), before);
    }
    swc.InjectDB(store.db);
    EXPECT_EQ(Ids(swc), (List{1, 2}));
    EXPECT_EQ(swc.GetVertex(1), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
}

TEST(SWCManagerTest, EmptyStoreAndNoStore)
{
    Store store;
    SWCManager swc;
    swc.InjectDB(store.db);
    EXPECT_EQ(swc.GetVertexCount(), 0u);
    EXPECT_EQ(swc.GetComponentCount(), 0);
    EXPECT_EQ(swc.GetContractedNodeCount(), 0);
    EXPECT_EQ(swc.GetVisitedCount(), 0);
    SWCManager detached;
    detached.InjectDB(ProjectIO::DBAccessor());
    EXPECT_EQ(detached.GetVertexCount(), 0u);
    GeometryRenderer renderer(10);
    detached.Draw(&renderer, SWCManager::DrawSettings{});
    EXPECT_TRUE(renderer.GetVertices().empty());
    // An edit without a store stays in memory and says so once.
    TestUtil::LogCapture log;
    EXPECT_EQ(detached.InsertPoint({0, 0, 0}, 1, 1), 0);
    EXPECT_TRUE(log.Contains("no project store is attached")) << log.Text();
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

// Colours by component: component 256 takes colour number 1 (256 mod 255), a point without
// component number 0; by type, type 2 takes colour 2. The pass also takes the loop setting.
TEST(SWCManagerTest, DrawsComponentColours)
{
    Store store;
    for (int64_t id = 1; id <= 256; ++id)
        store.Vertex(id, {double(id), 0.0, 0.0}, 1.0f, 2);
    SWCManager swc;
    swc.InjectDB(store.db);
    swc.InsertPoint({0, 5, 0}, 1.0f, 2);
    const auto colourOf = [](const GeometryRenderer& r, size_t sphere) {
        const auto& c = r.GetVertices()[r.GetSWCSphereIndices()[sphere]].color;
        return glm::ivec3(c[0], c[1], c[2]);
    };
    SWCManager::DrawSettings settings;
    settings.componentColoring = true;
    settings.loopControl = false;
    GeometryRenderer byComponent(10);
    swc.Draw(&byComponent, settings);
    EXPECT_EQ(colourOf(byComponent, 255), GetIndexedColorIVec3(1));
    EXPECT_EQ(colourOf(byComponent, 0), GetIndexedColorIVec3(1 % 255));
    EXPECT_EQ(colourOf(byComponent, 256), GetIndexedColorIVec3(0));
    EXPECT_EQ(swc.GetColorByComponent(256), GetIndexedColorIVec3(1));
    EXPECT_FALSE(swc.GetLoopControl());
    settings.componentColoring = false;
    GeometryRenderer byType(10);
    swc.Draw(&byType, settings);
    EXPECT_EQ(colourOf(byType, 255), GetIndexedColorIVec3(2));
}

// Edits on this thread while drawing passes run on another, as the base project runs them on
// the thread pool (checked for data races under `make tsan`).
TEST(SWCManagerTest, EditsBesideTheDrawingPass)
{
    Store store;
    SWCManager swc;
    swc.InjectDB(store.db);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread drawing([&] {
        while (!stop.load())
        {
            GeometryRenderer renderer(10);
            SWCManager::DrawSettings settings;
            settings.componentColoring = passes % 2 == 0;
            swc.Draw(&renderer, settings);
            ++passes;
        }
    });
    int64_t previous = -1;
    for (int i = 0; i < 300; ++i)
    {
        const int64_t id = swc.InsertPoint({float(i), 0, 0}, 1, 1);
        if (previous >= 0)
            swc.InsertEdge(id, previous);
        if (i % 7 == 3)
            swc.UpdatePosition(previous, {0, float(i), 0});
        if (i % 11 == 5)
            swc.DeletePoint(previous);
        previous = id;
        swc.GetNearestPoint({1, 2, 3});
    }
    swc.InjectDB(store.db);
    // Bounded wait for at least one pass after the edits.
    const int seen = passes.load();
    for (int i = 0; i < 100000 && passes.load() == seen; ++i)
        std::this_thread::yield();
    stop = true;
    drawing.join();
    EXPECT_GT(passes.load(), 0);
    EXPECT_EQ(swc.GetVertexCount(), store.Keys("swcVertices::").size());
}

// Moves on one thread while another reloads the graph from the store, as the host and the main
// loop may: the reload replaces the graph and rebuilds its index under the graph's lock, so every
// move finds its vertex in a whole graph and changes that vertex only. A move that did not wait
// for the lock would look its vertex up in an index being cleared and rebuilt (a vertex
// missing, or freed memory read, which AddressSanitizer reports at once) and write into the
// vertex array the reload has just freed. The moves are kept in memory ("demoMode"), so each
// reload brings the stored positions back.
TEST(SWCManagerTest, MovesBesideReloadsOfTheGraph)
{
    BoolSetting demo("demoMode", true);
    constexpr int64_t kCount = 400;
    Store store;
    for (int64_t id = 0; id < kCount; ++id)
    {
        store.Vertex(id, {double(id), 0.0, 0.0}, 1.0f, 3);
        if (id > 0)
            store.Edge(id - 1, id);
    }
    SWCManager swc;
    swc.InjectDB(store.db);
    ASSERT_EQ(swc.GetVertexCount(), size_t(kCount));

    TestUtil::LogCapture log;
    std::atomic<bool> stop{false};
    std::atomic<int> moves{0};
    std::thread mover([&] {
        for (int64_t i = 0; !stop.load(); ++i)
        {
            const int64_t id = i % kCount;
            swc.UpdatePosition(id, {float(id), 5.0f, 0.0f});
            ++moves;
        }
    });
    for (int reload = 0; reload < 60; ++reload)
    {
        swc.InjectDB(store.db);
        // Bounded wait for a move after this reload, so that reloads and moves interleave.
        const int seen = moves.load();
        for (int i = 0; i < 1000000 && moves.load() == seen; ++i)
            std::this_thread::yield();
    }
    stop = true;
    mover.join();
    EXPECT_GT(moves.load(), 60);
    EXPECT_FALSE(log.Contains("not moved")) << "every move found its vertex";
    // A whole graph: every vertex where the store or a move put it, none moved onto another.
    const SWCP::Graph graph = swc.GetGraph();
    ASSERT_EQ(graph.vertices.size(), size_t(kCount));
    for (const SWCP::Vertex& v : graph.vertices)
    {
        EXPECT_EQ(v.x, double(v.id)) << "vertex " << v.id;
        EXPECT_TRUE(v.y == 0.0 || v.y == 5.0) << "vertex " << v.id << ": " << v.y;
        EXPECT_EQ(v.z, 0.0) << "vertex " << v.id;
    }
    EXPECT_EQ(swc.GetComponentCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Proofreading

namespace
{
class ProofProject : public BaseProject
{
public:
    explicit ProofProject(const std::string& name) : BaseProject(nullptr, false)
    {
        m_transformation = &placement;
        SetProjectName(name);
    }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    UserCoordinateFrameTransformation placement;
};
} // namespace

// The walk of SetVisited without contracted nodes: every id enters a default node whose parent
// node is 0, so a visit marks its own vertex and vertex 0; undo clears the id's vertex and
// readies the node; a non-vertex id enters a node without walking; the file holds the visited
// ids in ascending order (null when none) and replays them; roots refuse undo.
TEST(SWCManagerTest, ProofreadingWalkUndoAndFile)
{
    Store store;
    // 0 - 1 - 2 - 3 with a branch 2 - 4.
    for (int64_t id = 0; id <= 4; ++id)
        store.Vertex(id, {double(id), 0.0, 0.0}, 1, 3);
    for (auto [p, c] : {std::pair{0, 1}, {1, 2}, {2, 3}, {2, 4}})
        store.Edge(p, c);
    ProofProject project("Cells ../../escape\nx");
    SWCManager swc;
    swc.InjectDB(store.db);
    EXPECT_EQ(swc.GetContractedNodeCount(), 0);
    EXPECT_FALSE(swc.IsReady(3));
    EXPECT_EQ(swc.GetNearestNode({0, 0, 0}).first, -1);
    EXPECT_FALSE(swc.UndoLastVisit(&project));

    const auto visited = [&] {
        List ids;
        for (const SWCP::Vertex& v : swc.GetGraph().vertices)
            if (v.visited)
                ids.push_back(v.id);
        return ids;
    };
    swc.SetVisited(3);
    EXPECT_EQ(swc.GetContractedNodeCount(), 1);
    EXPECT_EQ(swc.GetVisitedCount(), 0); // the node was entered by the look-up, after the count
    EXPECT_EQ(visited(), (List{0, 3}));
    swc.SetVisited(3);
    EXPECT_EQ(swc.GetVisitedCount(), 1);
    swc.SetVisited(12345); // no such vertex: a node, no walk
    EXPECT_EQ(swc.GetContractedNodeCount(), 2);
    EXPECT_EQ(visited(), (List{0, 3}));
    EXPECT_TRUE(swc.IsLeaf(3));
    EXPECT_FALSE(swc.IsLeaf(2));
    EXPECT_EQ(swc.GetNearestNode({2.9f, 0, 0}).first, 3);

    // The file name keeps one component of the project name.
    EXPECT_EQ(SWCManager::ProofreadFileName("Cells ../../escape\nx"), "Cells .._.._escape_x_proofread.json");
    EXPECT_EQ(SWCManager::ProofreadFileName(".."), "_.._proofread.json");
    EXPECT_TRUE(swc.WriteJSON(&project));
    const auto path = SB::FileSystem::GetAbsolutePath(SWCManager::ProofreadFileName(project.GetProjectName()),
                                                      SB::Location::LocalAppData);
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import json,sys; print(json.load(open(sys.argv[1])))", {path.string()}, &output), 0);
    EXPECT_EQ(output, "{'visitedNodes': [{'id': 3}]}\n");

    // Undo of 12345, then of 3: 3 is ready again and its vertex cleared; 0 keeps its mark.
    EXPECT_TRUE(swc.UndoLastVisit(&project));
    EXPECT_TRUE(swc.IsReady(12345));
    EXPECT_TRUE(swc.UndoLastVisit(&project));
    EXPECT_TRUE(swc.UndoLastVisit(&project));
    EXPECT_FALSE(swc.UndoLastVisit(&project));
    EXPECT_EQ(swc.GetVisitedCount(), 0);
    EXPECT_TRUE(swc.IsReady(3));
    EXPECT_EQ(visited(), (List{0}));
    ASSERT_EQ(TestUtil::RunPython("import json,sys; print(json.load(open(sys.argv[1])))", {path.string()}, &output), 0);
    EXPECT_EQ(output, "{'visitedNodes': None}\n");

    // The file replays onto a fresh manager, in ascending id.
    {
        std::ofstream(path.string()) << "// visits\n{\"visitedNodes\": [{\"id\": 4}, {\"id\": 1}, {\"x\": 1}]}";
    }
    SWCManager fresh;
    fresh.InjectDB(store.db);
    TestUtil::LogCapture log;
    EXPECT_TRUE(fresh.ReadJSON(&project));
    EXPECT_TRUE(log.Contains("loading: visitedNodes"));
    EXPECT_TRUE(log.Contains("no numeric id")) << log.Text();
    EXPECT_EQ(fresh.GetContractedNodeCount(), 2);
    {
        std::ofstream(path.string()) << "{ not json";
    }
    EXPECT_FALSE(fresh.ReadJSON(&project));
}

// RotationBetweenVectors against scipy's rotation of the same axis and angle (the shortest
// arc: axis along the cross product, angle from the dot product), as quaternions with w >= 0;
// for opposite vectors, where any perpendicular axis serves, the turned vector and the angle.
TEST(SWCManagerTest, RotationBetweenVectorsMatchesScipy)
{
    const std::vector<std::pair<glm::vec3, glm::vec3>> pairs = {
        {{1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}, {-2, 0.5f, 1}}, {{0, 0, 2}, {0, 0, 5}},
        {{1, 1, 0}, {-1, -1, 0}}, {{0, 0, 1}, {0, 0, -1}}, {{3, -1, 2}, {0.1f, 4, -2}},
    };
    std::ostringstream args;
    std::ostringstream ours;
    ours.precision(6);
    ours << std::fixed;
    for (const auto& [a, b] : pairs)
    {
        args << a.x << "," << a.y << "," << a.z << "," << b.x << "," << b.y << "," << b.z << ";";
        glm::quat q = SWCManager::RotationBetweenVectors(a, b);
        EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
        if (glm::dot(glm::normalize(a), glm::normalize(b)) < -0.999999f)
        {
            const glm::vec3 turned = glm::normalize(q * a);
            const float angle = 2.0f * std::acos(std::min(1.0f, std::abs(q.w)));
            ours << turned.x + 0.0f << " " << turned.y + 0.0f << " " << turned.z + 0.0f << " " << angle << "\n";
        }
        else
        {
            if (q.w < 0)
                q = -q;
            ours << q.x + 0.0f << " " << q.y + 0.0f << " " << q.z + 0.0f << " " << q.w << "\n";
        }
    }
    const std::string script = R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation
for pair in sys.argv[1].strip(";").split(";"):
    v = [float(x) for x in pair.split(",")]
    a, b = np.array(v[:3]), np.array(v[3:])
    a, b = a / np.linalg.norm(a), b / np.linalg.norm(b)
    d = float(np.clip(np.dot(a, b), -1.0, 1.0))
    if d < -0.999999:
        out = list(b) + [np.pi]
    else:
        axis = np.cross(a, b)
        n = np.linalg.norm(axis)
        r = Rotation.from_rotvec(axis / n * np.arccos(d) if n > 1e-12 else np.zeros(3))
        assert np.allclose(r.apply(a), b, atol=1e-6)
        out = r.as_quat()
        if out[3] < 0:
            out = -out
    print(" ".join("%.6f" % (x + 0.0) for x in out))
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {args.str()}, &output), 0) << output;
    // Compared number by number within a tolerance.
    std::istringstream expected(output), got(ours.str());
    double e = 0, g = 0;
    int count = 0;
    while (expected >> e && got >> g)
    {
        EXPECT_NEAR(g, e, 2e-4) << "value " << count << "\n" << output << ours.str();
        ++count;
    }
    EXPECT_EQ(count, int(pairs.size()) * 4);
    // The quarter turn about z, exactly.
    const glm::quat q = SWCManager::RotationBetweenVectors({1, 0, 0}, {0, 1, 0});
    EXPECT_NEAR(q.x, 0.0f, 1e-7f);
    EXPECT_NEAR(q.y, 0.0f, 1e-7f);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
}

// TeleportToNextNode: the branch left to check is turned to the camera's up vector and the
// node lands a quarter unit in front of the target along the view direction.
TEST(SWCManagerTest, TeleportToNextNode)
{
    Store store;
    // A branch point 1 with neighbours 0, 2, 3 along x, y, -y.
    store.Vertex(0, {-1, 0, 0}, 1, 3);
    store.Vertex(1, {0, 0, 0}, 1, 3);
    store.Vertex(2, {0, 1, 0}, 1, 3);
    store.Vertex(3, {1, 0, 0}, 1, 3);
    for (auto [p, c] : {std::pair{1, 0}, {1, 2}, {1, 3}})
        store.Edge(p, c);
    ProofProject project("tele");
    SWCManager swc;
    swc.InjectDB(store.db);
    SB::Camera camera;
    camera.SetUp({0, 0, 1}); // looking along +y
    // Nothing on the branch stack: nothing moves.
    const glm::mat4 before = project.placement.GetTransform();
    swc.TeleportToNextNode(&project, &camera, {0, 0, 0});
    EXPECT_EQ(project.placement.GetTransform(), before);
    swc.SetVisited(1); // marks 1 and 0 (the default node's parent node); 1 has degree 3
    swc.TeleportToNextNode(&project, &camera, glm::vec3(5, 5, 5));
    const glm::mat4 m = project.placement.GetCorrectedTransform();
    const glm::vec3 node = glm::vec3(m * glm::vec4(0, 0, 0, 1));
    const glm::vec3 branch = glm::normalize(glm::vec3(m * glm::vec4(0, 1, 0, 1)) - node);
    EXPECT_NEAR(glm::dot(branch, glm::normalize(camera.GetUp())), 1.0f, 1e-5f);
    const glm::vec3 expected = glm::vec3(5, 5, 5) + 0.25f * camera.GetDirection();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(node[i], expected[i], 1e-4f);
}
