/*
 * Draws the two text lines of the controller's display and guards the review colour index. Update
 * redraws from the current state each frame, so a colour set through SetReviewColor appears
 * without any further notice.
 */
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"

#include "core.h"
#include "logging.h"
#include "misc/annotationcolors.h"
#include "toolchain/tool.h"

namespace
{
// The actions the display can name; this tool only counts (paints points).
constexpr const char* kActions[] = {"Count", "Delete", "Move", "Change"};
} // namespace

MeshReviewToolScene::MeshReviewToolScene(Tool* owner) : DisplayToolScene(owner) {}

void MeshReviewToolScene::Initialize(const pugi::xml_node& element)
{
    DisplayToolScene::Initialize(element);
    m_display.Init();
}

void MeshReviewToolScene::Update(float dt)
{
    DisplayToolScene::Update(dt);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (core && core->GetCurrentProject())
        RenderDisplay();
}

bool MeshReviewToolScene::SetReviewColor(int index)
{
    if (index < 0)
    {
        Print(PRINT_WARNING, "The mesh review tool keeps its colour: %d names no colour", index);
        return false;
    }
    // Stored unwrapped; GetReviewColor takes the remainder on reading, so 10 is kept as 10 and
    // paints with colour 2.
    m_reviewColor = index;
    return true;
}

std::vector<std::string> MeshReviewToolScene::DisplayLines() const
{
    // Lies in 0 to 7 because SetReviewColor refuses negatives; a negative value would turn into a
    // huge index in the size_t cast below.
    const int colour = GetReviewColor();
    const int action = m_actionIndex >= 0 && m_actionIndex < 4 ? m_actionIndex : 0;
    std::vector<std::string> lines = {std::string("Action: <c#a0a010ff>") + kActions[action] + "</c>"};
    if (colour == AnnotationColors::kEraser)
        lines.emplace_back("<c#aa2222ff>ERASER MODE</c>");
    else
        lines.push_back(std::string("Color: <c#a0a010ff>") + AnnotationColors::Names[size_t(colour)] + "</c>");
    return lines;
}

void MeshReviewToolScene::RenderDisplay()
{
    // When Begin refuses, nothing is drawn and End is not called.
    if (!m_display.Begin())
        return;
    // Both entries are read by index below, so DisplayLines must return at least two lines.
    const std::vector<std::string> lines = DisplayLines();
    m_display.Text(lines[0], "Small", glm::vec2(10.0f, 20.0f), glm::ivec4(255));
    m_display.Text(lines[1], "Small", glm::vec2(10.0f, 60.0f), glm::ivec4(255));
    m_display.End();
}
