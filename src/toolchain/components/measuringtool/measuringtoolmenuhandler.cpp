/*
 * Connects the options page of the measuring tool with the project's measuring manager and the
 * stored settings. Events from the page change the manager or a setting, and the check boxes are
 * filled from those two sources, not from a copy kept here. LoadMenu has to run before any box can
 * be found; until then a refresh leaves the page alone. The two hands' handlers reach each other
 * through a pair of flags in the manager, which OnEvent sets and Update takes.
 */
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/tool.h"

namespace
{
const char* const kWithinCutPlanes = "measureWithinCutplanes";
const char* const kLineSegments = "measureLineSegments";

// A missing page, an unknown name and an element that is not a check box are all ignored, which
// lets SetOptionBoxes run before the page is loaded.
void Check(SB::GUIElement* root, const char* name, bool checked)
{
    if (auto* box = dynamic_cast<SB::CheckBox*>(root ? root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}
} // namespace

MeasuringToolManager* MeasuringToolMenuHandler::CurrentManager() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    BaseProject* project = core ? core->GetCurrentProject() : nullptr;
    return project ? project->GetMeasuringToolManager() : nullptr;
}

void MeasuringToolMenuHandler::SetOptionBoxes()
{
    Check(m_menu, "measure_line_segments_checkbox", ConfigManager::GetBoolVariable(kLineSegments));
    Check(m_menu, "measure_within_cutplanes_checkbox", ConfigManager::GetBoolVariable(kWithinCutPlanes));
}

std::unique_ptr<SB::GUIElement> MeasuringToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("MeasuringToolMenu.xml");
    // Has to be set before the two calls below, because both look for their boxes through it.
    // Ownership passes to the caller with the return value.
    m_menu = root.get();
    SetOptionBoxes();
    RefreshAngleMode();
    return root;
}

void MeasuringToolMenuHandler::ResetDisplayLengths() const
{
    if (auto* scene = dynamic_cast<MeasuringToolScene*>(GetScene()))
    {
        scene->SetLocalLength(0.0f);
        scene->SetTotalLength(0.0f);
    }
}

void MeasuringToolMenuHandler::RefreshAngleMode()
{
    if (!m_menu)
        return;
    MeasuringToolManager* manager = CurrentManager();
    if (!manager)
        return;
    // Refreshing is more than a redraw: it also makes hidden measurements visible again, for both
    // hands, since the flag is the manager's.
    manager->SetShowMeasurements(true);
    const bool angleMode = manager->GetIsAngleMode();
    Check(m_menu, "angle_tool_checkbox", angleMode);
    if (auto* scene = dynamic_cast<MeasuringToolScene*>(GetScene()))
    {
        scene->SetDisplayMode(angleMode ? MeasuringToolScene::kAngleMode : MeasuringToolScene::kDistanceMode);
        scene->SetAngle(0.0f);
        scene->SetLocalLength(0.0f);
        scene->SetTotalLength(0.0f);
    }
}

void MeasuringToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& name = event.name;
    if (name == "wrist_selection_action")
    {
        RefreshAngleMode();
        return;
    }
    MeasuringToolManager* manager = CurrentManager();
    if (!manager)
        return;
    if (name == "measuring_undo")
    {
        manager->UndoMeasurement();
        ResetDisplayLengths();
    }
    else if (name == "measuring_clear")
    {
        manager->ClearMeasurements();
        ResetDisplayLengths();
    }
    else if (name == "angle_undo")
        manager->UndoAngle();
    else if (name == "angle_clear")
        manager->ClearAngles();
    else if (name == "angle_tool")
    {
        // The manager's flag is flipped rather than copied from event.checked, and the display
        // then follows the manager.
        manager->SetIsAngleMode(!manager->GetIsAngleMode());
        if (auto* scene = dynamic_cast<MeasuringToolScene*>(GetScene()))
            scene->SetDisplayMode(manager->GetIsAngleMode() ? MeasuringToolScene::kAngleMode
                                                            : MeasuringToolScene::kDistanceMode);
    }
    else if (name == "measure_within_cutplanes" || name == "measure_line_segments")
    {
        ConfigManager::SetBoolVariable(name == "measure_within_cutplanes" ? kWithinCutPlanes : kLineSegments,
                                       event.checked);
        ConfigManager::SaveConfig();
        // The other hand's menu reads its boxes again: a change on the left asks the right.
        const bool right = GetOwner() && GetOwner()->GetHand();
        // A change on the right gives (false, true) and so asks the left.
        manager->SetMenuRefreshFlags(!right, right);
    }
}

void MeasuringToolMenuHandler::Update(float dt)
{
    (void)dt;
    MeasuringToolManager* manager = CurrentManager();
    if (!manager)
        return;
    auto [forRight, forLeft] = manager->GetMenuRefreshFlags();
    const bool right = GetOwner() && GetOwner()->GetHand();
    if ((forRight && right) || (forLeft && !right))
    {
        // A hand whose page was never loaded has no boxes to set; the request is dropped.
        SetOptionBoxes();
        forRight = false;
        forLeft = false;
    }
    // Writing the pair back is what clears a request. After a change on the left the flags are
    // (true, false): the left hand's Update returns them unchanged, and the right hand's sets its
    // boxes and writes (false, false).
    manager->SetMenuRefreshFlags(forRight, forLeft);
}
