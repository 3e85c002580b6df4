// GlyphAtlas: the text engine's cache of rasterised glyphs, one 1024 x 1024 GL_RG8 texture (R =
// outline coverage, G = fill coverage; nearest filtering, clamped) packed in rows with 3-pixel
// gaps, and the map from (face, style, glyph, DPI) to the glyph's record.
//
// When a glyph no longer fits below the last row the atlas starts over: the reset callback runs
// first (the engine draws the quads still queued and drops its cached layouts, which point at
// the old cells), then the glyph cache and the texture are emptied and packing restarts at
// (3, 3) with the glyph being added. Cells larger than 255 x 255 pixels are not stored: such a
// glyph keeps its metrics and advance but draws nothing (reported).
//
// Owned by TextEngine; rendering thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sbframework/sbtextengine/textengine.h"

struct FT_StrokerRec_;
struct FT_Bitmap_;

class GlyphAtlas
{
public:
    static constexpr int kSize = 1024;   // texels per side
    static constexpr int kGap = 3;       // pixels between cells and around the edge
    static constexpr int kMaxCell = 255; // largest cell side (cell sizes are 8-bit)
    static constexpr int kStagingBytes = 256 * 256 * 2;

    GlyphAtlas(TextEngine& engine, FT_LibraryRec_* library);
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    // The record of glyph glyphIndex of face faceNumber in style styleId rasterised at the DPI,
    // rasterised and uploaded on first use. A glyph that fails to load gives an all-zero record
    // (no advance, nothing drawn); styleId must name a style of the engine.
    GlyphInfo GetGlyph(unsigned glyphIndex, int faceNumber, int styleId, int dpiX, int dpiY);

    // Runs before every reset, while the old cells are still in the texture.
    void SetResetCallback(std::function<void()> callback) { m_onReset = std::move(callback); }

    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    // Number of resets since creation.
    uint32_t GetGeneration() const { return m_generation; }
    size_t GetGlyphCount() const { return m_glyphs.size(); }
    // Packing state: the cursor and the current row's bottom.
    int GetCursorX() const { return m_x; }
    int GetCursorY() const { return m_y; }
    int GetRowBottom() const { return m_rowBottom; }

private:
    struct Key
    {
        int face;
        int style;
        unsigned glyph;
        int dpiX;
        int dpiY;
        auto operator<=>(const Key&) const = default;
    };

    // Places the cell of a rendered glyph (fill bitmap, optional outline bitmap, padding) and
    // uploads it; sets the cell fields of info. False when the cell is too large to store.
    bool UploadGlyph(GlyphInfo& info, const FT_Bitmap_& fill, const FT_Bitmap_* outline, int pad);
    void Reset();
    void ClearTexture();

    TextEngine& m_engine;
    std::shared_ptr<SB::Texture> m_texture;
    std::map<Key, GlyphInfo> m_glyphs;
    int m_x = kGap;
    int m_y = kGap;
    int m_rowBottom = kGap;
    std::vector<uint8_t> m_staging;
    FT_StrokerRec_* m_stroker = nullptr;
    std::function<void()> m_onReset;
    uint32_t m_generation = 0;
};
