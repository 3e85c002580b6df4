// Brush strokes drawn on a real context: two straight strokes (the flat brush in red, the round
// brush in green) seen face-on, read back and compared with where numpy projects their nodes and
// ribbon edges through the same camera matrices: pixels on the stroke and inside its width show
// the stroke's colour, pixels beyond its width and past its ends stay clear. The brush program
// links; a batch of one index draws nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
constexpr int kSize = 160;
constexpr int kNodes = 41;
constexpr float kWidth = 0.1f;

// Projects points through projection x view and prints each one's pixel column and row (rows
// bottom to top, as read back): numpy on the camera's matrices, independent of the GL pipeline.
const char* const kProjectScript = R"(
import sys
import numpy as np
values = np.loadtxt(sys.argv[1])
size = float(sys.argv[2])
projection = values[0].reshape(4, 4).T   # the file holds the matrices column by column
view = values[1].reshape(4, 4).T
points = values[2:, :3]
clip = (projection @ view @ np.c_[points, np.ones(len(points))].T).T
ndc = clip[:, :3] / clip[:, 3:4]
pixels = np.floor((ndc[:, :2] + 1.0) * 0.5 * size).astype(int)
for x, y in pixels:
    print(x, y)
)";

class BrushDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, true), 0);
    }
    void TearDown() override
    {
        m_target.Unbind();
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        TestUtil::GLTest::TearDown();
    }
    SB::FBO m_target;
};

// A straight stroke along x at height y, brush direction y (the flat brush spans along it).
void AddStroke(DrawingManager& m, float y, const glm::ivec3& colour, int mode)
{
    for (int i = 0; i < kNodes; ++i)
        m.AddBrushPoint(glm::vec3(-0.4f + 0.02f * float(i), y, 0.0f), kWidth, colour, glm::vec3(0.0f, 1.0f, 0.0f));
    m.BuildStrokeIndices();
    m.PushBatchBrushMode(mode);
}
} // namespace

TEST_F(BrushDraw, StrokesCoverTheirProjectedRibbons)
{
    DrawingManager m;
    ASSERT_NE(m.GetShader(), nullptr);
    ASSERT_TRUE(m.GetShader()->IsUsable());
    ASSERT_NE(m.GetColorTexture(), nullptr);

    AddStroke(m, 0.2f, glm::ivec3(255, 0, 15), 0);  // flat brush, palette red
    AddStroke(m, -0.2f, glm::ivec3(0, 240, 15), 1); // round brush, palette green
    m.AddBrushPoint(glm::vec3(0.0f, 0.45f, 0.0f), 1.0f, glm::ivec3(255), glm::vec3(0, 1, 0));
    m.BuildStrokeIndices(); // one index: not drawn
    m.PushBatchBrushMode(0);
    ASSERT_EQ(m.GetBatchCount(), 3);

    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 1.2f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetClipPlanes(0.01f, 10.0f);
    camera.UpdateProjectionMatrix();
    camera.UpdateViewMatrix();

    m_target.Bind();
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    TestUtil::GLDebugCapture errors;
    m.NonGUIDraw(camera);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    m_target.Unbind();
    glDisable(GL_FRAMEBUFFER_SRGB);
    TestUtil::TempDir dir;
    ASSERT_TRUE(TestUtil::SavePicture(dir / "strokes.png", pixels, kSize, kSize));

    // The points numpy projects: for each stroke and node, the node, the node moved 0.04 across
    // (inside the half width 0.05) and 0.075 across (outside); then the two ends moved 0.05 on
    // along the stroke.
    struct Probe
    {
        glm::vec3 point;
        int stroke; // 0 red, 1 green, -1 clear
    };
    std::vector<Probe> probes;
    const float heights[2] = {0.2f, -0.2f};
    for (int s = 0; s < 2; ++s)
        for (int i = 10; i <= 30; i += 2) // away from the tapered ends
        {
            const glm::vec3 p(-0.4f + 0.02f * float(i), heights[s], 0.0f);
            probes.push_back({p, s});
            probes.push_back({p + glm::vec3(0, 0.04f, 0), s});
            probes.push_back({p - glm::vec3(0, 0.04f, 0), s});
            probes.push_back({p + glm::vec3(0, 0.075f, 0), -1});
            probes.push_back({p - glm::vec3(0, 0.075f, 0), -1});
        }
    for (float y : heights)
        for (float x : {-0.45f, 0.45f})
            probes.push_back({glm::vec3(x, y, 0.0f), -1});
    probes.push_back({glm::vec3(0.0f, 0.45f, 0.0f), -1}); // the one-index batch

    std::ostringstream table;
    table.precision(9);
    for (const glm::mat4& matrix : {camera.GetProjectionMatrix(), camera.GetViewMatrix()})
    {
        for (int k = 0; k < 16; ++k)
            table << glm::value_ptr(matrix)[k] << " ";
        table << "\n";
    }
    for (const Probe& probe : probes)
    {
        table << probe.point.x << " " << probe.point.y << " " << probe.point.z;
        for (int k = 3; k < 16; ++k)
            table << " 0";
        table << "\n";
    }
    const std::string text = table.str();
    TestUtil::WriteBytes(dir / "points.txt", text.data(), text.size());
    std::string projected;
    ASSERT_EQ(TestUtil::RunPython(kProjectScript, {(dir / "points.txt").string(), std::to_string(kSize)}, &projected),
              0)
        << projected;
    std::istringstream lines(projected);
    int judged = 0;
    std::string misses;
    for (const Probe& probe : probes)
    {
        int px = -1, py = -1;
        ASSERT_TRUE(lines >> px >> py) << projected;
        ASSERT_TRUE(px >= 0 && px < kSize && py >= 0 && py < kSize) << px << " " << py;
        const uint8_t* c = &pixels[(size_t(py) * kSize + size_t(px)) * 4];
        bool ok = false;
        if (probe.stroke < 0)
            ok = c[0] == 0 && c[1] == 0 && c[2] == 0;
        else if (probe.stroke == 0) // red (255, 0, 15), lit: full red, no green, a little blue
            ok = c[0] >= 200 && c[1] <= 4 && c[2] >= 2 && c[2] <= 20;
        else // green (0, 240, 15)
            ok = c[0] <= 4 && c[1] >= 180 && c[2] <= 20;
        ++judged;
        if (!ok)
        {
            char line[160];
            std::snprintf(line, sizeof line, "(%g, %g) -> pixel (%d, %d) = %d %d %d, expected stroke %d\n",
                          double(probe.point.x), double(probe.point.y), px, py, c[0], c[1], c[2], probe.stroke);
            misses += line;
        }
    }
    EXPECT_TRUE(misses.empty()) << misses << "picture: " << (dir / "strokes.png");
    EXPECT_EQ(judged, int(probes.size()));
}
