// Off-screen frame buffers: SB::FBO with a colour texture (RGB or RGBA, linear or sRGB), an
// optional depth texture and a multisampled form; SB::FloatFBO with one R32F texture.
#pragma once

#include <cstdint>
#include <memory>

#include "sbframework/sbtexture/sbtexture.h"

namespace SB
{
class FBO
{
public:
    FBO();
    ~FBO();
    FBO(const FBO&) = delete;
    FBO& operator=(const FBO&) = delete;

    // 0 on success, -1 when the frame buffer is incomplete (which is reported and leaves it
    // bound). On success framebuffer 0 is bound.
    int Init(int width, int height, bool depth, bool linear, bool alpha, bool sRGB);
    // The multisampled form: as many samples as the context allows, at most 16.
    int InitMultisample(int width, int height, bool depth, bool linear, bool alpha, bool sRGB);
    // Rebuild at a new size, leaving the caller's frame-buffer bindings and viewport as they were.
    void Resize(int width, int height);
    void ResizeMultisample(int width, int height);
    // Rebuild with new textures, with or without multisampling (bindings and viewport kept).
    void SetMultisample(bool multisample);
    void SetSRGB(bool sRGB) { m_sRGB = sRGB; }

    void Bind();
    void BindRead();
    void BindDraw();
    void Unbind();
    void BindColorTexture(int unit);

    std::shared_ptr<Texture> GetColorTexture() const { return m_colorTexture; }
    std::shared_ptr<Texture> GetDepthTexture() const { return m_depthTexture; }
    void GetSize(int& width, int& height) const
    {
        width = m_width;
        height = m_height;
    }
    // Makes texture the colour texture and attaches it; framebuffer 0 is bound afterwards.
    void SetColorTexture(std::shared_ptr<Texture> texture);

    // The sample count multisampled frame buffers use on this context.
    static int SampleCount();

protected:
    // Stores the size and flags and makes the names that do not exist yet.
    void Prepare(int width, int height, bool depth, bool linear, bool alpha, bool sRGB);
    // Attaches the textures (2-D or multisample target) and checks the frame buffer.
    int Attach(GLenum target);

    GLuint m_framebuffer;
    std::shared_ptr<Texture> m_colorTexture;
    std::shared_ptr<Texture> m_depthTexture;
    int m_width = 0;
    int m_height = 0;
    bool m_depth = false;
    bool m_linear = false;
    bool m_alpha = false;
    bool m_sRGB = false;
};

class FloatFBO : public FBO
{
public:
    FloatFBO() = default;
    ~FloatFBO();

    // 0 on success, 1 when the frame buffer is incomplete.
    int Init(int width, int height);
    void Resize(int width, int height);
    void BindTexture(int unit);
    GLuint GetTextureID() const { return m_floatTexture; }

private:
    int Build(int width, int height);

    GLuint m_floatTexture = 0;
};
} // namespace SB
