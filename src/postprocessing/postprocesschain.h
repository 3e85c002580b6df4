// SB::PostProcessChain: full-screen filters drawn over a finished frame.
//
// The chain holds its filters (a program and a filter id each), a switch per filter id and
// one full-screen quad. The application calls Init once with the GL context current, then
// each frame: UpdateFromSettings; when AnyEnabled, it copies the frame into a texture, binds
// that texture to unit 0 and the target frame buffer for drawing, calls SetTextureSize with
// the copy's size and Apply, which draws every enabled filter in list order over the whole
// target, sampling the copy. When no filter is on, the frame is neither copied nor drawn.
//
// Filter ids: 1 is FXAA (fast approximate anti-aliasing), program "FxaaFilter.fs" /
// "FxaaFilter.vs", switched by the bool setting "FXAA". Before its quad is drawn the chain
// sets its uniforms "u_filterTexture" (0), "u_inverseFilterTextureSize" (1 / width,
// 1 / height, 0), "u_fxaaSpanMax" (16), "u_fxaaReduceMin" (1/12) and "u_fxaaReduceMul"
// (1/16), enables GL_FRAMEBUFFER_SRGB (left enabled) and disables depth writes; after each
// filter, depth writes are enabled again when they were enabled before Apply.
//
// Threads: the thread that owns the GL context; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbscene/sbquadmesh.h"

namespace SB
{
class Shader;

class PostProcessChain
{
public:
    struct Filter
    {
        Shader* shader;
        int32_t id;
    };

    static constexpr int32_t kFXAA = 1;

    // No filters, every switch off, no quad.
    PostProcessChain() = default;
    // Deletes the quad.
    ~PostProcessChain() = default;
    PostProcessChain(const PostProcessChain&) = delete;
    PostProcessChain& operator=(const PostProcessChain&) = delete;

    // Appends the FXAA filter and (re)creates the quad, spanning clip space and mapping the
    // whole texture onto it. A second call replaces the quad and appends a second FXAA entry.
    void Init();
    // The FXAA switch from the setting "FXAA".
    void UpdateFromSettings();
    // True when some filter id is switched on.
    bool AnyEnabled() const;
    // Whether filter id is on. An id never set counts as off and is recorded as off.
    bool IsEnabled(int32_t id) { return enabled[id]; }
    // Width and height in pixels of the texture holding the frame.
    void SetTextureSize(const glm::vec2& size) { textureSize = size; }
    const glm::vec2& GetTextureSize() const { return textureSize; }
    // Draws the enabled filters (see the header comment). A filter whose program failed to
    // build is skipped.
    void Apply();

    const std::vector<Filter>& GetFilters() const { return filters; }
    QuadMesh* GetQuad() const { return quad.get(); }

private:
    std::vector<Filter> filters;
    std::unordered_map<int32_t, bool> enabled;
    std::unique_ptr<QuadMesh> quad;
    glm::vec2 textureSize{0.0f, 0.0f};
};
} // namespace SB
