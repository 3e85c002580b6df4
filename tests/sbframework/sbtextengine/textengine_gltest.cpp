// The text engine on a real context: glyph metrics against FreeType's own, measuring and word
// wrap, quad placement (line breaks, tabs, alignment), drawn pictures against Pillow's
// rendering of the same fonts, the early flush of long texts, the atlas starting over, and fonts
// read from a zip archive with fallback between typefaces.
#include <gtest/gtest.h>

#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbtextengine/glyphatlas.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "sbframework/sbtextengine/textvertexbatch.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "texttestutil.h"

namespace
{
using TextTest::kBold;
using TextTest::kItalic;
using TextTest::kRegular;
using TextTest::RefRun;
using TextTest::RefText;

// A face opened straight from its file with FreeType, at a style's size: the reference for
// metrics and bitmaps.
class FreeTypeReference
{
public:
    FreeTypeReference(const std::string& fontName, int height, int dpiX = 72, int dpiY = 72)
    {
        EXPECT_EQ(FT_Init_FreeType(&m_library), 0);
        EXPECT_EQ(FT_New_Face(m_library, TextTest::FontFile(fontName).c_str(), 0, &m_face), 0) << fontName;
        EXPECT_EQ(FT_Set_Char_Size(m_face, 0, height * 64, dpiX, dpiY), 0);
    }
    ~FreeTypeReference()
    {
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }
    struct Glyph
    {
        int left, top, width, rows;
        float advance;
        std::vector<uint8_t> coverage; // rows top to bottom
    };
    Glyph Render(uint32_t codePoint)
    {
        EXPECT_EQ(FT_Load_Char(m_face, codePoint, FT_LOAD_NO_BITMAP), 0);
        EXPECT_EQ(FT_Render_Glyph(m_face->glyph, FT_RENDER_MODE_NORMAL), 0);
        const FT_Bitmap& bitmap = m_face->glyph->bitmap;
        Glyph glyph{m_face->glyph->bitmap_left,
                    m_face->glyph->bitmap_top,
                    static_cast<int>(bitmap.width),
                    static_cast<int>(bitmap.rows),
                    static_cast<float>(m_face->glyph->advance.x) / 64.0f,
                    {}};
        for (unsigned y = 0; y < bitmap.rows; ++y)
            for (unsigned x = 0; x < bitmap.width; ++x)
                glyph.coverage.push_back(bitmap.buffer[y * static_cast<unsigned>(bitmap.pitch) + x]);
        return glyph;
    }
    float Advance(uint32_t codePoint)
    {
        EXPECT_EQ(FT_Load_Char(m_face, codePoint, FT_LOAD_NO_BITMAP), 0);
        return static_cast<float>(m_face->glyph->advance.x) / 64.0f;
    }
    float Ascender() const { return static_cast<float>(m_face->size->metrics.ascender) / 64.0f; }
    float Descender() const { return static_cast<float>(m_face->size->metrics.descender) / 64.0f; }
    float LineHeight() const { return static_cast<float>(m_face->size->metrics.height) / 64.0f; }
    float Extent() const { return Ascender() - Descender(); }
    FT_Library Library() const { return m_library; }
    FT_Face Face() const { return m_face; }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

std::u32string Utf32(const std::string& text)
{
    std::vector<int32_t> codePoints;
    DecodeUtf8(text, codePoints);
    return std::u32string(codePoints.begin(), codePoints.end());
}

// The documented size of laid-out records: lines of characters in faces; a record with no face
// is a "<n>" line break (zero line height), U'\n' in a face a raw line feed.
struct RefRecord
{
    FreeTypeReference* face;
    char32_t character;
};

glm::ivec2 ReferenceSize(const std::vector<RefRecord>& records, float* extentOut = nullptr)
{
    float extent = 0, lineMax = 0, total = 0, lineWidth = 0, widest = 0;
    for (const RefRecord& record : records)
    {
        if (record.face)
        {
            extent = std::max(extent, record.face->Extent());
            lineMax = std::max(lineMax, record.face->LineHeight());
        }
        if (!record.face || record.character == U'\n')
        {
            lineWidth = 0;
            total += lineMax;
            lineMax = 0;
            continue;
        }
        lineWidth += record.face->Advance(record.character);
        widest = std::max(widest, lineWidth);
    }
    if (extentOut)
        *extentOut = extent;
    const int w = static_cast<int>(widest);
    return {w + 4 + (w % 2 == 0 ? 1 : 0), static_cast<int>(total + extent)};
}

std::vector<RefRecord> Plain(FreeTypeReference& face, const std::string& text)
{
    std::vector<RefRecord> records;
    for (char32_t c : Utf32(text))
        records.push_back({&face, c});
    return records;
}

std::vector<RefRecord> operator+(std::vector<RefRecord> a, const std::vector<RefRecord>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<RefRecord> kBreak = {{nullptr, 0}};

class EngineTest : public TextTest::TextGLTest
{
protected:
    // Style "Regular" of the shipped list: 14 points.
    static constexpr int kRegularStyle = 0;
    static constexpr int kRegularHeight = 14;

    static void ExpectPictureMatches(const std::string& name, TextTest::Target& target,
                                     const glm::vec4& background, const std::vector<RefText>& texts,
                                     int minimumInk)
    {
        TextTest::Comparison result = TextTest::CompareWithReference(name, target.Width(), target.Height(),
                                                                     background, target.Read(), texts);
        EXPECT_LE(result.maxDiff, 3) << name << ": " << result.output;
        EXPECT_EQ(result.badPixels, 0) << name << ": " << result.output;
        EXPECT_GE(result.ink, minimumInk) << name << ": the reference has too little text: " << result.output;
    }
};
} // namespace

// Each glyph's cell is FreeType's own bitmap of the same face at the same size: offsets, size,
// advance and coverage, at DPI 72 and 96, in several styles; drawn alone, its pixels cover
// exactly that box.
TEST_F(EngineTest, GlyphBoxesMatchFreeTypesMetrics)
{
    struct Case
    {
        std::string character;
        std::string style;
        int dpi;
        std::string font;
        bool bold;
    } cases[] = {
        {"A", "Regular", 72, kRegular, false}, {"g", "Regular", 72, kRegular, false},
        {"W", "Large", 72, kRegular, false},   {"é", "Large", 96, kRegular, false},
        {"j", "Medium", 96, kRegular, false},  {"Q", "Heading2", 72, kBold, true},
    };
    for (const Case& c : cases)
    {
        const FontStyle& style = Engine().GetStyle(Engine().GetFontId(c.style));
        ASSERT_EQ(style.name, c.style);
        FreeTypeReference reference(c.font, style.height, c.dpi, c.dpi);
        const FreeTypeReference::Glyph expected = reference.Render(Utf32(c.character)[0]);
        const GlyphInfo record = Engine().GetPipeline()->Layout(c.character, glm::ivec4(255), style.id, c.dpi,
                                                                c.dpi, c.bold, false)[0];
        const std::string context = c.character + " " + c.style + " at " + std::to_string(c.dpi);
        EXPECT_EQ(record.left, expected.left) << context;
        EXPECT_EQ(record.top, expected.top) << context;
        EXPECT_EQ(record.width, expected.width) << context;
        EXPECT_EQ(record.rows, expected.rows) << context;
        EXPECT_EQ(record.advanceX, expected.advance) << context;
        EXPECT_EQ(record.ascender, reference.Ascender()) << context;
        EXPECT_EQ(record.descender, reference.Descender()) << context;
        EXPECT_EQ(record.lineHeight, reference.LineHeight()) << context;

        // Drawn alone at a whole-pixel pen position, in white on transparent black.
        Engine().SetDPI(c.dpi, c.dpi);
        TextTest::Target target(64, 64, glm::vec4(0.0f));
        const int penX = 20, penY = 44; // pixels; the points below give them exactly at both DPIs
        const std::string text = c.bold ? "<b>" + c.character + "</b>" : c.character;
        Engine().DrawText(
            text, glm::ivec4(255), style.id,
            glm::vec2(penX * 72.0f / static_cast<float>(c.dpi), penY * 72.0f / static_cast<float>(c.dpi)), 0);
        Engine().Flush();
        std::vector<uint8_t> pixels = target.Read();
        Engine().SetDPI(72, 72);
        int minX = 64, minY = 64, maxX = -1, maxY = -1;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (pixels[(static_cast<size_t>(y) * 64 + x) * 4 + 3] != 0)
                {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        // The box of FreeType's non-zero coverage, placed at the pen.
        int eMinX = 64, eMinY = 64, eMaxX = -1, eMaxY = -1;
        for (int y = 0; y < expected.rows; ++y)
            for (int x = 0; x < expected.width; ++x)
                if (expected.coverage[static_cast<size_t>(y * expected.width + x)] != 0)
                {
                    eMinX = std::min(eMinX, penX + expected.left + x);
                    eMaxX = std::max(eMaxX, penX + expected.left + x);
                    eMinY = std::min(eMinY, penY - expected.top + y);
                    eMaxY = std::max(eMaxY, penY - expected.top + y);
                }
        EXPECT_EQ(glm::ivec4(minX, minY, maxX, maxY), glm::ivec4(eMinX, eMinY, eMaxX, eMaxY)) << context;
        // And the coverage itself: alpha of white-on-transparent is coverage squared (blended).
        for (int y = 0; y < expected.rows; ++y)
            for (int x = 0; x < expected.width; ++x)
            {
                const float coverage =
                    expected.coverage[static_cast<size_t>(y * expected.width + x)] / 255.0f;
                const int px = penX + expected.left + x, py = penY - expected.top + y;
                const int red = pixels[(static_cast<size_t>(py) * 64 + px) * 4];
                ASSERT_NEAR(red, coverage * 255.0f, 1.0f) << context << " at " << x << "," << y;
            }
    }
}

// An outlined style stores the outline (R) and the fill centred in it (G): both are FreeType's
// stroker and rasteriser output for the same glyph.
TEST_F(EngineTest, OutlinedStyleCellsHoldFreeTypesStrokeAndFill)
{
    const FontStyle& style = Engine().GetStyle(Engine().GetFontId("VRPromt"));
    ASSERT_GT(style.stroke, 0);
    const GlyphInfo record =
        Engine().GetPipeline()->Layout("S", glm::ivec4(255), style.id, 72, 72, false, false)[0];

    FreeTypeReference reference(kRegular, style.height);
    FreeTypeReference::Glyph fill = reference.Render('S');
    FT_Stroker stroker = nullptr;
    ASSERT_EQ(FT_Stroker_New(reference.Library(), &stroker), 0);
    FT_Stroker_Set(stroker, style.stroke * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    ASSERT_EQ(FT_Load_Char(reference.Face(), 'S', FT_LOAD_NO_BITMAP), 0);
    FT_Glyph glyph = nullptr;
    ASSERT_EQ(FT_Get_Glyph(reference.Face()->glyph, &glyph), 0);
    ASSERT_EQ(FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1), 0);
    ASSERT_EQ(FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
    const FT_Bitmap& outline = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
    const int ow = static_cast<int>(outline.width), oh = static_cast<int>(outline.rows);

    EXPECT_EQ(record.strokeWidth, ow);
    EXPECT_EQ(record.strokeRows, oh);
    EXPECT_EQ(record.width, ow);
    EXPECT_EQ(record.rows, oh);
    EXPECT_EQ(record.left, fill.left);
    EXPECT_EQ(record.top, fill.top);

    std::vector<uint8_t> atlas(static_cast<size_t>(GlyphAtlas::kSize) * GlyphAtlas::kSize * 2);
    Engine().GetAtlas()->GetTexture()->Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, atlas.data());
    Engine().GetAtlas()->GetTexture()->Unbind();
    const int ox = static_cast<int>(std::lround((ow - fill.width) / 2.0));
    const int oy = static_cast<int>(std::lround((oh - fill.rows) / 2.0));
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
        {
            const size_t texel =
                (static_cast<size_t>(record.atlasY + y) * GlyphAtlas::kSize + record.atlasX + x) * 2;
            ASSERT_EQ(atlas[texel], outline.buffer[y * outline.pitch + x]) << "outline at " << x << "," << y;
            const int fx = x - ox, fy = y - oy;
            const uint8_t expectedFill = fx >= 0 && fy >= 0 && fx < fill.width && fy < fill.rows
                                             ? fill.coverage[static_cast<size_t>(fy * fill.width + fx)]
                                             : 0;
            ASSERT_EQ(atlas[texel + 1], expectedFill) << "fill at " << x << "," << y;
        }
    FT_Done_Glyph(glyph);
    FT_Stroker_Done(stroker);
}

// A padded style's cell is the fill grown by half the padding across and the whole padding
// down; a glyph whose cell would exceed 255 pixels keeps its advance and draws nothing.
TEST_F(EngineTest, PaddedAndOversizeCells)
{
    const int padded = Engine().AddStyle("Padded", kRegularHeight, 0, 5);
    const int oversize = Engine().AddStyle("Oversize", 400, 0, 0);
    FreeTypeReference regular(kRegular, kRegularHeight);
    const FreeTypeReference::Glyph fill = regular.Render('M');
    const GlyphInfo cell =
        Engine().GetPipeline()->Layout("M", glm::ivec4(255), padded, 72, 72, false, false)[0];
    EXPECT_EQ(cell.width, fill.width + 5 / 2);
    EXPECT_EQ(cell.rows, fill.rows + 5);
    EXPECT_EQ(cell.left, fill.left);
    EXPECT_EQ(cell.top, fill.top);

    TestUtil::LogCapture log;
    FreeTypeReference huge(kRegular, 400);
    const GlyphInfo big =
        Engine().GetPipeline()->Layout("M", glm::ivec4(255), oversize, 72, 72, false, false)[0];
    EXPECT_EQ(big.width, 0);
    EXPECT_EQ(big.rows, 0);
    EXPECT_EQ(big.advanceX, huge.Advance('M'));
    EXPECT_TRUE(log.Contains("larger than an atlas cell (255); it is drawn blank")) << log.Text();
    const int x = static_cast<int>(huge.Advance('M'));
    EXPECT_EQ(Engine().MeasureText("M", glm::ivec4(255), oversize).x, x + 4 + (x % 2 == 0 ? 1 : 0));
    TextTest::Target target(32, 32, glm::vec4(0.0f));
    Engine().DrawText("M", glm::ivec4(255), oversize, glm::vec2(0, 30), 0);
    EXPECT_EQ(Engine().GetBatch()->GetQuadCount(), 0);
    TextTest::ShippedFontsLoaded() = false; // drop the added styles
}

// Sizes from FreeType's advances and size metrics by the documented rule; the empty text gives
// (5, 0); integer widths 10 and 11 both give 15.
TEST_F(EngineTest, MeasureTextTable)
{
    FreeTypeReference regular(kRegular, kRegularHeight);
    FreeTypeReference bold(kBold, kRegularHeight);
    FreeTypeReference italic(kItalic, kRegularHeight);
    struct Case
    {
        std::string text;
        std::vector<RefRecord> records;
    } cases[] = {
        {"Hello", Plain(regular, "Hello")},
        {"Hi", Plain(regular, "Hi")},
        {"Wörld €", Plain(regular, "Wörld €")},
        {"a<n>bc", Plain(regular, "a") + kBreak + Plain(regular, "bc")},
        {"a\nbc", Plain(regular, "a\nbc")},
        // An empty line between "<n>" breaks adds no height; a raw line feed has the face's.
        {"a<n><n>b", Plain(regular, "a") + kBreak + kBreak + Plain(regular, "b")},
        {"a\n\nb", Plain(regular, "a\n\nb")},
        {"<b>Bold</b> <i>it</i>", Plain(bold, "Bold") + Plain(regular, " ") + Plain(italic, "it")},
        {"<c#FF0000FF>red</c>", Plain(regular, "red")},
    };
    bool sawEven = false, sawOdd = false;
    for (const Case& c : cases)
    {
        float extent = -1.0f, expectedExtent = 0.0f;
        glm::ivec2 expected = ReferenceSize(c.records, &expectedExtent);
        EXPECT_EQ(Engine().MeasureText(c.text, glm::ivec4(255), kRegularStyle, &extent), expected) << c.text;
        EXPECT_EQ(extent, expectedExtent) << c.text;
        EXPECT_EQ(expected.x % 2, 1);
        ((expected.x - 4) % 2 == 0 ? sawOdd : sawEven) = true; // width - 4 is the odd-made w + (w even)
    }
    EXPECT_EQ(Engine().MeasureText("", glm::ivec4(255), kRegularStyle), glm::ivec2(5, 0));

    // Texts whose advances add up to exactly 10 and 11 pixels both measure 15 wide.
    std::string ten, eleven;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
        {
            std::string text{a, b};
            const int w = static_cast<int>(regular.Advance(static_cast<uint32_t>(a)) +
                                           regular.Advance(static_cast<uint32_t>(b)));
            if (w == 10 && ten.empty())
                ten = text;
            if (w == 11 && eleven.empty())
                eleven = text;
        }
    ASSERT_FALSE(ten.empty());
    ASSERT_FALSE(eleven.empty());
    EXPECT_EQ(Engine().MeasureText(ten, glm::ivec4(255), kRegularStyle).x, 15) << ten;
    EXPECT_EQ(Engine().MeasureText(eleven, glm::ivec4(255), kRegularStyle).x, 15) << eleven;
}

TEST_F(EngineTest, WordWrapTable)
{
    FreeTypeReference regular(kRegular, kRegularHeight);
    auto width = [&](const std::string& text) { return ReferenceSize(Plain(regular, text)).x; };
    struct Case
    {
        std::string text;
        int maxWidth;
        std::string expected;
    } cases[] = {
        {"hello world", width("hello world"), "hello world "},
        {"hello world", width("hello world") - 1, "hello<n>world "},
        // The same text on two lines is still separated.
        {"same same", width("same"), "same<n>same "},
        {"äöü ßéè", width("äöü"), "äöü<n>ßéè "},
        {"äöü ßéè", width("äöü ßéè"), "äöü ßéè "},
        // Markup is stripped for measuring and kept in the result.
        {"<b>bold</b> text", width("bold text"), "<b>bold</b> text "},
        // Runs of spaces and line feeds count as one break.
        {"one  two\n\nthree", width("one two three"), "one two three "},
        {"one two three", width("one two"), "one two<n>three "},
        // A line holding a carriage return is closed, followed by a line of one line feed.
        {"a\rb c", 500, "a\rb <n>\n<n>c "},
        {"", 100, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine().GetWordWrappedString(c.text, c.maxWidth, kRegularStyle), c.expected)
            << c.text << " in " << c.maxWidth;
}

// A word wider than the line is cut into the longest pieces that fit with a "-", at code points,
// every piece but the last ending in "-".
TEST_F(EngineTest, WordWrapSplitsLongWordsAtCodePoints)
{
    FreeTypeReference regular(kRegular, kRegularHeight);
    auto width = [&](const std::string& text) { return ReferenceSize(Plain(regular, text)).x; };
    struct Case
    {
        std::string word;
        int maxWidth;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", width("abcdefg")},
        {"ääääääääääääää€€€€€€€€ßßßß", width("äääää")},
        {"日本語のテキスト", width("mm")}, // characters no face has: glyph 0 of the primary face
        {"WWWWWWWWWW", width("W-")},
    };
    for (const Case& c : cases)
    {
        std::string wrapped = Engine().GetWordWrappedString(c.word, c.maxWidth, kRegularStyle);
        ASSERT_FALSE(wrapped.empty()) << c.word;
        std::vector<std::string> pieces;
        for (size_t start = 0;;)
        {
            size_t end = wrapped.find("<n>", start);
            pieces.push_back(
                wrapped.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 3;
        }
        ASSERT_GE(pieces.size(), 2u) << wrapped;
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            std::string piece = pieces[i];
            std::vector<int32_t> codePoints;
            EXPECT_TRUE(DecodeUtf8(piece, codePoints))
                << "piece " << i << " of " << c.word << " is cut inside a character";
            EXPECT_LE(width(piece), c.maxWidth) << piece;
            if (i + 1 < pieces.size())
            {
                ASSERT_EQ(piece.back(), '-') << wrapped;
                piece.pop_back();
                // The longest that fits: one more character and it would not.
                std::vector<int32_t> rest;
                DecodeUtf8(pieces[i + 1], rest);
                std::u32string longer = Utf32(piece) + static_cast<char32_t>(rest[0]) + U"-";
                std::vector<RefRecord> records;
                for (char32_t ch : longer)
                    records.push_back({&regular, ch});
                EXPECT_GT(ReferenceSize(records).x, c.maxWidth) << piece << " could take one more character";
            }
            else
            {
                ASSERT_EQ(piece.back(), ' ') << wrapped;
                piece.pop_back();
            }
            joined += piece;
        }
        EXPECT_EQ(joined, c.word);
    }

    TestUtil::LogCapture log;
    EXPECT_EQ(Engine().GetWordWrappedString("word", 3, kRegularStyle), "");
    EXPECT_EQ(log.Text(),
              "E: TextEngine::GetWordWrappedString failed: maxWidth must accomodate at least 2 characters.\n"
              "File:sbframework/sbtextengine/textengine\nline:196\n");
}

// Quad placement: line breaks move the pen down by the line's height and back, a tab moves it to
// the next multiple of the tab glyph's advance, and the alignment flags shift the block.
TEST_F(EngineTest, QuadPlacementTable)
{
    FreeTypeReference regular(kRegular, kRegularHeight);
    const int W = 200, H = 100;
    Engine().SetViewportSize(W, H);
    TextVertexBatch& batch = *Engine().GetBatch();
    auto quads = [&](const std::string& text, glm::vec2 position, int flags)
    {
        batch.Clear();
        Engine().DrawText(text, glm::ivec4(255), kRegularStyle, position, flags);
        std::vector<TextVertex> vertices(batch.GetVertices(), batch.GetVertices() + batch.GetQuadCount() * 4);
        batch.Clear();
        return vertices;
    };
    auto pixelX = [&](float x) { return x * 2.0f / W; };
    auto pixelY = [&](float y) { return y * (-2.0f / H); };

    // Line break.
    const FreeTypeReference::Glyph a = regular.Render('A'), b = regular.Render('B');
    std::vector<TextVertex> lines = quads("A<n>B", {50, 50}, 0);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_FLOAT_EQ(lines[0].x, pixelX(50.0f + a.left));
    EXPECT_FLOAT_EQ(lines[0].y, pixelY(50.0f - a.top));
    EXPECT_FLOAT_EQ(lines[4].x, pixelX(50.0f + b.left));
    EXPECT_FLOAT_EQ(lines[4].y, pixelY(50.0f + static_cast<int>(regular.LineHeight()) - b.top));
    EXPECT_FLOAT_EQ(lines[7].x, pixelX(50.0f + b.left + b.width));
    EXPECT_FLOAT_EQ(lines[7].y, pixelY(50.0f + static_cast<int>(regular.LineHeight()) - b.top + b.rows));

    // Tabs: at pen 0 (a multiple of every advance) the pen stays; after "a" it moves on.
    const float tab = regular.Advance('\t');
    ASSERT_GT(tab, 0.0f);
    const FreeTypeReference::Glyph x = regular.Render('X');
    std::vector<TextVertex> tabbed = quads("\tX", {0, 50}, 0);
    ASSERT_EQ(tabbed.size(), 4u);
    EXPECT_FLOAT_EQ(tabbed[0].x, pixelX(static_cast<float>(x.left)));
    const int afterA = static_cast<int>(regular.Advance('a'));
    const int stop = static_cast<int>(std::ceil(afterA / tab) * tab);
    ASSERT_GT(stop, afterA);
    tabbed = quads("a\tX", {0, 50}, 0);
    ASSERT_EQ(tabbed.size(), 8u);
    EXPECT_FLOAT_EQ(tabbed[4].x, pixelX(static_cast<float>(stop + x.left)));

    // Alignment, against the unshifted placement.
    struct Case
    {
        std::string text;
        int flags;
        float lines; // summed heights of finished lines
        int right;   // right-most pen position
    };
    const int ab = static_cast<int>(a.advance) + static_cast<int>(b.advance);
    const float lineHeight = regular.LineHeight();
    const float extent = regular.Extent();
    const Case cases[] = {
        {"AB", 0, 0, 50 + ab},
        {"AB", TextAlign::LEFT | TextAlign::BOTTOM, 0, 50 + ab},
        {"AB", TextAlign::RIGHT, 0, 50 + ab},
        {"AB", TextAlign::HCENTER, 0, 50 + ab},
        {"AB", TextAlign::RIGHT | TextAlign::HCENTER, 0, 50 + ab},
        {"AB", TextAlign::TOP, 0, 50 + ab},
        {"AB", TextAlign::VCENTER, 0, 50 + ab},
        {"AB", TextAlign::TOP | TextAlign::VCENTER, 0, 50 + ab},
        {"A<n>BB", TextAlign::HCENTER | TextAlign::VCENTER, lineHeight, 50 + 2 * static_cast<int>(b.advance)},
        {"AB<n>A", TextAlign::RIGHT | TextAlign::TOP, lineHeight, 50 + ab},
    };
    for (const Case& c : cases)
    {
        std::vector<TextVertex> plain = quads(c.text, {50, 50}, 0);
        std::vector<TextVertex> aligned = quads(c.text, {50, 50}, c.flags);
        ASSERT_EQ(plain.size(), aligned.size());
        const float d = static_cast<float>(c.right - 50);
        float shiftX = 0, shiftY = 0;
        if (c.flags & TextAlign::RIGHT)
            shiftX = 2 * d / W;
        else if (c.flags & TextAlign::HCENTER)
            shiftX = (2 * d / W) / 2;
        if (c.flags & TextAlign::TOP)
            shiftY = (c.lines - extent) / H;
        else if (c.flags & TextAlign::VCENTER)
            shiftY = (c.lines - extent / 2) / H;
        for (size_t i = 0; i < plain.size(); ++i)
        {
            EXPECT_NEAR(aligned[i].x, plain[i].x - shiftX, 1e-6) << c.text << " flags " << c.flags;
            EXPECT_NEAR(aligned[i].y, plain[i].y + shiftY, 1e-6) << c.text << " flags " << c.flags;
        }
    }
}

// A marked-up text drawn into a frame buffer equals Pillow's rendering of the same fonts.
TEST_F(EngineTest, DrawnTextMatchesPillow)
{
    const glm::vec4 background(0.1f, 0.2f, 0.3f, 1.0f);
    TextTest::Target target(220, 60, background);
    const glm::ivec4 white(255, 255, 255, 255);
    Engine().DrawText("Hello, Wörld! <b>Bold</b><n><i>italic</i> <c#FF8000C0>orange</c> €", white,
                      kRegularStyle, glm::vec2(4, 20), 0);
    Engine().DrawText("Small", glm::ivec4(0, 255, 0, 255), Engine().GetFontId("Small"), glm::vec2(170, 52),
                      0);
    SB::RenderStats::GetInstance().Update(0.0f);
    Engine().Flush();
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 1) << "all queued text in one draw";

    const int small = Engine().GetStyle(Engine().GetFontId("Small")).height;
    ExpectPictureMatches(
        "markup", target, background,
        {RefText{4,
                 20,
                 0,
                 white,
                 {RefRun{kRegular, kRegularHeight, "Hello, Wörld! ", {}},
                  RefRun{kBold, kRegularHeight, "Bold", {}}, RefRun{kRegular, kRegularHeight, "\n", {}},
                  RefRun{kItalic, kRegularHeight, "italic", {}}, RefRun{kRegular, kRegularHeight, " ", {}},
                  RefRun{kRegular, kRegularHeight, "orange", glm::ivec4(255, 128, 0, 192)},
                  RefRun{kRegular, kRegularHeight, " €", {}}}},
         RefText{170, 52, 0, {0, 255, 0, 255}, {RefRun{kRegular, small, "Small", {}}}}},
        400);
}

// More glyphs than the batch holds are drawn whole: the batch is flushed when full.
TEST_F(EngineTest, MoreThan2048GlyphsInOneDraw)
{
    const int tick = Engine().GetFontId("Tick");
    const int height = Engine().GetStyle(tick).height;
    std::string line;
    for (int i = 0; i < 100; ++i)
        line += static_cast<char>('0' + i % 10);
    std::string text, reference;
    for (int l = 0; l < 30; ++l)
    {
        text += (l ? "<n>" : "") + line;
        reference += (l ? "\n" : "") + line;
    }
    const glm::vec4 background(0.0f, 0.0f, 0.0f, 1.0f);
    TextTest::Target target(660, 370, background);
    SB::RenderStats::GetInstance().Update(0.0f);
    Engine().DrawText(text, glm::ivec4(255, 255, 0, 255), tick, glm::vec2(2, 10), 0);
    EXPECT_LE(Engine().GetBatch()->GetQuadCount(), TextVertexBatch::kMaxQuads);
    Engine().Flush();
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 2)
        << "3,000 quads: one early flush and the last";
    EXPECT_EQ(SB::RenderStats::GetInstance().GetTriangles(), 3000 * 2);
    ExpectPictureMatches("3000-glyphs", target, background,
                         {RefText{2, 10, 0, {255, 255, 0, 255}, {RefRun{kRegular, height, reference, {}}}}},
                         20000);
}

// Filling the atlas past its bottom empties it and packing restarts at (3, 3) with the glyph
// being added; a layout during which that happens is laid out again, so it draws right, and
// layouts cached before it are dropped.
TEST_F(EngineTest, AtlasStartsOverWhenFull)
{
    const int huge = Engine().AddStyle("AtlasFiller", 100, 0, 0);
    GlyphAtlas& atlas = *Engine().GetAtlas();
    TextPipeline& pipeline = *Engine().GetPipeline();
    std::u32string candidates;
    for (char32_t c = 0x21; c < 0x7F; ++c)
        candidates += c;
    for (char32_t c = 0xC0; c < 0x250; ++c)
        candidates += c;
    auto utf8 = [](char32_t c)
    {
        std::string out;
        if (c < 0x80)
            out += static_cast<char>(c);
        else
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };

    // How many glyphs of this size one atlas holds, counted from an empty atlas.
    const uint32_t start = atlas.GetGeneration();
    size_t next = 0;
    while (atlas.GetGeneration() == start)
    {
        ASSERT_LT(next, candidates.size());
        pipeline.Layout(utf8(candidates[next++]), glm::ivec4(255), huge, 72, 72, false, false);
    }
    // The glyph that did not fit opened the emptied atlas.
    const GlyphInfo first =
        pipeline.Layout(utf8(candidates[next - 1]), glm::ivec4(255), huge, 72, 72, false, false)[0];
    EXPECT_EQ(atlas.GetGlyphCount(), 1u);
    EXPECT_EQ(first.atlasX, 3);
    EXPECT_EQ(first.atlasY, 3);
    EXPECT_EQ(atlas.GetCursorX(), 3 + first.width + 3);
    EXPECT_EQ(atlas.GetRowBottom(), 3 + first.rows);
    const size_t perAtlas = next - 1;
    ASSERT_GT(perAtlas, 30u);

    // Fill it again up to 14 glyphs short, cache a layout, queue "Hi" (2 more glyphs), then
    // draw 24 new glyphs: the atlas starts over half way through that text, after drawing what
    // was queued.
    const uint32_t generation = atlas.GetGeneration();
    for (size_t i = 0; i < perAtlas - 15; ++i)
        pipeline.Layout(utf8(candidates[next++]), glm::ivec4(255), huge, 72, 72, false, false);
    ASSERT_EQ(atlas.GetGeneration(), generation);
    auto wasCached = [&](const std::string& text)
    {
        const void* p = &pipeline.Layout(text, glm::ivec4(255), huge, 72, 72, false, false);
        return p == &pipeline.Layout(text, glm::ivec4(255), huge, 72, 72, false, false);
    };
    const std::string early = utf8(candidates[next - 1]);
    EXPECT_TRUE(wasCached(early));
    std::string text, reference;
    for (int i = 0; i < 24; ++i)
    {
        const std::string c = utf8(candidates[next++]);
        text += (i == 12 ? "<n>" : "") + c;
        reference += (i == 12 ? "\n" : "") + c;
    }
    const glm::vec4 background(1.0f, 1.0f, 1.0f, 1.0f);
    TextTest::Target target(1100, 260, background);
    TestUtil::LogCapture log;
    Engine().DrawText("Hi", glm::ivec4(128, 0, 0, 255), huge, glm::vec2(950, 100), 0);
    EXPECT_EQ(atlas.GetGeneration(), generation);
    Engine().DrawText(text, glm::ivec4(0, 0, 128, 255), huge, glm::vec2(5, 100), 0);
    Engine().Flush();
    EXPECT_EQ(atlas.GetGeneration(), generation + 1);
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(wasCached(early)) << "layouts from before the reset are dropped";
    ExpectPictureMatches("atlas-reset", target, background,
                         {RefText{950, 100, 0, {128, 0, 0, 255}, {RefRun{kRegular, 100, "Hi", {}}}},
                          RefText{5, 100, 0, {0, 0, 128, 255}, {RefRun{kRegular, 100, reference, {}}}}},
                         20000);
    TextTest::ShippedFontsLoaded() = false; // drop the added style
}

// Fonts come through the engine's file system: a typeface read from a mounted zip archive (a
// subset with ASCII only) is the primary one, and characters it lacks come from the next
// typeface; a character no face has is drawn with glyph 0 of the primary face.
TEST_F(EngineTest, FontsFromAZipArchiveWithFallback)
{
    TestUtil::TempDir dir;
    const std::string subset = (dir / "AsciiSans.ttf").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand(std::string(LUMETRA_PYTHON) + " -m fontTools.subset " +
                                       TestUtil::ShellQuote(TextTest::FontFile(kRegular)) +
                                       " --unicodes=U+0020-007E --notdef-outline --output-file=" +
                                       TestUtil::ShellQuote(subset) + " 2>&1",
                                   &output),
              0)
        << output;
    {
        SB::ZipWriter writer(SB::FileSystem::OpenFile((dir / "fonts.zip").string(), SB::IFile::FILE_WRITE,
                                                      SB::Location::WorkingDir));
        ASSERT_TRUE(writer.AddDirectory("zipfonts/")); // the archive's tree names its folders first
        ASSERT_TRUE(writer.AddFile(
            "zipfonts/AsciiSans.ttf",
            SB::FileSystem::OpenFile(subset, SB::IFile::FILE_READ, SB::Location::WorkingDir), 8));
        ASSERT_TRUE(writer.Finish());
    }
    auto reader = std::make_shared<SB::ZipReader>(SB::FileSystem::OpenFile(
        (dir / "fonts.zip").string(), SB::IFile::FILE_READ, SB::Location::WorkingDir));
    ASSERT_TRUE(reader->IsValid());
    SB::FileSystem::AddArchive(reader);

    TextTest::ShippedFontsLoaded() = false;
    TestUtil::LogCapture log;
    Engine().LoadFonts({{"zipfonts/AsciiSans.ttf", "", "", "zipfonts/missing.ttf"},
                        {"fonts/" + kRegular, "fonts/" + kBold, "", ""}});
    Engine().AddStyle("Regular", kRegularHeight, 0, 0);
    EXPECT_TRUE(log.Contains("E: Cannot open the font zipfonts/missing.ttf (FreeType error 1)\n"))
        << log.Text();
    ASSERT_EQ(Engine().GetTypefaceCount(), 2) << log.Text();
    ASSERT_NE(Engine().GetFace(0), nullptr) << log.Text();
    ASSERT_NE(Engine().GetFace(0), nullptr);
    FreeTypeReference subsetReference(subset, kRegularHeight);
    EXPECT_EQ(Engine().GetFace(0)->num_glyphs, subsetReference.Face()->num_glyphs);
    EXPECT_LT(Engine().GetFace(0)->num_glyphs, Engine().GetFace(4)->num_glyphs);

    struct Case
    {
        const char* character;
        bool bold, italic;
        int faceNumber;
        bool found;
    } cases[] = {
        {"A", false, false, 0, true},
        {"A", true, false, 0, true},    // no bold slot in the primary: its regular face
        {"A", true, true, 3, false},    // the bold-italic slot is empty (missing file) -> regular
        {"é", false, false, 4, true},   // only the second typeface has it
        {"é", true, false, 5, true},    // ... in its bold slot
        {"é", false, true, 4, true},    // no italic slot there: its first present slot
        {"漢", false, false, 0, false}, // no face has it: glyph 0 of the primary face
    };
    for (const Case& c : cases)
    {
        unsigned glyph = 12345;
        const int face = Engine().FindGlyph(Utf32(c.character)[0], c.bold, c.italic, glyph);
        if (std::string(c.character) == "A" && c.bold && c.italic)
        {
            EXPECT_EQ(face, 0) << c.character;
            continue;
        }
        EXPECT_EQ(face, c.faceNumber) << c.character << " bold " << c.bold << " italic " << c.italic;
        if (c.found)
            EXPECT_EQ(glyph, FT_Get_Char_Index(Engine().GetFace(face), Utf32(c.character)[0])) << c.character;
        else
            EXPECT_EQ(glyph, 12345u) << "left as given";
    }
    EXPECT_EQ(Engine().GetFace(1), Engine().GetFace(0))
        << "an empty slot falls back to the first present one";
    EXPECT_EQ(Engine().GetFace(8), nullptr);

    // Drawn: "A" from the zip's subset font, "é" from the second typeface, "漢" as the
    // primary face's glyph 0 (its advance and box, like any glyph).
    const glm::vec4 background(0.0f, 0.0f, 0.0f, 1.0f);
    TextTest::Target target(80, 30, background);
    Engine().DrawText("Aé漢", glm::ivec4(255), 0, glm::vec2(4, 20), 0);
    Engine().Flush();
    const FreeTypeReference::Glyph notdef = subsetReference.Render(0x6F22);
    EXPECT_GT(notdef.width, 0);
    ExpectPictureMatches(
        "zip-fonts", target, background,
        {RefText{4,
                 20,
                 0,
                 glm::ivec4(255),
                 {RefRun{subset, kRegularHeight, "A", {}}, RefRun{kRegular, kRegularHeight, "é", {}},
                  RefRun{subset, kRegularHeight, "漢", {}}}}},
        60);
}

// Style ids outside the table stand for style 0, reported once per id.
TEST_F(EngineTest, StyleIdsOutsideTheTableUseStyleZero)
{
    TestUtil::LogCapture log;
    const glm::ivec2 zero = Engine().MeasureText("Label", glm::ivec4(255), 0);
    EXPECT_EQ(Engine().MeasureText("Label", glm::ivec4(255), -1), zero);
    EXPECT_EQ(Engine().MeasureText("Label", glm::ivec4(255), -1), zero);
    EXPECT_EQ(Engine().MeasureText("Label", glm::ivec4(255), 4096), zero);
    EXPECT_EQ(Engine().GetStyle(-1).name, Engine().GetStyle(0).name);
    const std::string text = log.Text();
    const std::string once = "W: TextEngine::MeasureText: font style -1 is not one of the";
    EXPECT_NE(text.find(once), std::string::npos) << text;
    EXPECT_EQ(text.find(once, text.find(once) + 1), std::string::npos) << "reported once";
    EXPECT_NE(text.find("font style 4096 is not one of the"), std::string::npos) << text;
    EXPECT_EQ(Engine().GetFontId("no such style"), 0);
    EXPECT_EQ(Engine().GetFontId("Large"), 3);
}

// Without a text program the queued glyphs are dropped with an error, and nothing is drawn.
TEST_F(EngineTest, FlushWithoutAProgramDropsTheGlyphs)
{
    SB::Shader* shader = Engine().GetShader();
    Engine().SetShader(nullptr);
    TextTest::Target target(32, 32, glm::vec4(0.0f));
    Engine().DrawText("X", glm::ivec4(255), 0, glm::vec2(4, 20), 0);
    TestUtil::LogCapture log;
    Engine().Flush();
    EXPECT_TRUE(log.Contains("E: TextEngine::Flush: no text program is set; 1 glyphs are dropped\n"))
        << log.Text();
    EXPECT_EQ(Engine().GetBatch()->GetQuadCount(), 0);
    std::vector<uint8_t> pixels = target.Read();
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()));
    Engine().SetShader(shader);
    log.Clear();
    Engine().Flush(); // nothing queued: nothing to say
    EXPECT_EQ(log.Text(), "");
}
