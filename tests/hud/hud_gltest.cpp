// The heads-up display on a real context, with a clock the test turns and a multi-user client
// that only reports the mute flag: timed warnings and notifications, the progress bar's
// constraints, the panel's place and size on the desktop and in a headset, and the panel drawn
// through the core's geometry renderer, read back and compared with numpy's picture of the
// same GUI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/fakeheadsets.h"
#include "common/gldebugcapture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "hud/hud.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbtextengine/texttestutil.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "vrselector/vrselector.h"

namespace fs = std::filesystem;

namespace
{
using C = SB::LayoutConstraint;

class HUDTest : public TextTest::TextGLTest
{
protected:
    void SetUp() override
    {
        TextTest::TextGLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        m_core->GetVRWorldTransform()->SetEyeMatrix(glm::mat4(1.0f));
        m_core->GetVRWorldTransform()->SetEyePosition(glm::vec3(0.0f));
        m_hud = std::make_unique<HUD>(m_core.get(), [this] { return m_now; });
        m_hud->Init(glm::ivec2(1920, 1080), glm::ivec2(50, 50));
    }
    void TearDown() override
    {
        m_hud.reset();
        m_core.reset();
        TextTest::TextGLTest::TearDown();
    }

    GeometryRenderer& Renderer() { return *m_core->GetGeometryRenderer(); }
    // The alpha planes the HUD adds in one Draw: (texture, first corner, second, third).
    struct Plane
    {
        std::shared_ptr<SB::Texture> texture;
        glm::vec3 v1, v2, v3;
    };
    std::vector<Plane> DrawnPlanes()
    {
        Renderer().Clear(false);
        m_hud->Draw();
        std::vector<Plane> planes;
        const auto& entries = Renderer().GetAlphaPlanes();
        const auto& vertices = Renderer().GetVertices();
        for (size_t i = 0; i + 3 <= entries.size(); i += 3)
            planes.push_back({entries[i].texture, vertices[static_cast<size_t>(entries[i].vertexIndex)].position,
                              vertices[static_cast<size_t>(entries[i + 1].vertexIndex)].position,
                              vertices[static_cast<size_t>(entries[i + 2].vertexIndex)].position});
        return planes;
    }
    void SetHeadset(bool inUse)
    {
        VRSelector* selector = m_core->GetVRSelector();
        ASSERT_TRUE(selector->TrySetState(inUse ? 2 : 0));
        // The switch resets the camera transformation; the panels are measured from the eye.
        m_core->GetVRWorldTransform()->SetTranslation(glm::vec3(0.0f));
        m_core->GetVRWorldTransform()->SetEyeMatrix(glm::mat4(1.0f));
        m_core->GetVRWorldTransform()->SetEyePosition(glm::vec3(0.0f));
    }

    int64_t m_now = 1000;
    TestUtil::FakeHeadsets m_headsets;
    std::unique_ptr<Core> m_core;
    std::unique_ptr<HUD> m_hud;
};

void ExpectNear(const glm::vec3& a, const glm::vec3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-6f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-6f) << what;
}
} // namespace

TEST_F(HUDTest, TheCoreBuildsAHUDFromTheShippedTemplate)
{
    HUD* shipped = m_core->GetHUD();
    ASSERT_NE(shipped, nullptr);
    ASSERT_NE(shipped->GetRoot(), nullptr);
    for (const char* name : {"MicOffIcon", "ProgressBar", "ProgressBarOverlay", "ProgressValue"})
        EXPECT_NE(shipped->GetRoot()->GetElement(name), nullptr) << name;
    EXPECT_FALSE(shipped->GetRoot()->GetElement("ProgressBar")->IsVisible());
    int w = 0, h = 0;
    shipped->GetFrameBuffer().GetSize(w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    ASSERT_NE(shipped->GetWarningIcon(), nullptr);
    EXPECT_EQ(shipped->GetWarningIcon()->m_width, 64);
    EXPECT_NE(m_core->GetLabelTextureFactory(), nullptr);
}

TEST_F(HUDTest, AWarningShowsForItsTimeThenGoes)
{
    // Nothing to show: nothing drawn.
    EXPECT_TRUE(DrawnPlanes().empty());

    m_hud->ShowWarning("Low memory", 3000);
    ASSERT_NE(m_hud->GetMessageTexture(), nullptr);
    // The text's size plus 20 pixels each way.
    const glm::ivec2 text = TextEngine::GetInstance()->MeasureText(
        "Low memory", glm::ivec4(255), TextEngine::GetInstance()->GetFontId("Large"));
    EXPECT_EQ(m_hud->GetMessageSize(), text + glm::ivec2(20));

    for (const int64_t at : {1000, 2500, 3999})
    {
        m_now = at;
        const std::vector<Plane> planes = DrawnPlanes();
        // The message, the warning icon left of it, and the GUI panel.
        ASSERT_EQ(planes.size(), 3u) << at;
        EXPECT_EQ(planes[0].texture, m_hud->GetMessageTexture());
        EXPECT_EQ(planes[1].texture, m_hud->GetWarningIcon());
        EXPECT_EQ(planes[2].texture, m_hud->GetFrameBuffer().GetColorTexture());
        // 0.5 mm a pixel at 0.5 in front of the eye (the eye looks along -z).
        const float mw = static_cast<float>(m_hud->GetMessageSize().x) * 0.0005f;
        const float mh = static_cast<float>(m_hud->GetMessageSize().y) * 0.0005f;
        ExpectNear(planes[0].v1, glm::vec3(-mw, -mh, -0.5f), "message bottom left");
        ExpectNear(planes[0].v2, glm::vec3(mw, -mh, -0.5f), "message bottom right");
        ExpectNear(planes[0].v3, glm::vec3(-mw, mh, -0.5f), "message top left");
        // A square as high as the message, just left of it; the image's top row up.
        ExpectNear(planes[1].v1, glm::vec3(-mw - 2.0f * mh, mh, -0.5f), "icon top left");
        ExpectNear(planes[1].v2, glm::vec3(-mw, mh, -0.5f), "icon top right");
        ExpectNear(planes[1].v3, glm::vec3(-mw - 2.0f * mh, -mh, -0.5f), "icon bottom left");
    }
    m_now = 4000;
    EXPECT_FALSE(m_hud->IsWarningActive());
    EXPECT_TRUE(DrawnPlanes().empty());

    // A notification shows the message without the icon; one of 0 ms never shows.
    m_hud->ShowNotification("Saved", 0);
    EXPECT_TRUE(DrawnPlanes().empty());
    m_hud->ShowNotification("Saved", 500);
    m_now = 4499;
    const std::vector<Plane> planes = DrawnPlanes();
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0].texture, m_hud->GetMessageTexture());
    m_now = 4500;
    EXPECT_TRUE(DrawnPlanes().empty());

    // A pending message keeps the GUI rendering until a message is drawn.
    m_hud->ShowMessage("Pick a colour");
    EXPECT_TRUE(m_hud->IsMessagePending());
    EXPECT_TRUE(DrawnPlanes().empty());
    m_hud->ShowNotification("Picked", 100);
    DrawnPlanes();
    EXPECT_FALSE(m_hud->IsMessagePending());
}

TEST_F(HUDTest, ProgressConstraints)
{
    SB::GUIElement* root = m_hud->GetRoot();
    ASSERT_NE(root, nullptr);
    SB::GUIElement* value = root->GetElement("ProgressValue");
    SB::GUIElement* bar = root->GetElement("ProgressBar");
    SB::GUIElement* overlay = root->GetElement("ProgressBarOverlay");
    auto width = [&] { return *value->FindLayoutConstraint(C::WIDTH); };

    // Before ShowProgress the bar does not move.
    m_hud->SetProgress(0.3f);
    EXPECT_EQ(width(), (C{C::WIDTH, C::REL, 0.0f}));
    EXPECT_FALSE(bar->IsVisible());
    m_hud->ShowProgress();
    EXPECT_TRUE(bar->IsVisible());
    EXPECT_TRUE(overlay->IsVisible());
    m_hud->SetProgress(0.4f);
    EXPECT_EQ(width(), (C{C::WIDTH, C::REL, 40.0f}));
    // The bar keeps the GUI panel drawn.
    ASSERT_EQ(DrawnPlanes().size(), 1u);
    m_hud->HideProgress();
    EXPECT_EQ(width(), (C{C::WIDTH, C::REL, 0.0f}));
    EXPECT_FALSE(bar->IsVisible());
    EXPECT_FALSE(overlay->IsVisible());
    EXPECT_TRUE(DrawnPlanes().empty());
}

TEST_F(HUDTest, PanelSizesOnTheDesktopAndInAHeadset)
{
    struct Case
    {
        bool headset, muted, progress;
        size_t planes;
        float distance, halfWidth, halfHeight;
        bool micOff;
    } const cases[] = {
        {false, false, true, 1, 0.1f, 0.065f, 0.05f, false},
        {false, true, false, 0, 0, 0, 0, false}, // muted on the desktop: nothing to show
        {true, false, true, 1, 0.7f, 0.325f, 0.25f, false},
        {true, true, false, 1, 0.7f, 0.325f, 0.25f, true},
    };
    for (const Case& c : cases)
    {
        SetHeadset(c.headset);
        m_core->GetMultiplayerClient()->SetIsMuted(c.muted);
        if (c.progress)
            m_hud->ShowProgress();
        else
            m_hud->HideProgress();
        m_hud->Render();
        const std::vector<Plane> planes = DrawnPlanes();
        ASSERT_EQ(planes.size(), c.planes) << c.headset << c.muted << c.progress;
        EXPECT_EQ(m_hud->IsMicOff(), c.micOff);
        if (c.planes == 0)
            continue;
        const float a = c.distance, w = c.halfWidth, h = c.halfHeight;
        ExpectNear(planes[0].v1, glm::vec3(-w, -h, -a), "panel bottom left");
        ExpectNear(planes[0].v2, glm::vec3(w, -h, -a), "panel bottom right");
        ExpectNear(planes[0].v3, glm::vec3(-w, h, -a), "panel top left");
        // In a headset the bar moves to the vertical middle; the mute icon shows from the
        // render on.
        SB::GUIElement* root = m_hud->GetRoot();
        if (c.headset)
        {
            EXPECT_EQ(*root->GetElement("ProgressBar")->FindLayoutConstraint(C::TOP), (C{C::TOP, C::REL, 50.0f}));
            EXPECT_EQ(*root->GetElement("ProgressBarOverlay")->FindLayoutConstraint(C::TOP),
                      (C{C::TOP, C::REL, 49.0f}));
        }
        EXPECT_EQ(root->GetElement("MicOffIcon")->IsVisible(), c.micOff);
    }
    // Without a headset runtime the selector stays on the desktop.
    m_headsets.SetPresent(false, false);
    VRSelector selector(m_core.get());
    EXPECT_FALSE(selector.TrySetState(3));
    EXPECT_EQ(selector.GetCurrentState(), 1);
    EXPECT_EQ(selector.GetMessage(), "No HMD detected");
    EXPECT_FALSE(selector.ShouldUseVirtualDisplay());
}

TEST_F(HUDTest, TheFadeIsABlackVeilBeforeTheEye)
{
    struct Case
    {
        float alpha;
        uint8_t texel;
    } const cases[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {2.0f, 255}, {-1.0f, 0}};
    for (const Case& c : cases)
    {
        Renderer().Clear(false);
        m_hud->DrawFade(c.alpha);
        const auto& entries = Renderer().GetAlphaPlanes();
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].texture, m_hud->GetFadeTexture());
        const auto& vertices = Renderer().GetVertices();
        ExpectNear(vertices[static_cast<size_t>(entries[0].vertexIndex)].position, glm::vec3(-0.3f, -0.3f, -0.1f),
                   "veil bottom left");
        ExpectNear(vertices[static_cast<size_t>(entries[2].vertexIndex)].position, glm::vec3(-0.3f, 0.3f, -0.1f),
                   "veil top left");
        // One black texel of that opacity.
        uint8_t texel[4] = {1, 1, 1, 1};
        m_hud->GetFadeTexture()->Bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        m_hud->GetFadeTexture()->Unbind();
        EXPECT_EQ(texel[0], 0);
        EXPECT_EQ(texel[1], 0);
        EXPECT_EQ(texel[2], 0);
        EXPECT_EQ(texel[3], c.texel) << c.alpha;
    }
    Renderer().Clear(false);
}

namespace
{
// The panel (the middle half of the target, both ways) shows the HUD GUI upright: each
// rectangle (fractions of the panel from its left and top) in its colour, linearised as the
// proxy colour is and stored sRGB-encoded; elsewhere the clear colour. Pixels within 1.5 pixels
// of an edge are not judged. Prints the largest difference and the number of judged pixels.
const char* kPanelReference = R"(
import json, sys
import numpy as np
from PIL import Image
request = json.load(open(sys.argv[1]))
drawn = np.asarray(Image.open(sys.argv[2]).convert('RGBA')).astype(np.float64)
h, w = drawn.shape[:2]
def encode(c):
    c = np.clip(c, 0, 1)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055)
x0, x1, y0, y1 = w / 4, 3 * w / 4, h / 4, 3 * h / 4   # the panel, rows from the top
col = np.arange(w) + 0.5
row = np.arange(h) + 0.5
gx, gy = np.meshgrid(col, row)
out = np.zeros((h, w, 4))
out[..., 3] = 0
judged = np.ones((h, w), bool)
for rect in request['rects']:
    l, t, r, b = rect['rect']
    L, R = x0 + l * (x1 - x0), x0 + r * (x1 - x0)
    T, B = y0 + t * (y1 - y0), y0 + b * (y1 - y0)
    inside = (gx > L) & (gx < R) & (gy > T) & (gy < B)
    for edge, coord in ((L, gx), (R, gx), (T, gy), (B, gy)):
        judged &= np.abs(coord - edge) > 1.5
    c = np.array(rect['color'], np.float64) / 255
    value = np.concatenate([encode(c[:3] ** 2.2), [1.0]])
    out[inside] = value
expected = out * 255
Image.fromarray(np.round(expected).astype(np.uint8), 'RGBA').save(sys.argv[2].replace('.png', '-reference.png'))
diff = np.abs(drawn - expected)[..., :3].max(-1)
print(int(np.ceil(diff[judged].max() - 1e-9)), int(judged.sum()))
)";

const char* kDrawTemplate = R"(<gui>
  <body name="HUDRoot">
    <element name="ProgressBarOverlay" class="Static">
      <proxy shader="GUIColor" color="230,230,230,255"/>
      <position left.rel="5" width.rel="90" top.rel="55" height.rel="30"/>
    </element>
    <element name="ProgressBar" class="Static">
      <proxy shader="GUIColor" color="90,90,90,255"/>
      <position left.rel="10" width.rel="80" top.rel="60" height.rel="20"/>
      <element name="ProgressValue" class="Static">
        <proxy shader="GUIColor" color="30,120,240,255"/>
        <position left.abs="0" top.abs="0" height.rel="100" width.rel="0"/>
      </element>
    </element>
    <element name="MicOffIcon" class="Static">
      <proxy shader="GUIColor" color="220,40,30,255"/>
      <position left.rel="40" top.rel="10" width.rel="20" height.rel="30"/>
    </element>
  </body>
</gui>)";
} // namespace

TEST_F(HUDTest, ThePanelIsDrawnUprightThroughTheGeometryRenderer)
{
    // A GUI of opaque rectangles, so that the picture is a plain map of its layout.
    const fs::path folder = TestUtil::ResourceScratch() / "HUDDraw";
    fs::create_directories(folder);
    std::ofstream(folder / "HUDTemplate.xml") << kDrawTemplate;
    GUILoader::GetInstance()->SetSchemePath("HUDDraw/");
    HUD hud(m_core.get(), [this] { return m_now; });
    hud.Init(glm::ivec2(1920, 1080), glm::ivec2(50, 50));
    GUILoader::GetInstance()->SetSchemePath("Menus/");
    ASSERT_NE(hud.GetRoot(), nullptr);
    // The bar half full, and the mute icon (shown from the second render on).
    SetHeadset(true);
    m_core->GetMultiplayerClient()->SetIsMuted(true);
    hud.ShowProgress();
    hud.SetProgress(0.5f);
    // The headset mode moves the bar to the middle: top 50 % and 49 %.
    hud.Render();
    hud.Render();

    // A camera at the eye looking along -z whose view the panel (0.65 x 0.5 at 0.7) fills by
    // half each way: tan(field / 2) = 2 x 0.25 / 0.7, aspect 1.3.
    constexpr int kW = 208, kH = 160;
    SB::FBO target;
    ASSERT_EQ(target.Init(kW, kH, true, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, kW, kH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(glm::vec3(0.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.SetPerspective(glm::degrees(2.0f * std::atan(0.5f / 0.7f)), 1.3f);
    camera.SetClipPlanes(0.05f, 10.0f);
    camera.UpdateProjectionMatrix();
    camera.UpdateViewMatrix();
    Renderer().Clear(false);
    TestUtil::GLDebugCapture errors;
    Renderer().Draw(camera);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kW, kH);
    // Nothing queued yet: nothing drawn.
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<std::ptrdiff_t>(pixels.size()));

    hud.Draw();
    Renderer().Draw(camera);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    pixels = TestUtil::ReadPixelsRGBA(0, 0, kW, kH);
    target.Unbind();
    glDisable(GL_FRAMEBUFFER_SRGB);

    TestUtil::TempDir pictures;
    const fs::path drawn = pictures / "hud.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, pixels, kW, kH));
    // The HUD GUI in panel fractions (left, top, right, bottom): the overlay from 5 % to 95 %
    // and 49 % to 79 % (its top moved to 49 %), the bar 10 % to 90 % and 50 % to 70 %, its left
    // half filled, and the mute icon.
    const std::string request = R"({"rects": [
        {"rect": [0.05, 0.49, 0.95, 0.79], "color": [230, 230, 230]},
        {"rect": [0.10, 0.50, 0.90, 0.70], "color": [90, 90, 90]},
        {"rect": [0.10, 0.50, 0.50, 0.70], "color": [30, 120, 240]},
        {"rect": [0.40, 0.10, 0.60, 0.40], "color": [220, 40, 30]}]})";
    TestUtil::WriteBytes(pictures / "request.json", request.data(), request.size());
    std::string verdict;
    ASSERT_EQ(TestUtil::RunPython(kPanelReference, {(pictures / "request.json").string(), drawn.string()}, &verdict), 0)
        << verdict;
    int largest = -1, judged = 0;
    ASSERT_EQ(std::sscanf(verdict.c_str(), "%d %d", &largest, &judged), 2) << verdict;
    EXPECT_LE(largest, 3) << verdict;
    EXPECT_GT(judged, kW * kH / 2) << verdict;
    Renderer().Clear(false);
}
