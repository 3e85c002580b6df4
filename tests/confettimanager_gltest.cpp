// The confetti drawn on a real context: a young burst seen from above through the core's
// geometry renderer, read back and compared pixel by pixel with a reference worked out here from
// the particles' closed-form positions and the documented glow-point shape (full colour out to
// half the half side, fading to nothing at the square's rim) and colour pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "confettimanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "misc/indexedcolortable.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
constexpr int kSize = 128;
constexpr float kFov = 60.0f;
constexpr float kHalfSide = 0.005f;

class ConfettiDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        ASSERT_NE(m_core->GetGeometryRenderer()->GetProgram(GeometryRenderer::GLOW_POINT), nullptr);
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, true), 0);
    }
    void TearDown() override
    {
        m_target.Unbind();
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        m_core.reset();
        TestUtil::GLTest::TearDown();
    }

    std::unique_ptr<Core> m_core;
    SB::FBO m_target;
};

// What the target stores for a vertex colour drawn at full opacity: the shaders read the
// colour as a display value and linearise it with the power 2.2, the sRGB target encodes the
// result with the sRGB curve.
glm::ivec3 Stored(const glm::vec3& colour)
{
    glm::ivec3 out;
    for (int c = 0; c < 3; ++c)
    {
        const double linear = std::pow(static_cast<int>(colour[c]) / 255.0, 2.2);
        const double encoded = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
        out[c] = static_cast<int>(std::lround(encoded * 255.0));
    }
    return out;
}

// A particle's position from the launch's closed form: horizontally 5 b v, vertically
// b (5 vz + 15 g), with s = 100^(1 - 2t) + 10, b = 0.2 t, g = -49 b.
glm::dvec3 ClosedForm(const ConfettiManager::ConfettiBurst& burst, int j)
{
    const double t = burst.GetTime();
    const double s = std::pow(100.0, 1.0 - 2.0 * t) + 10.0;
    const double b = 0.2 * t, g = -49.0 * b;
    const glm::dvec3 v = (glm::dvec3(burst.GetOffsets()[j]) + glm::dvec3(burst.GetDirection())) * s;
    const glm::dvec3 o(burst.GetOrigin());
    return {o.x + 5.0 * b * v.x, o.y + 5.0 * b * v.y, o.z + b * (5.0 * v.z + 15.0 * g)};
}
} // namespace

TEST_F(ConfettiDraw, ABurstSeenFromAboveMatchesTheReference)
{
    // One burst straight up from the origin, aged a little so that its particles have spread
    // to a few pixels apart.
    std::srand(23);
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    ConfettiManager::ConfettiBurst burst(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    renderer->Clear(false);
    ASSERT_FALSE(burst.Update(renderer, 0.02f));
    ASSERT_EQ(renderer->GetVertices().size(), 20u);

    // The camera above the burst, looking down (+y up in the picture).
    std::vector<glm::dvec3> particles;
    double top = -1e9;
    for (int j = 0; j < 20; ++j)
    {
        particles.push_back(ClosedForm(burst, j));
        top = std::max(top, particles.back().z);
    }
    const glm::dvec3 eye(0.0, 0.0, top + 0.12);
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(glm::vec3(eye));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.SetPerspective(kFov, 1.0f);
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
    renderer->Draw(camera);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    m_target.Unbind();
    glDisable(GL_FRAMEBUFFER_SRGB);

    TestUtil::TempDir pictures;
    ASSERT_TRUE(TestUtil::SavePicture(pictures / "confetti.png", pixels, kSize, kSize));

    // The reference: in view space (looking down -z, x right, y up) each particle is a square of
    // half side 0.005 facing the viewer. A pixel is judged only where the answer is certain: no
    // square near it (background), or the nearest square covering it has the pixel well inside
    // its full-colour core. Pixel rows run bottom to top, as read back.
    const double tangent = std::tan(glm::radians(kFov) / 2.0);
    int judged = 0, worst = 0;
    std::vector<int> lit(20, 0);
    std::string misses;
    for (int py = 0; py < kSize; ++py)
    {
        for (int px = 0; px < kSize; ++px)
        {
            const glm::dvec2 ray(((px + 0.5) / kSize * 2.0 - 1.0) * tangent, ((py + 0.5) / kSize * 2.0 - 1.0) * tangent);
            int nearest = -1;
            double nearestDepth = 1e9, nearestR = 0.0;
            bool nearEdge = false;
            for (int j = 0; j < 20; ++j)
            {
                // The world-to-view map of this camera: x stays, y stays, depth = eye.z - z.
                const double depth = eye.z - particles[j].z;
                const glm::dvec2 hit = ray * depth; // where the pixel's ray meets the square's plane
                const glm::dvec2 q = (hit - glm::dvec2(particles[j].x, particles[j].y)) / double(kHalfSide);
                const double edge = std::max(std::abs(q.x), std::abs(q.y));
                if (edge > 0.9 && edge < 1.1)
                    nearEdge = true;
                if (edge < 1.0 && depth < nearestDepth)
                {
                    nearest = j;
                    nearestDepth = depth;
                    nearestR = glm::length(q);
                }
            }
            const uint8_t* p = &pixels[(static_cast<size_t>(py) * kSize + px) * 4];
            glm::ivec3 expected(0);
            if (nearest < 0)
            {
                if (nearEdge)
                    continue;
            }
            else
            {
                if (nearEdge || nearestR > 0.42)
                    continue;
                expected = Stored(GetIndexedColorVec3(nearest));
                ++lit[nearest];
            }
            ++judged;
            const int diff = std::max({std::abs(p[0] - expected.r), std::abs(p[1] - expected.g),
                                       std::abs(p[2] - expected.b)});
            worst = std::max(worst, diff);
            if (diff > 3 && misses.size() < 400)
                misses += "(" + std::to_string(px) + ", " + std::to_string(py) + ") ";
        }
    }
    EXPECT_LE(worst, 3) << misses;
    EXPECT_GT(judged, kSize * kSize / 2);
    // Nearly every particle shows its core (one may hide another).
    const auto shown = std::count_if(lit.begin(), lit.end(), [](int n) { return n > 0; });
    EXPECT_GE(shown, 16);
}
