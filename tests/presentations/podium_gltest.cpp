// The podium's billboards under Mesa: the page icons and the labels of the desk and of its
// buttons are queued through the core's geometry renderer at their spots on the arc (the arc
// computed here from its angle and radius: P - 0.6 forward + r (cos a side + sin a forward),
// lifted along the up axis), with their texel rectangles and scales; each batch drawn alone from
// a camera straight above it, the read-back picture (saved as PNG) holds the icon's white chevron
// pointing its way inside the square the projection gives, the label's text inside its box, black
// around. The drag handles' spheres and a held joystick's line, seen from beside and above.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "presentations/podium.h"
#include "presentations/podiumbutton.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "teleprompter/teleprompter.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kSize = 128;
constexpr float kFov = 60.0f;

struct Queued
{
    glm::vec3 position;
    float scale;
    glm::ivec4 rectangle;
    std::shared_ptr<SB::Texture> texture;
};

std::vector<Queued> Billboards(const GeometryRenderer& renderer)
{
    std::vector<Queued> out;
    for (const GeometryRenderer::TexturedEntry& e : renderer.GetBillboards())
    {
        const GeometryRenderer::Vertex& v = renderer.GetVertices().at(size_t(e.vertexIndex));
        out.push_back({v.position, v.size, e.rectangle, e.texture});
    }
    return out;
}

class PodiumGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        ConfigManager::ResetConfig();
        ConfigManager::SetBoolVariable("usePodium", true);
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        // The application's text program, which label textures are drawn with.
        TextEngine::GetInstance()->SetShader(SB::ShaderManager::Instance()->GetShader("textShader.fs", "textShader.vs", ""));
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        podium = core->GetPodium();
        ASSERT_NE(podium, nullptr);
        renderer = core->GetGeometryRenderer();
        ASSERT_NE(renderer, nullptr);
    }
    void TearDown() override
    {
        core.reset();
        TextEngine::GetInstance()->SetShader(nullptr);
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // Shows the desk with the teleprompter on (the minimize button grabbed), its batches alone in
    // the renderer; the point of the arc at 75 degrees and 0.6 out from the desk, on the desk's
    // level, where the teleprompter's handle rests below its lift.
    glm::vec3 ShowTeleprompterHandle()
    {
        Teleprompter* teleprompter = core->GetTeleprompter();
        EXPECT_NE(teleprompter, nullptr);
        if (!teleprompter)
            return glm::vec3(0.0f);
        teleprompter->SetIsEnabled(true);
        podium->Update(0.0f);
        podium->GetButton("minimize")->GetTouchPoint()->m_onGrab();
        renderer->Clear(false);
        podium->Update(0.0f);
        const glm::vec3 p = podium->GetDeskPosition();
        const glm::vec3 forward = glm::normalize(podium->GetForward());
        const glm::vec3 side = glm::normalize(glm::vec3(forward.y, -forward.x, 0.0f));
        const float a = glm::radians(75.0f);
        return p - 0.6f * forward + 0.6f * (std::cos(a) * side + std::sin(a) * forward);
    }

    // The picture of the renderer's batches seen from height above spot, looking straight down
    // with forward up in the picture; spot's pixel is the picture's middle.
    std::vector<uint8_t> FromAbove(const glm::vec3& spot, const glm::vec3& forward, float height, const std::string& name)
    {
        return View(spot + glm::vec3(0.0f, 0.0f, height), spot, forward, name);
    }
    // The picture seen from eye looking at centre (its pixel is the picture's middle), up upwards.
    std::vector<uint8_t> View(const glm::vec3& eye, const glm::vec3& centre, const glm::vec3& up, const std::string& name)
    {
        SB::Camera camera;
        camera.SetPerspective(kFov, 1.0f);
        camera.SetClipPlanes(0.01f, 10.0f);
        camera.SetUp(up);
        camera.SetPosition(eye);
        camera.LookAt(centre);
        camera.UpdateProjectionMatrix();
        SB::FBO target;
        EXPECT_EQ(target.Init(kSize, kSize, false, true, false, true), 0);
        target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer->Draw(camera);
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        target.Unbind();
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(m_dir, "podium") / (name + ".png"), pixels, kSize, kSize));
        return pixels;
    }
    // Half the picture's width in pixels per world unit at height below the camera.
    static float PixelsPerUnit(float height) { return (kSize / 2.0f) / (height * std::tan(glm::radians(kFov / 2.0f))); }
    static bool Lit(const std::vector<uint8_t>& pixels, int x, int y)
    {
        const uint8_t* p = &pixels[(size_t(y) * kSize + size_t(x)) * 4];
        return p[0] > 128 && p[1] > 128 && p[2] > 128;
    }
    // The lit pixels' bounding box (x0, y0, x1, y1), rows from the bottom; x0 > x1 when none.
    static glm::ivec4 LitBox(const std::vector<uint8_t>& pixels)
    {
        glm::ivec4 box(kSize, kSize, -1, -1);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (Lit(pixels, x, y))
                    box = glm::ivec4(std::min(box.x, x), std::min(box.y, y), std::max(box.z, x), std::max(box.w, y));
        return box;
    }

    TestUtil::TempDir m_dir;
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    std::unique_ptr<Core> core;
    Podium* podium = nullptr;
    GeometryRenderer* renderer = nullptr;
};
} // namespace

TEST_F(PodiumGL, IconsAndLabelsStandOnTheArc)
{
    ASSERT_NE(podium->GetPreviousIcon(), nullptr) << "previous_icon.pvr is shipped";
    ASSERT_NE(podium->GetNextIcon(), nullptr) << "next_icon.pvr is shipped";
    for (const char* text : {"Scripts", "Slides", "Move Teleprompter", "Move Studio Camera", "Move Podium", "Resume"})
        EXPECT_NE(podium->GetLabelTexture(text), nullptr) << text;
    ASSERT_EQ(podium->GetMode(), Podium::kRecorderMode);
    // The podium starts minimised: the minimise button's action opens it.
    podium->Update(0.0f);
    podium->GetButton("minimize")->GetTouchPoint()->m_onGrab();
    ASSERT_TRUE(podium->GetIsExpanded());
    renderer->Clear(false);
    podium->Update(0.0f);
    const std::vector<Queued> queued = Billboards(*renderer);

    const glm::vec3 p = podium->GetDeskPosition();
    const glm::vec3 forward = glm::normalize(podium->GetForward());
    const glm::vec3 side = glm::normalize(glm::vec3(forward.y, -forward.x, 0.0f));
    const glm::vec3 up = glm::cross(side, forward);
    ASSERT_NEAR(up.z, 1.0f, 1e-5) << "a level desk";
    const auto arc = [&](float degrees, float radius, float lift) {
        const float a = glm::radians(degrees);
        return p - 0.6f * forward + radius * (std::cos(a) * side + std::sin(a) * forward) + lift * up;
    };
    struct Expected
    {
        const char* what;
        glm::vec3 position;
        float scale;
        std::shared_ptr<SB::Texture> texture;
        bool icon;
    };
    const std::vector<Expected> expected = {
        {"previous script", arc(130.0f, 0.6f, 0.05f), 0.0001f, podium->GetPreviousIcon(), true},
        {"previous slide", arc(60.0f, 0.6f, 0.05f), 0.0001f, podium->GetPreviousIcon(), true},
        {"next script", arc(120.0f, 0.6f, 0.05f), 0.0001f, podium->GetNextIcon(), true},
        {"next slide", arc(50.0f, 0.6f, 0.05f), 0.0001f, podium->GetNextIcon(), true},
        {"Scripts", arc(125.0f, 0.6f, 0.05f), 0.0005f, podium->GetLabelTexture("Scripts"), false},
        {"Slides", arc(55.0f, 0.6f, 0.05f), 0.0005f, podium->GetLabelTexture("Slides"), false},
        {"Move Podium", p + glm::vec3(0.0f, 0.0f, 0.04f), 0.0005f, podium->GetLabelTexture("Move Podium"), false},
        // A button's label: 0.05 above its ball ("Record OFF" on the record button at 90, 0.5).
        {"record", arc(90.0f, 0.5f, 0.05f), 0.0005f, podium->GetButton("record")->GetLabelTexture(), false},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.what);
        ASSERT_NE(e.texture, nullptr);
        const Queued* found = nullptr;
        for (const Queued& q : queued)
            if (q.texture == e.texture && glm::length(q.position - e.position) < 1e-4f)
                found = &q;
        if (!found)
            for (const Queued& q : queued)
                if (q.texture == e.texture)
                    ADD_FAILURE() << "at " << q.position.x << " " << q.position.y << " " << q.position.z << " not "
                                  << e.position.x << " " << e.position.y << " " << e.position.z;
        ASSERT_NE(found, nullptr) << "no billboard of that texture at the spot";
        EXPECT_FLOAT_EQ(found->scale, e.scale);
        if (e.icon)
            EXPECT_EQ(found->rectangle, glm::ivec4(256, 256, 128, 128));
        else
            EXPECT_EQ(glm::ivec2(found->rectangle.z, found->rectangle.w), glm::ivec2(found->rectangle.x, found->rectangle.y) / 2);
    }
    // Nothing is drawn for the teleprompter's and the camera's handles while both are off.
    for (const char* text : {"Move Teleprompter", "Move Studio Camera", "Resume"})
        for (const Queued& q : queued)
            EXPECT_NE(q.texture, podium->GetLabelTexture(text)) << text;

    // Seen from above: each icon is its arrow inside the projected 256-texel square; a label's
    // text lies inside its projected box.
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.what);
        const Queued* q = nullptr;
        for (const Queued& candidate : queued)
            if (candidate.texture == e.texture && glm::length(candidate.position - e.position) < 1e-4f)
                q = &candidate;
        ASSERT_NE(q, nullptr);
        std::string name = e.what;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        // The podium's batch of this billboard alone (its neighbours on the arc would enter the
        // view).
        const Queued alone = *q;
        renderer->Clear(false);
        renderer->AddVertex(alone.position, alone.scale, glm::ivec4(255));
        renderer->SetTexture(alone.texture, glm::ivec2(alone.rectangle.x, alone.rectangle.y),
                             glm::ivec2(alone.rectangle.z, alone.rectangle.w));
        renderer->EndBillboards();
        // Icons from 0.05 (their 256 texels about 56 pixels wide), labels from 0.1.
        const float height = e.icon ? 0.05f : 0.1f;
        const float ppu = PixelsPerUnit(height);
        const std::vector<uint8_t> picture = FromAbove(alone.position, forward, height, name);
        const glm::ivec4 box = LitBox(picture);
        ASSERT_LE(box.x, box.z) << "nothing drawn";
        const float halfWidth = alone.rectangle.x * alone.scale / 2.0f * ppu;
        const float halfHeight = alone.rectangle.y * alone.scale / 2.0f * ppu;
        const float middle = kSize / 2.0f;
        EXPECT_GE(box.x, int(std::floor(middle - halfWidth)) - 1);
        EXPECT_LE(box.z, int(std::ceil(middle + halfWidth)) + 1);
        EXPECT_GE(box.y, int(std::floor(middle - halfHeight)) - 1);
        EXPECT_LE(box.w, int(std::ceil(middle + halfHeight)) + 1);
        if (!e.icon)
            continue;
        // The icon is a chevron: its tip 0.35 of the half width out on its side of the middle,
        // its two arms from there back to 0.3 out on the other side, 0.6 up and down; the middle,
        // the other side's middle and the corners are clear.
        const bool next = e.texture == podium->GetNextIcon();
        const int m = kSize / 2;
        const int side = next ? 1 : -1;
        const int tip = int(std::lround(0.35f * halfWidth));
        const int armX = int(std::lround(0.3f * halfWidth)), armY = int(std::lround(0.6f * halfWidth));
        EXPECT_TRUE(Lit(picture, m + side * tip, m)) << "the tip";
        EXPECT_TRUE(Lit(picture, m - side * armX, m + armY)) << "the upper arm's end";
        EXPECT_TRUE(Lit(picture, m - side * armX, m - armY)) << "the lower arm's end";
        EXPECT_FALSE(Lit(picture, m, m)) << "inside the chevron";
        EXPECT_FALSE(Lit(picture, m - side * tip, m)) << "the open side";
        const int corner = int(std::lround(0.9f * halfWidth));
        for (int dx : {-corner, corner})
            for (int dy : {-corner, corner})
                EXPECT_FALSE(Lit(picture, m + dx, m + dy));
    }
}

// The drag handles are marked by spheres of size 0.03 in (80, 80, 210); a held joystick handle
// (the teleprompter's) is joined to its rest point, the arc point at 75 degrees and 0.6 lifted 0.1,
// by a red line of width 0.0025. Pictures (saved): from beside the desk, the podium handle's sphere
// at P is the picture's middle; from above the held handle, the line runs from the rest point's
// pixel to the handle's, whose sphere is blue. Colours are read as which channel leads, as the
// spheres are shaded.
TEST_F(PodiumGL, HandlesAreMarkedAndAHeldJoystickShowsItsLine)
{
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    const glm::vec3 rest = ShowTeleprompterHandle() + 0.1f * up;
    ASSERT_FALSE(HasFailure());
    const glm::vec3 p = podium->GetDeskPosition();
    const glm::vec3 forward = glm::normalize(podium->GetForward());
    const glm::vec3 side = glm::normalize(glm::vec3(forward.y, -forward.x, 0.0f));
    InteractivePoint& handle = *podium->GetTeleprompterHandle();
    EXPECT_LT(glm::length(handle.m_position - rest), 1e-5f) << "the handle rests at its rest point";
    EXPECT_LT(glm::length(podium->GetPodiumHandle()->m_position - p), 1e-5f);

    const auto blue = [](const uint8_t* c) { return c[2] > 100 && c[2] > c[0] + 40 && c[2] > c[1] + 40; };
    const auto red = [](const uint8_t* c) { return c[0] > 150 && c[1] < 80 && c[2] < 80; };
    const auto at = [](const std::vector<uint8_t>& picture, int x, int y) { return &picture[(size_t(y) * kSize + size_t(x)) * 4]; };
    const int m = kSize / 2;
    const std::vector<uint8_t> beside = View(p + 0.3f * side, p, up, "podium_handle");
    EXPECT_TRUE(blue(at(beside, m, m))) << "the podium handle's sphere";

    // Held and pulled 0.12 along the side axis: the line, and the sphere at the handle.
    handle.m_grabbed = true;
    handle.m_position = rest + 0.12f * side;
    renderer->Clear(false);
    podium->Update(0.0f);
    const glm::vec3 middle = rest + 0.06f * side;
    const float height = 0.15f;
    const std::vector<uint8_t> above = FromAbove(middle, forward, height, "joystick");
    const float ppu = PixelsPerUnit(height);
    const int handleX = m + int(std::lround(0.06f * ppu));
    EXPECT_TRUE(blue(at(above, handleX, m))) << "the held handle's sphere";
    // Along the line, beyond the rest point's label: a red pixel in each column's few middle rows.
    for (float t : {0.6f, 0.7f, 0.8f})
    {
        const int x = m + int(std::lround((t - 0.5f) * 0.12f * ppu));
        bool found = false;
        for (int y = m - 2; y <= m + 2; ++y)
            found = found || red(at(above, x, y));
        EXPECT_TRUE(found) << "no red at t = " << t;
    }
    EXPECT_FALSE(red(at(above, m, m + 12))) << "the line is thin";
    handle.m_grabbed = false;
    core->GetTeleprompter()->SetIsEnabled(false);
}

// The viewer mode draws neither the page icons nor the rows' names.
TEST_F(PodiumGL, TheViewerModeHasNoPageIcons)
{
    podium->SetMode(Podium::kViewerMode);
    renderer->Clear(false);
    podium->Update(0.0f);
    EXPECT_FALSE(renderer->GetBillboards().empty()) << "the buttons' labels stay";
    for (const Queued& q : Billboards(*renderer))
        for (const std::shared_ptr<SB::Texture>& t :
             {podium->GetPreviousIcon(), podium->GetNextIcon(), podium->GetLabelTexture("Scripts"), podium->GetLabelTexture("Slides")})
            EXPECT_NE(q.texture, t);
}

// With the teleprompter on, the label of its handle stands 0.15 above the arc at 75 degrees, 0.6
// out; the drone's stays away while the drone is off.
TEST_F(PodiumGL, TheTeleprompterHandleIsLabelled)
{
    const glm::vec3 spot = ShowTeleprompterHandle() + glm::vec3(0, 0, 0.15f);
    ASSERT_FALSE(HasFailure());
    const std::shared_ptr<SB::Texture> label = podium->GetLabelTexture("Move Teleprompter");
    ASSERT_NE(label, nullptr);
    int found = 0;
    for (const Queued& q : Billboards(*renderer))
    {
        if (q.texture == label)
        {
            ++found;
            EXPECT_LT(glm::length(q.position - spot), 1e-4f);
            EXPECT_FLOAT_EQ(q.scale, 0.0005f);
        }
        EXPECT_NE(q.texture, podium->GetLabelTexture("Move Studio Camera"));
    }
    EXPECT_EQ(found, 1);
    core->GetTeleprompter()->SetIsEnabled(false);
}
