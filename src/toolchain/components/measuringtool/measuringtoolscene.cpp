/*
 * Writes the tool's mode and measured values as text into a display of its own, which is drawn
 * with the model's "display" node. The text is rebuilt on each Update from the stored mode and
 * values, and Render draws the result after the base scene. Initialize prepares the display and
 * therefore comes before both.
 */
#include "toolchain/components/measuringtool/measuringtoolscene.h"

#include <cstdio>

#include "core.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/tool.h"

namespace
{
// The numbers in olive yellow within the white lines.
std::string Value(const char* caption, float value)
{
    // The value gets two decimals, so 1.5 reads 1.50; snprintf would cut a longer text to the
    // buffer and still terminate it.
    char text[96];
    std::snprintf(text, sizeof text, "%s<c#a0a010ff>%1.2f</c>", caption, double(value));
    return text;
}

const glm::ivec4 kRed(255, 0, 0, 255);
const glm::ivec4 kGreen(0, 255, 0, 255);
const glm::ivec4 kWhite(255, 255, 255, 255);
} // namespace

MeasuringToolScene::MeasuringToolScene(Tool* owner) : DefaultToolScene(owner) {}

void MeasuringToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_display.Init();
    m_displayMode = kDistanceMode;
}

void MeasuringToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    RenderDisplay();
}

void MeasuringToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    m_displayNode = GetModel().root ? GetModel().root->FindNode("display") : nullptr;
    // The model's node is hidden but kept, because Render passes it on when drawing m_display. It
    // stays null for a model without such a node.
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void MeasuringToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    DefaultToolScene::Render(queue, camera);
    m_display.Draw(m_displayNode, camera);
}

// The number of lines tells RenderDisplay the case: one is the red notice, two the angle, three
// the distances.
std::vector<std::string> MeasuringToolScene::DisplayLines() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetCurrentProject())
        return {"Load Project"};
    if (m_displayMode == kAngleMode)
        return {"Angle Mode", Value("Angle: ", m_angle)};
    return {"Distance Mode", Value("Local: ", m_localLength), Value("Total: ", m_totalLength)};
}

void MeasuringToolScene::RenderDisplay()
{
    // When Begin fails, no text is drawn and End is not called.
    if (!m_display.Begin())
        return;
    const std::vector<std::string> lines = DisplayLines();
    if (lines.size() == 1)
        m_display.Text(lines[0], "Regular", glm::vec2(10.0f, 30.0f), kRed);
    else
    {
        m_display.Text(lines[0], "Regular", glm::vec2(10.0f, 20.0f), kGreen);
        m_display.Text(lines[1], "Regular", glm::vec2(10.0f, 45.0f), kWhite);
        if (lines.size() > 2)
            m_display.Text(lines[2], "Regular", glm::vec2(10.0f, 65.0f), kWhite);
    }
    m_display.End();
}
