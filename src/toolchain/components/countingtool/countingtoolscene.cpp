/*
 * Keeps a current and a previous colour index and redraws the controller's display from the
 * current one. The base scene does the general set-up and per-frame work first. While a project is
 * current, each update then draws either the eraser text or the colour name with a point count
 * read afresh from that project's manager.
 */
#include "toolchain/components/countingtool/countingtoolscene.h"

#include <cstdio>
#include <map>

#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/tool.h"

CountingToolScene::CountingToolScene(Tool* owner) : DisplayToolScene(owner) {}
CountingToolScene::~CountingToolScene() = default;

void CountingToolScene::Initialize(const pugi::xml_node& element)
{
    DisplayToolScene::Initialize(element);
    m_current = 0;
    m_previous = 0;
}

std::string CountingToolScene::GetColorName() const
{
    return CountingPointManager::GetColorNameByID(GetColor());
}

int CountingToolScene::SetColor(int index)
{
    const int old = m_current;
    // The refusal comes before either index is written, so a later RestorePreviousColor still
    // finds the old pair.
    if (index < 0)
    {
        Print(PRINT_WARNING, "The counting tool keeps its colour: %d names no colour", index);
        return old;
    }
    // With current index 2, SetColor(9) stores previous 2 and current 9 and returns 2; GetColor
    // then gives 9 % 8 = 1. Setting the same index twice makes both equal, so a restore then
    // changes nothing.
    m_previous = m_current;
    m_current = index;
    return old;
}

void CountingToolScene::Update(float dt)
{
    DisplayToolScene::Update(dt);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (core && core->GetCurrentProject())
        RenderDisplayTexture();
}

void CountingToolScene::RenderDisplayTexture()
{
    if (!m_display.Begin())
        return;
    const glm::ivec4 white(255);
    if (m_current == kEraser)
    {
        m_display.Text("<c#aa2222ff>ERASER MODE</c>", "Regular", glm::vec2(10.0f, 30.0f), white);
    }
    else
    {
        // The count stays 0 without a project, without a manager, or when the map has no entry for
        // the colour.
        int count = 0;
        Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
        VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
        if (CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr)
        {
            const std::map<int, int> counts = manager->GetCountMap();
            const auto found = counts.find(GetColor());
            if (found != counts.end())
                count = found->second;
        }
        m_display.Text("<c#a0a010ff>Color:</c> " + GetColorName(), "Regular", glm::vec2(10.0f, 30.0f), white);
        m_display.Text("<c#a0a010ff>Count:</c> " + std::to_string(count), "Regular", glm::vec2(10.0f, 60.0f), white);
    }
    m_display.End();
}
