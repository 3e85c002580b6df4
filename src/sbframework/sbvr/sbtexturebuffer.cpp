/*
 * Wraps a runtime swap chain so that an eye can be drawn with plain GL calls. The constructor
 * pairs each colour texture of the chain with a depth texture and a frame buffer at the same
 * index, and CurrentIndex picks the pair for the texture the runtime wants filled next. A frame
 * binds and clears, draws, then commits, after which the index refers to another slot.
 */
#include "sbframework/sbvr/sbtexturebuffer.h"

#include "logging.h"
#include "sbframework/sbglloader.h"

namespace
{
// The most textures a runtime's chain may claim.
constexpr int kMaxChainLength = 16;
} // namespace

SB::VR::TextureBuffer::TextureBuffer(ovrSession session, glm::ivec2 size) : m_session(session), m_size(size)
{
    // Without a session or GL the object stays empty: the lists have no entries, so CurrentIndex
    // gives -1 and the drawing calls return early.
    if (!m_session || !SB::GLFunctionsLoaded())
        return;
    ovrTextureSwapChainDesc desc{};
    desc.Type = ovrTexture_2D;
    desc.Format = OVR_FORMAT_R8G8B8A8_UNORM_SRGB;
    desc.ArraySize = 1;
    desc.Width = size.x;
    desc.Height = size.y;
    desc.MipLevels = 1;
    desc.SampleCount = 1;
    desc.StaticImage = 0;
    if (!OVR_SUCCESS(ovr_CreateTextureSwapChainGL(m_session, &desc, &m_chain)) || !m_chain)
    {
        m_chain = nullptr;
        return;
    }
    int length = 0;
    ovr_GetTextureSwapChainLength(m_session, m_chain, &length);
    // Checked before the casts below, where a negative length would turn into a huge size. A claim
    // of 17 is treated as 0, but the chain is kept and the destructor still releases it.
    if (length < 0 || length > kMaxChainLength)
    {
        Print(PRINT_WARNING, "TextureBuffer: the runtime's swap chain claims %d textures; none are used", length);
        length = 0;
    }
    m_fbos.assign(static_cast<size_t>(length), 0u);
    m_depthTextures.assign(static_cast<size_t>(length), 0u);
    if (length == 0)
        return;
    glGenFramebuffers(length, m_fbos.data());
    glGenTextures(length, m_depthTextures.data());
    for (int i = 0; i < length; ++i)
    {
        unsigned int texture = 0;
        ovr_GetTextureSwapChainBufferGL(m_session, m_chain, i, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            Print(PRINT_INFO, "GL Error: %d\n", static_cast<int>(error));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);

        // Each slot has a depth texture of its own, so the depth of one frame is not overwritten
        // while the next slot is drawn.
        glBindTexture(GL_TEXTURE_2D, m_depthTextures[static_cast<size_t>(i)]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size.x, size.y, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);

        glBindFramebuffer(GL_FRAMEBUFFER, m_fbos[static_cast<size_t>(i)]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                               m_depthTextures[static_cast<size_t>(i)], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

SB::VR::TextureBuffer::~TextureBuffer()
{
    // The colour textures belong to the chain and go with it; only the frame buffers and depth
    // textures are deleted below. The session must still be open here.
    if (m_chain)
        ovr_DestroyTextureSwapChain(m_session, m_chain);
    m_chain = nullptr;
    if (!m_fbos.empty() && SB::GLFunctionsLoaded())
    {
        glDeleteFramebuffers(static_cast<GLsizei>(m_fbos.size()), m_fbos.data());
        glDeleteTextures(static_cast<GLsizei>(m_depthTextures.size()), m_depthTextures.data());
    }
}

int SB::VR::TextureBuffer::CurrentIndex() const
{
    if (!m_chain)
        return -1;
    int index = 0;
    ovr_GetTextureSwapChainCurrentIndex(m_session, m_chain, &index);
    // Both lists have the same length, so this one check covers the frame buffers and the depth
    // textures. With empty lists even index 0 gives -1.
    return index >= 0 && static_cast<size_t>(index) < m_fbos.size() ? index : -1;
}

void SB::VR::TextureBuffer::SetAndClearRenderSurface()
{
    const int index = CurrentIndex();
    if (index < 0 || !SB::GLFunctionsLoaded())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbos[static_cast<size_t>(index)]);
    glViewport(0, 0, m_size.x, m_size.y);
    // Clears with GL's current clear colour, and a scissor box or write mask left on by the caller
    // limits it.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

unsigned int SB::VR::TextureBuffer::GetCurrentDepthTexture() const
{
    const int index = CurrentIndex();
    return index < 0 ? 0u : m_depthTextures[static_cast<size_t>(index)];
}

void SB::VR::TextureBuffer::Commit()
{
    if (m_chain)
        ovr_CommitTextureSwapChain(m_session, m_chain);
}
