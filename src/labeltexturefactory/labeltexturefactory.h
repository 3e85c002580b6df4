// LabelTextureFactory: renders texts into textures (labels over annotations, HUD notices,
// captions drawn once) and keeps the last 100 it made, so that a label asked for every frame is
// rendered once.
//
// A label texture is one RGBA8 level, clamped, linear filtered, holding the text centred on the
// background colour. The cache key is the whole request (text, both colours, font and size):
// the same text asked with another colour, font or size is rendered anew. Entries leave the
// cache in creation order when the 101st is made (a hit does not make an entry younger);
// callers that still hold an evicted texture keep it alive.
//
// After a label is drawn the default frame buffer is bound, blending (source alpha, one minus
// source alpha) is on and the depth test off; the text engine's DPI and viewport size are put
// back as they were.
//
// Owned by the core object; rendering thread only (it draws).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbfbo.h"

namespace SB
{
class Texture;
}

class LabelTextureFactory
{
public:
    static constexpr size_t kCapacity = 100;
    static constexpr int kFrameBufferSize = 128;

    LabelTextureFactory() = default;
    LabelTextureFactory(const LabelTextureFactory&) = delete;
    LabelTextureFactory& operator=(const LabelTextureFactory&) = delete;

    // Makes the render target (128 x 128, RGBA, no depth). Call once with a current context;
    // the first label makes it when Init was not called.
    void Init();

    // The cached texture for this request, or a new one. textColor is 0-255 per channel (the
    // components are truncated to integers), backgroundColor 0-1; fontId is a text engine
    // style id; size is the texture's size in pixels (each side kept between 1 and the
    // context's largest texture size; a larger request is reported).
    std::shared_ptr<SB::Texture> GetLabelTexture(const std::string& text, const glm::vec4& textColor,
                                                 const glm::vec4& backgroundColor, int fontId,
                                                 const glm::ivec2& size);
    // Renders a new label without touching the cache.
    std::shared_ptr<SB::Texture> CreateLabelTexture(const std::string& text, const glm::vec4& textColor,
                                                    const glm::vec4& backgroundColor, int fontId,
                                                    const glm::ivec2& size);

    size_t GetCachedCount() const { return labels.size(); }

private:
    struct LabelKey
    {
        std::string text;
        uint32_t textColor[4]; // the colours' bit patterns (so NaN compares too)
        uint32_t backgroundColor[4];
        int fontId;
        int width;
        int height;
        bool operator<(const LabelKey& other) const;
    };
    using LabelMap = std::map<LabelKey, std::shared_ptr<SB::Texture>>;

    static LabelKey MakeKey(const std::string& text, const glm::vec4& textColor,
                            const glm::vec4& backgroundColor, int fontId, const glm::ivec2& size);

    LabelMap labels;
    std::deque<LabelMap::iterator> order; // oldest first
    SB::FBO frameBuffer;
    bool m_initialised = false;
};
