/*
 * Converts the laid-out screen corner to points and queues the text there with the text engine.
 */
#include "sbframework/sbgui/sblabel.h"

#include "sbframework/sbtextengine/textengine.h"

std::unique_ptr<SB::GUIElement> SB::Label::CloneSelf() const { return std::unique_ptr<GUIElement>(new Label(*this)); }

glm::vec2 SB::Label::GetAnchor() const
{
    // Units to pixels to points: 0.5 units at 0.001 units per pixel and 0.5 points per pixel give
    // 250.
    return glm::vec2(m_screenCorner.x / m_guiUnitsPerPixel.x * m_pointsPerPixel.x,
                     m_screenCorner.y / m_guiUnitsPerPixel.y * m_pointsPerPixel.y);
}

void SB::Label::Draw(const glm::mat4& /*viewProjection*/, bool /*recurse*/)
{
    if (!m_visible)
        return;
    // Masking wraps, it does not clamp: 256 becomes 0.
    const glm::ivec4 colour(m_colour.r & 0xFF, m_colour.g & 0xFF, m_colour.b & 0xFF, m_colour.a & 0xFF);
    TextEngine::GetInstance()->DrawText(m_text, colour, m_fontId < 0 ? 0 : m_fontId, GetAnchor(), m_alignment);
}
