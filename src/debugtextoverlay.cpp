/*
 * Sets up the OpenGL objects for drawing text in character cells and keeps the current text
 * colours. The constructor needs a current GL context: it uploads a glyph atlas, builds the shader
 * program and fills a unit quad buffer, then selects the default colours. The shaders place that
 * quad over one cell and pick one glyph from the atlas. Colour changes, direct or through the
 * colour interface, end in SetColor, which turns palette indices into the stored colour vectors.
 */
#include "debugtextoverlay.h"

namespace
{
// posoffset.xy is the clip-space corner of the quad and posoffset.zw its size: with (-1, -1, 0.5,
// 0.5) the quad spans -1 to -0.5 on both axes.
constexpr const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_coord;
uniform vec4 posoffset;
out vec2 coord;
void main()
{
    coord = in_coord;
    gl_Position = vec4(posoffset.xy + posoffset.zw * in_position, 0.0, 1.0);
}
)";

// Atlas texels are 0 or 1 and sampled without blending, so mix picks exactly one of the two
// colours, alpha included.
constexpr const char* kFragmentSource = R"(#version 330 core
in vec2 coord;
uniform sampler2D text;
uniform vec4 textoffset;
uniform vec4 textColor;
uniform vec4 backgroundColor;
out vec4 fragColor;
void main()
{
    float glyph = texture(text, textoffset.xy + textoffset.zw * coord).r;
    fragColor = mix(backgroundColor, textColor, glyph);
}
)";

// The unit quad as two triangles of (x, y, u, v).
constexpr float kQuad[6][4] = {{0, 0, 0, 1}, {0, 1, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 0, 1, 1}};

// Entries 8 to 15 are the bright variants of 0 to 7, which is why SetColor adds 8 for bright text.
constexpr uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0xFF, 0x55, 0x55}, {0x55, 0xFF, 0x55}, {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

// Keeps no colours of its own: both calls go to the overlay, which it does not own and which must
// outlive it.
class ColorInterface : public DebugTextOverlay::IColorInterface
{
public:
    explicit ColorInterface(DebugTextOverlay* overlay) : m_overlay(overlay) {}
    void SetColor(int foreground, int background, bool bright) override
    {
        m_overlay->SetColor(foreground, background, bright);
    }
    void GetColor(int& foreground, int& background, bool& bright) const override
    {
        foreground = m_overlay->GetForegroundIndex();
        background = m_overlay->GetBackgroundIndex();
        bright = m_overlay->GetBright();
    }

private:
    DebugTextOverlay* m_overlay;
};

// Compiles one stage; 0 when it does not compile (its info log is fetched and dropped).
GLuint CompileStage(GLenum stage, const char* source, GLuint& shader)
{
    // The name is stored before the result is known, so after a failed compile the caller's member
    // still holds the shader and the destructor deletes it.
    shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE)
    {
        char log[1024];
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        return 0;
    }
    return shader;
}
} // namespace

DebugTextOverlay::DebugTextOverlay()
{
    m_colorInterface = std::make_unique<ColorInterface>(this);
    CreateTexture();
    CreateProgram();
    CreateQuad();
    SetColor(7, 0, false);
}

DebugTextOverlay::~DebugTextOverlay()
{
    // Without GL entry points the context has gone, and the names with it.
    if (!SB::GLFunctionsLoaded())
        return;
    if (m_vertexBuffer)
        glDeleteBuffers(1, &m_vertexBuffer);
    if (m_program)
        glDeleteProgram(m_program);
    if (m_vertexShader)
        glDeleteShader(m_vertexShader);
    if (m_fragmentShader)
        glDeleteShader(m_fragmentShader);
    if (m_texture)
        glDeleteTextures(1, &m_texture);
}

std::array<uint8_t, DebugTextOverlay::kTextureWidth * DebugTextOverlay::kTextureHeight>
DebugTextOverlay::BuildGlyphImage()
{
    std::array<uint8_t, kTextureWidth * kTextureHeight> image{};
    for (int glyph = 0; glyph < 256; ++glyph)
    {
        // The atlas is a grid of 16 by 16 cells in code order: glyph 65 lands in column 1, row 4.
        const int left = (glyph % 16) * kGlyphWidth;
        const int top = (glyph / 16) * kGlyphHeight;
        for (int row = 0; row < kGlyphHeight; ++row)
        {
            const uint8_t bits = kVgaFont8x16[glyph * kGlyphHeight + row];
            // Bit 0 of a font byte is the leftmost pixel. Row 0 is the glyph's top and is uploaded
            // first, so the quad's upper edge carries v = 0.
            for (int column = 0; column < kGlyphWidth; ++column)
                image[(top + row) * kTextureWidth + left + column] = (bits >> column) & 1 ? 255 : 0;
        }
    }
    return image;
}

void DebugTextOverlay::CreateTexture()
{
    const auto image = BuildGlyphImage();
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GLint alignment = 4;
    // The image rows are tightly packed bytes, which alignment 1 fits at any width. The setting
    // belongs to the whole context, so the former value is put back.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kTextureWidth, kTextureHeight, 0, GL_RED, GL_UNSIGNED_BYTE, image.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void DebugTextOverlay::CreateProgram()
{
    if (!CompileStage(GL_VERTEX_SHADER, kVertexSource, m_vertexShader))
        return;
    if (!CompileStage(GL_FRAGMENT_SHADER, kFragmentSource, m_fragmentShader))
        return;
    GLuint program = glCreateProgram();
    glAttachShader(program, m_vertexShader);
    glAttachShader(program, m_fragmentShader);
    // Attribute bindings take effect only at the next link, so they must precede glLinkProgram.
    glBindAttribLocation(program, 0, "in_position");
    glBindAttribLocation(program, 1, "in_coord");
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE)
    {
        char log[1024];
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        glDeleteProgram(program);
        return;
    }
    // Assigned only after a successful link; an earlier return leaves the member and the uniform
    // locations untouched.
    m_program = program;
    m_textLocation = glGetUniformLocation(program, "text");
    m_posOffsetLocation = glGetUniformLocation(program, "posoffset");
    m_textOffsetLocation = glGetUniformLocation(program, "textoffset");
    m_textColorLocation = glGetUniformLocation(program, "textColor");
    m_backgroundColorLocation = glGetUniformLocation(program, "backgroundColor");
}

void DebugTextOverlay::CreateQuad()
{
    // The caller's array buffer binding is restored afterwards.
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    glGenBuffers(1, &m_vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
}

glm::vec3 DebugTextOverlay::PaletteColor(int index)
{
    // The mask keeps any index inside the table: 16 reads entry 0, -1 reads entry 15.
    const uint8_t* rgb = kPalette[index & 15];
    return glm::vec3(rgb[0], rgb[1], rgb[2]) / 255.0f;
}

void DebugTextOverlay::SetColor(int foreground, int background, bool bright)
{
    // Indices wrap to 0 to 7, so 9 is stored as 1 and does not imply bright.
    m_foregroundIndex = foreground & 7;
    m_backgroundIndex = background & 7;
    m_bright = bright;
    // Brightness affects the foreground only: index 1 with bright reads entry 9, while the
    // background stays among the first eight.
    const glm::vec3 front = PaletteColor(m_foregroundIndex + (bright ? 8 : 0));
    const glm::vec3 back = PaletteColor(m_backgroundIndex);
    // Only the colour channels change; each alpha keeps its current value.
    m_foreground = glm::vec4(front, m_foreground.a);
    m_background = glm::vec4(back, m_background.a);
}
