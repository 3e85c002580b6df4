// TextPipeline: turns one UTF-8 string with inline markup into the positioned-glyph records
// (GlyphInfo) that the text engine queues, measures or wraps; GlyphRunBuilder resolves each
// character to a face of the loaded typefaces.
//
// Markup: "<b>" ... "</b>" bold, "<i>" ... "</i>" italic, "<c#RRGGBBAA>" ... "</c>" a colour
// span (two hex digits per component, either case), "<n>" a line break record (code 10, zero
// size). Tags nest (up to kMaxNesting deep); each restores what it changed at its end. Every
// other character, a lone ">" included, is literal; a raw line feed goes through glyph lookup
// and its record carries code 10. A closing tag without its opening one, or "<" followed by
// anything else, ends the layout at that level; a mismatched closing tag is reported
// ("Expected %s, recieved %c") and parsing goes on where the mismatch was found. A code point 0
// ends the text.
//
// UTF-8 is decoded leniently: each invalid sequence becomes U+FFFD and the text is reported
// once; nothing is thrown.
//
// Finished layouts are cached, keyed by the whole text and every parameter (compared, so two
// texts never share a layout), least recently used first out, bounded by count and by the
// records held. The cache is emptied when the glyph atlas starts over, because its records
// point at atlas cells.
//
// Owned by TextEngine; rendering thread only.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec4.hpp>

#include "sbframework/sbtextengine/textengine.h"

// Decodes UTF-8 into code points, each invalid sequence (truncated, bad lead or continuation
// byte, overlong form, surrogate, beyond U+10FFFF) giving one U+FFFD. Returns false when the
// text was not valid UTF-8; badOffset then receives the byte offset of the first bad sequence.
bool DecodeUtf8(std::string_view text, std::vector<int32_t>& codePoints, size_t* badOffset = nullptr);

// The text without markup, as the word wrap measures it: every match of the ECMAScript pattern
// "<[^->]*>*" removed.
std::string StripMarkup(std::string_view text);
// Outside text (another user's name, say) made safe to place inside markup: every "<" becomes
// the full-width less-than sign U+FF1C, which the markup does not read, and control characters
// (line feeds included; a code point 0 would end the text) become spaces. Everything else is
// kept byte for byte.
std::string EscapeMarkup(std::string_view text);

// One character of a run: its glyph in the face that holds it.
struct GlyphRun
{
    int32_t codePoint = 0;
    uint32_t glyphIndex = 0;
    uint32_t index = 0; // position within its sub-run (a stretch of one face)
    FT_FaceRec_* face = nullptr;
    int faceNumber = 0;
};

class GlyphRunBuilder
{
public:
    explicit GlyphRunBuilder(TextEngine& engine) : m_engine(engine) {}

    // Records for codePoints[first, end): each character's face number and glyph index
    // (TextEngine::FindGlyph), grouped into sub-runs of one face number. The result is valid
    // until the next call.
    const std::vector<GlyphRun>& BuildRuns(const std::vector<int32_t>& codePoints, size_t first, size_t end,
                                           bool bold, bool italic);

private:
    void EmitSubRun(int faceNumber);

    TextEngine& m_engine;
    std::vector<int32_t> m_subCodePoints;
    std::vector<uint32_t> m_subGlyphs;
    std::vector<GlyphRun> m_result;
};

class TextPipeline
{
public:
    static constexpr size_t kMaxCachedLayouts = 1024;
    static constexpr size_t kMaxCachedRecords = 256 * 1024;
    static constexpr int kMaxNesting = 64;

    TextPipeline(TextEngine& engine, GlyphRunBuilder& runBuilder, GlyphAtlas& atlas);

    // The records of a text laid out with a colour (R, G, B, A; only the low 8 bits of each
    // reach the records), a style id (which must name a style), a DPI and the starting bold and
    // italic state. The reference is valid until the next call.
    const std::vector<GlyphInfo>& Layout(const std::string& text, const glm::ivec4& colour, int styleId,
                                         int dpiX, int dpiY, bool bold, bool italic);

    void ClearCache();
    size_t GetCachedLayoutCount() const { return m_cache.size(); }
    size_t GetCachedRecordCount() const { return m_cachedRecords; }

private:
    struct LayoutKeyView
    {
        std::string_view text;
        glm::ivec4 colour;
        int styleId;
        int dpiX;
        int dpiY;
        bool bold;
        bool italic;
    };
    struct LayoutKey
    {
        std::string text;
        glm::ivec4 colour;
        int styleId;
        int dpiX;
        int dpiY;
        bool bold;
        bool italic;
        LayoutKeyView View() const { return {text, colour, styleId, dpiX, dpiY, bold, italic}; }
    };
    struct KeyHash
    {
        using is_transparent = void;
        size_t operator()(const LayoutKeyView& key) const;
        size_t operator()(const LayoutKey& key) const { return (*this)(key.View()); }
    };
    struct KeyEqual
    {
        using is_transparent = void;
        static bool Equal(const LayoutKeyView& a, const LayoutKeyView& b);
        bool operator()(const LayoutKey& a, const LayoutKey& b) const { return Equal(a.View(), b.View()); }
        bool operator()(const LayoutKeyView& a, const LayoutKey& b) const { return Equal(a, b.View()); }
        bool operator()(const LayoutKey& a, const LayoutKeyView& b) const { return Equal(a.View(), b); }
    };
    struct CacheEntry
    {
        std::vector<GlyphInfo> records;
        std::list<const LayoutKey*>::iterator recent;
    };

    // Decodes, parses and shapes the text into m_output.
    void Build(const std::string& text, const glm::ivec4& colour, int styleId, int dpiX, int dpiY, bool bold,
               bool italic);
    void Store(const LayoutKeyView& key);
    // Repeats ShapeRun or ParseTag until neither makes progress.
    void LayoutSpan();
    bool ShapeRun();
    bool ParseTag();
    void Expect(int32_t expected);
    void ExpectString(const char* closingTag);
    int32_t Current() const { return m_codePoints[m_position]; }
    // Steps past the current code point unless it is the terminator.
    void Step()
    {
        if (m_codePoints[m_position] != 0)
            ++m_position;
    }

    TextEngine& m_engine;
    GlyphRunBuilder& m_runBuilder;
    GlyphAtlas& m_atlas;

    size_t m_position = 0;
    std::vector<int32_t> m_codePoints;
    std::vector<GlyphInfo> m_output;
    uint8_t m_bold = 0;
    uint8_t m_italic = 0;
    int m_styleId = 0;
    glm::ivec4 m_colour{0};
    int m_dpiX = 0;
    int m_dpiY = 0;
    int m_depth = 0;
    bool m_stopped = false; // set when markup nests too deeply: the layout ends

    std::unordered_map<LayoutKey, CacheEntry, KeyHash, KeyEqual> m_cache;
    std::list<const LayoutKey*> m_recent; // most recently used first
    size_t m_cachedRecords = 0;
};
