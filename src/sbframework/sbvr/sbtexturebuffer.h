// SB::VR::TextureBuffer: one eye's render target on the Oculus runtime: a swap chain of sRGB
// colour textures supplied by the runtime, each with a depth texture and a frame buffer of ours.
// When the runtime cannot make the chain the buffer stays empty (no frame buffers; drawing into it
// does nothing). Frame-loop thread with the GL context current.
#pragma once

#include <vector>

#include <glm/glm.hpp>

#include "libs/oculussdk/libovr/shim/ovr_capishim.h"

namespace SB
{
namespace VR
{
class TextureBuffer
{
public:
    TextureBuffer(ovrSession session, glm::ivec2 size);
    ~TextureBuffer();
    TextureBuffer(const TextureBuffer&) = delete;
    TextureBuffer& operator=(const TextureBuffer&) = delete;

    // Binds the frame buffer of the chain's current index, sets the viewport to the buffer and
    // clears colour and depth.
    void SetAndClearRenderSurface();
    unsigned int GetCurrentDepthTexture() const;
    glm::ivec2 GetSize() const { return m_size; }
    // Hands the current texture to the runtime (the chain moves on).
    void Commit();
    ovrTextureSwapChain GetChain() const { return m_chain; }

private:
    int CurrentIndex() const;

    ovrSession m_session;
    ovrTextureSwapChain m_chain = nullptr;
    std::vector<unsigned int> m_fbos;
    std::vector<unsigned int> m_depthTextures;
    glm::ivec2 m_size;
};
} // namespace VR
} // namespace SB
