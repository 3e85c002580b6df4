#include "toolchain/components/countingtool/countingtoolscene.h"

#include <cstdio>
#include <map>

#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/tool.h"

CountingToolScene::CountingToolScene(Tool* owner) : DefaultToolScene(owner) {}
CountingToolScene::~CountingToolScene() = default;

void CountingToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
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
    if (index < 0)
    {
        Print(PRINT_WARNING, "The counting tool keeps its colour: %d names no colour", index);
        return old;
    }
    m_previous = m_current;
    m_current = index;
    return old;
}

void CountingToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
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

void CountingToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    const std::shared_ptr<SB::SceneNode> root = GetDisplay();
    m_trackpadNode = root ? root->FindNode("trackpad") : nullptr;
    m_arrowNode = root ? root->FindNode("arrow") : nullptr;
    m_displayNode = root ? root->FindNode("display") : nullptr;
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void CountingToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    DefaultToolScene::Render(queue, camera);
    m_display.Draw(m_displayNode, camera);
}

void CountingToolScene::DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue,
                                           SB::VR::IControllerPtr controller)
{
    SetRestPose(m_arrowNode);
    SetRestPose(m_trackpadNode);
    DefaultToolScene::DrawDisplayContent(model, queue, controller);
}
