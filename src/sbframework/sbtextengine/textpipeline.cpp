/*
 * Turns marked-up UTF-8 into a flat list of glyph records and caches the results. On a cache miss,
 * Build decodes the text into code points ending in 0, and LayoutSpan alternates ShapeRun for
 * plain text with ParseTag for tags. ParseTag calls LayoutSpan again for nested spans, so bold,
 * italic and colour are members that each tag saves, changes and restores. Records returned by
 * Layout belong to the pipeline and last until its next layout or cache clear. Cached records
 * point at atlas cells, so the cache has to be cleared whenever the atlas starts over.
 */
#include "sbframework/sbtextengine/textpipeline.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include <utf8.h>
#include <xxhash.h>

#include "sbframework/sberrorreport.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/glyphatlas.h"

namespace
{
constexpr int kExpectLine = 217;
constexpr int kExpectStringLine = 231;
constexpr uint32_t kReplacementCharacter = 0xFFFD;
} // namespace

// Appends to codePoints without clearing it and returns true only if the input was valid.
// badOffset is written only on failure, with the offset of the first bad byte.
bool DecodeUtf8(std::string_view text, std::vector<int32_t>& codePoints, size_t* badOffset)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* invalid = utf8::find_invalid(begin, end);
    // Declared outside the branch because begin and end point into it during the decoding loop.
    std::string repaired;
    if (invalid != end)
    {
        if (badOffset)
            *badOffset = static_cast<size_t>(invalid - begin);
        repaired.reserve(text.size() + 8);
        utf8::replace_invalid(begin, end, std::back_inserter(repaired), kReplacementCharacter);
        begin = repaired.data();
        end = begin + repaired.size();
    }
    // The byte count is an upper bound, as each code point takes at least one byte.
    codePoints.reserve(codePoints.size() + static_cast<size_t>(end - begin));
    // The unchecked decoder may be used because the range is valid UTF-8 by now, either from the
    // start or after the repair.
    for (const char* it = begin; it != end;)
        codePoints.push_back(static_cast<int32_t>(utf8::unchecked::next(it)));
    // Compares with the input's own end, because end may now point into the repaired copy.
    return invalid == text.data() + text.size();
}

// ---------------------------------------------------------------------------------------------

const std::vector<GlyphRun>& GlyphRunBuilder::BuildRuns(const std::vector<int32_t>& codePoints, size_t first,
                                                        size_t end, bool bold, bool italic)
{
    // The result vector is reused, so the returned reference holds only until the next call.
    m_result.clear();
    m_subCodePoints.clear();
    m_subGlyphs.clear();
    int subRunFace = -1;
    for (size_t i = first; i < end && i < codePoints.size(); ++i)
    {
        // Stays 0, FreeType's missing-glyph index, when no face has the character.
        unsigned glyphIndex = 0;
        const int faceNumber =
            m_engine.FindGlyph(static_cast<uint32_t>(codePoints[i]), bold, italic, glyphIndex);
        // A change of face closes the group: two characters in face 0 followed by one in face 4
        // give two sub-runs, with positions 0, 1 and then 0.
        if (faceNumber != subRunFace && !m_subCodePoints.empty())
            EmitSubRun(subRunFace);
        subRunFace = faceNumber;
        m_subCodePoints.push_back(codePoints[i]);
        m_subGlyphs.push_back(glyphIndex);
    }
    if (!m_subCodePoints.empty())
        EmitSubRun(subRunFace);
    return m_result;
}

void GlyphRunBuilder::EmitSubRun(int faceNumber)
{
    FT_FaceRec_* face = m_engine.GetFace(faceNumber);
    for (size_t k = 0; k < m_subCodePoints.size(); ++k)
        m_result.push_back(
            GlyphRun{m_subCodePoints[k], m_subGlyphs[k], static_cast<uint32_t>(k), face, faceNumber});
    m_subCodePoints.clear();
    m_subGlyphs.clear();
}

// ---------------------------------------------------------------------------------------------

size_t TextPipeline::KeyHash::operator()(const LayoutKeyView& key) const
{
    // Packs style and flags without overlap: style 3 in bold gives 3 x 4 + 2 = 14.
    const uint32_t seed =
        static_cast<uint32_t>(key.styleId) * 4u | (key.bold ? 2u : 0u) | (key.italic ? 1u : 0u);
    // Only the low eight bits of the DPI count here; values that collide are still told apart by
    // KeyEqual, which compares every field in full.
    const uint32_t dpiKey = static_cast<uint32_t>(key.dpiX & 255) * 257u;
    const int32_t colour[4] = {key.colour.r, key.colour.g, key.colour.b, key.colour.a};
    const uint32_t hash =
        XXH32(key.text.data(), key.text.size(), seed) ^ dpiKey ^ XXH32(colour, sizeof colour, 0);
    // The DPI y takes part in the key (it sets the glyphs' vertical size) but not in the
    // 32-bit hash above; fold it in above those bits.
    return static_cast<size_t>(hash) ^ (static_cast<size_t>(static_cast<uint32_t>(key.dpiY)) << 32);
}

bool TextPipeline::KeyEqual::Equal(const LayoutKeyView& a, const LayoutKeyView& b)
{
    return a.styleId == b.styleId && a.dpiX == b.dpiX && a.dpiY == b.dpiY && a.bold == b.bold &&
           a.italic == b.italic && a.colour == b.colour && a.text == b.text;
}

TextPipeline::TextPipeline(TextEngine& engine, GlyphRunBuilder& runBuilder, GlyphAtlas& atlas)
    : m_engine(engine), m_runBuilder(runBuilder), m_atlas(atlas), m_codePoints{0}
{
}

const std::vector<GlyphInfo>& TextPipeline::Layout(const std::string& text, const glm::ivec4& colour,
                                                   int styleId, int dpiX, int dpiY, bool bold, bool italic)
{
    // The key only views the text, so a cache hit copies no string; Store makes the owned copy.
    const LayoutKeyView key{text, colour, styleId, dpiX, dpiY, bold, italic};
    auto cached = m_cache.find(key);
    if (cached != m_cache.end())
    {
        // Splicing moves the list node without invalidating iterators, so the entry's stored
        // position stays right.
        m_recent.splice(m_recent.begin(), m_recent, cached->second.recent);
        return cached->second.records;
    }

    // A layout during which the atlas started over holds records of cells that are gone: lay
    // it out once more on the emptied atlas. A text whose glyphs do not fit one atlas cannot
    // be drawn whole; it is reported and not cached.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // GetGlyph can make the atlas start over in the middle of Build. That clears the cache but
        // not m_output, so comparing generations is what reveals stale records.
        const uint32_t generation = m_atlas.GetGeneration();
        Build(text, colour, styleId, dpiX, dpiY, bold, italic);
        if (m_atlas.GetGeneration() == generation)
        {
            Store(key);
            return m_output;
        }
    }
    Print(PRINT_WARNING,
          "A text of %zu bytes needs more glyphs than the glyph atlas holds; parts of it are drawn wrong",
          text.size());
    SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
    return m_output;
}

void TextPipeline::Store(const LayoutKeyView& key)
{
    // A layout above the whole budget would not fit even after everything else had been evicted.
    if (m_output.size() > kMaxCachedRecords)
        return;
    while (!m_recent.empty() &&
           (m_cache.size() >= kMaxCachedLayouts || m_cachedRecords + m_output.size() > kMaxCachedRecords))
    {
        // The list holds pointers to keys inside the map, so the entry is looked up before the
        // pop, and its record count is read before the erase destroys it.
        auto oldest = m_cache.find(m_recent.back()->View());
        m_recent.pop_back();
        m_cachedRecords -= oldest->second.records.size();
        m_cache.erase(oldest);
    }
    LayoutKey owned{std::string(key.text), key.colour, key.styleId, key.dpiX, key.dpiY, key.bold, key.italic};
    auto [it, inserted] = m_cache.emplace(std::move(owned), CacheEntry{m_output, {}});
    if (!inserted)
        return;
    // Stores the address of the key in the map, which therefore must not move its elements.
    m_recent.push_front(&it->first);
    it->second.recent = m_recent.begin();
    m_cachedRecords += m_output.size();
}

// Map, list and count are reset together, since the list points into the map. m_output is left
// alone, so this can run in the middle of a Build.
void TextPipeline::ClearCache()
{
    m_cache.clear();
    m_recent.clear();
    m_cachedRecords = 0;
}

void TextPipeline::Build(const std::string& text, const glm::ivec4& colour, int styleId, int dpiX, int dpiY,
                         bool bold, bool italic)
{
    m_codePoints.clear();
    m_output.clear();
    m_bold = bold ? 1 : 0;
    m_italic = italic ? 1 : 0;
    m_styleId = styleId;
    m_colour = colour;
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    m_position = 0;
    m_depth = 0;
    m_stopped = false;
    size_t badOffset = 0;
    if (!DecodeUtf8(text, m_codePoints, &badOffset))
    {
        Print(PRINT_WARNING,
              "Invalid UTF-8 at byte %zu of a %zu-byte text; the bad bytes are shown as U+FFFD", badOffset,
              text.size());
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
    }
    // The terminator stops every scan without a bounds check; a code point 0 within the text ends
    // the layout there too.
    m_codePoints.push_back(0);
    LayoutSpan();
}

// Ends when neither call makes progress: at the terminator, a closing tag, an unknown tag or the
// nesting limit. For "a<b>b</b>c" it shapes "a", lets ParseTag handle the bold span, then shapes
// "c".
void TextPipeline::LayoutSpan()
{
    while (ShapeRun() || ParseTag())
    {
    }
}

bool TextPipeline::ShapeRun()
{
    if (m_stopped || Current() == '<' || Current() == 0)
        return false;
    const size_t start = m_position;
    while (Current() != '<' && Current() != 0)
        ++m_position;
    const std::vector<GlyphRun>& runs =
        m_runBuilder.BuildRuns(m_codePoints, start, m_position, m_bold, m_italic);
    for (const GlyphRun& run : runs)
    {
        GlyphInfo glyph = m_atlas.GetGlyph(run.glyphIndex, run.faceNumber, m_styleId, m_dpiX, m_dpiY);
        // A raw line feed passes through here as an ordinary character; its code 10 is what marks
        // the record as a line break.
        glyph.code = run.codePoint;
        // Keeps the low eight bits instead of clamping, so a component of 300 becomes 44.
        for (int k = 0; k < 4; ++k)
            glyph.color[k] = static_cast<uint8_t>(m_colour[k] & 0xFF);
        m_output.push_back(glyph);
    }
    return true;
}

bool TextPipeline::ParseTag()
{
    if (m_stopped || Current() != '<')
        return false;
    ++m_position;
    const int32_t tag = Current();
    if (tag == '/')
    {
        --m_position; // the enclosing span checks its closing tag from the "<"
        return false;
    }
    // Each open span adds a level of recursion, so this bounds the stack depth. "<n>" opens no
    // span and is not counted.
    if ((tag == 'b' || tag == 'i' || tag == 'c') && m_depth >= kMaxNesting)
    {
        // Every open span ends quietly and nothing after this tag is laid out.
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Markup nested deeper than %d tags; the text ends there",
                        kMaxNesting);
        m_stopped = true;
        return false;
    }
    switch (tag)
    {
    case 'b':
    case 'i':
    {
        Step();
        Expect('>');
        uint8_t& flag = tag == 'b' ? m_bold : m_italic;
        // Restoring the saved value instead of 0 keeps "y" bold in "<b><b>x</b>y</b>".
        const uint8_t saved = flag;
        flag = 1;
        ++m_depth;
        LayoutSpan();
        --m_depth;
        flag = saved;
        ExpectString(tag == 'b' ? "</b>" : "</i>");
        return true;
    }
    case 'c':
    {
        Step();
        Expect('#');
        glm::ivec4 parsed(0);
        for (int component = 0; component < 4; ++component)
        {
            // The third element terminates the string for strtol, which stops at the first
            // character that is no hex digit: "80" gives 128, "8G" gives 8.
            char digits[3] = {0, 0, 0};
            for (int d = 0; d < 2; ++d)
            {
                digits[d] = static_cast<char>(Current() & 0xFF);
                Step();
            }
            parsed[component] = static_cast<int>(std::strtol(digits, nullptr, 16));
        }
        Expect('>');
        const glm::ivec4 saved = m_colour;
        m_colour = parsed;
        ++m_depth;
        LayoutSpan();
        --m_depth;
        m_colour = saved;
        ExpectString("</c>");
        return true;
    }
    case 'n':
    {
        Step();
        Expect('>');
        // All metrics and the cell size stay 0, so the record takes no space and draws nothing.
        GlyphInfo lineBreak;
        lineBreak.code = 10;
        m_output.push_back(lineBreak);
        return true;
    }
    default:
        return false;
    }
}

// On a mismatch the position stays put, and the unexpected character is read as what follows:
// "<bold>" logs an error and lays out "old>" in bold.
void TextPipeline::Expect(int32_t expected)
{
    if (Current() == expected)
    {
        ++m_position;
        return;
    }
    SB_ERROR_REPORT(SB_SOURCE_NAME, kExpectLine, "Expected %c, recieved %c", static_cast<int>(expected),
                    static_cast<int>(Current()));
}

// After a mismatch the characters already matched stay consumed. "<b>x</i>" matches "</", reports
// that "b>" was expected, and "i>" is then laid out as text.
void TextPipeline::ExpectString(const char* closingTag)
{
    if (m_stopped)
        return;
    for (const char* c = closingTag; *c; ++c)
    {
        if (Current() != static_cast<unsigned char>(*c))
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, kExpectStringLine, "Expected %s, recieved %c", c,
                            static_cast<int>(Current()));
            return;
        }
        ++m_position;
    }
}
