// The label texture factory on a real context: a label's pixels against Pillow's rendering of
// the same text, the cache (keyed by every parameter, 100 entries, oldest out first), and the
// edge sizes.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "labeltexturefactory/labeltexturefactory.h"
#include "sbframework/sbtextengine/texttestutil.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
class LabelTest : public TextTest::TextGLTest
{
protected:
    void SetUp() override
    {
        TextTest::TextGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_factory.Init();
    }

    // The texture's level 0, top row first (the label is drawn with pixel (0, 0) at the top).
    static std::vector<uint8_t> ReadTexture(SB::Texture& texture, int& width, int& height)
    {
        texture.Bind(0);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        texture.Unbind();
        return TextTest::Target::FlipRows(pixels, width, height);
    }

    static int RegularAdvances(const std::string& text)
    {
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, TextTest::FontFile(TextTest::kRegular).c_str(), 0, &face), 0);
        FT_Set_Char_Size(face, 0, 14 * 64, 72, 72);
        int sum = 0;
        for (char c : text)
        {
            FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_NO_BITMAP);
            sum += static_cast<int>(face->glyph->advance.x / 64);
        }
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return sum;
    }

    LabelTextureFactory m_factory;
};
} // namespace

// A label is its text centred on the background, as Pillow draws it from the same font, in a
// clamped, linear RGBA8 texture; afterwards the default frame buffer is bound, blending is on,
// the depth test off and the text engine's DPI and viewport are as they were.
TEST_F(LabelTest, RenderedLabelMatchesPillow)
{
    const std::string text = "Label 4";
    // Centring shifts the text left by half its advances: an even sum keeps it on whole pixels.
    ASSERT_EQ(RegularAdvances(text) % 2, 0);
    const int font = Engine().GetFontId("Regular");
    const glm::ivec2 size = Engine().MeasureText(text, glm::ivec4(255), font) + glm::ivec2(20, 20);
    Engine().SetDPI(96, 96);
    Engine().SetViewportSize(640, 480);
    const glm::vec4 background(0.0f, 0.0f, 0.0f, 1.0f);
    std::shared_ptr<SB::Texture> texture =
        m_factory.GetLabelTexture(text, glm::vec4(255.0f, 255.0f, 255.0f, 255.0f), background, font, size);
    ASSERT_TRUE(texture);

    GLint binding = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(Engine().GetDPI(), glm::ivec2(96, 96));
    EXPECT_EQ(Engine().GetViewportSize(), glm::ivec2(640, 480));
    Engine().SetDPI(72, 72);

    texture->Bind(0);
    GLint format = 0, minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    texture->Unbind();
    EXPECT_EQ(format, GL_RGBA8);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);

    int width = 0, height = 0;
    std::vector<uint8_t> pixels = ReadTexture(*texture, width, height);
    ASSERT_EQ(glm::ivec2(width, height), size);
    TextTest::Comparison result = TextTest::CompareWithReference(
        "label", width, height, background, pixels,
        {TextTest::RefText{static_cast<float>(size.x / 2),
                           static_cast<float>(size.y / 2),
                           TextAlign::HCENTER | TextAlign::VCENTER,
                           glm::ivec4(255),
                           {TextTest::RefRun{TextTest::kRegular, 14, text, {}}}}});
    EXPECT_LE(result.maxDiff, 3) << result.output;
    EXPECT_EQ(result.badPixels, 0) << result.output;
    EXPECT_GT(result.ink, 150) << result.output;
}

// Face culling that an earlier draw left on (the geometry renderer ends its draw with it on)
// does not blank a label, whichever faces it culls.
TEST_F(LabelTest, FaceCullingLeftOnDoesNotBlankALabel)
{
    const int font = Engine().GetFontId("Regular");
    for (const GLenum culled : {GL_BACK, GL_FRONT})
    {
        SCOPED_TRACE(culled == GL_BACK ? "back faces culled" : "front faces culled");
        glEnable(GL_CULL_FACE);
        glCullFace(culled);
        const std::string text = culled == GL_BACK ? "Back 1" : "Front 2";
        const glm::ivec2 size = Engine().MeasureText(text, glm::ivec4(255), font) + glm::ivec2(20, 20);
        std::shared_ptr<SB::Texture> texture =
            m_factory.GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font, size);
        ASSERT_TRUE(texture);
        int width = 0, height = 0;
        const std::vector<uint8_t> pixels = ReadTexture(*texture, width, height);
        int ink = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            ink += pixels[i] > 128;
        EXPECT_GT(ink, 50);
    }
    glCullFace(GL_BACK);
    glDisable(GL_CULL_FACE);
}

// The 101st label evicts the oldest; a hit does not make an entry younger.
TEST_F(LabelTest, CacheEvictsTheOldestAt101)
{
    const glm::vec4 white(255.0f), clear(0.0f);
    const glm::ivec2 size(8, 8);
    std::vector<std::shared_ptr<SB::Texture>> made;
    for (int i = 0; i < 100; ++i)
        made.push_back(m_factory.GetLabelTexture("L" + std::to_string(i), white, clear, 0, size));
    EXPECT_EQ(m_factory.GetCachedCount(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(m_factory.GetLabelTexture("L" + std::to_string(i), white, clear, 0, size),
                  made[static_cast<size_t>(i)])
            << "L" << i << " is cached";

    // L0 was asked for again just now, yet it is still the oldest.
    m_factory.GetLabelTexture("L100", white, clear, 0, size);
    EXPECT_EQ(m_factory.GetCachedCount(), 100u);
    EXPECT_EQ(m_factory.GetLabelTexture("L1", white, clear, 0, size), made[1]);
    std::shared_ptr<SB::Texture> again = m_factory.GetLabelTexture("L0", white, clear, 0, size);
    EXPECT_NE(again, made[0]) << "L0 was evicted and renders anew";
    EXPECT_NE(again->m_id, made[0]->m_id) << "the evicted texture lives on with its holder";
    // Re-making L0 evicted L1, the next oldest, although it was just hit.
    EXPECT_NE(m_factory.GetLabelTexture("L1", white, clear, 0, size), made[1]);
    EXPECT_EQ(m_factory.GetCachedCount(), 100u);
}

// The same text asked with another colour, background, font or size is another label.
TEST_F(LabelTest, CacheKeysByEveryParameter)
{
    const glm::vec4 white(255.0f), black(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::ivec2 size(40, 24);
    std::shared_ptr<SB::Texture> base = m_factory.GetLabelTexture("Key", white, black, 0, size);
    EXPECT_EQ(m_factory.GetLabelTexture("Key", white, black, 0, size), base);
    std::shared_ptr<SB::Texture> red =
        m_factory.GetLabelTexture("Key", glm::vec4(255.0f, 0.0f, 0.0f, 255.0f), black, 0, size);
    std::shared_ptr<SB::Texture> others[] = {
        red,
        m_factory.GetLabelTexture("Key", white, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), 0, size),
        m_factory.GetLabelTexture("Key", white, black, 1, size),
        m_factory.GetLabelTexture("Key", white, black, 0, glm::ivec2(41, 24)),
    };
    for (const auto& other : others)
        EXPECT_NE(other, base);
    EXPECT_EQ(m_factory.GetCachedCount(), 5u);

    // And each looks as asked: the brightest pixel of the red label is red.
    int width = 0, height = 0;
    std::vector<uint8_t> pixels = ReadTexture(*red, width, height);
    int brightest = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (pixels[i] > pixels[static_cast<size_t>(brightest)])
            brightest = static_cast<int>(i);
    EXPECT_EQ(pixels[static_cast<size_t>(brightest)], 255);
    EXPECT_EQ(pixels[static_cast<size_t>(brightest) + 1], 0);
    EXPECT_EQ(pixels[static_cast<size_t>(brightest) + 2], 0);
}

// Glyphs the caller queued for its own target are drawn there before the label is made, and
// not into the label.
TEST_F(LabelTest, QueuedTextStaysWithItsTarget)
{
    TextTest::Target target(32, 32, glm::vec4(0.0f));
    Engine().DrawText("X", glm::ivec4(255), 0, glm::vec2(4, 20), 0);
    std::shared_ptr<SB::Texture> label = m_factory.GetLabelTexture(
        "", glm::vec4(255.0f), glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), 0, glm::ivec2(16, 16));
    int width = 0, height = 0;
    std::vector<uint8_t> pixels = ReadTexture(*label, width, height);
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_EQ(std::vector<uint8_t>(pixels.begin() + static_cast<std::ptrdiff_t>(i),
                                       pixels.begin() + static_cast<std::ptrdiff_t>(i + 4)),
                  (std::vector<uint8_t>{0, 255, 0, 255}))
            << "an empty label is its background only";
    std::vector<uint8_t> drawn = target.Read();
    EXPECT_GT(std::count_if(drawn.begin(), drawn.end(), [](uint8_t v) { return v != 0; }), 20);
}

// Sizes below one pixel become one, sizes above the largest texture are cut to it (reported); a
// 10,000-character label renders without fault.
TEST_F(LabelTest, EdgeSizes)
{
    std::shared_ptr<SB::Texture> empty =
        m_factory.CreateLabelTexture("", glm::vec4(255.0f), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), 0, {0, -5});
    int width = 0, height = 0;
    std::vector<uint8_t> pixels = ReadTexture(*empty, width, height);
    EXPECT_EQ(glm::ivec2(width, height), glm::ivec2(1, 1));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 0, 0, 255}));

    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "Long label";
    const glm::ivec2 size = Engine().MeasureText(text, glm::ivec4(255), 0);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(size.x, maxSize);
    TestUtil::LogCapture log;
    std::shared_ptr<SB::Texture> wide =
        m_factory.GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), 0, size);
    ASSERT_TRUE(wide);
    wide->Bind(0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    wide->Unbind();
    EXPECT_EQ(width, maxSize);
    EXPECT_TRUE(log.Contains("is larger than the largest texture")) << log.Text();
}
