// The controller display shown on the controller in the hand: the counting and coordinate tools'
// scenes draw the shipped Vive model with its "display" screen, seen from straight above through
// an orthographic camera placed in the model's own frame. The screen is the quad that
// resources-src/make_sources.py writes (x -0.018 .. 0.018, z 0.08 .. 0.098, the picture's top
// edge forward at z 0.08): the ink the tool wrote into its 150 x 75 picture is found in the
// read-back at the same place, the right way up, in its own colour, and the display picture
// itself is nowhere else. The five shipped models all carry the node.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "common/picturetestutil.h"
#include "common/toolrig.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/coordinatetool/coordinatereaderscene.h"
#include "toolchain/components/countingtool/countingtoolscene.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The screen of the Vive model, in the model's frame (metres).
constexpr float kScreenLeft = -0.018f, kScreenRight = 0.018f, kScreenFront = 0.08f, kScreenBack = 0.098f;
// The view: x -0.02 .. 0.02 across, z 0.078 (top) .. 0.1 (bottom), 10000 pixels per metre.
constexpr int kWidth = 400, kHeight = 220;
constexpr float kViewLeft = -0.02f, kViewTop = 0.078f, kPixelsPerMetre = 10000.0f;

// An ink box in display pixels, from the top-left corner: left, top, right, bottom (inclusive);
// left is -1 when there is no ink.
using Box = std::array<float, 4>;

// The box of the pixels brighter than half the brightest, over the pixels for which inside says
// yes, each pixel mapped by where to display coordinates. Rows are bottom first.
template <typename Inside, typename Where>
Box InkBox(const std::vector<uint8_t>& rgba, int width, int height, Inside inside, Where where, int* brightest)
{
    int peak = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (inside(x, y))
            {
                const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                peak = std::max({peak, int(p[0]), int(p[1]), int(p[2])});
            }
    if (brightest)
        *brightest = peak;
    Box box = {-1.0f, 0.0f, 0.0f, 0.0f};
    if (peak < 40)
        return box;
    bool any = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            if (!inside(x, y))
                continue;
            const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            if (2 * std::max({int(p[0]), int(p[1]), int(p[2])}) <= peak)
                continue;
            const glm::vec2 at = where(x, y);
            if (!any)
                box = {at.x, at.y, at.x, at.y};
            any = true;
            box[0] = std::min(box[0], at.x);
            box[1] = std::min(box[1], at.y);
            box[2] = std::max(box[2], at.x);
            box[3] = std::max(box[3], at.y);
        }
    return box;
}

class ControllerScreen : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        // The shipped programs and pictures where start-up finds them, before the tools (their
        // models' materials, the display's program) are made.
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        UseTextEngine();
        project = OpenProject();
        ASSERT_NE(project, nullptr);
        ASSERT_EQ(target.Init(kWidth, kHeight, true, false, true, false), 0);
    }

    // Draws the hand's tool scene through a camera above the model's screen, after one frame
    // (the scene makes its picture in its update); the read-back, bottom row first.
    std::vector<uint8_t> DrawFromAbove(DefaultToolScene& scene, const std::string& picture)
    {
        Place(kRight, glm::vec3(0.1f, -0.2f, 1.3f),
              glm::rotate(glm::mat4(1.0f), 0.4f, glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f))));
        Frame();
        SB::RenderQueue queue;
        // A first draw poses the model; the camera then looks at it in its own frame.
        target.Bind();
        glViewport(0, 0, kWidth, kHeight);
        scene.Render(queue, core->GetCamera());
        const std::shared_ptr<SB::SceneNode> root = scene.GetDisplay();
        EXPECT_NE(root, nullptr);
        const glm::mat4 model = root && !root->m_localMatrices.empty() ? root->m_localMatrices[0] : glm::mat4(1.0f);
        const float halfWidth = 0.5f * kWidth / kPixelsPerMetre, halfHeight = 0.5f * kHeight / kPixelsPerMetre;
        const float centreZ = kViewTop + halfHeight;
        const glm::mat4 view = glm::lookAt(glm::vec3(0.0f, 1.0f, centreZ), glm::vec3(0.0f, 0.0f, centreZ),
                                           glm::vec3(0.0f, 0.0f, -1.0f)) *
                               glm::inverse(model);
        core->GetCamera()->SetMatrices(view, glm::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, 0.1f, 2.0f));

        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.Render(queue, core->GetCamera());
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight);
        target.Unbind();
        glDisable(GL_DEPTH_TEST);
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / picture, pixels, kWidth, kHeight));
        return pixels;
    }

    // The model point (x, z) under the centre of the read-back pixel (column, row bottom first).
    static glm::vec2 ModelPoint(int column, int row)
    {
        return glm::vec2(kViewLeft + (float(column) + 0.5f) / kPixelsPerMetre,
                         kViewTop + (float(kHeight - 1 - row) + 0.5f) / kPixelsPerMetre);
    }
    // Well inside the screen (one display pixel in from its edges, clear of the filtered rim).
    static bool OnScreen(const glm::vec2& p)
    {
        const float margin = 0.25f * (kScreenRight - kScreenLeft) / ControllerDisplay::kWidth;
        return p.x > kScreenLeft + margin && p.x < kScreenRight - margin && p.y > kScreenFront + margin &&
               p.y < kScreenBack - margin;
    }
    // A model point on the screen in display pixels from the picture's top-left corner.
    static glm::vec2 DisplayPixel(const glm::vec2& p)
    {
        return glm::vec2((p.x - kScreenLeft) / (kScreenRight - kScreenLeft) * ControllerDisplay::kWidth,
                         (p.y - kScreenFront) / (kScreenBack - kScreenFront) * ControllerDisplay::kHeight);
    }

    // The display picture's ink and the screen's ink, both in display pixels, agree within two
    // pixels on every side; the strongest channel values agree too.
    void ExpectScreenShows(ControllerDisplay& display, const std::vector<uint8_t>& screen, const std::string& name)
    {
        const std::vector<uint8_t> picture = display.ReadPixels();
        ASSERT_EQ(picture.size(), size_t(ControllerDisplay::kWidth) * ControllerDisplay::kHeight * 4);
        int pictureBrightest = 0, screenBrightest = 0;
        const Box drawn = InkBox(
            picture, ControllerDisplay::kWidth, ControllerDisplay::kHeight, [](int, int) { return true; },
            [](int x, int y) { return glm::vec2(x + 0.5f, ControllerDisplay::kHeight - 1 - y + 0.5f); },
            &pictureBrightest);
        const Box shown = InkBox(
            screen, kWidth, kHeight, [](int x, int y) { return OnScreen(ModelPoint(x, y)); },
            [](int x, int y) { return DisplayPixel(ModelPoint(x, y)); }, &screenBrightest);
        ASSERT_GE(drawn[0], 0.0f) << name << ": the tool drew nothing into its display";
        ASSERT_GE(shown[0], 0.0f) << name << ": the controller shows no picture";
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(shown[i], drawn[i], 2.0f) << name << " side " << i;
        EXPECT_NEAR(screenBrightest, pictureBrightest, 24) << name;
    }

    TestUtil::TempDir dir;
    SB::FBO target;
    VoxelProject* project = nullptr;
};

TEST_F(ControllerScreen, CountingToolsEraserModeIsShownOnTheController)
{
    const std::shared_ptr<Tool> counting = Equip("CountingTool", kRight);
    ASSERT_NE(counting, nullptr);
    auto* scene = dynamic_cast<CountingToolScene*>(counting->GetScene());
    ASSERT_NE(scene, nullptr);
    scene->SetColor(7);
    const std::vector<uint8_t> screen = DrawFromAbove(*scene, "counting-on-controller.png");
    ExpectScreenShows(scene->GetControllerDisplay(), screen, "counting");
    // The text is red ("ERASER MODE" in #aa2222): on the screen too, red stays the strongest.
    int red = 0, green = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (OnScreen(ModelPoint(x, y)))
            {
                red = std::max(red, int(screen[(size_t(y) * kWidth + size_t(x)) * 4]));
                green = std::max(green, int(screen[(size_t(y) * kWidth + size_t(x)) * 4 + 1]));
            }
    EXPECT_NEAR(red, 0xaa, 6);
    EXPECT_LE(green, 0x22 + 6);
}

TEST_F(ControllerScreen, CoordinateToolsLinesAreShownOnTheController)
{
    const std::shared_ptr<Tool> reader = Equip("CoordinateTool", kRight);
    ASSERT_NE(reader, nullptr);
    auto* scene = dynamic_cast<CoordinateReaderScene*>(reader->GetScene());
    ASSERT_NE(scene, nullptr);
    const std::vector<uint8_t> screen = DrawFromAbove(*scene, "coordinates-on-controller.png");
    ExpectScreenShows(scene->GetControllerDisplay(), screen, "coordinates");
}

// Every model the tools put in the hand has the screen node; only the display's own draw shows
// it, so the scene's model draw leaves it hidden.
TEST_F(ControllerScreen, EveryControllerModelHasTheScreen)
{
    for (const char* file : {"models/Controllers/ViveController.bdae", "models/Controllers/OculusTouchLeft.bdae",
                             "models/Controllers/OculusTouchRight.bdae", "models/Controllers/WindowsMRLeft.bdae",
                             "models/Controllers/WindowsMRRight.bdae"})
    {
        SB::Scene loader;
        std::unique_ptr<SB::SceneNode> root(loader.Load(file, false));
        ASSERT_NE(root, nullptr) << file;
        EXPECT_NE(root->FindNode("display"), nullptr) << file;
    }
    const std::shared_ptr<Tool> counting = Equip("CountingTool", kRight);
    ASSERT_NE(counting, nullptr);
    const std::shared_ptr<SB::SceneNode> root = counting->GetScene()->GetDisplay();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FindNode("display"), nullptr);
    EXPECT_FALSE(root->FindNode("display")->m_visible);
}
} // namespace
