// The controller display under Mesa: text drawn at 72 DPI into the 150 x 75 frame buffer, read
// back, written as a PNG and measured against Pillow's box for the same font file and size; the
// GL state the display found is put back; a display drawn on a node shows its picture.
#include "toolchain/components/controllerdisplay.h"

#include <gtest/gtest.h>

#include "common/displaytestutil.h"
#include "common/testutil.h"
#include "sbframework/sbtextengine/texttestutil.h"

namespace
{
using Display = TextTest::TextGLTest;

TEST_F(Display, TextLandsWherePillowPutsItAtSeventyTwoDpi)
{
    ControllerDisplay display;
    ASSERT_TRUE(display.Init());
    struct Row
    {
        const char* name;
        const char* markup;
        const char* text;
        const char* font; // style
        int size;         // the style's height in points = pixels at 72 DPI
        int x, y;
    };
    const Row rows[] = {{"eraser", "<c#aa2222ff>ERASER MODE</c>", "ERASER MODE", "Regular", 14, 10, 30},
                        {"small", "CoordSys: <c#a0a010ff>World / m</c>", "CoordSys: World / m", "Small", 11, 10, 20},
                        {"count", "<c#a0a010ff>Count:</c> 12", "Count: 12", "Regular", 14, 10, 60}};
    TestUtil::TempDir dir;
    for (const Row& row : rows)
    {
        ASSERT_TRUE(display.Begin());
        display.Text(row.markup, row.font, glm::vec2(row.x, row.y));
        display.End();
        const std::vector<uint8_t> picture = display.ReadPixels();
        ASSERT_EQ(picture.size(), size_t(150 * 75 * 4));
        const TestUtil::InkBoxes boxes =
            TestUtil::MeasureDisplayText(TestUtil::PictureFolder(dir), std::string("display-") + row.name, picture,
                                         150, 75, row.text, TextTest::FontFile(TextTest::kRegular), row.size, row.x,
                                         row.y);
        ASSERT_GE(boxes.ink[0], 0) << row.name << ": nothing drawn; " << boxes.output;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(boxes.ink[i], boxes.pillow[i], 2) << row.name << " side " << i << ": " << boxes.output;
    }
}

TEST_F(Display, EraserModeIsDrawnInItsRed)
{
    ControllerDisplay display;
    ASSERT_TRUE(display.Init());
    ASSERT_TRUE(display.Begin());
    display.Text("<c#aa2222ff>ERASER MODE</c>", "Regular", glm::vec2(10, 30));
    display.End();
    const std::vector<uint8_t> picture = display.ReadPixels();
    // The strongest ink is the span's colour; the rest of the display is opaque black.
    int red = 0, other = 0;
    for (size_t i = 0; i < picture.size(); i += 4)
    {
        red = std::max(red, int(picture[i]));
        other = std::max({other, int(picture[i + 1]), int(picture[i + 2])});
        EXPECT_EQ(picture[i + 3], 255);
    }
    EXPECT_NEAR(red, 0xaa, 3);
    EXPECT_NEAR(other, 0x22, 3);
    // Row 0 of the read-back is the bottom of the display: the text (baseline 30 from the top,
    // 14 pixels high) leaves the bottom 40 rows empty.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 150; ++x)
            EXPECT_EQ(picture[(size_t(y) * 150 + size_t(x)) * 4], 0) << x << "," << y;
}

TEST_F(Display, EndPutsBackTheStateBeginFound)
{
    ControllerDisplay display;
    ASSERT_TRUE(display.Init());
    glViewport(3, 4, 50, 60);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    TextEngine::GetInstance()->SetDPI(96, 96);
    TextEngine::GetInstance()->SetViewportSize(640, 480);
    ASSERT_TRUE(display.Begin());
    EXPECT_FALSE(display.Begin()) << "a picture is already being made";
    display.Text("x", "Regular", glm::vec2(10, 30));
    display.End();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[2], 50);
    EXPECT_EQ(viewport[3], 60);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint framebuffer = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_EQ(TextEngine::GetInstance()->GetDPI(), glm::ivec2(96, 96));
    EXPECT_EQ(TextEngine::GetInstance()->GetViewportSize(), glm::ivec2(640, 480));
    glDisable(GL_DEPTH_TEST);
    TextEngine::GetInstance()->SetDPI(72, 72);
}
} // namespace
