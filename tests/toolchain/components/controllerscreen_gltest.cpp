// The controller display shown on the controller in the hand: the counting and coordinate tools'
// scenes draw the shipped Vive model with its "display" screen, seen from straight above through
// an orthographic camera placed in the model's own frame. The screen is the quad that
// resources-src/make_sources.py writes (x -0.018 .. 0.018, z 0.08 .. 0.098, the picture's top
// edge forward at z 0.08): the ink the tool wrote into its 150 x 75 picture is found in the
// read-back at the same place, the right way up, in its own colour, and the display picture
// itself is nowhere else. The five shipped models all carry the node. Over the pad, the dial
// picture (a disc with a red notch and a white arrow) turns with the dial of the two-face dial
// tools and stays at rest for the counting tool.
#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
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
#include "toolchain/components/dialtoolscene.h"
#include "toolchain/components/swctool/swctoolscene.h"
#include "toolchain/tool.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The screen of the Vive model, in the model's frame (metres).
constexpr float kScreenLeft = -0.018f, kScreenRight = 0.018f, kScreenFront = 0.08f, kScreenBack = 0.098f;

// A view straight down on the model: its left edge at x = left, its top edge at z = top (the
// picture's top lies forward), pixels per metre, and its size in pixels.
struct View
{
    float left, top, pixelsPerMetre;
    int width, height;

    // The model point (x, z) under the centre of the read-back pixel (column, row bottom first).
    glm::vec2 ModelPoint(int column, int row) const
    {
        return glm::vec2(left + (float(column) + 0.5f) / pixelsPerMetre,
                         top + (float(height - 1 - row) + 0.5f) / pixelsPerMetre);
    }
    // The read-back pixel position (column, row bottom first, as floats) of a model point (x, z).
    glm::vec2 Pixel(const glm::vec2& model) const
    {
        return glm::vec2((model.x - left) * pixelsPerMetre - 0.5f, float(height - 1) - ((model.y - top) * pixelsPerMetre - 0.5f));
    }
};
// The screen: x -0.02 .. 0.02 across, z 0.078 (top) .. 0.1 (bottom), 10000 pixels per metre.
constexpr View kScreenView{-0.02f, 0.078f, 10000.0f, 400, 220};
constexpr int kWidth = kScreenView.width, kHeight = kScreenView.height;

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

    // Draws the hand's tool scene through a camera above the model (by default over its screen),
    // after one frame (the scene makes its picture in its update); the read-back of the view,
    // bottom row first.
    std::vector<uint8_t> DrawFromAbove(DefaultToolScene& scene, const std::string& picture,
                                       const View& view = kScreenView)
    {
        SB::FBO ownTarget;
        SB::FBO* into = &target;
        if (view.width != kWidth || view.height != kHeight)
        {
            EXPECT_EQ(ownTarget.Init(view.width, view.height, true, false, true, false), 0);
            into = &ownTarget;
        }
        Place(kRight, glm::vec3(0.1f, -0.2f, 1.3f),
              glm::rotate(glm::mat4(1.0f), 0.4f, glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f))));
        Frame();
        SB::RenderQueue queue;
        // A first draw poses the model; the camera then looks at it in its own frame.
        into->Bind();
        glViewport(0, 0, view.width, view.height);
        scene.Render(queue, core->GetCamera());
        const std::shared_ptr<SB::SceneNode> root = scene.GetDisplay();
        EXPECT_NE(root, nullptr);
        const glm::mat4 model = root && !root->m_localMatrices.empty() ? root->m_localMatrices[0] : glm::mat4(1.0f);
        const float halfWidth = 0.5f * view.width / view.pixelsPerMetre;
        const float halfHeight = 0.5f * view.height / view.pixelsPerMetre;
        const float centreX = view.left + halfWidth, centreZ = view.top + halfHeight;
        const glm::mat4 camera = glm::lookAt(glm::vec3(centreX, 1.0f, centreZ), glm::vec3(centreX, 0.0f, centreZ),
                                             glm::vec3(0.0f, 0.0f, -1.0f)) *
                                 glm::inverse(model);
        core->GetCamera()->SetMatrices(camera, glm::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, 0.1f, 2.0f));

        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.Render(queue, core->GetCamera());
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, view.width, view.height);
        into->Unbind();
        glDisable(GL_DEPTH_TEST);
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / picture, pixels, view.width, view.height));
        return pixels;
    }

    static glm::vec2 ModelPoint(int column, int row) { return kScreenView.ModelPoint(column, row); }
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

// Every model the tools put in the hand has the screen node and the dial picture; only the
// display's own draw shows the screen, so the scene's model draw leaves it hidden.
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
        // The dial picture: both nodes on one pivot whose z axis stands out of the pad (the
        // model's +y), so that the scenes' turns about z spin them in place.
        SB::SceneNode* trackpad = root->FindNode("trackpad");
        SB::SceneNode* arrow = root->FindNode("arrow");
        ASSERT_NE(trackpad, nullptr) << file;
        ASSERT_NE(arrow, nullptr) << file;
        EXPECT_EQ(trackpad->GetParent(), arrow->GetParent()) << file;
        const glm::mat4 pivot = *trackpad->GetWorldMatrix();
        EXPECT_LT(glm::length(glm::vec3(pivot[2]) - glm::vec3(0.0f, 1.0f, 0.0f)), 1e-5f) << file;
        EXPECT_LT(glm::length(glm::vec3(pivot[1]) - glm::vec3(0.0f, 0.0f, -1.0f)), 1e-5f) << file;
        EXPECT_GT(pivot[3].y, 0.015f) << file;
    }
    const std::shared_ptr<Tool> counting = Equip("CountingTool", kRight);
    ASSERT_NE(counting, nullptr);
    const std::shared_ptr<SB::SceneNode> root = counting->GetScene()->GetDisplay();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FindNode("display"), nullptr);
    EXPECT_FALSE(root->FindNode("display")->m_visible);
}

// The dial picture over the Vive model's pad, as resources-src/make_sources.py writes it: its
// pivot at the pad's centre (x 0, z 0.012), a disc of radius 0.9 x 0.016 whose faces each carry
// a red notch from 0.52 to 0.74 of the radius out, and a white arrow from the centre to 0.45 of
// the radius, on both faces; at rest the top face's notch and arrow point forward (-z), and
// the back face's point back, so that they point forward once the disc is turned over.
constexpr float kPadX = 0.0f, kPadZ = 0.012f, kDialRadius = 0.9f * 0.016f;
constexpr float kNotchOut = 0.63f * kDialRadius, kArrowTip = 0.45f * kDialRadius;
// Heights above the disc's middle plane of the notch's and the arrow's top surfaces.
constexpr float kNotchHeight = 0.0003f + 0.0001f, kArrowHeight = 0.0003f + 0.0003f;
// The view over the pad: 0.04 m square, 10000 pixels per metre.
constexpr View kPadView{kPadX - 0.02f, kPadZ - 0.02f, 10000.0f, 400, 400};

// Where a point of the dial's frame (x right, y forward, z out of the pad) shows from above,
// as the model point (x, z), once the disc is turned by turn about its axis (counter-clockwise
// seen from its top face) and tilted by tilt about its x axis (its forward edge rising).
glm::vec2 SeenFromAbove(glm::vec3 point, float turn, float tilt)
{
    const glm::vec3 turned(point.x * std::cos(turn) - point.y * std::sin(turn),
                           point.x * std::sin(turn) + point.y * std::cos(turn), point.z);
    const float forward = turned.y * std::cos(tilt) - turned.z * std::sin(tilt);
    return glm::vec2(kPadX + turned.x, kPadZ - forward);
}

// The mean read-back position (column, row bottom first) of the pixels that pass, within
// radius pixels of around; count is how many passed.
template <typename Pass>
glm::vec2 Centroid(const std::vector<uint8_t>& rgba, const View& view, Pass pass, int* count)
{
    glm::dvec2 sum(0.0);
    int n = 0;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x)
        {
            const uint8_t* p = &rgba[(size_t(y) * size_t(view.width) + size_t(x)) * 4];
            if (pass(int(p[0]), int(p[1]), int(p[2]), x, y))
            {
                sum += glm::dvec2(x, y);
                ++n;
            }
        }
    *count = n;
    return n ? glm::vec2(sum / double(n)) : glm::vec2(-1.0f);
}

bool IsNotchRed(int r, int g, int b) { return r > 90 && r > 3 * g && r > 3 * b; }
bool IsArrowWhite(int r, int g, int b) { return std::min({r, g, b}) > 200 && std::max({r, g, b}) - std::min({r, g, b}) < 30; }

// What the picture shows of one pose of the dial: the red notch's centre and the arrow's tip,
// as read-back pixel positions.
struct DialSeen
{
    glm::vec2 notch, tip;
    int notchPixels = 0, arrowPixels = 0;
};

DialSeen SeeDial(const std::vector<uint8_t>& rgba)
{
    DialSeen seen;
    const glm::vec2 centre = kPadView.Pixel(glm::vec2(kPadX, kPadZ));
    const float disc = kDialRadius * kPadView.pixelsPerMetre;
    seen.notch = Centroid(
        rgba, kPadView,
        [&](int r, int g, int b, int x, int y)
        { return IsNotchRed(r, g, b) && glm::length(glm::vec2(x, y) - centre) < disc; },
        &seen.notchPixels);
    // The arrow: the white pixels well inside the ticks; its tip is the one farthest from their
    // centre (the triangle's other corners lie closer to it).
    const auto inArrow = [&](int r, int g, int b, int x, int y)
    { return IsArrowWhite(r, g, b) && glm::length(glm::vec2(x, y) - centre) < 0.65f * disc; };
    const glm::vec2 middle = Centroid(rgba, kPadView, inArrow, &seen.arrowPixels);
    float farthest = -1.0f;
    for (int y = 0; y < kPadView.height; ++y)
        for (int x = 0; x < kPadView.width; ++x)
        {
            const uint8_t* p = &rgba[(size_t(y) * size_t(kPadView.width) + size_t(x)) * 4];
            const float distance = glm::length(glm::vec2(x, y) - middle);
            if (inArrow(p[0], p[1], p[2], x, y) && distance > farthest)
            {
                farthest = distance;
                seen.tip = glm::vec2(x, y);
            }
        }
    return seen;
}

// The two-face dial scenes turn the dial picture with their dial: seen from above, the visible
// face's notch stands at the active face's angle counter-clockwise from forward (on the back
// face too, once the disc has turned over), the arrow keeps pointing forward, and while the
// display turns over both tilt about the disc's left-right axis. The reference is the
// geometry: the notch and arrow tip of the model, turned and tilted by plain trigonometry.
TEST_F(ControllerScreen, TheDialPictureTurnsWithTheDial)
{
    struct Pose
    {
        const char* name;
        int face;    // the active and target face
        float angle; // of that face
        float flip;
    };
    const Pose poses[] = {
        {"face0", 0, 1.0f, 0.0f},
        {"face1", 1, 2.0f, glm::pi<float>()},
        // Turning over sinks the disc's back half into the pad: the notch stays in the front half.
        {"tilting", 0, 0.4f, 0.7f},
    };
    for (const char* name : {"DecoratorTool", "SWCTool", "MeshCorrectorTool", "ProofreadTool"})
    {
        SCOPED_TRACE(name);
        const std::shared_ptr<Tool> tool = Equip(name, kRight);
        ASSERT_NE(tool, nullptr);
        TouchpadDial* dial = nullptr;
        if (auto* swc = dynamic_cast<SWCToolScene*>(tool->GetScene()))
            dial = &swc->GetDial();
        else if (auto* dialScene = dynamic_cast<DialToolScene*>(tool->GetScene()))
            dial = &dialScene->GetDial();
        ASSERT_NE(dial, nullptr);
        for (const Pose& pose : poses)
        {
            SCOPED_TRACE(pose.name);
            dial->activeFace = dial->targetFace = pose.face;
            dial->angle[size_t(pose.face)] = pose.angle;
            dial->velocity = {0.0f, 0.0f};
            dial->flipAngle = pose.flip;
            const std::vector<uint8_t> picture =
                DrawFromAbove(*tool->GetScene(), std::string("dial-") + name + "-" + pose.name + ".png", kPadView);
            // The frame may have let the dial drift towards its detent: what was drawn is the
            // dial as it stands now.
            const float angle = dial->angle[size_t(dial->activeFace)], flip = dial->flipAngle;
            ASSERT_EQ(dial->activeFace, pose.face);
            const bool top = std::cos(flip) > 0.0f;
            // The visible face's marks in the dial's frame, as the disc turned by angle would
            // show them (the back face's at the mirrored place, turned the other way).
            const glm::vec2 notch = top ? SeenFromAbove(glm::vec3(0.0f, kNotchOut, kNotchHeight), angle, flip)
                                        : SeenFromAbove(glm::vec3(0.0f, -kNotchOut, -kNotchHeight), -angle, flip);
            const glm::vec2 tip = top ? SeenFromAbove(glm::vec3(0.0f, kArrowTip, kArrowHeight), 0.0f, flip)
                                      : SeenFromAbove(glm::vec3(0.0f, -kArrowTip, -kArrowHeight), 0.0f, flip);
            const DialSeen seen = SeeDial(picture);
            EXPECT_GT(seen.notchPixels, 20);
            EXPECT_GT(seen.arrowPixels, 20);
            EXPECT_LT(glm::length(seen.notch - kPadView.Pixel(notch)), 2.0f)
                << "notch at " << seen.notch.x << ", " << seen.notch.y << " expected " << kPadView.Pixel(notch).x
                << ", " << kPadView.Pixel(notch).y;
            EXPECT_LT(glm::length(seen.tip - kPadView.Pixel(tip)), 3.0f)
                << "tip at " << seen.tip.x << ", " << seen.tip.y << " expected " << kPadView.Pixel(tip).x << ", "
                << kPadView.Pixel(tip).y;
        }
    }
}

// The counting tool has no dial: its scene keeps the picture at rest, the notch and the arrow
// pointing forward, even after another scene turned the same model's nodes.
TEST_F(ControllerScreen, TheCountingToolKeepsTheDialPictureAtRest)
{
    const std::shared_ptr<Tool> counting = Equip("CountingTool", kRight);
    ASSERT_NE(counting, nullptr);
    for (SB::SceneNode* node : {counting->GetScene()->GetDisplay()->FindNode("trackpad"),
                                counting->GetScene()->GetDisplay()->FindNode("arrow")})
    {
        ASSERT_NE(node, nullptr);
        node->m_localMatrices.assign(1, glm::rotate(glm::mat4(1.0f), 1.3f, glm::vec3(0.3f, 0.4f, 1.0f)));
        node->MarkDirty();
    }
    const DialSeen seen = SeeDial(DrawFromAbove(*counting->GetScene(), "dial-counting.png", kPadView));
    EXPECT_GT(seen.notchPixels, 20);
    EXPECT_LT(glm::length(seen.notch - kPadView.Pixel(SeenFromAbove(glm::vec3(0.0f, kNotchOut, kNotchHeight), 0.0f, 0.0f))), 2.0f);
    EXPECT_LT(glm::length(seen.tip - kPadView.Pixel(SeenFromAbove(glm::vec3(0.0f, kArrowTip, kArrowHeight), 0.0f, 0.0f))), 3.0f);
}

// Pressing the pad sinks the "touchpad" (the shipped moving part, 1 mm down) and the dial picture
// with it; the disc keeps turning about the pad's normal, whatever the press.
TEST_F(ControllerScreen, ThePressedPadCarriesTheDialPicture)
{
    const std::shared_ptr<Tool> tool = Equip("DecoratorTool", kRight);
    ASSERT_NE(tool, nullptr);
    auto* scene = dynamic_cast<DialToolScene*>(tool->GetScene());
    ASSERT_NE(scene, nullptr);
    TouchpadDial& dial = scene->GetDial();
    dial.activeFace = dial.targetFace = 0;
    dial.flipAngle = 0.0f;
    dial.angle[0] = 1.0f;
    // The disc's pose in the controller's own frame after a frame and a draw.
    const auto posed = [&]
    {
        Frame();
        SB::RenderQueue queue;
        scene->Render(queue, core->GetCamera());
        const std::shared_ptr<SB::SceneNode> root = scene->GetDisplay();
        SB::SceneNode* disc = root ? root->FindNode("trackpad") : nullptr;
        EXPECT_NE(disc, nullptr);
        return disc ? glm::inverse(*root->GetWorldMatrix()) * *disc->GetWorldMatrix() : glm::mat4(0.0f);
    };
    const glm::mat4 rest = posed();
    Hold(kRight, 3, true);
    const glm::mat4 pressed = posed();
    Hold(kRight, 3, false);
    const glm::mat4 released = posed();
    EXPECT_NEAR(pressed[3].y - rest[3].y, -0.001f, 1e-6f);
    EXPECT_NEAR(pressed[3].x, rest[3].x, 1e-6f);
    EXPECT_NEAR(pressed[3].z, rest[3].z, 1e-6f);
    EXPECT_NEAR(released[3].y, rest[3].y, 1e-6f);
    for (const glm::mat4& m : {rest, pressed, released})
    {
        EXPECT_LT(glm::length(glm::vec3(m[2]) - glm::vec3(0.0f, 1.0f, 0.0f)), 1e-5f);
        // Turned by the dial: its forward axis no longer points straight forward.
        EXPECT_LT(glm::dot(glm::vec3(m[1]), glm::vec3(0.0f, 0.0f, -1.0f)), 0.7f);
    }
}
} // namespace
