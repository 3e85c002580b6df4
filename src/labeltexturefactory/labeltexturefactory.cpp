/*
 * Looks a label request up in an ordered map and, on a miss, draws the text into a new texture
 * through one reused frame buffer. GetLabelTexture builds the key and keeps the cache, while
 * CreateLabelTexture does the drawing and can be called without it. A queue of map iterators
 * remembers the order of creation for eviction. Drawing borrows the shared text engine, so glyphs
 * already queued there are flushed first, and its DPI and viewport are saved and put back.
 */
#include "labeltexturefactory/labeltexturefactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{

// A colour component 0-255 as an integer, truncated (out-of-range and NaN values bounded).
int ColourComponent(float value)
{
    // Tested before the clamp, which lets NaN through; converting NaN to int is undefined.
    if (!std::isfinite(value))
        return 0;
    // The bounds only keep the cast within int: 254.9 gives 254, but 300 stays 300.
    return static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f));
}

// Comparing bits means 0.0 and -0.0 make different keys, so such twins are cached separately.
void Bits(const glm::vec4& colour, uint32_t out[4])
{
    for (int i = 0; i < 4; ++i)
        std::memcpy(&out[i], &colour[i], sizeof(float));
}
} // namespace

bool LabelTextureFactory::LabelKey::operator<(const LabelKey& other) const
{
    auto tie = [](const LabelKey& k)
    {
        // Every field of the key has to be listed here, or two different requests would share one
        // texture.
        return std::tie(k.text, k.textColor[0], k.textColor[1], k.textColor[2], k.textColor[3],
                        k.backgroundColor[0], k.backgroundColor[1], k.backgroundColor[2],
                        k.backgroundColor[3], k.fontId, k.width, k.height);
    };
    return tie(*this) < tie(other);
}

LabelTextureFactory::LabelKey LabelTextureFactory::MakeKey(const std::string& text,
                                                           const glm::vec4& textColor,
                                                           const glm::vec4& backgroundColor, int fontId,
                                                           const glm::ivec2& size)
{
    LabelKey key;
    key.text = text;
    Bits(textColor, key.textColor);
    Bits(backgroundColor, key.backgroundColor);
    key.fontId = fontId;
    // The size is kept as requested, before any clamping: widths 0 and 1 both give a texture 1
    // pixel wide but take two entries.
    key.width = size.x;
    key.height = size.y;
    return key;
}

void LabelTextureFactory::Init()
{
    frameBuffer.Init(kFrameBufferSize, kFrameBufferSize, false, false, true, false);
    m_initialised = true;
}

std::shared_ptr<SB::Texture> LabelTextureFactory::GetLabelTexture(const std::string& text,
                                                                  const glm::vec4& textColor,
                                                                  const glm::vec4& backgroundColor,
                                                                  int fontId, const glm::ivec2& size)
{
    LabelKey key = MakeKey(text, textColor, backgroundColor, fontId, size);
    auto found = labels.find(key);
    if (found != labels.end())
        return found->second;
    std::shared_ptr<SB::Texture> texture = CreateLabelTexture(text, textColor, backgroundColor, fontId, size);
    auto inserted = labels.emplace(std::move(key), texture).first;
    // Iterators of a std::map stay valid while other entries come and go, so the queue can hold
    // them. The failed lookup above ensures that emplace inserted, which gives one queue element
    // per entry.
    order.push_back(inserted);
    if (order.size() > kCapacity)
    {
        // The map entry goes first, because its iterator is read from the queue's front.
        labels.erase(order.front());
        order.pop_front();
    }
    return texture;
}

std::shared_ptr<SB::Texture> LabelTextureFactory::CreateLabelTexture(const std::string& text,
                                                                     const glm::vec4& textColor,
                                                                     const glm::vec4& backgroundColor,
                                                                     int fontId, const glm::ivec2& size)
{
    if (!m_initialised)
        Init();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Keeps the upper bound of the clamps below from falling under their lower bound of 1.
    maxSize = std::max(maxSize, 1);
    const int width = std::clamp(size.x, 1, static_cast<int>(maxSize));
    const int height = std::clamp(size.y, 1, static_cast<int>(maxSize));
    if (size.x > maxSize || size.y > maxSize)
    {
        Print(PRINT_WARNING,
              "A label of %dx%d pixels is larger than the largest texture (%d); it is cut to %dx%d", size.x,
              size.y, static_cast<int>(maxSize), width, height);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
    }

    TextEngine* engine = TextEngine::GetInstance();
    // Glyphs queued for the caller's target are drawn there before the target changes.
    engine->Flush();

    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default minifying filter needs mipmaps; with this single level the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    texture->Unbind();
    texture->m_width = width;
    texture->m_height = height;
    texture->m_mipCount = 1;

    frameBuffer.SetColorTexture(texture);
    frameBuffer.Bind();
    glClearColor(backgroundColor.r, backgroundColor.g, backgroundColor.b, backgroundColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    // An earlier draw may leave face culling on (the geometry renderer does): no text quad is culled.
    glDisable(GL_CULL_FACE);
    // Uses the label's size, not the frame buffer's 128 x 128, and comes after the bind.
    glViewport(0, 0, width, height);

    const glm::ivec2 savedDPI = engine->GetDPI();
    const glm::ivec2 savedViewport = engine->GetViewportSize();
    engine->SetDPI(72, 72);
    engine->SetViewportSize(width, height);
    const glm::ivec4 colour(ColourComponent(textColor.r), ColourComponent(textColor.g),
                            ColourComponent(textColor.b), ColourComponent(textColor.a));
    engine->DrawText(text, colour, fontId,
                     glm::vec2(static_cast<float>(width / 2), static_cast<float>(height / 2)),
                     TextAlign::HCENTER | TextAlign::VCENTER);
    // Draws the queued glyphs while the label's target, DPI and viewport still hold; later they
    // would land elsewhere.
    engine->Flush();
    frameBuffer.Unbind();

    engine->SetDPI(savedDPI.x, savedDPI.y);
    // An engine that had no viewport size yet keeps the label's.
    if (savedViewport.x > 0 && savedViewport.y > 0)
        engine->SetViewportSize(savedViewport.x, savedViewport.y);
    return texture;
}
