// ControllerDisplay: the small screen that several tool scenes show on the controller model: a
// 150 x 75 pixel off-screen frame buffer (colour only, linear filtering) that the scene fills
// with text once per frame, and the draw of the model's "display" node textured with it.
//
// Filling: Begin binds the frame buffer, sets the viewport to the whole display, clears it to
// opaque black and sets the text engine to 72 x 72 DPI and a 150 x 75 target, so that text
// positions and sizes are pixels; Text queues one marked-up text in a named font style with its
// first baseline at a position measured from the top-left corner; End draws the queued text and
// binds the default frame buffer again, putting back the GL viewport, blending, depth test, face
// culling, scissor test and sRGB writes
// and the text engine's DPI and target size it found.
//
// Drawing: Draw makes the display program ("TabletScreenShader.vs" / "TabletScreenShader.fs")
// current with its sampler on unit 0, binds the display texture there, shows the node for the
// draw of it alone with that program and hides it again. A scene keeps its "display" node hidden
// otherwise, so the node appears only with the display's picture.
//
// Without GL (a core without a window) Init fails (logged once) and every other call does
// nothing. Ownership: the frame buffer and texture belong to the display; the program belongs to
// the shader manager; the node to the scene's model. Threads: the frame-loop thread that owns
// the GL context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace SB
{
class Camera;
class FBO;
class SceneNode;
class Shader;
class Texture;
} // namespace SB

class ControllerDisplay
{
public:
    static constexpr int kWidth = 150;
    static constexpr int kHeight = 75;

    ControllerDisplay();
    ~ControllerDisplay();
    ControllerDisplay(const ControllerDisplay&) = delete;
    ControllerDisplay& operator=(const ControllerDisplay&) = delete;

    // Creates the frame buffer and gets the display program; true when both are usable.
    // Calling it again after success does nothing and answers true. Begin calls it the first
    // time (with the frame loop's context current), so owners need not call it while they are
    // set up, when no context may be current.
    bool Init();
    bool IsReady() const { return m_ready; }

    // Starts a new picture (see above), making the display first when it is not made yet;
    // false, doing nothing, when it cannot be made (reported once).
    bool Begin();
    // Queues a marked-up text in the font style (by name, the text engine's first style when no
    // style has it) with its first baseline at position (pixels from the top-left corner), in
    // colour (R, G, B, A, 0-255; markup spans may override it), placed by the text engine's
    // alignment flags (0: starting at position; RIGHT: ending there). Only between Begin and End.
    void Text(const std::string& markup, const std::string& font, const glm::vec2& position,
              const glm::ivec4& colour = glm::ivec4(255), int flags = 0);
    // Draws the queued text and puts back the state Begin found.
    void End();

    // Draws node (the model's "display" node, positioned by the scene's last draw) with the
    // display program and texture through the camera; nothing without a node, a camera or a
    // ready display.
    void Draw(SB::SceneNode* node, SB::Camera* camera);

    // The display's picture as RGBA bytes in GL's row order, bottom row first (kWidth x kHeight
    // x 4); empty when the display is not ready. For diagnostics and tests.
    std::vector<uint8_t> ReadPixels();

    std::shared_ptr<SB::Texture> GetTexture() const;
    SB::Shader* GetShader() const { return m_shader; }

private:
    std::unique_ptr<SB::FBO> m_fbo;
    SB::Shader* m_shader = nullptr;
    bool m_ready = false;
    bool m_failureReported = false;
    bool m_drawing = false;
    // What Begin found and End puts back.
    int m_savedViewport[4] = {0, 0, 0, 0};
    bool m_savedBlend = false;
    bool m_savedDepthTest = false;
    bool m_savedCullFace = false;
    bool m_savedScissorTest = false;
    bool m_savedFramebufferSRGB = false;
    int m_savedBlendSource = 0;
    int m_savedBlendDestination = 0;
    glm::ivec2 m_savedDpi{0, 0};
    glm::ivec2 m_savedTextViewport{0, 0};
};
