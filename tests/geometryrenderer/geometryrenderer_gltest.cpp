// The geometry renderer drawing on a real context with the shipped geometry shaders: every batch
// kind draws with its draw calls and primitives counted and no GL error; a scene of every kind
// read back matches a numpy ray-cast of the documented shapes (geometryreference.py); the
// uniforms the draw sends (clip planes, the lit-plane group) and the GL state it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
// At z = 0, 5 units from the eye, the 60 degree view reaches 5 * tan(30) = 2.89 units each way
// from the centre. A pixel there is about 0.06 units wide, and shapes meant to be seen whole must
// stay inside that range.
constexpr int kSize = 96;
constexpr float kFov = 60.0f;
const glm::vec3 kEye(0.0f, 0.0f, 5.0f);

// A texture of width x height RGBA texels (rows from t = 0 upwards), nearest filtering.
std::shared_ptr<SB::Texture> MakeTexture(int width, int height, const std::vector<uint8_t>& texels)
{
    auto texture = SB::Texture::Create();
    texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The default minifying filter needs mipmaps, and with only level 0 uploaded the texture would
    // be incomplete. Nearest filtering also keeps neighbouring texels from mixing, so drawn
    // colours can be compared with the texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture->Unbind();
    // The upload went straight to GL, so the size is stored in the texture object by hand.
    texture->m_width = width;
    texture->m_height = height;
    return texture;
}

std::string Json(const glm::vec3& v)
{
    char text[96];
    // Nine significant digits are enough to read back the same float, so the reference works with
    // the very coordinates that were drawn.
    std::snprintf(text, sizeof text, "[%.9g, %.9g, %.9g]", v.x, v.y, v.z);
    return text;
}

std::string Json(const glm::ivec4& c)
{
    return "[" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a) + "]";
}

std::string Json(int width, int height, const std::vector<uint8_t>& texels)
{
    std::string out = "{\"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
                      ", \"texels\": [";
    // std::to_string takes the byte as an int, so a texel value of 65 is written as 65 and not as
    // the letter A.
    for (size_t i = 0; i < texels.size(); ++i)
        out += (i ? ", " : "") + std::to_string(texels[i]);
    return out + "]}";
}

// Gives each test a cleared 96 x 96 target, left bound, and a camera at (0, 0, 5) looking down -z.
// Tests draw through DrawFrame and then read pixels back from that same target.
class GeometryDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it is checked
        // here before any GL call of this one runs.
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, true), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        // Alpha 0 marks a pixel nothing was drawn on; CoveredPixels depends on it.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0f);
        // glClear leaves the depth buffer alone while depth writes are off, so the mask is
        // switched on first.
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPosition(kEye);
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.SetPerspective(kFov, 1.0f);
        m_camera.SetClipPlanes(0.1f, 100.0f);
        m_camera.UpdateProjectionMatrix();
        SB::RenderStats::GetInstance().Update(0.0f); // a fresh frame
    }
    void TearDown() override
    {
        m_target.Unbind();
        // A draw leaves these four switches on, as the empty renderer test checks, so they are put
        // back before the base class tears down.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        TestUtil::GLTest::TearDown();
    }

    // Draws the renderer into a cleared target; the frame's draw calls and primitives.
    std::pair<int, int> DrawFrame(GeometryRenderer& renderer)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The first Update closes off whatever was counted before, the second ends the frame
        // holding this draw. The getters are read only after the second one, so they report this
        // draw alone.
        SB::RenderStats::GetInstance().Update(0.0f);
        renderer.Draw(m_camera);
        SB::RenderStats::GetInstance().Update(0.0f);
        return {SB::RenderStats::GetInstance().GetDrawCalls(), SB::RenderStats::GetInstance().GetTriangles()};
    }

    int CoveredPixels()
    {
        const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        int covered = 0;
        // Starts at byte 3 and steps by 4 to look at the alpha of each RGBA pixel. A black shape
        // therefore still counts as covered.
        for (size_t i = 3; i < pixels.size(); i += 4)
            covered += pixels[i] != 0;
        return covered;
    }

    SB::FBO m_target;
    SB::Camera m_camera;
};
} // namespace

TEST_F(GeometryDraw, EveryBatchKindDrawsItsPrimitives)
{
    GeometryRenderer renderer(10);
    renderer.LoadShaders();
    for (int p = 0; p < GeometryRenderer::PROGRAM_COUNT; ++p)
        ASSERT_NE(renderer.GetProgram(static_cast<GeometryRenderer::Program>(p)), nullptr) << "program " << p;
    // 2 x 2 texels of 4 bytes make the 16 values. Their alpha is 200 as well, so textured shapes
    // leave a non-zero alpha for CoveredPixels to find.
    const auto texture = MakeTexture(2, 2, std::vector<uint8_t>(16, 200));
    const glm::ivec4 colour(200, 150, 100, 255);
    auto add = [&](int count) {
        // The points zigzag: (-1, 0), (-0.5, 0.3), (0, 0), (0.5, 0.3) and so on. Three in a row
        // are never on one line, so they also span a proper plane.
        for (int i = 0; i < count; ++i)
            renderer.AddVertex(glm::vec3(-1.0f + 0.5f * i, 0.3f * (i % 2), 0.0f), 0.2f, colour);
    };
    struct Case
    {
        const char* name;
        std::function<void()> fill;
        int drawCalls;
        int primitives;
    };
    // A strip of n vertices makes n - 1 segments, so three vertices with points give 2 + 3 = 5
    // primitives in two draw calls. Billboards and planes count two triangles each, cubes twelve,
    // and each of those shapes takes a draw call of its own. Rows that need a texture set it
    // themselves, because the renderer is reused from row to row.
    const Case cases[] = {
        {"glow points", [&] { add(3); renderer.EndPoints(); }, 1, 3},
        {"glow line strip", [&] { add(4); renderer.EndLineStrip(); }, 1, 3},
        {"strip with points", [&] { add(3); renderer.EndLineStripWithPoints(); }, 2, 5},
        {"glow cylinders", [&] { add(3); renderer.EndCylinderStrip(); }, 1, 2},
        {"trace spheres", [&] { add(2); renderer.EndSWCSpheres(); }, 1, 2},
        {"trace cylinders", [&] { add(3); renderer.EndSWCCylinderStrip(); }, 1, 2},
        {"trace strip with spheres", [&] { add(3); renderer.EndSWCStripWithSpheres(); }, 2, 5},
        {"billboards, one without texture",
         [&] {
             // No row before this one sets a texture, so this billboard has none and adds nothing
             // to the counts. The two added after SetTexture give the 2 calls and 4 triangles.
             add(1);
             renderer.EndBillboards();
             renderer.SetTexture(texture, glm::ivec2(4, 4), glm::ivec2(2, 2));
             add(2);
             renderer.EndBillboards();
         },
         2, 4},
        {"planes, an incomplete group left out",
         [&] {
             // One unlit and one lit plane are complete, which gives 2 calls and 4 triangles. The
             // last group has two of the three corners a plane needs and must not be drawn.
             renderer.SetTexture(texture, glm::ivec2(2, 2), glm::ivec2(1, 1));
             add(3);
             renderer.EndPlanes();
             add(3);
             renderer.EndLitPlanes();
             add(2);
             renderer.EndPlanes();
         },
         2, 4},
        {"lit planes need no texture",
         [&] {
             // With a null texture the lit plane still draws, using its vertex colour, while the
             // unlit one is left out. That leaves 1 call and 2 triangles.
             renderer.SetTexture(nullptr, glm::ivec2(0), glm::ivec2(0));
             add(3);
             renderer.EndLitPlanes();
             add(3);
             renderer.EndPlanes();
         },
         1, 2},
        {"alpha planes", [&] { renderer.SetTexture(texture, glm::ivec2(2, 2), glm::ivec2(1, 1)); add(6); renderer.EndAlphaPlanes(true); }, 2, 4},
        {"cubes", [&] { renderer.SetCubeTransform(glm::mat4(1.0f)); add(2); renderer.EndCubes(); }, 2, 24},
    };
    TestUtil::GLDebugCapture errors;
    for (const Case& c : cases)
    {
        // Empties the lists of the row before; otherwise its shapes would be drawn and counted
        // again.
        renderer.Clear(false);
        c.fill();
        const auto [drawCalls, primitives] = DrawFrame(renderer);
        EXPECT_EQ(drawCalls, c.drawCalls) << c.name;
        EXPECT_EQ(primitives, c.primitives) << c.name;
        EXPECT_GT(CoveredPixels(), 20) << c.name << ": nothing visible";
        EXPECT_TRUE(errors.Errors().empty()) << c.name << ": " << errors.Text();
        // Without this an error raised in one row would be reported for every later row too.
        errors.Clear();
    }
    // Drawing twice (two eyes) changes nothing in the lists.
    const size_t vertices = renderer.GetVertices().size();
    DrawFrame(renderer);
    EXPECT_EQ(renderer.GetVertices().size(), vertices);
    // Holds because the cube row is the last in the table: its two cubes are still in the list
    // after being drawn twice.
    EXPECT_EQ(renderer.GetCubes().size(), 2u);
}

// Every shape is given twice, once to the renderer and once as a JSON item for the reference
// script. The two descriptions must be changed together, or the pictures differ for no fault of
// the renderer.
TEST_F(GeometryDraw, EveryKindMatchesTheRayCastReference)
{
    GeometryRenderer renderer(10);
    renderer.LoadShaders();
    // Clip planes of the trace geometry: keep x >= -2.1 (cuts the sphere's left side off).
    const glm::vec4 cut(1.0f, 0.0f, 0.0f, 2.1f);
    // The sphere of row 2 spans x from -2.5 to -1.3, so the plane takes off its leftmost 0.4
    // units.
    renderer.SetClipPlanes({cut}, 1);

    // The order of the items matters: the script returns its pixel counts in the same order, and
    // they are matched by index at the end.
    std::vector<std::string> items;
    // Row 1: a glow point, a glow line, a glow cylinder.
    const glm::ivec4 amber(255, 200, 50, 255);
    renderer.AddVertex(glm::vec3(-1.9f, 1.9f, 0.0f), 0.7f, amber);
    renderer.EndPoints();
    items.push_back("{\"kind\": \"point\", \"p\": " + Json(glm::vec3(-1.9f, 1.9f, 0.0f)) + ", \"s\": 0.7, \"c\": " +
                    Json(amber) + "}");
    // Alpha 200 makes this the one shape with a see-through colour, so blending with the
    // background is compared as well.
    const glm::ivec4 mint(60, 255, 160, 200);
    const glm::vec3 la(-0.7f, 1.6f, 0.0f), lb(0.7f, 2.2f, 0.0f);
    renderer.AddVertex(la, 0.25f, mint);
    renderer.AddVertex(lb, 0.25f, mint);
    renderer.EndLineStrip();
    items.push_back("{\"kind\": \"line\", \"a\": " + Json(la) + ", \"b\": " + Json(lb) + ", \"s\": 0.25, \"c\": " +
                    Json(mint) + "}");
    const glm::ivec4 sky(80, 200, 255, 255);
    // The ends differ in depth, 0 and 0.3, so the cylinder is also seen at a slant.
    const glm::vec3 ca(1.3f, 1.5f, 0.0f), cb(2.5f, 2.3f, 0.3f);
    renderer.AddVertex(ca, 0.25f, sky);
    renderer.AddVertex(cb, 0.25f, sky);
    renderer.EndCylinderStrip();
    items.push_back("{\"kind\": \"cylinder\", \"a\": " + Json(ca) + ", \"b\": " + Json(cb) + ", \"r\": 0.25, \"c\": " +
                    Json(sky) + "}");

    // Row 2: a trace sphere cut by the plane, a trace cylinder, a billboard.
    const glm::ivec4 brick(200, 80, 60, 255);
    renderer.AddVertex(glm::vec3(-1.9f, 0.0f, 0.0f), 0.6f, brick);
    renderer.EndSWCSpheres();
    items.push_back("{\"kind\": \"sphere\", \"p\": " + Json(glm::vec3(-1.9f, 0.0f, 0.0f)) + ", \"r\": 0.6, \"c\": " +
                    Json(brick) + "}");
    const glm::ivec4 leaf(90, 220, 120, 255);
    const glm::vec3 ta(-0.6f, -0.3f, 0.2f), tb(0.6f, 0.3f, -0.2f);
    renderer.AddVertex(ta, 0.2f, leaf);
    renderer.AddVertex(tb, 0.2f, leaf);
    renderer.EndSWCCylinderStrip();
    items.push_back("{\"kind\": \"tracecylinder\", \"a\": " + Json(ta) + ", \"b\": " + Json(tb) +
                    ", \"r\": 0.2, \"c\": " + Json(leaf) + "}");
    // Texels from t = 0 upwards: a row of four, a row of four; one transparent, one half.
    const std::vector<uint8_t> labelTexels = {255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 255, 255, 255, 0,  0,
                                              255, 0,   255, 255, 0,   255, 255, 128, 255, 255, 255, 255, 40,  40,  40, 255};
    const auto label = MakeTexture(4, 2, labelTexels);
    renderer.SetTexture(label, glm::ivec2(8, 4), glm::ivec2(2, 1));
    // The vertex colour is not passed on in the item, so the billboard has to take its colours
    // from the texture alone.
    renderer.AddVertex(glm::vec3(1.9f, 0.0f, 0.0f), 0.15f, glm::ivec4(0, 0, 0, 255));
    renderer.EndBillboards();
    items.push_back("{\"kind\": \"billboard\", \"p\": " + Json(glm::vec3(1.9f, 0.0f, 0.0f)) +
                    ", \"s\": 0.15, \"rect\": [8, 4, 2, 1], \"texture\": " + Json(4, 2, labelTexels) + "}");

    // Row 3: a textured plane, a lit tilted plane, a turned cube.
    const std::vector<uint8_t> checker = {255, 255, 0, 255, 0, 0, 255, 255, 0, 255, 255, 255, 255, 0, 255, 255};
    const auto checkerTexture = MakeTexture(2, 2, checker);
    renderer.SetTexture(checkerTexture, glm::ivec2(2, 2), glm::ivec2(1, 1));
    // Top left, top right and bottom left corner, in that order; the lit plane below follows the
    // same order.
    const glm::vec3 p1(-2.5f, -1.4f, 0.0f), p2(-1.3f, -1.4f, 0.0f), p3(-2.5f, -2.4f, 0.0f);
    for (const glm::vec3& p : {p1, p2, p3})
        renderer.AddVertex(p, 0.0f, glm::ivec4(0));
    renderer.EndPlanes();
    items.push_back("{\"kind\": \"plane\", \"v\": [" + Json(p1) + ", " + Json(p2) + ", " + Json(p3) +
                    "], \"texture\": " + Json(2, 2, checker) + "}");
    const glm::ivec4 grey(200, 200, 200, 255);
    // The left edge is at z = 0.3 and the right edge at z = -0.3, which turns the plane away from
    // the viewer so that its lighting has a slanted surface to work on.
    const glm::vec3 q1(-0.6f, -1.4f, 0.3f), q2(0.6f, -1.4f, -0.3f), q3(-0.6f, -2.4f, 0.3f);
    for (const glm::vec3& q : {q1, q2, q3})
        renderer.AddVertex(q, 0.0f, grey);
    renderer.EndLitPlanes();
    items.push_back("{\"kind\": \"plane\", \"v\": [" + Json(q1) + ", " + Json(q2) + ", " + Json(q3) +
                    "], \"c\": " + Json(grey) + "}");
    // glm::rotate multiplies on the right, so a point is first turned by 0.5 about z and then by
    // 0.35 about x. Swapping the two calls gives a different cube.
    const glm::mat4 turn = glm::rotate(glm::rotate(glm::mat4(1.0f), 0.35f, glm::vec3(1.0f, 0.0f, 0.0f)), 0.5f,
                                       glm::vec3(0.0f, 0.0f, 1.0f));
    const glm::ivec4 violet(120, 90, 200, 255);
    renderer.SetCubeTransform(turn);
    renderer.AddVertex(glm::vec3(1.9f, -1.9f, 0.0f), 0.4f, violet);
    renderer.EndCubes();
    std::string rows;
    // glm stores columns, so turn[c][r] is column c, row r. Taking the same r from all three
    // columns writes the matrix row by row.
    for (int r = 0; r < 3; ++r)
        rows += std::string(r ? ", " : "") + Json(glm::vec3(turn[0][r], turn[1][r], turn[2][r]));
    items.push_back("{\"kind\": \"cube\", \"p\": " + Json(glm::vec3(1.9f, -1.9f, 0.0f)) + ", \"s\": 0.4, \"turn\": [" +
                    rows + "], \"c\": " + Json(violet) + "}");

    TestUtil::GLDebugCapture errors;
    const auto [drawCalls, primitives] = DrawFrame(renderer);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    // One call for each of the nine items. The primitives add up to 23: five single ones, three
    // times two triangles, and twelve for the cube.
    EXPECT_EQ(drawCalls, 9);
    EXPECT_EQ(primitives, 1 + 1 + 1 + 1 + 1 + 2 + 2 + 2 + 12);

    TestUtil::TempDir pictures;
    const auto drawn = pictures / "geometry.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize), kSize, kSize));
    // The field of view and the clip plane are written out as literals here and must be kept equal
    // to kFov and cut.
    std::string scene = "{\"size\": " + std::to_string(kSize) + ", \"fov\": 60, \"eye\": " + Json(kEye) +
                        ", \"planes\": [[1, 0, 0, 2.1]], \"items\": [";
    for (size_t i = 0; i < items.size(); ++i)
        scene += (i ? ",\n" : "\n") + items[i];
    scene += "]}";
    TestUtil::WriteBytes(pictures / "scene.json", scene.data(), scene.size());
    std::string verdict;
    // The error stream is joined to the output, so a Python traceback ends up in verdict and is
    // shown when the exit code is not 0.
    ASSERT_EQ(TestUtil::RunCommand("/usr/bin/python3 " +
                                       TestUtil::ShellQuote(TestUtil::SourceDir() +
                                                            "/tests/geometryrenderer/geometryreference.py") +
                                       " " + TestUtil::ShellQuote((pictures / "scene.json").string()) + " " +
                                       TestUtil::ShellQuote(drawn.string()) + " 2>&1",
                                   &verdict),
              0)
        << verdict;
    // The last line: {"max": m, "certain": n, "items": [per item], "worst": [x, y]}
    const size_t line = verdict.rfind("{\"max\"");
    ASSERT_NE(line, std::string::npos) << verdict;
    verdict = verdict.substr(line);
    int largest = -1, certain = 0;
    // sscanf returns 2 only if both numbers were read, so a result line in another shape fails
    // here and not in the comparisons below.
    ASSERT_EQ(std::sscanf(verdict.c_str(), "{\"max\": %d, \"certain\": %d", &largest, &certain), 2) << verdict;
    EXPECT_LE(largest, 3) << verdict;
    // More than half of the 96 x 96 pixels, that is over 4608, must have been judged. A small
    // largest difference would mean little if hardly any pixels were compared.
    EXPECT_GT(certain, kSize * kSize / 2) << verdict;
    // Every item covers a good number of judged pixels.
    const size_t list = verdict.find("\"items\": [");
    ASSERT_NE(list, std::string::npos);
    // 10 is the length of the text searched for, so p starts at the first number of the list.
    const char* p = verdict.c_str() + list + 10;
    for (size_t i = 0; i < items.size(); ++i)
    {
        int count = 0;
        ASSERT_EQ(std::sscanf(p, "%d", &count), 1) << verdict;
        EXPECT_GT(count, 40) << "item " << i << ": " << verdict;
        // Moves past the comma after this number, or past the closing bracket after the last one.
        // %d skips the blank that follows a comma. The list has to hold one number for each item.
        p = std::strchr(p, i + 1 < items.size() ? ',' : ']') + 1;
    }
}

TEST_F(GeometryDraw, AlphaPlanesCanIgnoreDepth)
{
    // A red plane in front (z = 1) and a blue alpha plane behind it (z = 0), both across the
    // middle of the view; the blue one shows only when it ignores depth.
    const auto red = MakeTexture(1, 1, {255, 0, 0, 255});
    const auto blue = MakeTexture(1, 1, {0, 0, 255, 255});
    for (bool ignoreDepth : {false, true})
    {
        GeometryRenderer renderer(0);
        renderer.LoadShaders();
        renderer.SetTexture(red, glm::ivec2(1, 1), glm::ivec2(0, 0));
        for (const glm::vec3& p : {glm::vec3(-1, 1, 1), glm::vec3(1, 1, 1), glm::vec3(-1, -1, 1)})
            renderer.AddVertex(p, 0.0f, glm::ivec4(0));
        renderer.EndPlanes();
        // The planes already ended keep the red texture; the new one applies to the batch that
        // follows.
        renderer.SetTexture(blue, glm::ivec2(1, 1), glm::ivec2(0, 0));
        for (const glm::vec3& p : {glm::vec3(-2, 2, 0), glm::vec3(2, 2, 0), glm::vec3(-2, -2, 0)})
            renderer.AddVertex(p, 0.0f, glm::ivec4(0));
        renderer.EndAlphaPlanes(ignoreDepth);
        DrawFrame(renderer);
        const std::vector<uint8_t> centre = TestUtil::ReadPixelsRGBA(kSize / 2, kSize / 2, 1, 1);
        EXPECT_EQ(centre, ignoreDepth ? (std::vector<uint8_t>{0, 0, 255, 255}) : (std::vector<uint8_t>{255, 0, 0, 255}))
            << "ignore depth " << ignoreDepth;
        // Beside the red plane the blue one shows either way.
        EXPECT_EQ(TestUtil::ReadPixelsRGBA(kSize / 2, 4 * kSize / 5, 1, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
    }
}

TEST_F(GeometryDraw, TheDrawSendsClipPlanesAndTheLitPlaneGroup)
{
    GeometryRenderer renderer(10);
    renderer.LoadShaders();
    std::vector<glm::vec4> ten;
    // The constant 100 puts every plane far from the origin, so none of them cuts the sphere drawn
    // there. The x value numbers the planes, which makes each slot recognisable.
    for (int i = 0; i < 10; ++i)
        ten.emplace_back(static_cast<float>(i), 1.0f, 2.0f, 100.0f);
    renderer.SetClipPlanes(ten, 10);
    // Overwrites the first three slots only. Slots 3 to 9 keep the planes of the call before,
    // while the count sent to the shader drops from 10 to 3.
    renderer.SetClipPlanes({glm::vec4(0, 0, 1, 100), glm::vec4(0, 1, 0, 100), glm::vec4(1, 0, 0, 100)}, 3);
    renderer.SetSWCAlpha(0.5f);
    renderer.AddVertex(glm::vec3(0.0f), 0.5f, glm::ivec4(255));
    renderer.EndSWCSpheres();
    DrawFrame(renderer);
    const GLuint sphere = renderer.GetProgram(GeometryRenderer::TRACE_SPHERE)->GetProgramID();
    GLint count = -1;
    // Uniform values belong to the program object, so they can be read after the draw whichever
    // program is in use.
    glGetUniformiv(sphere, glGetUniformLocation(sphere, "u_planeCount"), &count);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < 10; ++i)
    {
        // No plane here has -1 in it, so a slot that could not be read fails the comparison.
        glm::vec4 slot(-1.0f);
        glGetUniformfv(sphere, glGetUniformLocation(sphere, ("u_planeList[" + std::to_string(i) + "]").c_str()), &slot.x);
        EXPECT_EQ(slot, renderer.GetClipPlanes()[static_cast<size_t>(i)]) << "slot " << i;
    }
    EXPECT_EQ(renderer.GetClipPlanes()[5], ten[5]);
    float alpha = 0.0f;
    glGetUniformfv(sphere, glGetUniformLocation(sphere, "u_swcAlpha"), &alpha);
    EXPECT_EQ(alpha, 0.5f);

    // An unlit plane, a lit one, an unlit one: the lit one sets "u_hasTexture" 0 and
    // "u_hasColor" 1, the unlit one after it only resets "u_isLit".
    renderer.Clear(false);
    const auto texture = MakeTexture(1, 1, {9, 9, 9, 255});
    renderer.SetTexture(texture, glm::ivec2(1, 1), glm::ivec2(0, 0));
    const SB::Shader& plane = *renderer.GetProgram(GeometryRenderer::PLANE);
    // glUniform1i writes to the program in use, so the plane program has to be current before the
    // markers are set.
    SB::UseProgram(plane.GetProgramID());
    auto uniform = [&](const char* name) {
        GLint value = -7;
        glGetUniformiv(plane.GetProgramID(), glGetUniformLocation(plane.GetProgramID(), name), &value);
        return value;
    };
    // 5 is a marker the draw does not send itself. Where it is still there afterwards, the draw
    // left that uniform alone.
    glUniform1i(glGetUniformLocation(plane.GetProgramID(), "u_hasTexture"), 5);
    glUniform1i(glGetUniformLocation(plane.GetProgramID(), "u_hasColor"), 5);
    auto addPlane = [&](bool lit) {
        // Corners (0, 0), (1, 0) and (0, 1): the second vertex gets x = 1, the third y = 1.
        for (int i = 0; i < 3; ++i)
            renderer.AddVertex(glm::vec3(i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f), 0.0f, glm::ivec4(255));
        lit ? renderer.EndLitPlanes() : renderer.EndPlanes();
    };
    addPlane(false);
    DrawFrame(renderer);
    EXPECT_EQ(uniform("u_isLit"), 0);
    EXPECT_EQ(uniform("u_hasTexture"), 5);
    EXPECT_EQ(uniform("u_hasColor"), 5);
    // The lists were not cleared, so the next draw goes through three planes: the unlit one from
    // before, this lit one and another unlit one.
    addPlane(true);
    addPlane(false);
    DrawFrame(renderer);
    EXPECT_EQ(uniform("u_isLit"), 0);
    EXPECT_EQ(uniform("u_hasTexture"), 0);
    EXPECT_EQ(uniform("u_hasColor"), 1);
}

TEST_F(GeometryDraw, AnEmptyRendererOnlySetsTheState)
{
    GeometryRenderer renderer(0);
    renderer.LoadShaders();
    // Sets the opposite of what is expected below, so the checks pass only if the draw itself sets
    // the state, even with nothing to draw.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    SB::UseProgram(0);
    TestUtil::GLDebugCapture errors;
    const auto [drawCalls, primitives] = DrawFrame(renderer);
    EXPECT_EQ(drawCalls, 0);
    EXPECT_EQ(primitives, 0);
    // With empty lists no program is taken into use, so the 0 set above remains.
    EXPECT_EQ(SB::g_currentProgram, 0u);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    GLint value = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LEQUAL);
    glGetIntegerv(GL_DEPTH_WRITEMASK, &value);
    EXPECT_EQ(value, GL_TRUE);
    glGetIntegerv(GL_BLEND_SRC_RGB, &value);
    EXPECT_EQ(value, GL_SRC_ALPHA);
    glGetIntegerv(GL_BLEND_DST_RGB, &value);
    EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(CoveredPixels(), 0);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();

    // A renderer whose programs were never loaded draws nothing either.
    GeometryRenderer unloaded(0);
    // The point is in the list, but without LoadShaders there is no program to draw it with, so
    // the batch must be passed over without a draw call.
    unloaded.AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(255));
    unloaded.EndPoints();
    EXPECT_EQ(DrawFrame(unloaded).first, 0);
    EXPECT_EQ(CoveredPixels(), 0);
}
