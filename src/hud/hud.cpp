/*
 * Keeps the state of what is to be shown and turns it into planes in two steps per frame. The Show
 * and Hide methods change flags, timers, GUI elements and the one message texture; Render and Draw
 * each work out from the flags and the clock what is active. Init has to come before the first
 * Render, which needs its frame buffer and GUI root, and Render before Draw, which places the
 * texture Render has filled. The core's services are fetched at each use and may be null.
 */
#include "hud/hud.h"

#include <cmath>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbtime.h"
#include "sbframework/sbvrworldtransform.h"
#include "vrselector/vrselector.h"

namespace
{

const glm::vec4 kNotificationBackground(0.2f, 0.4f, 0.5f, 0.2f);
const glm::vec4 kWarningBackground(0.235f, 0.0f, 0.0f, 0.1f);
const glm::ivec4 kMessageColour(60, 0, 0, 100);
const glm::ivec4 kPanelColour(0, 0, 0, 0);
constexpr int kMessagePadding = 20;        // pixels added to the text's size
constexpr float kMetresPerPixel = 0.0005f; // of the message plane
constexpr float kMessageDistance = 0.5f;

// The eye's position and its right, up and forward axes (a point d in front is E - d F).
struct Eye
{
    glm::vec3 E, R, U, F;
};

// The axes are the first three columns of the eye matrix, taken without normalising, so a scale in
// that matrix would also scale the planes built from them.
Eye EyeOf(const SB::VRWorldTransform& world)
{
    const glm::mat4 m = world.GetWorldEyeMatrix();
    return Eye{world.GetWorldEyePosition(), glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
}

// One alpha plane of the renderer over everything: the texture, and the corner V1 with its
// neighbours V2 (across the texture's s) and V3 (along its t).
void AddPlane(GeometryRenderer& renderer, const std::shared_ptr<SB::Texture>& texture, glm::ivec2 size,
              const glm::vec3& v1, const glm::vec3& v2, const glm::vec3& v3, const glm::ivec4& colour)
{
    renderer.SetTexture(texture, size, size / 2);
    // The corner order matters: exchanging V2 and V3 would swap the image's two axes.
    renderer.AddVertex(v1, 0.0f, colour);
    renderer.AddVertex(v2, 0.0f, colour);
    renderer.AddVertex(v3, 0.0f, colour);
    renderer.EndAlphaPlanes(true);
}
} // namespace

HUD::HUD(Core* core, Clock clock) : m_core(core), m_clock(std::move(clock))
{
    // Without loaded GL functions both textures stay null, and Draw and DrawFade test for that
    // before using them.
    if (SB::GLFunctionsLoaded())
    {
        m_fadeTexture = SB::Texture::Create();
        m_warningIcon = SB::TextureManager::GetInstance()->GetTexture(kWarningIcon, true);
    }
    m_warningStart = m_notificationStart = Now();
}

// Defined here, where SB::GUIElement is complete; the header only declares it, and the unique_ptr
// to it could not be destroyed there.
HUD::~HUD() = default;

int64_t HUD::Now() const { return m_clock ? m_clock() : static_cast<int64_t>(SB::GetTimeMilliseconds()); }

void HUD::Init(glm::ivec2 size, glm::ivec2 dpi)
{
    m_frameBuffer.Init(size.x, size.y, false, true, true, true);
    m_root = GUILoader::GetInstance()->LoadDOC(kTemplateFile);
    m_dpi = dpi;
    if (!m_root)
    {
        Print(PRINT_ERROR, "HUD: without %s the progress bar and the mute icon are not shown", kTemplateFile);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // Elements are looked up by name at each use and may be absent, so a template without one of
    // them loses only that element.
    for (const char* name : {"MicOffIcon", "ProgressBar", "ProgressBarOverlay"})
        if (SB::GUIElement* element = m_root->GetElement(name))
            element->SetVisible(false);
}

void HUD::ShowProgress()
{
    m_progressShown = true;
    if (!m_root)
        return;
    for (const char* name : {"ProgressBar", "ProgressBarOverlay"})
        if (SB::GUIElement* element = m_root->GetElement(name))
            element->SetVisible(true);
}

void HUD::HideProgress()
{
    m_progressShown = false;
    if (!m_root)
        return;
    for (const char* name : {"ProgressBar", "ProgressBarOverlay"})
        if (SB::GUIElement* element = m_root->GetElement(name))
            element->SetVisible(false);
    // Emptied here because SetProgress ignores calls while the bar is hidden; otherwise the next
    // ShowProgress would start with the old fill.
    if (SB::GUIElement* value = m_root->GetElement("ProgressValue"))
        value->SetLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::REL, 0.0f);
}

// A fraction of 0.25 becomes a width of 25 percent. NaN is dropped, but no range is enforced, so
// the caller keeps the value within 0 to 1.
void HUD::SetProgress(float fraction)
{
    if (!m_progressShown || !m_root || std::isnan(fraction))
        return;
    if (SB::GUIElement* value = m_root->GetElement("ProgressValue"))
        value->SetLayoutConstraint(SB::LayoutConstraint::WIDTH, SB::LayoutConstraint::REL, fraction * 100.0f);
}

void HUD::RenderMessage(const std::string& text, const glm::vec4& background)
{
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    if (!labels)
        return;
    TextEngine* engine = TextEngine::GetInstance();
    const int fontId = engine->GetFontId("Large");
    const glm::ivec4 white(255, 255, 255, 255);
    // Measured with the font the label is drawn with, so the text fits; a text of 300 x 40 pixels
    // gets a label of 320 x 60.
    const glm::ivec2 size = engine->MeasureText(text, white, fontId) + glm::ivec2(kMessagePadding);
    m_messageTexture = labels->GetLabelTexture(text, white, background, fontId, size);
    m_messageSize = size;
}

void HUD::ShowNotification(const std::string& text, int milliseconds)
{
    RenderMessage(text, kNotificationBackground);
    // Taken after the label is made, so the time spent on that does not shorten the display. The
    // warning's timer is untouched: during a warning the new text replaces the old one, while the
    // icon stays until the warning ends.
    m_notificationStart = Now();
    m_notificationDuration = milliseconds;
}

void HUD::ShowWarning(const std::string& text, int milliseconds)
{
    RenderMessage(text, kWarningBackground);
    m_warningStart = Now();
    m_warningDuration = milliseconds;
}

void HUD::ShowMessage(const std::string& text)
{
    RenderMessage(text, kNotificationBackground);
    m_messagePending = true;
}

// The end is exclusive: a warning started at 1000 for 500 ms is active at 1499 and over at 1500. A
// negative duration behaves like 0.
bool HUD::IsWarningActive() const { return Now() - m_warningStart < m_warningDuration; }

bool HUD::IsNotificationActive() const { return Now() - m_notificationStart < m_notificationDuration; }

bool HUD::UsesVirtualDisplay() const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    return selector && selector->ShouldUseVirtualDisplay();
}

bool HUD::IsMicOff() const
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->GetIsMuted() && UsesVirtualDisplay();
}

void HUD::Render()
{
    const bool micOff = IsMicOff();
    if (!(micOff || IsWarningActive() || IsNotificationActive() || m_messagePending || m_progressShown))
        return;
    if (!m_root || !SB::GLFunctionsLoaded())
        return;
    if (UsesVirtualDisplay() && (m_progressShown || micOff))
    {
        if (SB::GUIElement* bar = m_root->GetElement("ProgressBar"))
            bar->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::REL, 50.0f);
        if (SB::GUIElement* overlay = m_root->GetElement("ProgressBarOverlay"))
            overlay->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::REL, 49.0f);
    }
    int w = 0, h = 0;
    m_frameBuffer.GetSize(w, h);
    // Also keeps the divisions by h here and by w further down from dividing by zero.
    if (w <= 0 || h <= 0)
        return;
    SB::GUIScreen screen;
    screen.halfHeight = 1.0f;
    screen.aspect = static_cast<float>(w) / static_cast<float>(h);
    screen.width = w;
    screen.height = h;
    // A point is 1/72 inch, so 50 DPI gives 1.44 points per pixel. A DPI of 0 or less falls back
    // to 72, one point per pixel.
    screen.pointsPerPixelX = 72.0f / static_cast<float>(m_dpi.x > 0 ? m_dpi.x : 72);
    screen.pointsPerPixelY = 72.0f / static_cast<float>(m_dpi.y > 0 ? m_dpi.y : 72);
    m_root->Layout(screen, 0.0f, true);

    glDisable(GL_CULL_FACE);
    // The caller's draw target, viewport, clear colour, sRGB and blend switches are read before
    // the code below changes them, and put back after the GUI is drawn.
    GLint savedFrameBuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFrameBuffer);
    GLint savedViewport[4];
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    GLfloat savedClear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, savedClear);
    // The GUI's colours are linear: written through the sRGB encoding into the sRGB target,
    // blended over what is below them.
    const GLboolean savedSRGB = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    const GLboolean savedBlend = glIsEnabled(GL_BLEND);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_frameBuffer.Bind();
    glViewport(0, 0, w, h);
    // A transparent background: only the GUI's own pixels cover the scene.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    TextEngine* engine = TextEngine::GetInstance();
    // The text engine is one shared instance, so its viewport and DPI are changed for the GUI only
    // and put back after the flush.
    const glm::ivec2 savedTextViewport = engine->GetViewportSize();
    const glm::ivec2 savedDPI = engine->GetDPI();
    engine->SetViewportSize(w, h);
    engine->SetDPI(m_dpi.x, m_dpi.y);
    // x = +-w/h onto the frame buffer's edges.
    glm::mat4 viewProjection(1.0f);
    // At 1920 x 1080 this is 0.5625, which maps x = 1.78 to 1; y already ends at 1 because
    // halfHeight is 1.
    viewProjection[0][0] = static_cast<float>(h) / static_cast<float>(w);
    m_root->Draw(viewProjection, true);
    // Has to come while the frame buffer and the HUD's text settings are still in force, so that
    // any text still queued ends up in the panel.
    engine->Flush();
    engine->SetViewportSize(savedTextViewport.x, savedTextViewport.y);
    engine->SetDPI(savedDPI.x, savedDPI.y);

    // GL_FRAMEBUFFER sets both the read and the draw binding; only the draw binding then returns
    // to the saved one, so the read binding is left at 0.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedFrameBuffer));
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    glClearColor(savedClear[0], savedClear[1], savedClear[2], savedClear[3]);
    if (!savedSRGB)
        glDisable(GL_FRAMEBUFFER_SRGB);
    if (!savedBlend)
        glDisable(GL_BLEND);

    // Seen from the next render on.
    if (SB::GUIElement* icon = m_root->GetElement("MicOffIcon"))
        icon->SetVisible(micOff);
}

void HUD::Draw()
{
    const bool micOff = IsMicOff();
    const bool warning = IsWarningActive();
    const bool notification = IsNotificationActive();
    if (!(micOff || warning || notification || m_progressShown))
        return;
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!renderer || !world)
        return;
    const Eye eye = EyeOf(*world);
    // Distance, half width and half height of the GUI panel.
    float a = 0.1f, c = 0.065f, b = 0.05f;
    if (UsesVirtualDisplay() && (m_progressShown || micOff))
    {
        a = 0.7f;
        c = 0.325f;
        b = 0.25f;
    }
    if ((warning || notification) && m_messageTexture)
    {
        const float mw = static_cast<float>(m_messageSize.x) * kMetresPerPixel;
        const float mh = static_cast<float>(m_messageSize.y) * kMetresPerPixel;
        const glm::vec3 centre = eye.E - kMessageDistance * eye.F;
        // A label's top row is the texture's last (t = 1): bottom-left, bottom-right, top-left.
        AddPlane(*renderer, m_messageTexture, m_messageSize, centre - mw * eye.R - mh * eye.U,
                 centre + mw * eye.R - mh * eye.U, centre - mw * eye.R + mh * eye.U, kMessageColour);
        // mw and mh are half extents. For a label of 320 x 60 pixels they are 0.16 and 0.03, so
        // the icon reaches from -0.22 to -0.16, as wide as the message is high.
        if (warning && m_warningIcon)
        {
            // A file texture's first row is its top (t = 0): top-left, top-right, bottom-left.
            const float left = -mw - 2.0f * mh, right = -mw;
            AddPlane(*renderer, m_warningIcon, glm::ivec2(m_warningIcon->m_width, m_warningIcon->m_height),
                     centre + left * eye.R + mh * eye.U, centre + right * eye.R + mh * eye.U,
                     centre + left * eye.R - mh * eye.U, kMessageColour);
        }
        m_messagePending = false;
    }
    int w = 0, h = 0;
    m_frameBuffer.GetSize(w, h);
    if (const std::shared_ptr<SB::Texture> panel = m_frameBuffer.GetColorTexture())
    {
        // The frame buffer's top row is its last (t = 1): bottom-left, bottom-right, top-left.
        const glm::vec3 centre = eye.E - a * eye.F;
        AddPlane(*renderer, panel, glm::ivec2(w, h), centre - c * eye.R - b * eye.U, centre + c * eye.R - b * eye.U,
                 centre - c * eye.R + b * eye.U, kPanelColour);
    }
}

void HUD::DrawFade(float alpha)
{
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!renderer || !world || !m_fadeTexture || !SB::GLFunctionsLoaded())
        return;
    // NaN becomes 0, because converting it to an integer is undefined; 0.5 gives an alpha byte of
    // 127.
    const float clamped = std::isnan(alpha) ? 0.0f : std::fmin(std::fmax(alpha, 0.0f), 1.0f);
    const uint8_t texel[4] = {0, 0, 0, static_cast<uint8_t>(clamped * 255.0f)};
    m_fadeTexture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // The default minifying filter needs mipmaps; with only level 0 uploaded the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_fadeTexture->Unbind();
    // The upload goes past the texture object, so its size fields are set by hand.
    m_fadeTexture->m_width = 1;
    m_fadeTexture->m_height = 1;
    const Eye eye = EyeOf(*world);
    const glm::vec3 centre = eye.E - 0.1f * eye.F;
    // Half the veil's side, three times its distance: it reaches about 72 degrees to each side of
    // the viewing axis.
    const float s = 0.3f;
    AddPlane(*renderer, m_fadeTexture, glm::ivec2(1, 1), centre - s * eye.R - s * eye.U, centre + s * eye.R - s * eye.U,
             centre - s * eye.R + s * eye.U, glm::ivec4(0));
}
