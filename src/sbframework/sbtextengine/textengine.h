// TextEngine: the engine's one 2-D text renderer. GUI labels, tick labels, HUD messages and
// label textures all draw through it.
//
// It owns the FreeType library, the loaded typefaces (font files read through the engine's
// file system, so they come from mounted archives and resource folders like any resource),
// the named font styles, one glyph atlas texture in which every rasterised glyph is cached,
// the markup pipeline that turns marked-up UTF-8 into positioned glyph records, and one vertex
// batch of glyph quads that is drawn with the text shader on Flush. It also measures texts and
// word-wraps them to a width.
//
// Units: positions handed to DrawText are typographic points from the top-left corner of the
// target, and become pixels through the engine's DPI (pixels = points x DPI / 72). Glyphs are
// rasterised at the style's height in points at that DPI, so a caller that renders into a
// texture sets 72 x 72 and works in pixels.
//
// Calling order for a caller that draws: SetDPI, SetViewportSize with the target's pixel size,
// any number of DrawText, then Flush before the target changes. Resolve GetFontId once per
// label and keep the id.
//
// Markup (case-sensitive, nothing inside the brackets but what is shown): "<b>...</b>" bold,
// "<i>...</i>" italic, "<c#RRGGBBAA>...</c>" colour span (hex digits), "<n>" line break; a raw
// line feed breaks the line too. Invalid UTF-8 is decoded with U+FFFD in place of the bad
// bytes (and logged); it never throws.
//
// Threads: one object for the process (GetInstance); every call runs on the thread that owns
// the GL context, and nothing is locked. LoadFonts needs a current GL context (it creates the
// atlas texture).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace SB
{
class Shader;
class Texture;
} // namespace SB

class GlyphAtlas;
class GlyphRunBuilder;
class TextPipeline;
class TextVertexBatch;

// Alignment flags of DrawText (the GUI XML words "TOP", "BOTTOM", ... carry the same values).
// LEFT and BOTTOM are the unshifted placement: the pen starts at the position and the first
// baseline lies on it. RIGHT ends the widest line at the position, HCENTER centres it there;
// TOP and VCENTER move the text down by part of its extent.
namespace TextAlign
{
enum : int
{
    TOP = 1,
    BOTTOM = 2,
    VCENTER = 4,
    LEFT = 8,
    RIGHT = 16,
    HCENTER = 32,
};
} // namespace TextAlign

// One named font style. Its id is its index in the engine's style table.
struct FontStyle
{
    std::string name; // the key used by GUI XML and callers
    int id = 0;
    int height = 0; // character height in points
    int stroke = 0; // outline radius in pixels; 0 = no outline
    int shadow = 0; // extra cell padding in pixels; 0 = none
};

// One rasterised glyph, as cached in the atlas and as emitted by the markup pipeline. Metrics
// are FreeType's 26.6 values divided by 64, in pixels.
struct GlyphInfo
{
    int code = 0;          // the character's code point (set by the pipeline); 10 = line break
    float advanceX = 0.0f; // pen advance
    float advanceY = 0.0f;
    float lineHeight = 0.0f; // line spacing of the face at this size
    float ascender = 0.0f;
    float descender = 0.0f; // negative below the baseline
    uint16_t atlasX = 0;    // top-left corner of the glyph's cell in the atlas
    uint16_t atlasY = 0;
    int16_t left = 0;  // cell offset from the pen position
    int16_t top = 0;   // measured upwards from the baseline
    uint8_t width = 0; // cell size in pixels (0 x 0: nothing to draw)
    uint8_t rows = 0;
    uint8_t strokeWidth = 0; // outline bitmap size; 0 without an outline
    uint8_t strokeRows = 0;
    uint8_t color[4] = {0, 0, 0, 0}; // R, G, B, A (set by the pipeline)

    bool operator==(const GlyphInfo&) const = default;
};

// A typeface's four faces in slot order regular, bold, italic, bold-italic (slot = bold + 2 x
// italic); any may be missing. Face number = typeface index x 4 + slot.
struct Typeface
{
    FT_FaceRec_* faces[4] = {nullptr, nullptr, nullptr, nullptr};
};

// The font files of one typeface, in slot order; an empty path leaves that slot empty.
using TypefaceFiles = std::array<std::string, 4>;

class TextEngine
{
public:
    // The process's engine (never null). Nothing is loaded until LoadFonts.
    static TextEngine* GetInstance();

    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;
    ~TextEngine();

    // Opens face 0 of every non-empty path (a file that cannot be opened is logged and leaves
    // its slot empty) and creates a fresh style table, atlas, pipeline and batch. Typeface
    // indices equal the list order; the first typeface is the primary one, later ones are
    // searched for characters it lacks. Calling it again replaces fonts, styles and caches.
    void LoadFonts(const std::vector<TypefaceFiles>& typefaces);
    // Appends a style; returns its id.
    int AddStyle(const std::string& name, int height, int stroke, int shadow);
    // Id of the first style named exactly so; 0 when none is.
    int GetFontId(const std::string& name) const;
    // The style of an id. An id outside the table stands for style 0; with no styles at all
    // the answer is an empty style of height 0. The reference lasts until the next AddStyle.
    const FontStyle& GetStyle(int id) const;
    int GetStyleCount() const { return static_cast<int>(m_styles.size()); }

    void SetDPI(int x, int y);
    glm::ivec2 GetDPI() const { return m_dpi; }
    // The target's size in pixels; sizes below 1 are refused (logged, previous size kept).
    void SetViewportSize(int width, int height);
    glm::ivec2 GetViewportSize() const { return m_viewport; }
    // The text program (from "textShader.vs" and "textShader.fs"); not owned.
    void SetShader(SB::Shader* shader) { m_shader = shader; }
    SB::Shader* GetShader() const { return m_shader; }

    // Lays the text out and queues its glyph quads at the position (points) with the alignment
    // flags. colour is R, G, B, A 0-255 (markup spans may override it). When the batch is full
    // it is flushed early, so texts of any length are drawn whole.
    void DrawText(const std::string& text, const glm::ivec4& colour, int styleId, const glm::vec2& position,
                  int flags);
    // Draws the queued quads with the text program into the bound target and empties the
    // batch. Without a usable program the quads are dropped and an error is logged.
    void Flush();
    // Size of the text in pixels: width = widest line's advances (integer part) + 4, plus 1
    // when that part is even; height = the line heights of all finished lines plus the largest
    // glyph extent (ascender - descender), which extent receives when given.
    glm::ivec2 MeasureText(const std::string& text, const glm::ivec4& colour, int styleId,
                           float* extent = nullptr);
    // The text with "<n>" inserted at line breaks chosen so each line measures at most maxWidth
    // pixels (markup stripped for measuring); a word wider than a line is split with "-". An
    // empty string (and an error) when not even one character plus "-" fits.
    std::string GetWordWrappedString(const std::string& text, int maxWidth, int styleId);

    // Face number of the face that holds the code point, preferring the bold/italic slot and
    // the primary typeface; glyphIndex receives the glyph (left as given when no face has it,
    // in which case the answer is 0, the primary regular face).
    int FindGlyph(uint32_t codePoint, bool bold, bool italic, unsigned& glyphIndex) const;
    // The face of a face number, falling back to the first present slot of its typeface; null
    // for numbers outside the typefaces or an empty typeface.
    FT_FaceRec_* GetFace(int faceNumber) const;
    int GetTypefaceCount() const { return static_cast<int>(m_typefaces.size()); }

    // The parts below, for the pipeline, the label texture factory and tests. Null before
    // LoadFonts.
    GlyphAtlas* GetAtlas() const { return m_atlas.get(); }
    TextPipeline* GetPipeline() const { return m_pipeline.get(); }
    TextVertexBatch* GetBatch() const { return m_batch.get(); }
    FT_LibraryRec_* GetLibrary() const { return m_library; }

    // Releases faces, styles, caches, atlas, pipeline and the FreeType library (application
    // shut-down). LoadFonts loads again.
    void Release();

private:
    TextEngine();
    // The style id to use for a caller's id: out-of-range ids become 0 (reported once per id);
    // -1 when there is no style or no fonts were loaded (reported).
    int ResolveStyle(int styleId, const char* operation);

    std::vector<Typeface> m_typefaces;
    FT_LibraryRec_* m_library = nullptr;
    std::unique_ptr<GlyphRunBuilder> m_runBuilder;
    std::vector<FontStyle> m_styles;
    std::unique_ptr<GlyphAtlas> m_atlas;
    std::unique_ptr<TextPipeline> m_pipeline;
    std::unique_ptr<TextVertexBatch> m_batch;
    glm::ivec2 m_dpi{0, 0};
    glm::ivec2 m_viewport{0, 0};
    SB::Shader* m_shader = nullptr;
    std::vector<int> m_reportedStyleIds;
    bool m_notReadyReported = false;
};
