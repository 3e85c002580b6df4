/*
 * Connects the widgets of the tool's page to three places: the configuration for the two display
 * settings, the logic component for the colour-series mode, and the scene for frame skip and
 * colour. LoadMenu fills the widgets from those places, and OnEvent writes changes back. Both
 * hands share the two settings, so a change raises the other hand's flag in the manager, and that
 * hand's Update reads the settings again and lowers the flag.
 */
#include "toolchain/components/oniontrackertool/oniontrackertoolmenuhandler.h"

#include <algorithm>
#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "toolchain/components/guiargument.h"
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"

namespace
{

OnionTrackingManager* ManagerOf(const Tool* tool)
{
    Core* core = tool ? tool->GetCore() : nullptr;
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    return project ? project->GetOnionTrackingManager() : nullptr;
}
} // namespace

OnionTrackerToolMenuHandler::~OnionTrackerToolMenuHandler() = default;

std::string OnionTrackerToolMenuHandler::FrameSkipText(int skip) { return " " + std::to_string(skip) + " "; }

void OnionTrackerToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = m_root ? dynamic_cast<SB::CheckBox*>(m_root->GetElement(name)) : nullptr)
        box->SetChecked(checked);
}

std::unique_ptr<SB::GUIElement> OnionTrackerToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> page = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kOnionTracker);
    // Only a borrowed pointer: the page goes to the caller, which must keep it alive while this
    // handler can still get events or updates. A failed load leaves it null, which the other
    // methods check for.
    m_root = page.get();
    if (!m_root)
    {
        Print(PRINT_ERROR, "The onion tracker's menu \"%s\" did not load", ToolMenuFiles::kOnionTracker);
        return page;
    }
    const auto* scene = dynamic_cast<OnionTrackerToolScene*>(GetScene());
    const auto* logic = GetOwner() ? GetOwner()->GetComponent<OnionTrackerToolLogic>() : nullptr;
    SetChecked("show_series_numbers_checkbox", ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    SetChecked("onion_trails_checkbox", ConfigManager::GetBoolVariable("showOnionTrails"));
    SetChecked("color_series_checkbox", logic && logic->GetColorSeriesMode());
    const int skip = scene ? scene->GetFrameSkip() : 1;
    if (auto* slider = dynamic_cast<SB::Slider*>(m_root->GetElement("frame_skip_slider")))
        slider->SetValue(float(skip));
    if (auto* label = dynamic_cast<SB::Label*>(m_root->GetElement("frame_skip_value")))
        label->SetText(FrameSkipText(skip));
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement("onion_color_radio_button")))
        radio->SetItems(4, 2, scene ? scene->GetColorId() : 0, GetPaletteNames(), GetPaletteColors());
    return page;
}

void OnionTrackerToolMenuHandler::MarkOtherPage() const
{
    OnionTrackingManager* manager = ManagerOf(GetOwner());
    if (!manager)
        return;
    // Works on a copy of both flags, so this hand's own flag is written back as it was read. A
    // non-zero GetHand() picks the second flag here and the first in Update; the two choices must
    // stay opposite.
    std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    (GetOwner()->GetHand() ? dirty.second : dirty.first) = true;
    manager->SetAreMenusDirty(dirty);
}

void OnionTrackerToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    auto* scene = dynamic_cast<OnionTrackerToolScene*>(GetScene());
    if (event.name == "onion_series_numbers" || event.name == "onion_trails")
    {
        // The new value is stored before the other page is marked, so that page reads it when it
        // sees its flag.
        ConfigManager::SetBoolVariable(event.name == "onion_trails" ? "showOnionTrails" : "showOnionSeriesNumbers",
                                       event.checked);
        ConfigManager::SaveConfig();
        MarkOtherPage();
    }
    else if (event.name == "onion_color_series")
    {
        if (auto* logic = GetOwner() ? GetOwner()->GetComponent<OnionTrackerToolLogic>() : nullptr)
            logic->SetColorSeriesMode(event.checked);
    }
    else if (event.name == "onion_frame_skip")
    {
        // NaN would pass through the clamp, and converting it to int is undefined, so values that
        // are not finite are dropped. The rest are limited, then cut to whole numbers: 0.4 gives
        // 1, 2.9 gives 2 and 5000000 gives 1000000.
        if (!scene || !std::isfinite(event.value))
            return;
        const int skip = int(std::clamp(event.value, 1.0f, float(kMaxFrameSkip)));
        scene->SetFrameSkip(skip);
        if (auto* label = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement("frame_skip_value")) : nullptr)
            label->SetText(FrameSkipText(skip));
    }
    else if (event.name == "select_onion_color")
    {
        int colour = 0;
        // Text that does not parse, or a number outside 0 to 7, leaves the colour as it was.
        if (scene && ParseGuiInt(event.argument, colour) && colour >= 0 && colour <= OnionTrackerToolScene::kEraser)
            scene->SetColor(colour);
    }
}

void OnionTrackerToolMenuHandler::Update(float dt)
{
    (void)dt;
    OnionTrackingManager* manager = ManagerOf(GetOwner());
    if (!manager || !m_root)
        return;
    std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    // A reference into the local pair, so clearing it takes effect only through SetAreMenusDirty
    // below. The early return above leaves the flag raised until a page is loaded.
    bool& mine = GetOwner()->GetHand() ? dirty.first : dirty.second;
    if (!mine)
        return;
    SetChecked("show_series_numbers_checkbox", ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    SetChecked("onion_trails_checkbox", ConfigManager::GetBoolVariable("showOnionTrails"));
    mine = false;
    manager->SetAreMenusDirty(dirty);
}
