// The virtual display under GL: the main screen drawn on its cylinder covers exactly the pixels
// whose rays IntersectCylinder hits, with its image the right way round; the pointer cursor is a
// round spot at the hand's position in the view's frame buffer; the handle model stands at the
// place the screens were put.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "interactiveobject/interactiveobject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

constexpr int kSize = 256;
constexpr float kHalfFov = 0.6981317f; // 40 degrees

// Classes of a read-back pixel: what the view's image shows there.
enum Shade
{
    BACKGROUND,
    RED,
    GREEN,
    BLUE,
    MIXED
};

Shade Classify(const uint8_t* p)
{
    if (p[0] < 30 && p[1] < 30 && p[2] < 30)
        return BACKGROUND;
    if (p[0] > 200 && p[1] < 60 && p[2] < 60)
        return RED;
    if (p[1] > 200 && p[0] < 60 && p[2] < 60)
        return GREEN;
    if (p[2] > 200 && p[0] < 60 && p[1] < 60)
        return BLUE;
    return MIXED;
}

class VirtualDisplayGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        m_display = m_core->GetVirtualDisplay();
        ASSERT_NE(m_display, nullptr);
        m_display->SetMode(0);
        ASSERT_NE(m_display->GetFrameBuffer(0), nullptr);
    }
    void TearDown() override
    {
        m_core.reset();
        TestUtil::GLTest::TearDown();
    }
    // The viewer at the origin looking along -z, y up, 80 degrees wide and high.
    static SB::Camera Viewer()
    {
        SB::Camera camera;
        camera.SetMatrices(glm::mat4(1.0f), glm::perspective(2.0f * kHalfFov, 1.0f, 0.05f, 20.0f));
        return camera;
    }
    // The ray through the centre of pixel (x, y) of the viewer's picture.
    static glm::vec3 PixelRay(int x, int y)
    {
        const float t = std::tan(kHalfFov);
        return {((x + 0.5f) / kSize * 2.0f - 1.0f) * t, ((y + 0.5f) / kSize * 2.0f - 1.0f) * t, -1.0f};
    }

    std::unique_ptr<Core> m_core;
    VirtualDisplay* m_display = nullptr;
    TestUtil::TempDir m_dir;
};

TEST_F(VirtualDisplayGL, MainScreenCoversThePixelsItsRaysHit)
{
    // The view's image: left half red, right half green, top quarter blue.
    m_display->Bind(0);
    const glm::ivec2 view = m_display->GetFrameBufferSize(0);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(view.x / 2, 0, view.x - view.x / 2, view.y);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, view.y * 3 / 4, view.x, view.y - view.y * 3 / 4);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    m_display->UnBind();

    // Only the main screen: the strip and the dedicated screen hidden.
    m_display->SetViewVisible(1, false);
    m_display->SetViewVisible(2, false);
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, true, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SB::Camera camera = Viewer();
    m_display->Update(0.0f);
    m_display->Draw(&camera, true);
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    target.Unbind();
    ASSERT_TRUE(TestUtil::SavePicture(m_dir.Path() / "mainscreen.png", pixels, kSize, kSize));

    // The placement put the screens where the viewer stands, and the handle below them.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(m_display->GetAnchor()[c][r], c == r ? 1.0f : 0.0f, 1e-6f) << c << ", " << r;
    EXPECT_TRUE(m_display->GetHandleObject()->m_enabled);
    EXPECT_EQ(glm::vec3(m_display->GetHandleObjectTransfrom()[3]), glm::vec3(m_display->GetHandleOffset()[3]));

    // What each pixel should show, from its ray.
    std::vector<Shade> expected(kSize * kSize);
    int covered = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            glm::vec2 p(0.0f);
            const float d = VirtualDisplay::IntersectCylinder(0.5f, 1.175f, 0.4f, glm::mat4(1.0f), glm::vec3(0.0f),
                                                              PixelRay(x, y), &p);
            Shade shade = BACKGROUND;
            if (d > 0.0f)
            {
                shade = p.y > 0.5f ? BLUE : (p.x < 0.0f ? RED : GREEN);
                ++covered;
            }
            expected[y * kSize + x] = shade;
        }
    ASSERT_GT(covered, kSize * kSize / 8);
    int mismatches = 0, drawn = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const Shade shade = Classify(&pixels[(y * kSize + x) * 4]);
            drawn += shade != BACKGROUND;
            const Shade want = expected[y * kSize + x];
            if (shade == want)
                continue;
            // Within a pixel of a border (of the screen or of the image's colours) either side
            // may be drawn.
            bool border = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && expected[ny * kSize + nx] != want)
                        border = true;
                }
            if (!border)
            {
                ++mismatches;
                if (mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows " << shade << ", its ray " << want;
            }
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_NEAR(drawn, covered, kSize * 2);
}

TEST_F(VirtualDisplayGL, FadeAndDedicatedModeDimTheMainScreen)
{
    m_display->Bind(0);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    m_display->UnBind();
    m_display->SetViewVisible(1, false);
    m_display->SetViewVisible(2, false);
    uint64_t now = 5000;
    m_display->SetClock([&now] { return now; });
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, true, false, true, false), 0);
    SB::Camera camera = Viewer();
    // The grey of the pixel in row kSize / 2 at column x.
    auto centre = [&](int x = kSize / 2) {
        target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_display->Draw(&camera, true);
        const std::vector<uint8_t> pixel = TestUtil::ReadPixelsRGBA(x, kSize / 2, 1, 1);
        target.Unbind();
        return static_cast<int>(pixel[0]);
    };
    EXPECT_EQ(centre(), 255);
    m_display->TrigerFadeOut();
    EXPECT_EQ(centre(), 0);
    now += 250;
    EXPECT_NEAR(centre(), 128, 2);
    now += 250;
    EXPECT_EQ(centre(), 255);
    // Half-way to dedicated mode the main screen is half transparent and turned 0.5 rad to the
    // left: its centre is seen at column 128 (1 - tan 0.5 / tan 40 degrees) = 44.7.
    m_display->StartTransitionToDedicatedMode();
    m_display->Update(0.25f);
    EXPECT_NEAR(centre(44), 128, 2);
}

TEST_F(VirtualDisplayGL, CursorIsARoundSpotAtTheHandsPosition)
{
    // Hand 0 points at (0.5, 0.25) of the main screen: 0.25 rad right, 0.1 up at the wall
    // 1.175 away.
    const MenuViewIntersection hit =
        m_display->GetIntersection(glm::vec3(0.0f), glm::vec3(std::sin(0.25f), 0.1f / 1.175f, -std::cos(0.25f)), 0);
    ASSERT_EQ(hit.view, 0);
    ASSERT_NEAR(hit.normalizedPosition.x, 0.5f, 1e-5f);
    ASSERT_NEAR(hit.normalizedPosition.y, 0.25f, 1e-5f);
    // Bind hands the text engine the view's size and the VR DPI; UnBind goes back to the frame
    // buffer bound before.
    SB::FBO outer;
    ASSERT_EQ(outer.Init(16, 16, false, false, true, false), 0);
    outer.Bind();
    GLint before = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before);
    m_display->Bind(0);
    EXPECT_EQ(TextEngine::GetInstance()->GetViewportSize(), glm::ivec2(1503, 1024));
    EXPECT_EQ(TextEngine::GetInstance()->GetDPI(), glm::ivec2(72, 72));
    m_display->DrawCursor(0);
    const glm::ivec2 size = m_display->GetFrameBufferSize(0);
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, size.x, size.y);
    m_display->UnBind();
    GLint after = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(after, before);
    outer.Unbind();
    ASSERT_TRUE(TestUtil::SavePicture(m_dir.Path() / "cursor.png", pixels, size.x, size.y));
    // The spot's centre at ((0.5 + 1) / 2 x 1503, (0.25 + 1) / 2 x 1024) = (1127.25, 640); its
    // radius 0.02 of the half-width, 15 pixels, the same both ways.
    auto alpha = [&](int x, int y) { return static_cast<int>(pixels[(y * size.x + x) * 4 + 3]); };
    auto red = [&](int x, int y) { return static_cast<int>(pixels[(y * size.x + x) * 4]); };
    EXPECT_EQ(alpha(1127, 640), 255);
    EXPECT_EQ(red(1127, 640), 255);
    for (const glm::ivec2 d : {glm::ivec2(8, 0), glm::ivec2(-8, 0), glm::ivec2(0, 8), glm::ivec2(0, -8)})
        EXPECT_GT(alpha(1127 + d.x, 640 + d.y), 200) << d.x << ", " << d.y;
    // Outside the disc, also at the corners of its square, nothing is drawn.
    for (const glm::ivec2 d : {glm::ivec2(20, 0), glm::ivec2(0, -20), glm::ivec2(13, 13), glm::ivec2(-13, -13)})
        EXPECT_EQ(alpha(1127 + d.x, 640 + d.y), 0) << d.x << ", " << d.y;

    // A hidden cursor draws nothing; on the desktop no cursor is drawn.
    m_display->HideCursor(0);
    m_display->Bind(0);
    m_display->DrawCursor(0);
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(1127, 640, 1, 1)[3], 0);
    m_display->UnBind();
}

TEST_F(VirtualDisplayGL, HandleModelHasItsGlowDrawnApart)
{
    SB::SceneNode* model = m_display->GetHandleModel();
    ASSERT_NE(model, nullptr);
    SB::SceneNode* glow = model->FindNode("glow");
    ASSERT_NE(glow, nullptr);
    EXPECT_FALSE(glow->m_visible);
    ASSERT_NE(model->FindNode("handle"), nullptr);

    // Looking down at the handle from above the screens' anchor: moving the handle moves the
    // screens with it.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.0f, 0.0f)) *
                            m_display->GetHandleOffset();
    m_display->SetHandleObjectTransform(moved);
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, true, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // From 0.5 m above and behind, looking at the handle.
    const glm::vec3 handle(moved[3]);
    SB::Camera camera;
    camera.SetMatrices(glm::lookAt(handle + glm::vec3(0.0f, 0.3f, 0.4f), handle, glm::vec3(0.0f, 1.0f, 0.0f)),
                       glm::perspective(2.0f * kHalfFov, 1.0f, 0.05f, 20.0f));
    m_display->Draw(&camera, true);
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    target.Unbind();
    ASSERT_TRUE(TestUtil::SavePicture(m_dir.Path() / "handle.png", pixels, kSize, kSize));
    EXPECT_NEAR(m_display->GetAnchor()[3][0], 0.3f, 1e-5f);
    // The bar covers the picture's centre; the glow adds its blue.
    const uint8_t* centre = &pixels[((kSize / 2) * kSize + kSize / 2) * 4];
    EXPECT_GT(int(centre[0]) + centre[1] + centre[2], 20);
    int glowing = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        glowing += pixels[i + 2] > 150 && pixels[i + 2] > pixels[i] + 60;
    EXPECT_GT(glowing, 20);
}
} // namespace
