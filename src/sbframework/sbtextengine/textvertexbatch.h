// TextVertexBatch: the client-side vertex and index arrays into which the text engine queues
// glyph quads until it flushes them (one draw call per flush).
//
// Vertex format (20 bytes): offset 0 two floats `a_pos`, offset 8 two floats `a_uv`, offset 16
// four unsigned bytes R, G, B, A `a_color`, passed unnormalised (the shader receives 0-255).
// Positions are pixels scaled by (2 / width, -2 / height) of the viewport; the text shader
// translates them by (-1, +1), so that pixel (0, 0) is the viewport's top-left corner.
//
// The batch holds 2,048 quads; AddGlyphs hands a full batch to its flush function and goes on,
// so a text of any length is queued whole and aligned as one block.
//
// Owned by TextEngine; rendering thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/vec2.hpp>

#include "sbframework/sbtextengine/textengine.h"

struct TextVertex
{
    float x, y;
    float u, v;
    uint8_t r, g, b, a;
};
static_assert(sizeof(TextVertex) == 20, "the text vertex format is 20 bytes");

class TextVertexBatch
{
public:
    static constexpr int kMaxQuads = 2048;
    static constexpr int kMaxVertices = kMaxQuads * 4;
    static constexpr int kMaxIndices = kMaxQuads * 6;

    TextVertexBatch(int atlasWidth, int atlasHeight);

    // Sets the viewport size and the scale (2 / width, -2 / height).
    void SetViewportSize(int width, int height);
    glm::ivec2 GetViewportSize() const { return {m_viewportWidth, m_viewportHeight}; }

    // Queues one quad per visible record starting at the pixel position, line breaks (code 10)
    // and tabs (code 9) moving the pen, and shifts the quads of this call by the alignment
    // flags. Whenever the batch is full, flush is called; it must empty the batch (Draw or
    // Clear).
    void AddGlyphs(const std::vector<GlyphInfo>& records, const glm::vec2& position, int flags,
                   const std::function<void()>& flush);

    // Draws the queued quads from client memory with the vertex attributes at the given
    // locations (-1: not used by the program) and empties the batch; the program and the
    // atlas texture must be bound. Counts one draw call and its triangles.
    void Draw(int positionLocation, int uvLocation, int colourLocation);
    void Clear() { m_verticesUsed = m_indicesUsed = 0; }

    int GetQuadCount() const { return m_verticesUsed / 4; }
    const TextVertex* GetVertices() const { return m_vertices.data(); }
    const uint16_t* GetIndices() const { return m_indices.data(); }

private:
    std::vector<TextVertex> m_vertices;
    std::vector<uint16_t> m_indices;
    uint16_t m_verticesUsed = 0;
    uint16_t m_indicesUsed = 0;
    int m_viewportWidth = 0;
    int m_viewportHeight = 0;
    float m_scaleX = 0.0f;
    float m_scaleY = 0.0f;
    float m_atlasWidth;
    float m_atlasHeight;
    float m_invAtlasWidth;
    float m_invAtlasHeight;
};
