/*
 * Draws text into an off-screen frame buffer and puts the resulting texture on a scene node with
 * its own shader. A picture is made by Begin, any number of Text calls and End; Draw can then show
 * it. Begin creates the GL objects on first need and saves the GL and text engine settings it is
 * about to change, and End puts the saved ones back.
 */
#include "toolchain/components/controllerdisplay.h"

#include "logging.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"

ControllerDisplay::ControllerDisplay() = default;
ControllerDisplay::~ControllerDisplay() = default;

bool ControllerDisplay::Init()
{
    // Repeated calls are harmless once the buffer exists. After a failure a direct call tries
    // again, but the failure is logged only once.
    if (m_ready)
        return true;
    if (!SB::GLFunctionsLoaded())
    {
        if (!m_failureReported)
            PrintFunc("toolchain/components/controllerdisplay: no GL context, the controller display stays empty\n");
        m_failureReported = true;
        return false;
    }
    auto fbo = std::make_unique<SB::FBO>();
    if (fbo->Init(kWidth, kHeight, false, true, false, false) != 0)
    {
        // The failed setup may have left its own buffer bound, so the default one is bound again.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!m_failureReported)
            PrintFunc("toolchain/components/controllerdisplay: the %d x %d display frame buffer is incomplete\n", kWidth,
                      kHeight);
        m_failureReported = true;
        return false;
    }
    // Stored only when complete, so GetTexture returns null until Init has succeeded.
    m_fbo = std::move(fbo);
    m_shader = SB::ShaderManager::Instance()->GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", "");
    // A missing program does not fail Init: the picture can still be made and read back, and Draw
    // checks the program itself.
    if (!m_shader || !m_shader->IsUsable())
        PrintFunc("toolchain/components/controllerdisplay: the display program did not load; the picture is "
                  "made but not drawn on the controller\n");
    m_ready = true;
    return true;
}

bool ControllerDisplay::Begin()
{
    // A second Begin before End is refused, as it would overwrite the saved state with the
    // display's own. After a reported failure Init is not tried again from here, which spares each
    // frame the attempt.
    if (m_drawing || (!m_ready && (m_failureReported || !Init())))
        return false;
    m_drawing = true;
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    m_savedBlend = glIsEnabled(GL_BLEND) == GL_TRUE;
    m_savedDepthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    m_savedCullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    m_savedScissorTest = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    m_savedFramebufferSRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    glGetIntegerv(GL_BLEND_SRC_RGB, &m_savedBlendSource);
    glGetIntegerv(GL_BLEND_DST_RGB, &m_savedBlendDestination);

    m_fbo->Bind();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    // The scene's drawing may leave culling, scissoring and sRGB writes on; the picture is made
    // without them.
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);

    // The text engine is shared, so its resolution and viewport are saved before the display sets
    // its own.
    TextEngine* engine = TextEngine::GetInstance();
    m_savedDpi = engine->GetDPI();
    m_savedTextViewport = engine->GetViewportSize();
    engine->SetDPI(72, 72);
    engine->SetViewportSize(kWidth, kHeight);
    return true;
}

void ControllerDisplay::Text(const std::string& markup, const std::string& font, const glm::vec2& position,
                             const glm::ivec4& colour, int flags)
{
    if (!m_drawing)
        return;
    TextEngine* engine = TextEngine::GetInstance();
    engine->DrawText(markup, colour, engine->GetFontId(font), position, flags);
}

void ControllerDisplay::End()
{
    if (!m_drawing)
        return;
    m_drawing = false;
    TextEngine* engine = TextEngine::GetInstance();
    // Must come before the buffer is unbound and the state restored, so that pending text lands in
    // this picture with its viewport and blending.
    engine->Flush();
    m_fbo->Unbind();
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    glBlendFunc(static_cast<GLenum>(m_savedBlendSource), static_cast<GLenum>(m_savedBlendDestination));
    // Begin turned blending on and the other switches off, so only a setting that differed from
    // that needs a call here.
    if (!m_savedBlend)
        glDisable(GL_BLEND);
    if (m_savedDepthTest)
        glEnable(GL_DEPTH_TEST);
    if (m_savedCullFace)
        glEnable(GL_CULL_FACE);
    if (m_savedScissorTest)
        glEnable(GL_SCISSOR_TEST);
    if (m_savedFramebufferSRGB)
        glEnable(GL_FRAMEBUFFER_SRGB);
    // Sizes that are not positive are not written back; the display's own values then stay in
    // force.
    if (m_savedDpi.x > 0 && m_savedDpi.y > 0)
        engine->SetDPI(m_savedDpi.x, m_savedDpi.y);
    if (m_savedTextViewport.x > 0 && m_savedTextViewport.y > 0)
        engine->SetViewportSize(m_savedTextViewport.x, m_savedTextViewport.y);
}

void ControllerDisplay::Draw(SB::SceneNode* node, SB::Camera* camera)
{
    if (!m_ready || !node || !camera || !m_shader || !m_shader->IsUsable())
        return;
    SB::UseProgram(m_shader->GetProgramID());
    // A location of -1 means the program has no such active uniform.
    if (m_shader->u_texture.location != -1)
        glUniform1i(m_shader->u_texture.location, 0);
    m_fbo->BindColorTexture(0);
    SB::RenderQueue queue;
    // The node is shown just for this queue and is hidden afterwards, whatever its state was
    // before.
    node->m_visible = true;
    queue.AddNode(*node);
    queue.DrawWithShader(*camera, *m_shader, true);
    node->m_visible = false;
}

std::vector<uint8_t> ControllerDisplay::ReadPixels()
{
    std::vector<uint8_t> picture;
    if (!m_ready)
        return picture;
    GLint bound = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
    m_fbo->BindRead();
    // Four bytes per pixel; glReadPixels delivers the bottom row first.
    picture.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    // Puts back the read buffer that was bound on entry, so a caller in the middle of its own
    // reading is not disturbed.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
    return picture;
}

std::shared_ptr<SB::Texture> ControllerDisplay::GetTexture() const
{
    return m_fbo ? m_fbo->GetColorTexture() : nullptr;
}
