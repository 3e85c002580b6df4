/*
 * Steps the project through its frames as the dial turns, and redraws the cursor and a text
 * display on each update. The display is written after the dial is handled and shows the frame the
 * project reports, not the one asked for. The colour kept here is also read and set by the logic
 * and the menu page, and it decides the cursor's look.
 */
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/tool.h"

OnionTrackerToolScene::OnionTrackerToolScene(Tool* owner) : KeyFrameToolScene(owner) {}

OnionTrackerToolScene::~OnionTrackerToolScene() = default;

void OnionTrackerToolScene::Initialize(const pugi::xml_node& element)
{
    KeyFrameToolScene::Initialize(element);
    m_dial.steps[0] = kOnionDetents;
    m_dial.inertia[0] = false;
    m_dial.velocity[0] = 0.0f;
    // Starts level with the dial, so the first Update sees no step that the user did not make.
    m_lastIndex = m_dial.index[0];
    m_frameSkip = 1;
    m_color = 0;
    m_previousColor = 0;
}

void OnionTrackerToolScene::SetColor(int color)
{
    // The eraser is never remembered as the previous colour, so choosing it twice still leaves a
    // drawing colour to return to.
    if (GetColorId() != kEraser)
        m_previousColor = GetColorId();
    m_color = color;
}

std::string OnionTrackerToolScene::FormatDisplay(int frame, int skip)
{
    // Frames count from 0 inside and from 1 on the display: frame 4 shows as 5.
    return "Frame: <c#a0a010ff>" + std::to_string(frame + 1) + "</c><n>Frame Skip: <c#a0a010ff>" +
           std::to_string(skip) + "</c>";
}

void OnionTrackerToolScene::Update(float dt)
{
    // Calls past the direct base, so an Update in KeyFrameToolScene would not run; the dial is
    // driven below instead.
    DefaultToolScene::Update(dt);
    Tool* owner = GetOwner();
    Core* core = owner ? owner->GetCore() : nullptr;
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!project)
        return;
    m_dial.Update(owner->GetController().get(), dt);
    const int before = m_lastIndex;
    m_lastIndex = m_dial.index[0];
    // With a skip of 5, one step back from frame 10 asks for frame 5.
    const int step = DialStep(before, m_lastIndex, kOnionDetents);
    if (step != 0)
    {
        // Frames outside the volume are ignored by the project.
        project->LoadFrame(project->GetCurrentFrameId() + step * m_frameSkip, true);
        BlockSwipe();
    }
    DrawCursor();
    if (m_display.Begin())
    {
        m_display.Text(FormatDisplay(project->GetCurrentFrameId(), m_frameSkip), "Regular", glm::vec2(10.0f, 25.0f),
                       glm::ivec4(255));
        m_display.End();
    }
}

void OnionTrackerToolScene::DrawCursor()
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!renderer || !sync || !controller)
        return;
    const glm::vec3 p = GetPointerPosition(controller);
    if (GetColorId() == kEraser)
    {
        renderer->AddCross(*sync, p, kCrossHalfLength, kCrossSize, glm::ivec4(255, 0, 0, 255));
        return;
    }
    const auto* logic = GetOwner()->GetComponent<OnionTrackerToolLogic>();
    const bool series = logic && logic->GetColorSeriesMode();
    // The cursor is three times as large in colour-series mode: with a multiplier of 2 it is 0.006
    // instead of 0.002.
    const float size = ConfigManager::GetFloatVariable("radiusMultiplier") * (series ? 0.003f : 0.001f);
    renderer->AddVertex(p, size, glm::ivec4(GetOnionColorValue(GetColorId()), 255));
    if (series)
    {
        sync->EndSWCSpheres();
        renderer->EndSWCSpheres();
    }
    else
    {
        sync->EndPoints();
        renderer->EndPoints();
    }
}
