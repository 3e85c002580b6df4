/*
 * Rasterises glyphs through FreeType on first request, packs them into one GL texture and hands
 * out their records by value. GetGlyph looks in the map, then loads, strokes and renders the glyph
 * and calls UploadGlyph, which picks the position, builds the cell in m_staging and uploads it.
 * When the rows run out, UploadGlyph calls Reset in the middle of a GetGlyph call, so the new
 * record enters the map only after the upload returns. Failed glyphs are cached as well and are
 * not tried again before a reset.
 */
#include "sbframework/sbtextengine/glyphatlas.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{

// Owns one FT_Glyph.
struct GlyphHolder
{
    // FreeType calls with the destroy flag replace this pointer in place, so the holder frees
    // whatever it ends up with.
    FT_Glyph glyph = nullptr;
    ~GlyphHolder()
    {
        if (glyph)
            FT_Done_Glyph(glyph);
    }
};

int16_t ClampInt16(FT_Int value)
{
    return static_cast<int16_t>(std::clamp<FT_Int>(value, INT16_MIN, INT16_MAX));
}

// Row y of a bitmap (rows top to bottom whatever the pitch's sign).
const uint8_t* BitmapRow(const FT_Bitmap& bitmap, int y)
{
    if (bitmap.pitch >= 0)
        return bitmap.buffer + static_cast<size_t>(y) * static_cast<size_t>(bitmap.pitch);
    // With a negative pitch the buffer begins with the bottom row: for 3 rows and pitch -8, row 0
    // starts at byte 16.
    return bitmap.buffer +
           static_cast<size_t>(static_cast<int>(bitmap.rows) - 1 - y) * static_cast<size_t>(-bitmap.pitch);
}

// CopyCoverage reads one byte per pixel, so other pixel modes must be kept out. An empty bitmap,
// as a space gives, has no pixels to read and passes whatever its mode.
bool IsGrey(const FT_Bitmap& bitmap)
{
    return bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
}

// Copies a coverage bitmap into channel (0 = R, 1 = G) of a two-channel cell at (ox, oy),
// clipped to the cell.
void CopyCoverage(const FT_Bitmap& bitmap, uint8_t* cell, int cellWidth, int cellRows, int ox, int oy,
                  int channel)
{
    const int width = static_cast<int>(bitmap.width);
    const int rows = static_cast<int>(bitmap.rows);
    for (int y = 0; y < rows; ++y)
    {
        const int cy = y + oy;
        if (cy < 0 || cy >= cellRows)
            continue;
        const uint8_t* source = BitmapRow(bitmap, y);
        for (int x = 0; x < width; ++x)
        {
            const int cx = x + ox;
            // Channels are interleaved and rows tightly packed: in a cell 5 wide, channel 1 of
            // pixel (2, 1) is byte (5 + 2) * 2 + 1 = 15.
            if (cx >= 0 && cx < cellWidth)
                cell[(static_cast<size_t>(cy) * cellWidth + cx) * 2 + channel] = source[x];
        }
    }
}

// Unpack state for client-memory uploads: alignment 1 and no unpack buffer, put back after.
class UnpackState
{
public:
    UnpackState()
    {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_alignment);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_buffer);
        // A cell 5 texels wide has 10 bytes per row, which alignment 4 would step over as 12.
        if (m_alignment != 1)
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // With an unpack buffer bound, GL would take the client pointer as an offset into that
        // buffer.
        if (m_buffer != 0)
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~UnpackState()
    {
        if (m_alignment != 1)
            glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
        if (m_buffer != 0)
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(m_buffer));
    }

private:
    GLint m_alignment = 4;
    GLint m_buffer = 0;
};
} // namespace

GlyphAtlas::GlyphAtlas(TextEngine& engine, FT_LibraryRec_* library)
    : m_engine(engine), m_staging(kStagingBytes, 0xFF)
{
    // A missing stroker is not fatal: glyphs are then stored without an outline.
    if (library && FT_Stroker_New(library, &m_stroker) != 0)
        m_stroker = nullptr;
    m_texture = SB::Texture::Create();
    m_texture->Bind(0);
    std::vector<uint8_t> zeros(static_cast<size_t>(kSize) * kSize * 2, 0);
    UnpackState unpack;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, kSize, kSize, 0, GL_RG, GL_UNSIGNED_BYTE, zeros.data());
    // The default minifying filter needs mipmaps; with level 0 alone the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    m_texture->Unbind();
}

GlyphAtlas::~GlyphAtlas()
{
    // The stroker must go while its FreeType library is still alive.
    if (m_stroker)
        FT_Stroker_Done(m_stroker);
}

GlyphInfo GlyphAtlas::GetGlyph(unsigned glyphIndex, int faceNumber, int styleId, int dpiX, int dpiY)
{
    const Key key{faceNumber, styleId, glyphIndex, dpiX, dpiY};
    auto found = m_glyphs.find(key);
    if (found != m_glyphs.end())
        return found->second;

    GlyphInfo info;
    FT_Face face = m_engine.GetFace(faceNumber);
    const FontStyle& style = m_engine.GetStyle(styleId);
    // A negative DPI would wrap to a huge unsigned value. FreeType takes 0 as the other axis's
    // DPI, or as 72 when both are 0.
    const FT_UInt resolutionX = static_cast<FT_UInt>(std::max(0, dpiX));
    const FT_UInt resolutionY = static_cast<FT_UInt>(std::max(0, dpiY));
    // The size is set on every miss because a face has one active size while styles and DPIs vary.
    // Heights are points in 1/64 units: 12 becomes 768, which at 96 DPI is 16 pixels per em.
    if (!face || style.height <= 0 ||
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(style.height) * 64, resolutionX, resolutionY) !=
            0 ||
        FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_BITMAP) != 0)
        return m_glyphs[key] = info;

    FT_GlyphSlot slot = face->glyph;
    info.advanceX = static_cast<float>(slot->advance.x) / 64.0f;
    info.advanceY = static_cast<float>(slot->advance.y) / 64.0f;
    info.lineHeight = static_cast<float>(face->size->metrics.height) / 64.0f;
    info.ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
    info.descender = static_cast<float>(face->size->metrics.descender) / 64.0f;

    GlyphHolder fill;
    if (FT_Get_Glyph(slot, &fill.glyph) != 0)
    {
        fill.glyph = nullptr;
        return m_glyphs[key] = info;
    }

    // Refuse glyphs whose bitmaps could not be stored before rendering them, so that a huge
    // size never allocates a huge bitmap.
    const int stroke = std::clamp(style.stroke, 0, kMaxCell);
    FT_BBox box;
    FT_Glyph_Get_CBox(fill.glyph, FT_GLYPH_BBOX_PIXELS, &box);
    const long boxWidth = box.xMax - box.xMin + 2L * stroke;
    const long boxRows = box.yMax - box.yMin + 2L * stroke;
    // The control box only estimates the bitmap's size, so up to 257 passes here and UploadGlyph
    // tests the real size against 255. A fill 240 wide with stroke 8 gives 256 and goes on; stroke
    // 9 gives 258 and is refused.
    if (boxWidth > kMaxCell + 2 || boxRows > kMaxCell + 2)
    {
        Print(PRINT_WARNING,
              "Glyph %u of face %d in style %d is %ldx%ld pixels, larger than an atlas cell (%d); "
              "it is drawn blank",
              glyphIndex, faceNumber, styleId, boxWidth, boxRows, kMaxCell);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return m_glyphs[key] = info;
    }

    GlyphHolder outline;
    if (stroke > 0 && m_stroker && FT_Glyph_Copy(fill.glyph, &outline.glyph) == 0)
    {
        // The radius is in 1/64 pixel, so the outer border grows by stroke pixels on each side, as
        // the box above assumes. A failure here only drops the outline; the fill is still stored.
        FT_Stroker_Set(m_stroker, static_cast<FT_Fixed>(stroke) * 64, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        if (FT_Glyph_StrokeBorder(&outline.glyph, m_stroker, 0, 1) != 0 ||
            (outline.glyph->format != FT_GLYPH_FORMAT_BITMAP &&
             FT_Glyph_To_Bitmap(&outline.glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0))
        {
            FT_Done_Glyph(outline.glyph);
            outline.glyph = nullptr;
        }
    }
    if (fill.glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Glyph_To_Bitmap(&fill.glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0)
        return m_glyphs[key] = info;

    const auto* fillBitmap = reinterpret_cast<FT_BitmapGlyph>(fill.glyph);
    const auto* outlineBitmap = outline.glyph ? reinterpret_cast<FT_BitmapGlyph>(outline.glyph) : nullptr;
    if (!IsGrey(fillBitmap->bitmap) || (outlineBitmap && !IsGrey(outlineBitmap->bitmap)))
        return m_glyphs[key] = info;
    // The bearings are the fill's, even when the stored cell is the larger outline's.
    info.left = ClampInt16(fillBitmap->left);
    info.top = ClampInt16(fillBitmap->top);
    if (!UploadGlyph(info, fillBitmap->bitmap, outlineBitmap ? &outlineBitmap->bitmap : nullptr,
                     std::clamp(style.shadow, 0, 255)))
    {
        Print(PRINT_WARNING,
              "Glyph %u of face %d in style %d does not fit an atlas cell (%d); it is drawn blank",
              glyphIndex, faceNumber, styleId, kMaxCell);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        info.left = info.top = 0;
    }
    return m_glyphs[key] = info;
}

bool GlyphAtlas::UploadGlyph(GlyphInfo& info, const FT_Bitmap& fill, const FT_Bitmap* outline, int pad)
{
    const int width = static_cast<int>(fill.width);
    const int rows = static_cast<int>(fill.rows);
    int cellWidth = width, cellRows = rows;
    if (outline)
    {
        cellWidth = static_cast<int>(outline->width);
        cellRows = static_cast<int>(outline->rows);
    }
    else if (pad > 0)
    {
        cellWidth = width + pad / 2;
        cellRows = rows + pad;
    }
    // Nothing has changed yet, so a refused glyph leaves the packing state alone. The limit also
    // lets the sizes fit 8 bits and the cell fit m_staging: 255 * 255 * 2 = 130050 of 131072
    // bytes.
    if (width > kMaxCell || rows > kMaxCell || cellWidth > kMaxCell || cellRows > kMaxCell)
        return false;

    // The space reserved covers the cell as stored as well as the fill with its padding (an
    // outline cell is larger than the fill).
    const int reserveWidth = std::max(cellWidth, width + pad);
    const int reserveRows = std::max(cellRows, rows + pad);
    if (m_x + reserveWidth > kSize)
    {
        // With m_x at 1000 and a reserve 30 wide, 1030 exceeds 1024, so the glyph opens a new row
        // 3 pixels below the tallest reserve so far.
        m_x = kGap;
        m_y = m_rowBottom + kGap;
    }
    m_rowBottom = std::max(m_rowBottom, m_y + reserveRows);
    if (m_rowBottom > kSize)
    {
        // Reset puts m_rowBottom back to 3, so it is worked out again. A reserve is at most 255 +
        // 255 = 510 high, so the glyph now ends by 513 and needs no second test.
        Reset();
        m_rowBottom = std::max(m_rowBottom, m_y + reserveRows);
    }
    info.atlasX = static_cast<uint16_t>(m_x);
    info.atlasY = static_cast<uint16_t>(m_y);

    uint8_t* cell = m_staging.data();
    // The buffer still holds the previous cell, and CopyCoverage writes only where the bitmap
    // lies, so the padding must be zeroed first.
    std::fill(cell, cell + static_cast<size_t>(cellWidth) * cellRows * 2, 0);
    if (outline)
    {
        CopyCoverage(*outline, cell, cellWidth, cellRows, 0, 0, 0);
        // Centres the fill in the outline: widths 14 and 10 give 2, while 13 and 10 give 1.5,
        // rounded to 2.
        const int ox = static_cast<int>(std::lround((cellWidth - width) / 2.0));
        const int oy = static_cast<int>(std::lround((cellRows - rows) / 2.0));
        CopyCoverage(fill, cell, cellWidth, cellRows, ox, oy, 1);
        info.strokeWidth = static_cast<uint8_t>(cellWidth);
        info.strokeRows = static_cast<uint8_t>(cellRows);
    }
    else
    {
        // Without an outline both channels carry the fill, and the stroke fields of info stay
        // untouched.
        CopyCoverage(fill, cell, cellWidth, cellRows, 0, 0, 0);
        CopyCoverage(fill, cell, cellWidth, cellRows, 0, 0, 1);
    }
    info.width = static_cast<uint8_t>(cellWidth);
    info.rows = static_cast<uint8_t>(cellRows);

    // An empty glyph uploads nothing but still succeeds, and the cursor moves on by the gap.
    if (cellWidth > 0 && cellRows > 0)
    {
        UnpackState unpack;
        m_texture->Bind(0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, m_x, m_y, cellWidth, cellRows, GL_RG, GL_UNSIGNED_BYTE, cell);
        m_texture->Unbind();
    }
    m_x += cellWidth + kGap;
    return true;
}

void GlyphAtlas::Reset()
{
    if (m_onReset)
        m_onReset();
    m_glyphs.clear();
    ClearTexture();
    m_x = m_y = m_rowBottom = kGap;
    // Lets holders of earlier records notice that their atlas positions no longer apply.
    ++m_generation;
}

void GlyphAtlas::ClearTexture()
{
    // Later uploads write only their own cells, so without clearing, the gaps would keep remains
    // of old glyphs.
    std::vector<uint8_t> zeros(static_cast<size_t>(kSize) * kSize * 2, 0);
    UnpackState unpack;
    m_texture->Bind(0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RG, GL_UNSIGNED_BYTE, zeros.data());
    m_texture->Unbind();
}
