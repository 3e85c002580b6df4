/*
 * Builds off-screen render targets on OpenGL frame buffer objects and rebuilds them when their
 * size or sampling changes. In FBO, both init methods run the same path: Prepare stores the
 * settings and makes missing names, the init method specifies the images, and Attach connects them
 * and checks completeness. The stored settings let the resize methods and SetMultisample repeat
 * that path without the caller passing them again. FloatFBO shares the frame buffer name and size
 * fields but owns a raw texture name and has its own build path. All of it needs a current GL
 * context.
 */
#include "sbframework/sbfbo.h"

#include "sbframework/sberrorreport.h"
#include "sbframework/sbsourcename.h"

#include <algorithm>

namespace
{
// Marks a frame buffer name not generated yet. Zero cannot serve, because it names the default
// frame buffer.
constexpr GLuint kNoFramebuffer = 0xFFFFFFFFu;

// The caller's frame-buffer bindings and viewport, put back when a rebuild is done.
class SavedBindings
{
public:
    // Must be constructed before the rebuild binds anything. Draw and read bindings are queried
    // separately because binding GL_FRAMEBUFFER overwrites both: with draw 5 and read 3, a
    // successful Attach leaves both at 0, and the destructor puts 5 and 3 back. Texture bindings
    // are not saved.
    SavedBindings()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
    }
    ~SavedBindings()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_read));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    }

private:
    GLint m_draw = 0, m_read = 0;
    GLint m_viewport[4] = {};
};

const char* StatusName(GLenum status, bool multisample)
{
    switch (status)
    {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return multisample ? "UKNOWN" : "INCOMPLETE_MULTISAMPLE";
    default: return "UKNOWN";
    }
}

// Picks a sized internal format and the matching client format: alpha without sRGB gives GL_RGBA8
// and GL_RGBA. sRGB changes only the internal format.
void ColorFormat(bool alpha, bool sRGB, GLenum& internalFormat, GLenum& pixelFormat)
{
    internalFormat = alpha ? (sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8) : (sRGB ? GL_SRGB8 : GL_RGB8);
    pixelFormat = alpha ? GL_RGBA : GL_RGB;
}
} // namespace

SB::FBO::FBO() : m_framebuffer(kNoFramebuffer) {}

SB::FBO::~FBO()
{
    // The loaded check comes first because the calls after it need the GL entry points, and an
    // object can outlive or precede their loading. The textures are released through their shared
    // pointers.
    if (m_framebuffer != kNoFramebuffer && SB::GLFunctionsLoaded() && glIsFramebuffer(m_framebuffer))
        glDeleteFramebuffers(1, &m_framebuffer);
}

// Takes the smallest limit because colour and depth attachments must have the same sample count:
// limits of 8, 4 and 8 give 4. A query that fails leaves its 0, which the lower bound turns into
// 1.
int SB::FBO::SampleCount()
{
    GLint color = 0, depth = 0, samples = 0;
    glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &color);
    glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &depth);
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    return std::max(1, std::min({16, static_cast<int>(color), static_cast<int>(depth), static_cast<int>(samples)}));
}

void SB::FBO::Prepare(int width, int height, bool depth, bool linear, bool alpha, bool sRGB)
{
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_linear = linear;
    m_alpha = alpha;
    m_sRGB = sRGB;
    // Existing names are reused, so that a rebuild re-specifies their images.
    if (m_framebuffer == kNoFramebuffer)
        glGenFramebuffers(1, &m_framebuffer);
    if (!m_colorTexture)
        m_colorTexture = Texture::Create();
    if (depth && !m_depthTexture)
        m_depthTexture = Texture::Create();
}

int SB::FBO::Attach(GLenum target)
{
    const bool multisample = target == GL_TEXTURE_2D_MULTISAMPLE;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, m_colorTexture->m_id, 0);
    if (m_depth)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, m_depthTexture->m_id, 0);
    // The check examines whatever is bound to the target, so it has to run before framebuffer 0 is
    // bound again.
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s", StatusName(status, multisample));
        return -1;
    }
    if (multisample)
        m_colorTexture->UnbindMultisample();
    else
        m_colorTexture->Unbind();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 0;
}

int SB::FBO::Init(int width, int height, bool depth, bool linear, bool alpha, bool sRGB)
{
    Prepare(width, height, depth, linear, alpha, sRGB);
    GLenum internalFormat, pixelFormat;
    ColorFormat(alpha, sRGB, internalFormat, pixelFormat);
    m_colorTexture->Bind(0);
    // Null data allocates the image with undefined contents, so clear or draw over it before
    // sampling. The client format must still be a valid one.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, pixelFormat,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 exists. The default minifying filter expects mipmaps and would make the texture
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    if (depth)
    {
        // The parameter calls act on the bound texture, so the colour texture must be fully set up
        // before the depth texture takes its place.
        m_depthTexture->Bind(0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    return Attach(GL_TEXTURE_2D);
}

int SB::FBO::InitMultisample(int width, int height, bool depth, bool linear, bool alpha, bool sRGB)
{
    Prepare(width, height, depth, linear, alpha, sRGB);
    const int samples = SampleCount();
    GLenum internalFormat, pixelFormat;
    ColorFormat(alpha, sRGB, internalFormat, pixelFormat);
    m_colorTexture->BindMultisample(0);
    // Sample count and the fixed-sample-locations flag must agree between colour and depth, or the
    // frame buffer is incomplete. Multisample textures take no filter or wrap parameters, so
    // linear is merely stored for a later rebuild.
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, internalFormat, width, height, GL_TRUE);
    if (depth)
    {
        m_depthTexture->BindMultisample(0);
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_DEPTH_COMPONENT, width, height, GL_TRUE);
    }
    return Attach(GL_TEXTURE_2D_MULTISAMPLE);
}

void SB::FBO::Resize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    // Waits for the GPU to finish commands that may still use the old images before they are
    // re-specified.
    glFlush();
    glFinish();
    SavedBindings saved;
    m_width = width;
    m_height = height;
    // A flag changed with SetSRGB takes effect here, but an unchanged size returns earlier and
    // leaves the old format in place.
    Init(m_width, m_height, m_depth, m_linear, m_alpha, m_sRGB);
}

void SB::FBO::ResizeMultisample(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    glFlush();
    glFinish();
    SavedBindings saved;
    m_width = width;
    m_height = height;
    InitMultisample(m_width, m_height, true, m_linear, m_alpha, m_sRGB);
}

void SB::FBO::SetMultisample(bool multisample)
{
    glFlush();
    glFinish();
    SavedBindings saved;
    if (m_framebuffer != kNoFramebuffer)
        glDeleteFramebuffers(1, &m_framebuffer);
    glGenFramebuffers(1, &m_framebuffer);
    // A texture name keeps the target it was first bound to, so switching between 2-D and
    // multisample needs new names. Anyone holding the old shared pointers keeps the old textures.
    m_colorTexture = Texture::Create();
    m_depthTexture = Texture::Create();
    if (multisample)
        InitMultisample(m_width, m_height, m_depth, m_linear, m_alpha, m_sRGB);
    else
        Init(m_width, m_height, m_depth, m_linear, m_alpha, m_sRGB);
}

// Sets both the draw and read bindings and leaves the viewport to the caller. Init must have
// generated the name first.
void SB::FBO::Bind() { glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer); }

void SB::FBO::BindRead() { glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer); }

void SB::FBO::BindDraw() { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer); }

void SB::FBO::Unbind() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

void SB::FBO::BindColorTexture(int unit)
{
    if (m_colorTexture)
        m_colorTexture->Bind(unit);
}

// A null texture detaches the colour image. The stored size is not updated, and a later Init or
// Resize re-specifies the image of the texture given here, since Prepare keeps an existing one.
void SB::FBO::SetColorTexture(std::shared_ptr<Texture> texture)
{
    m_colorTexture = std::move(texture);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           m_colorTexture ? m_colorTexture->m_id : 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

SB::FloatFBO::~FloatFBO()
{
    if (!SB::GLFunctionsLoaded())
        return;
    if (m_framebuffer != kNoFramebuffer && glIsFramebuffer(m_framebuffer))
        glDeleteFramebuffers(1, &m_framebuffer);
    // The base destructor runs next and tests this field; the reset stops it from deleting the
    // same name again.
    m_framebuffer = kNoFramebuffer;
    if (m_floatTexture != 0 && m_floatTexture != 0xFFFFFFFFu)
        glDeleteTextures(1, &m_floatTexture);
    m_floatTexture = 0xFFFFFFFFu;
}

// Deletes the old names and generates new ones instead of reusing them, so an ID taken from
// GetTextureID must be fetched again after a resize. The base class's shared textures are not
// touched.
int SB::FloatFBO::Build(int width, int height)
{
    if (m_framebuffer != kNoFramebuffer && glIsFramebuffer(m_framebuffer))
        glDeleteFramebuffers(1, &m_framebuffer);
    if (m_floatTexture != 0 && m_floatTexture != 0xFFFFFFFFu)
        glDeleteTextures(1, &m_floatTexture);
    m_width = width;
    m_height = height;
    glGenFramebuffers(1, &m_framebuffer);
    glGenTextures(1, &m_floatTexture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_floatTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_floatTexture, 0);
    // Unbinding before the check clears the texture binding on the failure path too. Unit 0 stays
    // active.
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    {
        // The names stay stored after a failure, so the next Build or the destructor frees them.
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "FAILED to init float point buffer");
        return 1;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 0;
}

int SB::FloatFBO::Init(int width, int height) { return Build(width, height); }

void SB::FloatFBO::Resize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    glFlush();
    glFinish();
    // Restores the caller's bindings even when Build fails and returns with its frame buffer
    // bound.
    SavedBindings saved;
    Build(width, height);
}

// Leaves the given unit active, which later texture calls by the caller will act on.
void SB::FloatFBO::BindTexture(int unit)
{
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, m_floatTexture);
}
