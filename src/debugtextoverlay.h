// DebugTextOverlay: a fixed-font text console drawn over the frame. Its glyphs are the 256
// characters of an 8 x 16 pixel console font in code-page-437 order, in one single-channel texture
// of 128 x 256 texels (16 glyphs per row, texel 255 where a glyph pixel is set). The program
// maps the unit quad through "posoffset" (xy offset, zw scale) and samples the glyph texture at
// "textoffset.xy + textoffset.zw * coord", mixing "textColor" and "backgroundColor" by it.
//
// Colours come from the 16-entry console palette: the dark half (black, red, green, brown,
// blue, magenta, cyan, light grey) then the bright half. A new overlay draws palette entry 7
// on black.
//
// Every GL object (texture, both shaders, program, vertex buffer) is owned by the overlay and
// deleted with it. Created and destroyed on the thread that owns the GL context.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "sbframework/sbglloader.h"

class DebugTextOverlay
{
public:
    // The overlay's colour interface: sets and reads its colours by palette index.
    class IColorInterface
    {
    public:
        virtual ~IColorInterface() = default;
        virtual void SetColor(int foreground, int background, bool bright) = 0;
        virtual void GetColor(int& foreground, int& background, bool& bright) const = 0;
    };

    static constexpr int kGlyphWidth = 8;
    static constexpr int kGlyphHeight = 16;
    static constexpr int kTextureWidth = 16 * kGlyphWidth;   // 128
    static constexpr int kTextureHeight = 16 * kGlyphHeight; // 256

    // Creates the texture, the program and the quad (the GL context must be current). A shader
    // that does not compile or a program that does not link leaves the overlay without a valid
    // program (IsValid false).
    DebugTextOverlay();
    ~DebugTextOverlay();
    DebugTextOverlay(const DebugTextOverlay&) = delete;
    DebugTextOverlay& operator=(const DebugTextOverlay&) = delete;

    bool IsValid() const { return m_program != 0; }
    GLuint GetTexture() const { return m_texture; }
    GLuint GetProgram() const { return m_program; }
    GLuint GetVertexBuffer() const { return m_vertexBuffer; }
    IColorInterface* GetColorInterface() const { return m_colorInterface.get(); }

    // Palette colour i (0 to 15) as RGB in 0 to 1.
    static glm::vec3 PaletteColor(int index);
    // Sets the colours from palette indices (0 to 7, each taken modulo 8); bright picks the
    // bright half for the foreground. Alpha components are left as they were.
    void SetColor(int foreground, int background, bool bright);
    const glm::vec4& GetForegroundColor() const { return m_foreground; }
    const glm::vec4& GetBackgroundColor() const { return m_background; }
    int GetForegroundIndex() const { return m_foregroundIndex; }
    int GetBackgroundIndex() const { return m_backgroundIndex; }
    bool GetBright() const { return m_bright; }

    // The glyph texture's texels (kTextureWidth x kTextureHeight, row 0 at the top of glyph
    // row 0), built from the font table.
    static std::array<uint8_t, kTextureWidth * kTextureHeight> BuildGlyphImage();

private:
    void CreateTexture();
    void CreateProgram();
    void CreateQuad();

    GLuint m_texture = 0;
    GLuint m_vertexShader = 0;
    GLuint m_fragmentShader = 0;
    GLuint m_program = 0;
    GLint m_textLocation = -1;
    GLint m_posOffsetLocation = -1;
    GLint m_textOffsetLocation = -1;
    GLint m_textColorLocation = -1;
    GLint m_backgroundColorLocation = -1;
    GLuint m_vertexBuffer = 0;
    glm::vec4 m_foreground{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec4 m_background{0.0f, 0.0f, 0.0f, 1.0f};
    std::unique_ptr<IColorInterface> m_colorInterface;
    int m_foregroundIndex = 7;
    int m_backgroundIndex = 0;
    bool m_bright = false;
};

// The 8 x 16 font in code-page-437 order: 16 bytes per glyph, one per pixel row from the top,
// least significant bit leftmost. Generated at build time (tools/vgafont/make_vgafont.py) from
// DejaVu Sans Mono, with the box-drawing characters and blocks drawn from their geometry.
extern const uint8_t kVgaFont8x16[256 * 16];
