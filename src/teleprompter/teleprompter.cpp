/*
 * Lays a script out as wrapped text on a GUI page, renders that page off screen and places the
 * picture in the scene facing the viewer. Script and text changes all end in Layout, which wraps
 * and measures the text, sizes the scroll window and frame buffer and rewinds the scroll offset.
 * Render then produces m_texture, and Update works out the scrolling and hands over the plane.
 * Until Render has run once there is no texture, and Update stops after laying out the page. Core,
 * library, page and frame buffer may each be null, and the code goes on with what it has.
 */
#include "teleprompter/teleprompter.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvrworldtransform.h"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

namespace
{
constexpr const char* kPage = "Teleprompter.xml";
// Indexed by the font size setting, so the order matters; the upper bound 5 in FontStyleName must
// follow the length of this array.
constexpr const char* kFontStyles[] = {"Large", "Medium", "Regular", "Small", "Smaller", "Smallest"};
// Layout, Render and Update share this resolution, so text is measured, laid out and drawn at the
// same scale: 72 / 144 gives 0.5 points per pixel.
constexpr int kDpi = 144;

// The normalised vector, or zero for a vector without a direction.
glm::vec3 Normalised(const glm::vec3& v)
{
    const float length = glm::length(v);
    // Dividing by a zero length would give NaN coordinates, so such a vector becomes zero and the
    // plane built from it collapses instead.
    return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
}
} // namespace

Teleprompter::Teleprompter(Core* core) : m_core(core) {}

Teleprompter::~Teleprompter()
{
    ConfigManager::SetVec3Variable("teleprompterPosition", m_position);
    ConfigManager::SaveConfig();
}

const char* Teleprompter::FontStyleName(int size)
{
    return kFontStyles[std::clamp(size, 0, 5)];
}

// A length of 1000 gives 5, then about 4.9933, then a limit of about 3.138. Lengths below about
// 371.6 give a negative limit, so such a text has nothing to scroll.
float Teleprompter::ScrollLimitFor(float internalLength)
{
    // In single precision, in this order.
    float limit = internalLength * 0.005f;
    limit = limit * 0.99865615f;
    return limit - 1.8553454f;
}

void Teleprompter::Init()
{
    m_page = GUILoader::GetInstance()->LoadDOC(kPage);
    if (!m_page)
        Print(PRINT_WARNING, "Teleprompter: the page \"%s\" could not be loaded", kPage);
    if (SB::GLFunctionsLoaded())
    {
        m_frameBuffer = std::make_unique<SB::FBO>();
        if (m_frameBuffer->Init(kPanelWidth, kPanelHeight, false, true, false, true) != 0)
            Print(PRINT_ERROR, "Teleprompter: the panel's frame buffer could not be made");
    }
    // The settings are read before ShowFirstScript because its layout already depends on
    // m_singleScript, as it does on the page and the frame buffer made above.
    m_position = ConfigManager::GetVec3Variable("teleprompterPosition");
    m_scrollSpeed = ConfigManager::GetFloatVariable("scrollSpeed");
    m_singleScript = ConfigManager::GetBoolVariable("SingleScript");
    ShowFirstScript();
}

std::vector<std::string> Teleprompter::GetScriptNames() const
{
    std::vector<std::string> names;
    if (const TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr)
        for (const boost::filesystem::path& path : library->GetScriptNames())
            names.push_back(path.stem().string());
    return names;
}

void Teleprompter::ShowFirstScript()
{
    const std::vector<std::string> names = GetScriptNames();
    if (names.empty())
        SetText(kNoScriptText);
    else
        SetScript(names.front());
}

void Teleprompter::SetScript(const std::string& name)
{
    // When called by RefreshScript, name is m_scriptName itself; assigning a string to itself
    // leaves it unchanged.
    m_scriptName = name;
    TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    Layout(library ? library->GetScript(name) : std::string());
}

void Teleprompter::SetText(const std::string& text)
{
    m_scriptName.clear();
    Layout(text);
}

void Teleprompter::RefreshScript()
{
    if (!m_scriptName.empty())
        SetScript(m_scriptName);
}

void Teleprompter::SetSingleScript(bool single)
{
    m_singleScript = single;
    m_dirty = true;
}

void Teleprompter::Layout(const std::string& text)
{
    TextEngine* engine = TextEngine::GetInstance();
    const glm::ivec2 savedDpi = engine->GetDPI();
    // The engine is shared, so its resolution is saved, changed for the font lookup and measuring,
    // and put back below.
    engine->SetDPI(kDpi, kDpi);
    const int font = engine->GetFontId(FontStyleName(ConfigManager::GetIntVariable("teleprompterFontSize")));
    const std::string wrapped = engine->GetWordWrappedString(text, kWrapWidth, font);
    float descent = 0.0f;
    const glm::ivec2 size = engine->MeasureText(wrapped, glm::ivec4(255), font, &descent);
    auto* list = m_page ? dynamic_cast<SB::ScrollWindow*>(m_page->GetElement("ScrollingList")) : nullptr;
    auto* label = m_page ? dynamic_cast<SB::Label*>(m_page->GetElement("TeleprompterText")) : nullptr;
    if (list)
        list->SetInternalLength(float(size.y));
    engine->SetDPI(savedDpi.x, savedDpi.y);
    if (label)
        label->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, descent * 0.5f);
    // In single-script mode the buffer grows or shrinks with the text: a descent of 10 and a text
    // height of 300 give 305. Otherwise it returns to the fixed height, and the minimum of 1
    // avoids an empty buffer.
    if (m_singleScript)
        m_panelHeight = descent * 0.5f + float(size.y);
    if (m_frameBuffer)
        m_frameBuffer->Resize(kPanelWidth, m_singleScript ? std::max(1, int(m_panelHeight)) : kPanelHeight);
    if (label)
        label->SetText(wrapped, font);
    m_laidOutText = wrapped;
    m_scrollOffset = 0.0f;
}

void Teleprompter::Render()
{
    if (!m_enabled || !m_frameBuffer || !SB::GLFunctionsLoaded())
        return;
    int width = 0, height = 0;
    m_frameBuffer->GetSize(width, height);
    // This also keeps the division by width below away from zero.
    if (width <= 0 || height <= 0)
        return;
    glDisable(GL_CULL_FACE);
    // The caller's draw buffer is remembered here and bound again after Unbind, so later drawing
    // goes where it went before.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_savedFrameBuffer);
    m_frameBuffer->Bind();
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    TextEngine* engine = TextEngine::GetInstance();
    engine->SetViewportSize(width, height);
    engine->SetDPI(kDpi, kDpi);
    if (m_page)
    {
        glm::mat4 transform(1.0f);
        // Narrows x by the panel's proportions; 600 x 400 gives 0.667.
        transform[0][0] = float(height) / float(width);
        m_page->Draw(transform, true);
    }
    // Flushed while the panel's buffer is still bound, so what the engine draws here lands in it.
    engine->Flush();
    m_frameBuffer->Unbind();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_savedFrameBuffer));
    m_texture = m_frameBuffer->GetColorTexture();
}

void Teleprompter::Update(float dt)
{
    if (!m_enabled)
        return;
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    // Playback suspends the whole update, reload and drawing included; a pending change keeps its
    // flag and is handled afterwards.
    if (player && player->GetState() == NarrationPlayer::STATE_PLAYING)
        return;
    TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    if (m_dirty || (library && library->GetIsDirty()))
    {
        ShowFirstScript();
        m_dirty = false;
        if (library)
            library->SetIsDirty(false);
    }
    if (m_page)
    {
        int width = kPanelWidth, height = kPanelHeight;
        if (m_frameBuffer)
            m_frameBuffer->GetSize(width, height);
        SB::GUIScreen screen;
        screen.halfHeight = 1.0f;
        screen.aspect = height > 0 ? float(width) / float(height) : 1.0f;
        screen.width = width;
        screen.height = height;
        screen.pointsPerPixelX = 72.0f / float(kDpi);
        screen.pointsPerPixelY = 72.0f / float(kDpi);
        m_page->Layout(screen, dt, true);
    }
    if (!m_texture)
        return;

    // The old offset is kept because a step that reaches the limit is undone, not clamped. With a
    // limit of 3.138, a step from 3.13 to 3.15 leaves the offset at 3.13 and ends auto scroll. The
    // finite check keeps a bad dt from sticking in the offset.
    const float previous = m_scrollOffset;
    if (m_autoScroll && std::isfinite(dt))
        m_scrollOffset += dt * m_scrollSpeed;
    auto* list = m_page ? dynamic_cast<SB::ScrollWindow*>(m_page->GetElement("ScrollingList")) : nullptr;
    m_scrollLimit = ScrollLimitFor(list ? list->GetInternalLength() : 0.0f);
    if (m_scrollOffset >= m_scrollLimit)
    {
        m_scrollOffset = previous;
        m_autoScroll = false;
    }
    if (list)
        list->SetScrollPosition(m_scrollOffset);

    // The panel faces the head: right is horizontal, up is the world's z without its part along
    // the view.
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 head = world ? world->GetWorldHeadPosition() : glm::vec3(0.0f);
    // d points from the panel to the head. For d = (1, 0, 0), right is (0, 1, 0) and up is (0, 0,
    // 1). With the head exactly above or below, both become zero and the panel shrinks to a point.
    const glm::vec3 d = Normalised(head - m_position);
    glm::vec3 right = Normalised(glm::vec3(-d.y, d.x, 0.0f));
    glm::vec3 up = Normalised(glm::vec3(-d.x * d.z, -d.y * d.z, d.x * d.x + d.y * d.y));
    if (m_singleScript)
        up *= m_panelHeight * 0.0025f;
    right *= 0.6666667f;
    up *= 0.5f;
    GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!geometry)
        return;
    const glm::ivec3 red(255, 0, 0);
    // Three corners describe the plane: lower left, lower right and upper left as the viewer sees
    // them.
    geometry->AddOpaqueVertex(m_position - up - right, 0.0025f, red);
    geometry->AddOpaqueVertex(m_position + right - up, 0.0025f, red);
    geometry->AddOpaqueVertex(m_position + up - right, 0.0025f, red);
    geometry->SetTexture(m_texture, glm::ivec2(0), glm::ivec2(0));
    geometry->EndPlanes();
}
