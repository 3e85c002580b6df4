/*
 * Each button ties a grab point to what is drawn for it. The constructor adds an instance to a
 * model that several buttons can share, the setters prepare the action, label and visibility, and
 * Update turns the public placement, colour and flags into a touch position and queued geometry.
 * The model pointer is kept but not deleted here, so the model has to outlive the button.
 */
#include "presentations/podiumbutton.h"

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtextengine/textengine.h"

#include <glm/gtc/matrix_transform.hpp>

PodiumButton::PodiumButton(Core* core, SB::SceneNode* buttonModel)
    : m_core(core), m_touchPoint(std::make_shared<FixedInteractivePoint>()), m_buttonModel(buttonModel)
{
    m_touchPoint->SetRadius(kTouchRadius);
    m_touchPoint->m_enabled = false;
    if (!m_buttonModel)
        return;
    for (const char* name : kInstanceNodes)
        if (SB::SceneNode* node = m_buttonModel->FindNode(name))
        {
            // The added matrix copies the node's first one, so the new instance keeps the part's
            // own offset within the model; identity serves when the node has none yet.
            node->m_localMatrices.push_back(node->m_localMatrices.empty() ? glm::mat4(1.0f) : node->m_localMatrices.front());
            node->MarkDirty();
        }
}

void PodiumButton::SetCallback(std::function<void()> action)
{
    m_touchPoint->SetOnGrabCallback(std::move(action));
}

void PodiumButton::SetLabel(const std::string& text, const std::string& font)
{
    // Repeating the same text and font costs two comparisons and makes no new texture.
    if (text == m_labelText && font == m_labelFont)
        return;
    m_labelText = text;
    m_labelFont = font;
    m_labelTexture = MakeLabelTexture(m_core, text, font, m_labelSize);
}

std::shared_ptr<SB::Texture> PodiumButton::MakeLabelTexture(Core* core, const std::string& text,
                                                            const std::string& font, glm::ivec2& size)
{
    // Labels are drawn with the text program: without one (a core without the application)
    // only the text is kept.
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    TextEngine* engine = TextEngine::GetInstance();
    if (!labels || !SB::GLFunctionsLoaded() || !engine->GetShader())
        return nullptr;
    // The text engine is one shared instance, so its DPI is put back once the label is measured
    // and made; otherwise later text would come out at 72 DPI.
    const glm::ivec2 saved = engine->GetDPI();
    engine->SetDPI(72, 72);
    const int fontId = engine->GetFontId(font);
    size = engine->MeasureText(text, glm::ivec4(255), fontId);
    std::shared_ptr<SB::Texture> texture = labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), fontId, size);
    engine->SetDPI(saved.x, saved.y);
    return texture;
}

void PodiumButton::DrawBillboard(Core* core, const std::shared_ptr<SB::Texture>& texture, const glm::ivec2& size,
                                 const glm::vec3& position, float scale)
{
    GeometryRenderer* geometry = core ? core->GetGeometryRenderer() : nullptr;
    if (!geometry || !texture)
        return;
    geometry->AddOpaqueVertex(position, scale, glm::ivec3(255));
    // The anchor is the middle texel by integer division: a 200 x 41 label is anchored at (100,
    // 20) and, at kLabelScale, is 0.1 world units wide.
    geometry->SetTexture(texture, size, size / 2);
    geometry->EndBillboards();
}

void PodiumButton::SetVisible(bool visible)
{
    m_visible = visible;
    m_touchPoint->m_enabled = visible;
}

glm::vec3 PodiumButton::GetPosition() const
{
    return m_touchPoint->m_position;
}

void PodiumButton::Update(const glm::vec3& offset)
{
    // A hidden button is not moved either, so GetPosition keeps giving the place of the last
    // visible Update.
    if (!m_visible)
        return;
    const glm::vec3 x(m_frame[0]), y(m_frame[1]), z(m_frame[2]), origin(m_frame[3]);
    const glm::vec3 centre = offset + origin - 0.6f * y;
    // With an identity frame, no offset and a placement of (90, 0.5), the centre is (0, -0.6, 0),
    // the direction (0, 1, 0) and the position (0, -0.1, 0). The w of 0 makes this a pure
    // direction.
    const glm::vec3 direction =
        glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(m_placement.x), z) * glm::vec4(x, 0.0f));
    glm::vec3 position = centre + m_placement.y * direction;
    if (m_absolute)
    {
        position = m_placement;
        glm::mat4 rotation = m_frame;
        // Only the frame's axes are wanted here; its origin would otherwise travel along inside
        // the rotation.
        rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m_touchPoint->SetRotationAndPosition(position, rotation);
    }
    else
        m_touchPoint->SetRotationAndPosition(position, glm::mat4(1.0f));

    if (m_useModel && m_buttonModel)
    {
        m_buttonModel->MarkDirty();
        const glm::mat4 instance(glm::vec4(x, 0.0f), glm::vec4(y, 0.0f), glm::vec4(z, 0.0f), glm::vec4(position, 1.0f));
        m_buttonModel->m_localMatrices.push_back(instance);
        for (const char* name : kInstanceNodes)
            if (SB::SceneNode* node = m_buttonModel->FindNode(name); node && !node->m_proxies.empty())
                node->m_proxies.front().AddColor(std::string(name) == "Sphere" ? m_colour : glm::vec4(1.0f));
    }
    else if (GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
    {
        // Clamping comes before the scaling to bytes, and the conversion truncates: 1.5 gives 255
        // and 0.5 gives 127.
        geometry->AddVertex(position, m_sphereSize, glm::ivec4(glm::clamp(m_colour, 0.0f, 1.0f) * 255.0f));
        geometry->EndSWCSpheres();
    }

    if (m_showLabel)
    {
        const glm::vec3 label = m_absolute ? m_placement + origin + 0.025f * y : position + 0.05f * z;
        DrawBillboard(m_core, m_labelTexture, m_labelSize, label, kLabelScale);
    }
}
