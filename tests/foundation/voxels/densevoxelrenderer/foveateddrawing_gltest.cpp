// The drawing side of the dense voxel renderer on a GL context: the distortion grids, the cut
// plane count, the blend modes as GL reports them, the size of the off-screen targets and the
// state the passes restore. The pictures themselves are checked end to end in
// tests/foundation/voxels/octreedriverdrawing_gltest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using GridVertex = DenseVoxelRenderer::GridVertex;

TEST(FoveatedGrid, WithoutDistortionBothGridsAreTheScreen)
{
    const std::vector<GridVertex> distorted = DenseVoxelRenderer::BuildGrid(100, 100, 1.0f);
    ASSERT_EQ(distorted.size(), 10000u);
    for (size_t i = 0; i < distorted.size(); ++i)
    {
        // Screen positions are exact multiples of 2 / 99 - 1: where the vertex lands is where
        // it is.
        EXPECT_FLOAT_EQ(distorted[i].position.x, distorted[i].uv.x) << i;
        EXPECT_FLOAT_EQ(distorted[i].position.y, distorted[i].uv.y) << i;
    }
    // Column 0 and 99, rows 0 and 99 lie exactly on the border.
    for (int k = 0; k < 100; ++k)
    {
        EXPECT_EQ(distorted[size_t(k * 100)].position.x, -1.0f);
        EXPECT_EQ(distorted[size_t(k * 100 + 99)].position.x, 1.0f);
        EXPECT_EQ(distorted[size_t(k)].position.y, -1.0f);
        EXPECT_EQ(distorted[size_t(9900 + k)].position.y, 1.0f);
    }
    EXPECT_EQ(DenseVoxelRenderer::BuildGridIndices(100, 100).size(), 58806u);
}

TEST(FoveatedGrid, DistortionMagnifiesTheCentreAndPushesTheEdgesOut)
{
    const float k = 2.0f;
    const int n = 101; // an odd grid has a vertex at the centre
    const std::vector<GridVertex> grid = DenseVoxelRenderer::BuildGrid(n, n, k);
    const GridVertex& centre = grid[size_t(50 * n + 50)];
    EXPECT_FLOAT_EQ(centre.uv.x, 0.0f);
    EXPECT_FLOAT_EQ(centre.position.x, 0.0f);
    // Next to the centre the screen is magnified k times.
    const GridVertex& next = grid[size_t(50 * n + 51)];
    EXPECT_NEAR(next.position.x / next.uv.x, k, 0.05f);
    // On the unit circle nothing moves: (1, 0) stays (1, 0) before the edge push.
    const GridVertex& rim = grid[size_t(50 * n + n - 2)];
    const float r = rim.uv.x;
    EXPECT_NEAR(rim.position.x, r / ((1.0f - r) / k + r), 1e-6f);
    // Edge columns and rows go one cell further out than the formula puts them.
    const GridVertex& edge = grid[size_t(50 * n + n - 1)];
    EXPECT_FLOAT_EQ(edge.position.x, 1.0f + 2.0f / (n - 1));
    EXPECT_FLOAT_EQ(grid[size_t(50 * n)].position.x, -1.0f - 2.0f / (n - 1));
    // The cells keep their orientation: along each row positions grow.
    for (int i = 0; i < n; ++i)
        for (int j = 1; j < n; ++j)
            ASSERT_GT(grid[size_t(i * n + j)].position.x, grid[size_t(i * n + j - 1)].position.x) << i << " " << j;
}

TEST(FoveatedGrid, IndicesMakeTwoTrianglesPerCell)
{
    const std::vector<uint16_t> indices = DenseVoxelRenderer::BuildGridIndices(3, 2);
    const std::vector<uint16_t> expected = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4};
    EXPECT_EQ(indices, expected);
    // 256 x 256 vertices is the most 16-bit indices reach; more gives no grid.
    const std::vector<uint16_t> largest = DenseVoxelRenderer::BuildGridIndices(256, 256);
    EXPECT_EQ(*std::max_element(largest.begin(), largest.end()), 65535);
    EXPECT_TRUE(DenseVoxelRenderer::BuildGridIndices(257, 256).empty());
    EXPECT_TRUE(DenseVoxelRenderer::BuildGridIndices(1, 10).empty());
}

TEST(FoveatedPlanes, TheCountFollowsTheIndices)
{
    DenseVoxelRenderer renderer;
    EXPECT_EQ(renderer.GetPlaneCount(), 0);
    EXPECT_EQ(renderer.GetPlane(0), glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f)) << "a plane that cuts nothing";
    const glm::vec4 p(0.0f, 1.0f, 0.0f, 2.0f);
    struct Step
    {
        int index;
        glm::vec4 plane;
        int count;
    };
    const Step steps[] = {
        {3, p, 4},                 // index 3 with no plane makes four
        {1, glm::vec4(0.0f), 3},   // a zero plane inside the count lowers it
        {10, p, 3},                // outside 0..9: nothing changes
        {-1, p, 3},
        {9, p, 10},
        {9, glm::vec4(0.0f), 9},
    };
    for (const Step& s : steps)
    {
        renderer.SetPlane(s.index, s.plane);
        EXPECT_EQ(renderer.GetPlaneCount(), s.count) << "index " << s.index;
    }
    EXPECT_EQ(renderer.GetPlane(3), p);
    renderer.ClearPlanes();
    EXPECT_EQ(renderer.GetPlaneCount(), 0);
    EXPECT_EQ(renderer.GetPlane(3), p) << "clearing keeps the values";
}

class FoveatedDrawingGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};

TEST_F(FoveatedDrawingGL, BlendModesSetTheirGLState)
{
    struct Row
    {
        int mode;
        bool blend;
        GLint equation, source, destination;
    };
    const Row rows[] = {
        {0, false, 0, 0, 0},
        {1, true, GL_MAX, GL_ONE, GL_ONE},
        {2, true, GL_FUNC_ADD, GL_ONE, GL_ONE},
        {3, true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {4, true, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mode);
        // A state unlike the row's first.
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        DenseVoxelRenderer::ApplyBlendMode(row.mode);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, row.blend);
        if (!row.blend)
            continue;
        GLint equation = 0, source = 0, destination = 0, sourceAlpha = 0, destinationAlpha = 0;
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation);
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &sourceAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &destinationAlpha);
        EXPECT_EQ(equation, row.equation);
        EXPECT_EQ(source, row.source);
        EXPECT_EQ(destination, row.destination);
        EXPECT_EQ(sourceAlpha, row.source);
        EXPECT_EQ(destinationAlpha, row.destination);
    }
    // Any other mode changes nothing.
    for (int mode : {5, -1, 100})
    {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        DenseVoxelRenderer::ApplyBlendMode(mode);
        GLint equation = 0, source = 0;
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation);
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_EQ(equation, GL_FUNC_REVERSE_SUBTRACT) << mode;
        EXPECT_EQ(source, GL_DST_COLOR) << mode;
    }
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
}

// The off-screen size: 512 x 512 while foveated with a distortion other than 1; otherwise the
// requested size, or the viewport's without one. The picture pass puts sRGB back only when it
// was on, and every pass gives back the frame buffer, viewport and depth state.
TEST_F(FoveatedDrawingGL, TargetSizesAndRestoredState)
{
    DenseVoxelRenderer renderer;
    renderer.Init(100, 100);
    EXPECT_TRUE(renderer.GetIsFoveatedEnabled());
    EXPECT_EQ(renderer.GetDistortion(), 1.0f);
    EXPECT_EQ(renderer.GetGridIndexCount(), 58806);
    SB::Camera camera;
    camera.SetUp(glm::vec3(0, 1, 0));
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetClipPlanes(0.1f, 10.0f);
    camera.UpdateProjectionMatrix();

    SB::FBO frame;
    ASSERT_EQ(frame.Init(300, 200, true, false, true, false), 0);
    struct Case
    {
        float distortion;
        bool foveated;
        glm::ivec2 requested, expected;
    };
    const Case cases[] = {
        {1.0f, true, {0, 0}, {300, 200}},    // foveated without distortion follows the viewport
        {1.0f, true, {64, 32}, {64, 32}},    // or the requested size
        {2.0f, true, {0, 0}, {512, 512}},    // distorted: the fixed size
        {2.0f, true, {64, 32}, {512, 512}},
        {2.0f, false, {0, 0}, {300, 200}},   // foveation off: distortion 1
        {2.0f, false, {64, 32}, {64, 32}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.distortion << " " << c.foveated << " " << c.requested.x);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", c.distortion);
        renderer.SetFoveated(c.foveated);
        EXPECT_EQ(renderer.GetDistortion(), c.foveated ? c.distortion : 1.0f);
        for (bool colorOnly : {false, true})
        {
            frame.Bind();
            glViewport(0, 0, 300, 200);
            glDepthMask(GL_TRUE);
            glDepthFunc(GL_LEQUAL);
            glActiveTexture(GL_TEXTURE4);
            glBindTexture(GL_TEXTURE_2D, frame.GetDepthTexture()->m_id);
            if (colorOnly)
                renderer.BeginOffscreenColorOnly(camera, c.requested);
            else
                renderer.BeginOffscreen(camera, false, c.requested);
            EXPECT_EQ(renderer.GetTargetSize(), c.expected);
            int w = 0, h = 0;
            renderer.GetColorTarget()->GetSize(w, h);
            EXPECT_EQ(glm::ivec2(w, h), c.expected);
            GLint viewport[4] = {};
            glGetIntegerv(GL_VIEWPORT, viewport);
            EXPECT_EQ(glm::ivec2(viewport[2], viewport[3]), c.expected);
            GLboolean depthMask = GL_TRUE;
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
            EXPECT_EQ(depthMask, GL_FALSE);
            EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
            if (colorOnly)
                renderer.EndOffscreen();
            else
                renderer.BlitToScreen();

            GLint bound = 0, depthFunc = 0;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
            glGetIntegerv(GL_VIEWPORT, viewport);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
            glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
            GLint frameName = 0;
            frame.Bind();
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frameName);
            EXPECT_EQ(bound, frameName);
            EXPECT_EQ(glm::ivec4(viewport[0], viewport[1], viewport[2], viewport[3]), glm::ivec4(0, 0, 300, 200));
            EXPECT_EQ(depthMask, GL_TRUE);
            EXPECT_EQ(depthFunc, GL_LEQUAL);
            EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        }
    }
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);

    // sRGB comes back after a picture pass only when it was on before it.
    for (bool sRGB : {true, false})
    {
        if (sRGB)
            glEnable(GL_FRAMEBUFFER_SRGB);
        else
            glDisable(GL_FRAMEBUFFER_SRGB);
        renderer.BeginOffscreenColorOnly(camera, glm::ivec2(16, 16));
        EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        renderer.EndOffscreen();
        EXPECT_EQ(glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE, sRGB);
    }
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDepthFunc(GL_LESS);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
} // namespace
