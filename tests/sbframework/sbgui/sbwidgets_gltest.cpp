// Widgets on a real context: a scroll window's content clipped to the window by the scissor
// rectangle, and check boxes drawn by their shader in their three looks (checked, unchecked,
// shown disabled), also after clicks, read back and compared with numpy's picture of the same
// layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace fs = std::filesystem;

namespace
{
// 128 x 64 pixels: the plane is x -2..2, y -1..1, 0.03125 units a pixel, 1 point a pixel.
constexpr int kWidth = 128, kHeight = 64;

SB::GUIScreen Screen()
{
    SB::GUIScreen screen;
    screen.halfHeight = 1.0f;
    screen.aspect = 2.0f;
    screen.width = kWidth;
    screen.height = kHeight;
    return screen;
}

// The window x -1.5..0.5, y 0.75..-0.25 over content 80 points (2.5 units) long; scrolled by
// 0.5, the content starts 0.5 above the window's top. A reaches out of the window's top, B out
// of its bottom and its right side. Three check boxes outside the window.
const char* kPage = R"(<gui>
  <body name="Root">
    <element name="Window" class="ScrollWindow" internalLengthPt="80">
      <proxy shader="GUIColor" color="40,40,40,255"/>
      <position left.abs="0.5" top.abs="0.25" width.abs="2" height.abs="1"/>
      <element name="A" class="Static">
        <proxy shader="GUIColor" color="200,50,50,255"/>
        <position left.abs="0.2" top.abs="0" width.abs="1" height.abs="0.8"/>
      </element>
      <element name="B" class="Static">
        <proxy shader="GUIColor" color="50,200,50,255"/>
        <position left.abs="0.2" top.abs="0.9" width.abs="2.5" height.abs="0.8"/>
      </element>
    </element>
    <element name="On" class="CheckBox" checked="true">
      <proxy shader="GUICheckBox" color="250,200,40,255"/>
      <position left.abs="2.75" top.abs="0.25" width.abs="0.5" height.abs="0.5"/>
    </element>
    <element name="Off" class="CheckBox">
      <proxy shader="GUICheckBox" color="250,200,40,255"/>
      <position left.abs="3.25" top.abs="0.25" width.abs="0.5" height.abs="0.5"/>
    </element>
    <element name="Grey" class="CheckBox" checked="true">
      <proxy shader="GUICheckBox" color="250,200,40,255"/>
      <position left.abs="2.75" top.abs="1.25" width.abs="0.5" height.abs="0.5"/>
    </element>
  </body>
</gui>)";

// Rectangles (GUI units: left, top, right, bottom) painted in order over a clear target in
// linear light, each cut to its clip rectangle, stored sRGB-encoded. A check box is a frame
// (|u| or |v| >= 0.8 of its half size) and, when checked, a middle square (both <= 0.55), in its
// colour times 0.4 when shown disabled. Pixels within 0.75 pixels of an edge are not judged.
// Prints the largest difference over the judged pixels and their number.
const char* kReference = R"(
import json, sys
import numpy as np
from PIL import Image
request = json.load(open(sys.argv[1]))
drawn = np.asarray(Image.open(sys.argv[2]).convert('RGBA')).astype(np.float64)[::-1]
h, w = drawn.shape[:2]
def encode(c):
    c = np.clip(c, 0, 1)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055)
pixel = 4.0 / w
x = (np.arange(w) + 0.5) * pixel - 2.0
y = (np.arange(h) + 0.5) * pixel - 1.0
gx, gy = np.meshgrid(x, y)
out = np.zeros((h, w, 4))
judged = np.ones((h, w), bool)
def near(coord, edge):
    return np.abs(coord - edge) <= 0.75 * pixel
for item in request['items']:
    l, t, r, b = item['rect']
    cl, ct, cr, cb = item.get('clip', [-2, 1, 2, -1])
    inside = (gx > max(l, cl)) & (gx < min(r, cr)) & (gy > max(b, cb)) & (gy < min(t, ct))
    for edge, coord in ((l, gx), (r, gx), (t, gy), (b, gy), (cl, gx), (cr, gx), (ct, gy), (cb, gy)):
        judged &= ~near(coord, edge)
    colour = np.array(item['color'], np.float64) / 255
    colour[:3] = colour[:3] ** 2.2
    if 'checked' in item:
        cx, cy, hx, hy = (l + r) / 2, (t + b) / 2, (r - l) / 2, (t - b) / 2
        m = np.maximum(np.abs(gx - cx) / hx, np.abs(gy - cy) / hy)
        cover = (m >= 0.8) | ((m <= 0.55) & item['checked'])
        for level in (0.8, 0.55):
            judged &= ~(inside & (np.abs(m - level) * hx <= 0.75 * pixel))
        if not item.get('enabled', True):
            colour[:3] *= 0.4
        inside &= cover
    out[inside] = colour
expected = np.concatenate([encode(out[..., :3]), out[..., 3:]], -1) * 255
Image.fromarray(np.round(expected[::-1]).astype(np.uint8), 'RGBA').save(sys.argv[2].replace('.png', '-reference.png'))
diff = np.abs(drawn - expected).max(-1)
print(int(np.ceil(diff[judged].max() - 1e-9)), int(judged.sum()))
)";

class WidgetDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        const fs::path folder = TestUtil::ResourceScratch() / "WidgetDraw";
        fs::create_directories(folder);
        std::ofstream(folder / "Page.xml") << kPage;
        GUILoader::GetInstance()->SetSchemePath("WidgetDraw/");
        ASSERT_EQ(m_target.Init(kWidth, kHeight, false, false, true, true), 0);
        m_target.Bind();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glEnable(GL_FRAMEBUFFER_SRGB);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    void TearDown() override
    {
        m_target.Unbind();
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        TestUtil::GLTest::TearDown();
    }

    // The drawn picture (a PNG) against numpy's picture of the request's rectangles.
    void ExpectLikeTheReference(const fs::path& drawn, const std::string& request)
    {
        const fs::path file = drawn.parent_path() / (drawn.stem().string() + "-request.json");
        TestUtil::WriteBytes(file, request.data(), request.size());
        std::string verdict;
        ASSERT_EQ(TestUtil::RunPython(kReference, {file.string(), drawn.string()}, &verdict), 0) << verdict;
        int largest = -1, judged = 0;
        ASSERT_EQ(std::sscanf(verdict.c_str(), "%d %d", &largest, &judged), 2) << verdict;
        EXPECT_LE(largest, 2) << drawn.filename() << ": " << verdict;
        EXPECT_GT(judged, kWidth * kHeight / 2) << verdict;
    }

    SB::FBO m_target;
};
} // namespace

TEST_F(WidgetDraw, ScrolledContentIsClippedToTheWindow)
{
    // The manager outlives the page attached to it.
    SB::EventManager events;
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Page.xml");
    ASSERT_NE(root, nullptr);
    auto* window = dynamic_cast<SB::ScrollWindow*>(root->GetElement("Window"));
    ASSERT_NE(window, nullptr);
    auto* grey = dynamic_cast<SB::CheckBox*>(root->GetElement("Grey"));
    ASSERT_NE(grey, nullptr);
    // The uniforms show the state once attached.
    root->AttachEvents(&events, 255);
    grey->SetEnabledShown(false);
    root->Layout(Screen(), 0.0f, true);
    window->SetScrollPosition(0.5f);
    root->Layout(Screen(), 0.0f, true);
    EXPECT_EQ(window->GetScrollPosition(), 0.5f);

    TestUtil::GLDebugCapture errors;
    root->Draw(glm::ortho(-2.0f, 2.0f, -1.0f, 1.0f, -1.0f, 1.0f), true);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // The window in pixels: left (-1.5 + 2) / 0.03125, bottom (-0.25 + 1) / 0.03125, 2 x 1 units.
    EXPECT_EQ(window->GetScissor(), glm::ivec4(16, 24, 64, 32));

    TestUtil::TempDir pictures;
    const fs::path drawn = pictures / "scrollwindow.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight), kWidth, kHeight));
    // Content top at 0.75 + 0.5: A from 1.25 down to 0.45, B from 0.35 down to -0.45 and right
    // to 1.2; both cut to the window.
    const std::string request = R"({"items": [
        {"rect": [-1.5, 0.75, 0.5, -0.25], "color": [40, 40, 40, 255]},
        {"rect": [-1.3, 1.25, -0.3, 0.45], "color": [200, 50, 50, 255], "clip": [-1.5, 0.75, 0.5, -0.25]},
        {"rect": [-1.3, 0.35, 1.2, -0.45], "color": [50, 200, 50, 255], "clip": [-1.5, 0.75, 0.5, -0.25]},
        {"rect": [0.75, 0.75, 1.25, 0.25], "color": [250, 200, 40, 255], "checked": true},
        {"rect": [1.25, 0.75, 1.75, 0.25], "color": [250, 200, 40, 255], "checked": false},
        {"rect": [0.75, -0.25, 1.25, -0.75], "color": [250, 200, 40, 255], "checked": true, "enabled": false}]})";
    ExpectLikeTheReference(drawn, request);
}

// A click shows the check box's new look at once: the checked box drawn empty, the empty one
// with its middle square; a box shown disabled takes no click and keeps its look. Drawn after
// the clicks (pointer moves, presses and releases through the event manager, no scroll) and
// compared with numpy's picture of the new looks.
TEST_F(WidgetDraw, AClickedCheckBoxShowsItsNewLook)
{
    SB::EventManager events;
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Page.xml");
    ASSERT_NE(root, nullptr);
    auto* grey = dynamic_cast<SB::CheckBox*>(root->GetElement("Grey"));
    ASSERT_NE(grey, nullptr);
    root->AttachEvents(&events, 255);
    grey->SetEnabledShown(false);
    root->Layout(Screen(), 0.0f, true);
    // The centres of "On", "Off" and "Grey" in the plane.
    for (const glm::vec2 centre : {glm::vec2(1.0f, 0.5f), glm::vec2(1.5f, 0.5f), glm::vec2(1.0f, -0.5f)})
    {
        SB::BasicEvents::OnPointerMoveEvent move;
        move.x = centre.x;
        move.y = centre.y;
        move.index = 0;
        events.SendEvent(move, 255);
        for (const bool pressed : {true, false})
        {
            SB::BasicEvents::OnPointerButtonEvent button;
            button.pressed = pressed;
            button.index = 0;
            events.SendEvent(button, 255);
        }
    }
    EXPECT_FALSE(dynamic_cast<SB::CheckBox*>(root->GetElement("On"))->IsChecked());
    EXPECT_TRUE(dynamic_cast<SB::CheckBox*>(root->GetElement("Off"))->IsChecked());
    EXPECT_TRUE(grey->IsChecked());

    TestUtil::GLDebugCapture errors;
    root->Draw(glm::ortho(-2.0f, 2.0f, -1.0f, 1.0f, -1.0f, 1.0f), true);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    TestUtil::TempDir pictures;
    const fs::path drawn = TestUtil::PictureFolder(pictures) / "checkbox-clicked.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight), kWidth, kHeight));
    // Unscrolled: A from the window's top 0.75 down to -0.05, B from -0.15 down, cut at -0.25.
    const std::string request = R"({"items": [
        {"rect": [-1.5, 0.75, 0.5, -0.25], "color": [40, 40, 40, 255]},
        {"rect": [-1.3, 0.75, -0.3, -0.05], "color": [200, 50, 50, 255], "clip": [-1.5, 0.75, 0.5, -0.25]},
        {"rect": [-1.3, -0.15, 1.2, -0.95], "color": [50, 200, 50, 255], "clip": [-1.5, 0.75, 0.5, -0.25]},
        {"rect": [0.75, 0.75, 1.25, 0.25], "color": [250, 200, 40, 255], "checked": false},
        {"rect": [1.25, 0.75, 1.75, 0.25], "color": [250, 200, 40, 255], "checked": true},
        {"rect": [0.75, -0.25, 1.25, -0.75], "color": [250, 200, 40, 255], "checked": true, "enabled": false}]})";
    ExpectLikeTheReference(drawn, request);
}
