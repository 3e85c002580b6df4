/*
 * Loads typefaces through FreeType, keeps the style table, and turns draw and measure requests
 * into work for the pipeline, atlas and vertex batch that LoadFonts builds. Drawing and measuring
 * both pass through ResolveStyle and then TextPipeline::Layout, so they read the same kind of
 * glyph records and share one layout cache. DrawText only queues quads; Flush draws them when the
 * caller asks, when the batch needs room, or when the atlas starts over. Release clears the styles
 * along with the fonts, so AddStyle has to follow LoadFonts. Word wrapping is built on measuring,
 * while FindGlyph and GetFace tell the run builder which face supplies a character.
 */
#include "sbframework/sbtextengine/textengine.h"

#include <algorithm>
#include <cmath>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilehandlestreams.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/glyphatlas.h"
#include "sbframework/sbtextengine/textpipeline.h"
#include "sbframework/sbtextengine/textvertexbatch.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
// Passed to the word-wrap error report in place of __LINE__, so the reported number stays the same
// when code above it moves.
constexpr int kWordWrapLine = 196;
constexpr int kNominalPixelSize = 16;
// Bounds m_reportedStyleIds: after 32 different bad ids have been logged, further ones fall back
// to style 0 silently.
constexpr size_t kMaxReportedStyleIds = 32;

// Casting NaN, an infinity or a value beyond int's range is undefined, so non-finite input becomes
// 0 and the rest is clamped first. The cast cuts towards zero: 12.9 gives 12.
int IntegerPart(float value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::clamp(value, -1.0e9f, 1.0e9f));
}

// UTF-8 bytes after the first of a sequence have the form 10xxxxxx. For U+00E9, stored as C3 A9,
// C3 masks to C0 (a start) and A9 masks to 80 (a continuation).
bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
} // namespace

// Drops each tag from its "<" through the closing ">", so "<b>Hi</b>" gives "Hi". A "-" also ends
// the skip but is itself kept: word wrapping may cut inside a tag and append a hyphen, and
// "ab<c#-" must still measure as "ab-". A "<" followed by neither character drops the rest of the
// text.
std::string StripMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        if (text[i] != '<')
        {
            out += text[i++];
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && text[j] != '-' && text[j] != '>')
            ++j;
        while (j < text.size() && text[j] == '>')
            ++j;
        i = j;
    }
    return out;
}

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative,
        // compare below 0x20 and turn into spaces, destroying multi-byte characters.
        if (c == '<')
            out += "\xEF\xBC\x9C"; // U+FF1C FULLWIDTH LESS-THAN SIGN
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += ' ';
        else
            out += c;
    }
    return out;
}

TextEngine* TextEngine::GetInstance()
{
    static TextEngine engine;
    return &engine;
}

TextEngine::TextEngine() = default;

TextEngine::~TextEngine()
{
    Release();
}

// The order follows the dependencies: the pipeline refers to the run builder and atlas, so it goes
// before them, and the faces are closed before the library that owns them. Queued quads are
// discarded, not drawn. DPI, viewport and shader survive for the next LoadFonts. A second call
// finds nothing left to free.
void TextEngine::Release()
{
    m_batch.reset();
    m_pipeline.reset();
    m_atlas.reset();
    m_styles.clear();
    m_runBuilder.reset();
    for (Typeface& typeface : m_typefaces)
        for (FT_Face& face : typeface.faces)
            if (face)
                FT_Done_Face(face);
    m_typefaces.clear();
    if (m_library)
        FT_Done_FreeType(m_library);
    m_library = nullptr;
    m_reportedStyleIds.clear();
    m_notReadyReported = false;
}

void TextEngine::LoadFonts(const std::vector<TypefaceFiles>& typefaces)
{
    // Runs before anything can fail, so if FreeType does not start, the engine is left without a
    // pipeline and ResolveStyle turns text calls away.
    Release();
    FT_Library library = nullptr;
    if (FT_Error error = FT_Init_FreeType(&library); error != 0)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "FreeType could not be initialised (error %d)", error);
        return;
    }
    m_library = library;
    for (const TypefaceFiles& files : typefaces)
    {
        Typeface typeface;
        for (size_t slot = 0; slot < files.size(); ++slot)
        {
            if (files[slot].empty())
                continue;
            FT_Face face = nullptr;
            if (int error = SB::OpenFontFace(m_library, files[slot].c_str(), 0, &face); error != 0)
            {
                SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Cannot open the font %s (FreeType error %d)",
                                files[slot].c_str(), error);
                continue;
            }
            FT_Set_Pixel_Sizes(face, 0, kNominalPixelSize);
            typeface.faces[slot] = face;
        }
        // Added even when none of its files opened, so that typeface indices keep matching the
        // caller's list and face numbers stay index x 4 + slot.
        m_typefaces.push_back(typeface);
    }
    m_runBuilder = std::make_unique<GlyphRunBuilder>(*this);
    m_atlas = std::make_unique<GlyphAtlas>(*this, m_library);
    m_pipeline = std::make_unique<TextPipeline>(*this, *m_runBuilder, *m_atlas);
    m_batch = std::make_unique<TextVertexBatch>(GlyphAtlas::kSize, GlyphAtlas::kSize);
    // A viewport size set before the batch existed was only remembered; this hands it on.
    m_batch->SetViewportSize(m_viewport.x, m_viewport.y);
    // Queued quads point at the atlas's cells, and so do cached layouts: draw the first and
    // drop the second before the atlas starts over.
    m_atlas->SetResetCallback(
        [this]
        {
            Flush();
            m_pipeline->ClearCache();
        });
}

// The id is the table size before the append, so earlier ids stay valid as styles are added. A
// repeated name gets its own id, but GetFontId goes on finding the first one.
int TextEngine::AddStyle(const std::string& name, int height, int stroke, int shadow)
{
    FontStyle style;
    style.name = name;
    style.id = static_cast<int>(m_styles.size());
    style.height = height;
    style.stroke = stroke;
    style.shadow = shadow;
    m_styles.push_back(style);
    return style.id;
}

int TextEngine::GetFontId(const std::string& name) const
{
    for (const FontStyle& style : m_styles)
        if (style.name == name)
            return style.id;
    return 0;
}

const FontStyle& TextEngine::GetStyle(int id) const
{
    static const FontStyle kNoStyle;
    if (m_styles.empty())
        return kNoStyle;
    if (id < 0 || id >= static_cast<int>(m_styles.size()))
        return m_styles[0];
    return m_styles[static_cast<size_t>(id)];
}

// A result of 0 or more guarantees that the pipeline exists and that the id indexes m_styles,
// which is why callers use m_pipeline unchecked. With 3 styles, id 7 becomes 0 and is logged the
// first time it appears.
int TextEngine::ResolveStyle(int styleId, const char* operation)
{
    if (!m_pipeline || m_styles.empty())
    {
        if (!m_notReadyReported)
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "TextEngine::%s: %s", operation,
                            m_pipeline ? "no font styles were added" : "no fonts were loaded");
        m_notReadyReported = true;
        return -1;
    }
    if (styleId >= 0 && styleId < static_cast<int>(m_styles.size()))
        return styleId;
    if (m_reportedStyleIds.size() < kMaxReportedStyleIds &&
        std::find(m_reportedStyleIds.begin(), m_reportedStyleIds.end(), styleId) == m_reportedStyleIds.end())
    {
        m_reportedStyleIds.push_back(styleId);
        Print(PRINT_WARNING, "TextEngine::%s: font style %d is not one of the %d styles; style 0 is used",
              operation, styleId, static_cast<int>(m_styles.size()));
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
    }
    return 0;
}

void TextEngine::SetDPI(int x, int y)
{
    m_dpi = glm::ivec2(x, y);
}

void TextEngine::SetViewportSize(int width, int height)
{
    if (width < 1 || height < 1)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "TextEngine::SetViewportSize: %dx%d is not a viewport size",
                        width, height);
        return;
    }
    m_viewport = glm::ivec2(width, height);
    if (m_batch)
        m_batch->SetViewportSize(width, height);
}

void TextEngine::DrawText(const std::string& text, const glm::ivec4& colour, int styleId,
                          const glm::vec2& position, int flags)
{
    const int style = ResolveStyle(styleId, "DrawText");
    if (style < 0)
        return;
    // The records belong to the pipeline and last only until its next layout or cache clear. A
    // Flush made while they are being queued does not touch them.
    const std::vector<GlyphInfo>& records =
        m_pipeline->Layout(text, colour, style, m_dpi.x, m_dpi.y, false, false);
    // At 96 DPI a position of 36 points becomes 36 x 96 / 72 = 48 pixels.
    const glm::vec2 pixels(position.x * static_cast<float>(m_dpi.x) * (1.0f / 72.0f),
                           position.y * static_cast<float>(m_dpi.y) * (1.0f / 72.0f));
    m_batch->AddGlyphs(records, pixels, flags, [this] { Flush(); });
}

void TextEngine::Flush()
{
    // Leaving early on an empty batch also keeps a missing program from being reported when there
    // is nothing to draw.
    if (!m_batch || m_batch->GetQuadCount() == 0)
        return;
    if (!m_shader || m_shader->GetProgramID() == 0)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "TextEngine::Flush: no text program is set; %d glyphs are dropped",
                        m_batch->GetQuadCount());
        // Without this the quads would show up in a later target once a program is set, and a full
        // batch would have no room for the glyphs that follow.
        m_batch->Clear();
        return;
    }
    SB::UseProgram(m_shader->GetProgramID());
    const std::shared_ptr<SB::Texture>& atlas = m_atlas->GetTexture();
    atlas->Bind(0);
    if (m_shader->u_texture.location >= 0)
        glUniform1i(m_shader->u_texture.location, 0);
    m_batch->Draw(m_shader->a_pos.location, m_shader->a_uv.location, m_shader->a_color.location);
    atlas->Unbind();
}

// Without a usable style nothing is laid out, and the result is the padding alone: 5 x 0.
glm::ivec2 TextEngine::MeasureText(const std::string& text, const glm::ivec4& colour, int styleId,
                                   float* extent)
{
    float ext = 0.0f, lineMax = 0.0f, total = 0.0f, lineWidth = 0.0f, widest = 0.0f;
    const int style = ResolveStyle(styleId, "MeasureText");
    if (style >= 0)
    {
        for (const GlyphInfo& record :
             m_pipeline->Layout(text, colour, style, m_dpi.x, m_dpi.y, false, false))
        {
            // The record for "<n>" has zero metrics and so raises neither maximum; a raw line feed
            // brings the metrics of its glyph.
            ext = std::max(ext, record.ascender - record.descender);
            lineMax = std::max(lineMax, record.lineHeight);
            if (record.code == 10)
            {
                lineWidth = 0.0f;
                total += lineMax;
                lineMax = 0.0f;
            }
            else
            {
                lineWidth += record.advanceX;
                widest = std::max(widest, lineWidth);
            }
        }
    }
    if (extent)
        *extent = ext;
    const int w = IntegerPart(widest);
    // The width is always odd: 50.7 gives 50 + 4 + 1 = 55, and 51.2 gives 51 + 4 = 55. For two
    // lines with line height 20 and extent 18, the height is 20 + 18 = 38, because the last line
    // adds only its extent.
    return glm::ivec2(w + 4 + (w % 2 == 0 ? 1 : 0), IntegerPart(total + ext));
}

// Fills lines greedily. Spaces and line feeds in the input only separate words, so existing line
// feeds do not survive as breaks.
std::string TextEngine::GetWordWrappedString(const std::string& text, int maxWidth, int styleId)
{
    std::vector<std::string> words;
    boost::split(words, text, boost::is_any_of(" \n"), boost::token_compress_on);
    // Separators at either end, or an empty text, leave empty strings after the split; each would
    // otherwise add a stray space to a line.
    words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
    // The measured width includes MeasureText's padding: 100 pixels of advances measure 105 and do
    // not fit a maxWidth of 104.
    auto fits = [&](const std::string& candidate)
    { return MeasureText(StripMarkup(candidate), glm::ivec4(0), styleId).x <= maxWidth; };

    std::vector<std::string> lines;
    std::string current;
    size_t next = 0;
    while (next < words.size())
    {
        std::string& word = words[next];
        if (current.find('\r') != std::string::npos)
        {
            lines.push_back(current);
            lines.push_back("\n");
            current.clear();
            continue;
        }
        // Measured before the joining space is added, so the space after the last word never
        // pushes that word off the line.
        std::string candidate = current + word;
        if (fits(candidate))
        {
            current = candidate + " ";
            ++next;
            continue;
        }
        // The word is not consumed here; it is tried again on an empty line, and only if it fails
        // there is it split.
        if (!current.empty())
        {
            boost::trim_right(current);
            lines.push_back(current);
            current.clear();
            continue;
        }
        // One word wider than the line: keep the longest run of its first characters that
        // fits with a "-" (cut at code points, never inside a UTF-8 sequence), then go on with
        // the rest. Widths grow with the prefix, so the run is found by bisection.
        std::vector<size_t> cuts; // byte offsets of the ends of the first 1, 2, ... characters
        // For the bytes C3 A9 61 the cuts are 2 and 3; offset 1 is skipped because it lies inside
        // the first character.
        for (size_t i = 1; i <= word.size(); ++i)
            if (i == word.size() || !IsContinuationByte(word[i]))
                cuts.push_back(i);
        size_t low = 0, high = cuts.size(); // the first `low` characters fit; more than `high` do not
        while (low < high)
        {
            // Rounds up so that the range shrinks each time: with low 0 and high 1, rounding down
            // would give 0 and index cuts before its start.
            const size_t middle = (low + high + 1) / 2;
            if (fits(word.substr(0, cuts[middle - 1]) + "-"))
                low = middle;
            else
                high = middle - 1;
        }
        // Lines already finished are given up too. The return is needed to end the loop, since a
        // word with no fitting prefix would never get shorter.
        if (low == 0)
        {
            SB_ERROR_REPORT(
                SB_SOURCE_NAME, kWordWrapLine,
                "TextEngine::GetWordWrappedString failed: maxWidth must accomodate at least 2 characters.");
            return std::string();
        }
        // The remainder stays in words[next] and is handled as a new word: if five characters fit
        // with the hyphen, "abcdefgh" becomes "abcde-" and then "fgh".
        const size_t bytes = cuts[low - 1];
        lines.push_back(word.substr(0, bytes) + "-");
        word.erase(0, bytes);
    }
    if (!current.empty())
        lines.push_back(current);

    std::string result;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            result += "<n>";
        result += lines[i];
    }
    return result;
}

// Face number 6 is typeface 1, slot 2. Negative numbers are refused first because they would give
// a negative slot.
FT_FaceRec_* TextEngine::GetFace(int faceNumber) const
{
    if (faceNumber < 0 || faceNumber / 4 >= static_cast<int>(m_typefaces.size()))
        return nullptr;
    const Typeface& typeface = m_typefaces[static_cast<size_t>(faceNumber / 4)];
    if (FT_Face face = typeface.faces[faceNumber % 4])
        return face;
    for (FT_Face face : typeface.faces)
        if (face)
            return face;
    return typeface.faces[0];
}

// Tries one face per typeface, the primary first and then the others in load order; a typeface's
// remaining slots are not searched. FreeType's glyph index 0 means the character is missing. A hit
// in typeface 2, slot 1 returns 2 x 4 + 1 = 9.
int TextEngine::FindGlyph(uint32_t codePoint, bool bold, bool italic, unsigned& glyphIndex) const
{
    const int requested = (bold ? 1 : 0) + (italic ? 2 : 0);
    // The requested slot of a typeface, else its first present slot.
    auto pick = [requested](const Typeface& typeface, int& slot) -> FT_Face
    {
        if (typeface.faces[requested])
        {
            slot = requested;
            return typeface.faces[requested];
        }
        for (int s = 0; s < 4; ++s)
            if (typeface.faces[s])
            {
                slot = s;
                return typeface.faces[s];
            }
        slot = 0;
        return nullptr;
    };
    if (m_typefaces.empty())
        return 0;
    int slot = 0;
    FT_Face first = pick(m_typefaces[0], slot);
    if (first)
    {
        if (FT_UInt glyph = FT_Get_Char_Index(first, codePoint); glyph != 0)
        {
            glyphIndex = glyph;
            return slot;
        }
    }
    for (size_t t = 0; t < m_typefaces.size(); ++t)
    {
        FT_Face face = pick(m_typefaces[t], slot);
        // The loop starts at typeface 0 again, so this test skips the primary face that was
        // already tried, as well as typefaces without any face.
        if (!face || face == first)
            continue;
        if (FT_UInt glyph = FT_Get_Char_Index(face, codePoint); glyph != 0)
        {
            glyphIndex = glyph;
            return static_cast<int>(t) * 4 + slot;
        }
    }
    return 0;
}
