/*
 * Turns positioned glyph records into textured quads and draws them from client memory. The
 * constructor fills the index array once; afterwards only vertices are written, four per visible
 * glyph. AddGlyphs walks its records twice, first to measure the block for alignment, then to
 * queue the quads, and Draw submits what is queued and resets the counters. The viewport size has
 * to be set before glyphs are added, because scale and alignment are baked into each vertex as it
 * is written.
 */
#include "sbframework/sbtextengine/textvertexbatch.h"

#include <algorithm>
#include <cmath>

#include "sbframework/sbglloader.h"
#include "sbframework/sbrenderstats.h"

namespace
{
// The integer part of a pixel coordinate, bounded so that no value converts out of range.
int IntegerPart(float value)
{
    // std::clamp lets NaN through, and converting NaN to int is undefined.
    if (!std::isfinite(value))
        return 0;
    // The cast truncates toward zero: 10.9 gives 10 and -0.5 gives 0.
    return static_cast<int>(std::clamp(value, -1.0e9f, 1.0e9f));
}

// The next multiple of the tab glyph's advance, unchanged when already on one.
int TabStop(int penX, float advance)
{
    // Written as a negation so that a NaN advance is turned away along with zero and negative
    // ones.
    if (!(advance > 0.0f))
        return penX;
    // Stops are counted from pixel 0, not from the start of the text: with an advance of 32, a pen
    // at 50 moves to 64 and a pen at 64 stays.
    return IntegerPart(std::ceil(static_cast<float>(penX) / advance) * advance);
}

bool Visible(const GlyphInfo& record)
{
    // A glyph without pixels, such as a space, moves the pen but takes no quad.
    return record.width != 0 && record.rows != 0;
}
} // namespace

TextVertexBatch::TextVertexBatch(int atlasWidth, int atlasHeight)
    : m_vertices(kMaxVertices), m_indices(kMaxIndices), m_atlasWidth(static_cast<float>(atlasWidth)),
      m_atlasHeight(static_cast<float>(atlasHeight)), m_invAtlasWidth(1.0f / static_cast<float>(atlasWidth)),
      m_invAtlasHeight(1.0f / static_cast<float>(atlasHeight))
{
    // Quad k uses vertices 4k to 4k+3, stored top left, top right, bottom left, bottom right. The
    // triangles (0, 1, 2) and (1, 3, 2) share the diagonal and the same winding. The highest index
    // is 4 * 2047 + 3 = 8191, well inside 16 bits.
    for (int k = 0; k < kMaxQuads; ++k)
    {
        const auto base = static_cast<uint16_t>(4 * k);
        uint16_t* quad = &m_indices[static_cast<size_t>(6 * k)];
        quad[0] = base;
        quad[1] = static_cast<uint16_t>(base + 1);
        quad[2] = static_cast<uint16_t>(base + 2);
        quad[3] = static_cast<uint16_t>(base + 1);
        quad[4] = static_cast<uint16_t>(base + 3);
        quad[5] = static_cast<uint16_t>(base + 2);
    }
}

void TextVertexBatch::SetViewportSize(int width, int height)
{
    m_viewportWidth = width;
    m_viewportHeight = height;
    // At width 1280 pixel 640 becomes 1.0, which the shader's shift of -1 brings to the centre. A
    // size of zero or less gives scale 0, so all quads collapse to a point instead of dividing by
    // zero.
    m_scaleX = width > 0 ? 2.0f / static_cast<float>(width) : 0.0f;
    m_scaleY = height > 0 ? -2.0f / static_cast<float>(height) : 0.0f;
}

void TextVertexBatch::AddGlyphs(const std::vector<GlyphInfo>& records, const glm::vec2& position, int flags,
                                const std::function<void()>& flush)
{
    const int startX = IntegerPart(position.x);
    const int startY = IntegerPart(position.y);

    // The block's extent first, so that the alignment shift is known before any quad is
    // queued (a long text may be flushed part way).
    float lineMax = 0.0f, extent = 0.0f, total = 0.0f;
    int penX = startX;
    int right = 0;
    for (const GlyphInfo& record : records)
    {
        lineMax = std::max(lineMax, record.lineHeight);
        extent = std::max(extent, record.ascender - record.descender);
        if (record.code == 10)
        {
            // Only lines closed by a break count towards the total; a last line without one does
            // not.
            total += lineMax;
            lineMax = 0.0f;
            penX = startX;
        }
        else if (record.code == 9)
        {
            // A tab moves the pen without widening the block; the next ordinary character does
            // that.
            penX = TabStop(penX, record.advanceX);
        }
        else
        {
            penX += IntegerPart(record.advanceX);
            right = std::max(right, penX);
        }
    }
    // One shift, taken from the widest line, serves the whole block, so its lines keep a common
    // left edge. A block 320 pixels wide in a viewport of 1280 gives 0.5 for RIGHT and 0.25 for
    // HCENTER.
    const float shift = static_cast<float>(right - startX);
    const float width = static_cast<float>(m_viewportWidth);
    const float height = static_cast<float>(m_viewportHeight);
    float shiftX = 0.0f, shiftY = 0.0f;
    if (m_viewportWidth > 0)
    {
        if (flags & TextAlign::RIGHT)
            shiftX = 2.0f * shift / width;
        else if (flags & TextAlign::HCENTER)
            shiftX = (2.0f * shift / width) / 2.0f;
    }
    if (m_viewportHeight > 0)
    {
        if (flags & TextAlign::TOP)
            shiftY = (total - extent) / height;
        else if (flags & TextAlign::VCENTER)
            shiftY = (total - extent / 2.0f) / height;
    }

    // This pass has to move the pen by the same rules as the measuring pass, or the shift no
    // longer fits the text.
    penX = startX;
    int penY = startY;
    lineMax = 0.0f;
    for (const GlyphInfo& record : records)
    {
        lineMax = std::max(lineMax, record.lineHeight);
        if (record.code == 10)
        {
            // The drop is the tallest line height met on the line, the break's own included, so an
            // empty line still has the height of its break record.
            penY += IntegerPart(lineMax);
            penX = startX;
            lineMax = 0.0f;
            continue;
        }
        if (record.code == 9)
        {
            penX = TabStop(penX, record.advanceX);
            continue;
        }
        if (Visible(record))
        {
            // With 8188 vertices used the last quad still fits; at 8192 the batch is flushed. Pen
            // and shift are locals, so the text goes on unbroken afterwards.
            if (m_verticesUsed + 4 > kMaxVertices)
            {
                flush();
                // If flush left the batch full, its quads are dropped so that the writes below
                // stay inside the array.
                if (m_verticesUsed + 4 > kMaxVertices)
                    Clear();
            }
            const float x0 = static_cast<float>(penX + record.left);
            const float x1 = x0 + static_cast<float>(record.width);
            // Pixel y grows downwards, so the glyph's rise above the pen is subtracted.
            const float y0 = static_cast<float>(penY - record.top);
            const float y1 = y0 + static_cast<float>(record.rows);
            const float u0 = static_cast<float>(record.atlasX) * m_invAtlasWidth;
            const float v0 = static_cast<float>(record.atlasY) * m_invAtlasHeight;
            const float u1 = static_cast<float>(record.atlasX + record.width) * m_invAtlasWidth;
            const float v1 = static_cast<float>(record.atlasY + record.rows) * m_invAtlasHeight;
            const float corners[4][4] = {
                {x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
            for (const auto& corner : corners)
            {
                TextVertex& vertex = m_vertices[m_verticesUsed++];
                vertex.x = corner[0] * m_scaleX - shiftX;
                vertex.y = corner[1] * m_scaleY + shiftY;
                vertex.u = corner[2];
                vertex.v = corner[3];
                vertex.r = record.color[0];
                vertex.g = record.color[1];
                vertex.b = record.color[2];
                vertex.a = record.color[3];
            }
            m_indicesUsed = static_cast<uint16_t>(m_indicesUsed + 6);
        }
        // Outside the visibility test, so that spaces advance the pen too.
        penX += IntegerPart(record.advanceX);
    }
}

void TextVertexBatch::Draw(int positionLocation, int uvLocation, int colourLocation)
{
    if (m_indicesUsed == 0)
        return;
    // Client-side arrays need the default vertex array object and no buffers bound.
    GLint vertexArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    if (vertexArray != 0)
        glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The element buffer binding belongs to the bound vertex array object. Clearing it before
    // switching to object 0 would strip the caller's object of its index buffer.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const GLsizei stride = sizeof(TextVertex);
    if (positionLocation >= 0)
    {
        glEnableVertexAttribArray(static_cast<GLuint>(positionLocation));
        glVertexAttribPointer(static_cast<GLuint>(positionLocation), 2, GL_FLOAT, GL_FALSE, stride,
                              &m_vertices[0].x);
    }
    if (uvLocation >= 0)
    {
        glEnableVertexAttribArray(static_cast<GLuint>(uvLocation));
        glVertexAttribPointer(static_cast<GLuint>(uvLocation), 2, GL_FLOAT, GL_FALSE, stride,
                              &m_vertices[0].u);
    }
    if (colourLocation >= 0)
    {
        glEnableVertexAttribArray(static_cast<GLuint>(colourLocation));
        glVertexAttribPointer(static_cast<GLuint>(colourLocation), 4, GL_UNSIGNED_BYTE, GL_FALSE, stride,
                              &m_vertices[0].r);
    }
    // GL reads client arrays during this call, so the batch may be overwritten as soon as it
    // returns.
    glDrawElements(GL_TRIANGLES, m_indicesUsed, GL_UNSIGNED_SHORT, m_indices.data());
    // Left enabled, these attributes would make later draws with the default vertex array object
    // read from this batch's memory.
    for (int location : {positionLocation, uvLocation, colourLocation})
        if (location >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(location));
    if (vertexArray != 0)
        glBindVertexArray(static_cast<GLuint>(vertexArray));
    SB::RenderStats::GetInstance().AddDrawCall();
    // Has to come before Clear, which zeroes the index count.
    SB::RenderStats::GetInstance().AddPrimitives(m_indicesUsed / 3);
    Clear();
}
