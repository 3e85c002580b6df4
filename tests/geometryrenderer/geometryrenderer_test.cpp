// The geometry renderer's batch bookkeeping without GL: closing operations, colour bytes,
// Clear with and without kept trace geometry, clip-plane slots, textured and cube entries, and
// the cross that is mirrored into the user-geometry sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"

namespace
{
using Indices = std::vector<uint32_t>;

// Copies the four components into a std::array, which EXPECT_EQ can compare by value in one step.
std::array<uint8_t, 4> Colour(const GeometryRenderer::Vertex& v) { return {v.color[0], v.color[1], v.color[2], v.color[3]}; }

// The vertices lie at x = 0, 1, 2 and so on, starting from 0 again on each call, and stay pending
// until the test calls a closing operation. A count of 0 adds nothing.
void AddVertices(GeometryRenderer& renderer, int count)
{
    for (int i = 0; i < count; ++i)
        renderer.AddVertex(glm::vec3(static_cast<float>(i), 0.0f, 0.0f), 1.0f, glm::ivec4(255));
}

// The index lists of a renderer, in one record for table comparisons.
struct Lists
{
    Indices points, lines, cylinders, spheres, traceCylinders;
    // Order counts in the comparison: {1, 0} and {0, 1} are different lists, as they would draw
    // different segments.
    bool operator==(const Lists&) const = default;
};

// Lists left out at the end are empty, so a case names them only as far as the last one it fills:
// L({0}, {}, {}, {1, 2}) expects point 0 and spheres 1 and 2.
Lists L(Indices points = {}, Indices lines = {}, Indices cylinders = {}, Indices spheres = {},
        Indices traceCylinders = {})
{
    return {std::move(points), std::move(lines), std::move(cylinders), std::move(spheres), std::move(traceCylinders)};
}

// The initialisation goes by position, so the getters must follow the order of the fields in
// Lists. All five fields have the same type, and a swapped pair would still compile.
Lists ListsOf(const GeometryRenderer& r)
{
    return {r.GetGlowPointIndices(), r.GetGlowLineIndices(), r.GetGlowCylinderIndices(), r.GetSWCSphereIndices(),
            r.GetSWCCylinderIndices()};
}

// Lets a failed EXPECT_EQ print the lists by name. It must stay in the namespace of Lists, where
// GoogleTest finds it through the argument type.
std::ostream& operator<<(std::ostream& out, const Lists& l)
{
    auto print = [&out](const char* name, const Indices& indices) {
        out << name << " {";
        for (uint32_t i : indices)
            out << " " << i;
        out << " } ";
    };
    print("points", l.points);
    print("lines", l.lines);
    print("cylinders", l.cylinders);
    print("spheres", l.spheres);
    print("traceCylinders", l.traceCylinders);
    return out;
}
} // namespace

TEST(GeometryRenderer, ClosingOperationsTurnPendingVerticesIntoBatches)
{
    struct Case
    {
        const char* name;
        int before;  // vertices closed as points first (moves the batch start)
        int pending; // vertices then closed by the operation
        std::function<void(GeometryRenderer&)> close;
        Lists expected;
    };
    // A strip of n vertices gives n - 1 segments of two indices each, so four vertices give 0 1, 1
    // 2, 2 3. Indices count from the start of the vertex list and not from the batch: after two
    // closed points, a strip of three starts at index 2. The operations that draw two things at
    // once put the same vertices into two lists.
    const Case cases[] = {
        {"line strip of four", 0, 4, [](GeometryRenderer& r) { r.EndLineStrip(); }, L({}, {0, 1, 1, 2, 2, 3})},
        {"line strip of one gives no segment", 0, 1, [](GeometryRenderer& r) { r.EndLineStrip(); }, L()},
        {"line strip of none", 0, 0, [](GeometryRenderer& r) { r.EndLineStrip(); }, L()},
        {"points after a batch", 2, 3, [](GeometryRenderer& r) { r.EndPoints(); }, L({0, 1, 2, 3, 4})},
        {"strip with points from s = 2", 2, 3, [](GeometryRenderer& r) { r.EndLineStripWithPoints(); },
         L({0, 1, 2, 3, 4}, {2, 3, 3, 4})},
        {"strip with points of none", 2, 0, [](GeometryRenderer& r) { r.EndLineStripWithPoints(); }, L({0, 1})},
        {"cylinder strip", 1, 3, [](GeometryRenderer& r) { r.EndCylinderStrip(); }, L({0}, {}, {1, 2, 2, 3})},
        {"trace spheres", 1, 2, [](GeometryRenderer& r) { r.EndSWCSpheres(); }, L({0}, {}, {}, {1, 2})},
        {"trace cylinder strip", 0, 3, [](GeometryRenderer& r) { r.EndSWCCylinderStrip(); },
         L({}, {}, {}, {}, {0, 1, 1, 2})},
        {"trace strip with spheres", 1, 3, [](GeometryRenderer& r) { r.EndSWCStripWithSpheres(); },
         L({0}, {}, {}, {1, 2, 3}, {1, 2, 2, 3})},
    };
    for (const Case& c : cases)
    {
        // A renderer of its own for each case keeps the expected indices independent of the cases
        // before it.
        GeometryRenderer renderer(0);
        AddVertices(renderer, c.before);
        // With before = 0 this closes an empty batch, which must leave no trace in the lists.
        renderer.EndPoints();
        AddVertices(renderer, c.pending);
        c.close(renderer);
        EXPECT_EQ(ListsOf(renderer), c.expected) << c.name;
        // The batch start moves past every pending vertex, even one that no index uses: the strip
        // of one vertex gives no segment, yet the start goes from 0 to 1.
        EXPECT_EQ(renderer.GetBatchStart(), c.before + c.pending) << c.name;
        // A closing operation with nothing pending adds nothing.
        renderer.EndPoints();
        // Had the batch start stayed behind, this EndPoints would have taken the same vertices a
        // second time, as points.
        EXPECT_EQ(ListsOf(renderer), c.expected) << c.name << ", then points of nothing";
    }
}

TEST(GeometryRenderer, ColourComponentsKeepTheirLowestByte)
{
    GeometryRenderer renderer(0);
    // Components wrap modulo 256 and are not clamped: 300 - 256 = 44, and -1 becomes 255. Clamping
    // would give 255 and 0 instead.
    renderer.AddVertex(glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, glm::ivec4(300, -1, 128, 255));
    // The edges of the wrap: 256 and -256 become 0, 511 - 256 = 255, and -129 + 256 = 127.
    renderer.AddVertex(glm::vec3(0.0f), 0.0f, glm::ivec4(256, 511, -256, -129));
    // This form takes three components; the fourth byte is filled in as 255.
    renderer.AddOpaqueVertex(glm::vec3(0.0f), 0.0f, glm::ivec3(1, 2, 3));
    // An ASSERT and not an EXPECT, because the lines below index the list and would read past its
    // end if a vertex were missing.
    ASSERT_EQ(renderer.GetVertices().size(), 3u);
    EXPECT_EQ(Colour(renderer.GetVertices()[0]), (std::array<uint8_t, 4>{44, 255, 128, 255}));
    EXPECT_EQ(Colour(renderer.GetVertices()[1]), (std::array<uint8_t, 4>{0, 255, 0, 127}));
    EXPECT_EQ(Colour(renderer.GetVertices()[2]), (std::array<uint8_t, 4>{1, 2, 3, 255}));
    EXPECT_EQ(renderer.GetVertices()[0].position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(renderer.GetVertices()[0].size, 0.5f);
    // The layout the draw reads: position at 0, size at 12, colour at 16.
    EXPECT_EQ(offsetof(GeometryRenderer::Vertex, size), 12u);
    // Three floats of position and one of size take 16 bytes. A field added or moved in Vertex
    // shows up here.
    EXPECT_EQ(offsetof(GeometryRenderer::Vertex, color), 16u);
}

TEST(GeometryRenderer, ClearKeepsTheTraceGeometryBuiltFirst)
{
    // Trace geometry first after a full clear, every vertex used by one trace index: 5 sphere
    // vertices, then four two-vertex cylinder strips (8 vertices, 8 indices).
    GeometryRenderer renderer(0);
    AddVertices(renderer, 5);
    renderer.EndSWCSpheres();
    for (int strip = 0; strip < 4; ++strip)
    {
        AddVertices(renderer, 2);
        renderer.EndSWCCylinderStrip();
    }
    ASSERT_EQ(renderer.GetSWCSphereIndices().size(), 5u);
    ASSERT_EQ(renderer.GetSWCCylinderIndices().size(), 8u);
    // Fixes what Clear(true) keeps: 5 sphere indices and 8 cylinder indices, hence the first 5 + 8
    // = 13 vertices. The sum is right only while each trace vertex has exactly one index; a
    // cylinder strip of three vertices would count as four.
    renderer.KeepSWCGeometry();
    // Copies and not references, since the frames below change the renderer's own lists.
    const Indices spheres = renderer.GetSWCSphereIndices();
    const Indices cylinders = renderer.GetSWCCylinderIndices();

    // A frame of glow geometry and more trace geometry on top, then textured entries and cubes.
    for (int frame = 0; frame < 3; ++frame)
    {
        // Each frame adds 3 + 2 + 3 + 1 = 9 vertices, so the list holds 22 before Clear(true) cuts
        // it back to 13.
        AddVertices(renderer, 3);
        renderer.EndLineStripWithPoints();
        AddVertices(renderer, 2);
        // Trace geometry added after KeepSWCGeometry does not belong to the kept part: its sphere
        // and cylinder indices must be gone after the Clear.
        renderer.EndSWCStripWithSpheres();
        AddVertices(renderer, 3);
        renderer.EndPlanes();
        AddVertices(renderer, 1);
        renderer.EndCubes();
        // Three rounds show that the kept counts are not used up by a Clear and do not grow with
        // what was drawn in between.
        renderer.Clear(true);
        EXPECT_EQ(renderer.GetVertices().size(), 13u) << "frame " << frame;
        // The batch start must come back with the vertex list. If it stayed at 22, the next batch
        // would start beyond the vertices that exist.
        EXPECT_EQ(renderer.GetBatchStart(), 13) << "frame " << frame;
        EXPECT_EQ(renderer.GetSWCSphereIndices(), spheres) << "frame " << frame;
        EXPECT_EQ(renderer.GetSWCCylinderIndices(), cylinders) << "frame " << frame;
        EXPECT_TRUE(renderer.GetGlowPointIndices().empty());
        EXPECT_TRUE(renderer.GetGlowLineIndices().empty());
        EXPECT_TRUE(renderer.GetPlanes().empty());
        EXPECT_TRUE(renderer.GetCubes().empty());
    }
    // Later glow geometry is appended from vertex 13.
    AddVertices(renderer, 2);
    renderer.EndLineStrip();
    EXPECT_EQ(renderer.GetGlowLineIndices(), (Indices{13, 14}));

    // A full clear empties everything.
    renderer.Clear(false);
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_EQ(renderer.GetBatchStart(), 0);
    // Covers the kept sphere and cylinder indices too: Clear(false) pays no regard to an earlier
    // KeepSWCGeometry.
    EXPECT_EQ(ListsOf(renderer), L());
}

TEST(GeometryRenderer, KeptIndicesBeyondTheKeptVerticesAreDropped)
{
    // Against the protocol: glow geometry first, trace spheres after it. The kept sphere indices
    // would point past the kept vertices; the draw must never read there.
    GeometryRenderer renderer(0);
    // These take vertices 0 to 3, which is exactly the range that the later Clear(true) keeps.
    AddVertices(renderer, 4);
    renderer.EndLineStrip();
    AddVertices(renderer, 2);
    renderer.EndSWCSpheres(); // indices 4, 5
    AddVertices(renderer, 2);
    renderer.EndSWCCylinderStrip(); // 6, 7
    renderer.KeepSWCGeometry();      // 2 spheres + 2 cylinder indices: 4 vertices kept
    // Created after the setup, so that the text it holds comes from the Clear alone.
    TestUtil::LogCapture log;
    renderer.Clear(true);
    EXPECT_EQ(renderer.GetVertices().size(), 4u);
    // All the kept indices, 4 to 7, lie past the last kept vertex 3, so both lists end up empty.
    EXPECT_TRUE(renderer.GetSWCSphereIndices().empty());
    EXPECT_TRUE(renderer.GetSWCCylinderIndices().empty());
    EXPECT_TRUE(log.Contains("those spheres and segments are dropped")) << log.Text();

    // Kept counts with nothing kept after a full clear: the vertex list is zero-extended, no
    // index appears.
    renderer.Clear(false);
    // The count of 4 outlives the full clear, which is why the list grows from 0 to 4 vertices
    // here.
    renderer.Clear(true);
    EXPECT_EQ(renderer.GetVertices().size(), 4u);
    EXPECT_EQ(renderer.GetVertices()[3].position, glm::vec3(0.0f));
    EXPECT_TRUE(renderer.GetSWCSphereIndices().empty());
}

TEST(GeometryRenderer, TexturedEntriesAndCubesTakeTheCurrentSettings)
{
    GeometryRenderer renderer(0);
    // Without a texture an entry has none (the draw skips it).
    AddVertices(renderer, 1);
    // Each pending vertex becomes an entry of its own, with its index in vertexIndex. The same
    // holds for the planes, quads and cubes below.
    renderer.EndBillboards();
    ASSERT_EQ(renderer.GetBillboards().size(), 1u);
    EXPECT_EQ(renderer.GetBillboards()[0].texture, nullptr);

    // The null texture is enough here: the two sizes are stored regardless, joined into one
    // rectangle (64, 32, 32, 16).
    renderer.SetTexture(nullptr, glm::ivec2(64, 32), glm::ivec2(32, 16));
    AddVertices(renderer, 3);
    renderer.EndLitPlanes();
    AddVertices(renderer, 3);
    renderer.EndAlphaPlanes(true);
    AddVertices(renderer, 3);
    renderer.EndAlphaPlanes(false);
    // Textured quads are alpha planes: any flag but 0 draws them over everything.
    for (int flag : {0, 1, -7})
    {
        // The billboard took vertex 0, the lit planes 1 to 3 and the alpha planes 4 to 9, so the
        // quads have 10 to 18, three for each flag.
        AddVertices(renderer, 3);
        renderer.EndTexturedQuads(flag);
    }
    // glm takes the values column by column: the x axis goes to y and y to -x, a quarter turn
    // about z. The matrix is not symmetric, so a transposed copy would be noticed.
    const glm::mat4 turn(0.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    renderer.SetCubeTransform(turn);
    AddVertices(renderer, 2);
    renderer.EndCubes();

    ASSERT_EQ(renderer.GetPlanes().size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(renderer.GetPlanes()[i].flag, 1);
        EXPECT_EQ(renderer.GetPlanes()[i].rectangle, glm::ivec4(64, 32, 32, 16));
        EXPECT_EQ(renderer.GetPlanes()[i].vertexIndex, 1 + i);
    }
    ASSERT_EQ(renderer.GetAlphaPlanes().size(), 15u);
    EXPECT_EQ(renderer.GetAlphaPlanes()[0].flag, 1);
    // Entry 5 is the last one closed with false: two batches of three started at vertex 4, so it
    // has vertex 4 + 5 = 9.
    EXPECT_EQ(renderer.GetAlphaPlanes()[5].flag, 0);
    EXPECT_EQ(renderer.GetAlphaPlanes()[5].vertexIndex, 9);
    for (int i = 6; i < 15; ++i)
    {
        // Entries 6 to 8 come from flag 0, 9 to 11 from flag 1 and 12 to 14 from flag -7, which is
        // stored as 1.
        EXPECT_EQ(renderer.GetAlphaPlanes()[size_t(i)].flag, i < 9 ? 0 : 1) << i;
        EXPECT_EQ(renderer.GetAlphaPlanes()[size_t(i)].rectangle, glm::ivec4(64, 32, 32, 16)) << i;
        EXPECT_EQ(renderer.GetAlphaPlanes()[size_t(i)].vertexIndex, 4 + i) << i;
    }
    ASSERT_EQ(renderer.GetCubes().size(), 2u);
    EXPECT_EQ(renderer.GetCubes()[1].orientation, turn);
    // 19 vertices came before the cubes, so the second cube has vertex 20.
    EXPECT_EQ(renderer.GetCubes()[1].vertexIndex, 20);
    // A new renderer has no cubes, and its cube orientation is all zero.
    GeometryRenderer fresh(0);
    EXPECT_TRUE(fresh.GetCubes().empty());
    AddVertices(fresh, 1);
    fresh.EndCubes();
    ASSERT_EQ(fresh.GetCubes().size(), 1u);
    // Zero is not the identity: a cube closed before any SetCubeTransform gets a matrix that maps
    // every point to the origin.
    EXPECT_EQ(fresh.GetCubes()[0].orientation, glm::mat4(0.0f));

    // Clear keeps the settings.
    renderer.Clear(false);
    EXPECT_EQ(renderer.GetTextureRectangle(), glm::ivec4(64, 32, 32, 16));
    EXPECT_TRUE(renderer.GetAlphaPlanes().empty());
}

TEST(GeometryRenderer, ClipPlanesFillTheirSlots)
{
    GeometryRenderer renderer(10);
    // The constructor argument sets the number of slots, and they start out as zero planes.
    EXPECT_EQ(renderer.GetClipPlanes(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    const std::vector<glm::vec4> planes = {glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 1), glm::vec4(0, 0, 1, 2),
                                           glm::vec4(9.0f)};
    // Four planes are given but three asked for. The fourth must not be copied, so slot 3 is still
    // zero below.
    renderer.SetClipPlanes(planes, 3);
    EXPECT_EQ(renderer.GetClipPlaneCount(), 3);
    EXPECT_EQ(renderer.GetClipPlanes()[2], planes[2]);
    EXPECT_EQ(renderer.GetClipPlanes()[3], glm::vec4(0.0f));
    // An empty list only sets the count; ClearClipPlanes keeps the slots.
    renderer.SetClipPlanes({}, 5);
    EXPECT_EQ(renderer.GetClipPlaneCount(), 5);
    renderer.ClearClipPlanes();
    EXPECT_EQ(renderer.GetClipPlaneCount(), 0);
    EXPECT_EQ(renderer.GetClipPlanes()[1], planes[1]);

    struct Bad
    {
        const char* name;
        int capacity;
        std::vector<glm::vec4> planes;
        int count;
        int expectedCount;
        const char* message;
    } const bad[] = {
        {"more than the slots", 2, planes, 3, 2, "3 planes asked for, the renderer has 2 slots"},
        {"no slots at all", 0, planes, 1, 0, "1 planes asked for, the renderer has 0 slots"},
        {"negative count", 4, planes, -1, 0, "-1 planes asked for"},
        {"list shorter than the count", 10, {glm::vec4(1.0f)}, 3, 3, "3 planes asked for, 1 given"},
    };
    for (const Bad& b : bad)
    {
        GeometryRenderer r(b.capacity);
        TestUtil::LogCapture log;
        r.SetClipPlanes(b.planes, b.count);
        EXPECT_EQ(r.GetClipPlaneCount(), b.expectedCount) << b.name;
        // Whatever is asked for, the number of slots stays as constructed.
        EXPECT_EQ(r.GetClipPlanes().size(), static_cast<size_t>(b.capacity)) << b.name;
        EXPECT_TRUE(log.Contains(b.message)) << b.name << ": " << log.Text();
    }
}

TEST(GeometryRenderer, DiscardingPendingVerticesStopsAtTheBatchStart)
{
    GeometryRenderer renderer(0);
    AddVertices(renderer, 2);
    renderer.EndPoints();
    AddVertices(renderer, 3);
    // The argument is an index into the whole vertex list. Vertices 0 and 1 are closed and 2 to 4
    // pending, so 3 drops the last two and leaves vertex 2 pending.
    renderer.DiscardPendingFrom(3);
    EXPECT_EQ(renderer.GetVertices().size(), 3u);
    renderer.DiscardPendingFrom(0); // never below the batch start
    EXPECT_EQ(renderer.GetVertices().size(), 2u);
    // An index past the end changes nothing; in particular the list does not grow to ten.
    renderer.DiscardPendingFrom(10);
    EXPECT_EQ(renderer.GetVertices().size(), 2u);
}

TEST(GeometryRenderer, TwoCrossesMakeSixMirroredLineStrips)
{
    // The sync records from its core's renderer, so this test needs a whole core and not just a
    // renderer.
    Core core(glm::ivec2(96, 96), true);
    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    UserGeometrySync& sync = *core.GetUserGeometrySync();
    renderer.AddCross(sync, glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, 0.01f, glm::ivec4(255, 0, 0, 255));
    renderer.AddCross(sync, glm::vec3(0.0f), 1.0f, 0.02f, glm::ivec4(0, 255, 0, 128));
    // A cross is three strips of two vertices, one along each axis. Two-vertex strips share no
    // ends, so the twelve indices run on without repeats.
    EXPECT_EQ(renderer.GetGlowLineIndices(), (Indices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(renderer.GetVertices().size(), 12u);
    // The axes come in the order x, y, z with the positive end first: vertex 2 is the upper end in
    // y, 2 + 0.5 = 2.5, and vertex 5 the lower end in z, 3 - 0.5 = 2.5.
    EXPECT_EQ(renderer.GetVertices()[2].position, glm::vec3(1.0f, 2.5f, 3.0f));
    EXPECT_EQ(renderer.GetVertices()[5].position, glm::vec3(1.0f, 2.0f, 2.5f));
    const std::string& text = sync.GetText();
    // The text up to the first colon is the first strip, from x = 1.5 to x = 0.5, with the size
    // and colour repeated for each vertex.
    EXPECT_EQ(text.substr(0, text.find(':') + 1),
              "1.500,2.000,3.000,0.010,255,0,0,255;0.500,2.000,3.000,0.010,255,0,0,255;l:");
    size_t batches = 0;
    for (size_t at = text.find(";l:"); at != std::string::npos; at = text.find(";l:", at + 1))
        ++batches;
    EXPECT_EQ(batches, 6u);
    // A semicolon follows each vertex and none follows the key, so the count equals the 12
    // vertices.
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 12);
}
