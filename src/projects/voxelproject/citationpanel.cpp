// The voxel project's citation panel: the citation text rendered into a label texture over a
// background texture, drawn as flat quads in the x-z plane below the volume's box, in the
// front geometry buffer (voxel space).
#include <glm/glm.hpp>

#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
// The panel's margin around the measured text, in pixels.
constexpr int kPanelMargin = 50;
// World length of one panel pixel.
constexpr float kPixelSize = 0.00015f;
} // namespace

void VoxelProject::MakeCitationPanel()
{
    m_citationLabel.reset();
    m_citationBackground.reset();
    m_citationPanelSize = glm::ivec2(0);
    if (m_citation.empty())
        return;
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    if (!labels)
    {
        Print(PRINT_WARNING, "Project %s: the citation panel is not made (no label texture factory)",
              m_path.string().c_str());
        return;
    }
    const std::string text = GetCitationPanelText(m_citation);
    TextEngine* engine = TextEngine::GetInstance();
    // Measured at 72 DPI; the engine's resolution is put back for the other texts.
    const glm::ivec2 dpi = engine->GetDPI();
    engine->SetDPI(72, 72);
    const int font = engine->GetFontId("Large");
    const glm::ivec2 textSize = engine->MeasureText(text, glm::ivec4(255), font);
    engine->SetDPI(dpi.x, dpi.y);
    m_citationPanelSize = textSize + glm::ivec2(kPanelMargin);
    m_citationLabel =
        labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.01f), font, m_citationPanelSize);
    m_citationBackground = SB::TextureManager::GetInstance()->GetTexture("citationBackground.pvr", false);
}

void VoxelProject::DrawCitationPanel()
{
    GeometryRenderer* front = GetGrFront();
    if (!front || !m_citationLabel || !m_transformation)
        return;
    const float s = m_transformation->WorldToVoxelDistance(1.0f);
    const glm::vec3 corner = m_transformation->GetBoundingBox().min;
    const glm::vec2 size(m_citationPanelSize);
    const float hx = size.x * kPixelSize * s;
    const float hz = size.y * kPixelSize * s;
    const glm::vec2 centre(corner.x + hx, corner.z + hz);
    const glm::ivec4 white(255);

    // Lower-left, lower-right and upper-left corners at height y, then the texture.
    const auto quad = [&](float y, float grow, const std::shared_ptr<SB::Texture>& texture, glm::ivec2 first,
                          glm::ivec2 second) {
        if (!texture)
            return;
        const float ax = hx + grow;
        const float az = hz + grow;
        front->AddVertex(glm::vec3(centre.x - ax, y, centre.y - az), 1.0f, white);
        front->AddVertex(glm::vec3(centre.x + ax, y, centre.y - az), 1.0f, white);
        front->AddVertex(glm::vec3(centre.x - ax, y, centre.y + az), 1.0f, white);
        front->SetTexture(texture, first, second);
        front->EndPlanes();
    };
    const glm::ivec2 pixels = m_citationPanelSize;
    quad(corner.y - 0.009f * s, 0.0015f * s, m_citationBackground, pixels + glm::ivec2(10), pixels / 2);
    quad(corner.y - 0.01f * s, 0.0f, m_citationLabel, pixels, pixels / 2);
    quad(corner.y - 0.008f * s, 0.0f, m_citationLabel, pixels, pixels / 2);
}
