/*
 * Fills the drone director tool's menu page and turns its GUI actions into changes of the drone
 * camera, the teleprompter and the stored configuration. LoadMenu builds the page from the
 * configuration and keeps a plain pointer to it, which the Set helpers search by element name.
 * OnEvent applies an action at once. Update then brings the page in line with the live state: it
 * serves this hand's dirty flag, rebuilds the script list when m_rebuildPending asks for it, and
 * refreshes two check boxes.
 */
#include "toolchain/components/dronedirectortool/dronedirectortoolmenuhandler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "teleprompter/teleprompter.h"
#include "toolchain/tool.h"

namespace
{
// Index 0 is the largest size, so a bigger font means a smaller index. The table needs kFontSizes
// entries, because the clamps let through indexes up to kFontSizes - 1.
const char* const kFontSizeNames[] = {"Large", "Medium", "Regular", "Small", "Smaller", "Smallest"};

// format must hold one floating-point conversion, as the value is passed as a double. snprintf
// cuts longer text to 63 characters and still terminates it.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
} // namespace

DroneDirectorToolMenuHandler::DroneDirectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // If owner, core or teleprompter is absent, m_chosenScript stays empty and RebuildScriptList
    // later picks the last script of the list.
    Core* core = owner ? owner->GetCore() : nullptr;
    if (Teleprompter* prompter = core ? core->GetTeleprompter() : nullptr)
        m_chosenScript = prompter->GetScriptName();
}

DroneDirectorToolMenuHandler::~DroneDirectorToolMenuHandler() = default;

bool DroneDirectorToolMenuHandler::RightHand() const { return GetOwner() && GetOwner()->GetHand(); }

const char* DroneDirectorToolMenuHandler::FontSizeName(int size)
{
    return kFontSizeNames[std::clamp(size, 0, kFontSizes - 1)];
}

int DroneDirectorToolMenuHandler::StoredFontSize()
{
    return std::clamp(ConfigManager::GetIntVariable("teleprompterFontSize"), 0, kFontSizes - 1);
}

std::string DroneDirectorToolMenuHandler::FocusName() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const DroneCamera* drone = core ? core->GetDroneCamera() : nullptr;
    return drone && drone->GetFocusMode() != 0 ? "Data" : "User";
}

// A null lookup result and an element of another type both make the cast null, and the call then
// does nothing. SetChecked and SetSlider work the same way.
void DroneDirectorToolMenuHandler::SetText(const char* name, const std::string& text) const
{
    if (auto* label = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement(name)) : nullptr)
        label->SetText(text);
}

void DroneDirectorToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = m_root ? dynamic_cast<SB::CheckBox*>(m_root->GetElement(name)) : nullptr)
        box->SetChecked(checked);
}

void DroneDirectorToolMenuHandler::SetSlider(const char* name, float value) const
{
    if (auto* slider = m_root ? dynamic_cast<SB::Slider*>(m_root->GetElement(name)) : nullptr)
        slider->SetValue(value);
}

std::unique_ptr<SB::GUIElement> DroneDirectorToolMenuHandler::LoadMenu()
{
    // The button template is read with the first page (the tools are made before the menus'
    // folder is known).
    if (!m_buttonTemplate)
        m_buttonTemplate = GUILoader::GetInstance()->LoadDOC("ScriptToolButtonTemplate.xml");
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("DroneDirectorToolMenu.xml");
    // The caller receives ownership of the page; m_root merely points to it and is usable as long
    // as the caller keeps the page alive.
    m_root = root.get();
    if (!m_root)
        return root;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    Teleprompter* prompter = core ? core->GetTeleprompter() : nullptr;
    SetText("label_focus_name", FocusName());
    const float speed = ConfigManager::GetFloatVariable("scrollSpeed");
    SetText("scrollSpeedValue", Format("%.0f%%", double(speed) * 100.0));
    SetSlider("scrollSpeedSlider", speed);
    const float mirror = ConfigManager::GetFloatVariable("mirrorSize");
    SetText("mirrorSizeValue", Format("%.2f", double(mirror)));
    SetSlider("mirrorSizeSlider", mirror);
    SetChecked("check_enable_teleprompter", prompter && prompter->GetIsEnabled());
    SetText("label_font_name", FontSizeName(StoredFontSize()));
    const bool single = ConfigManager::GetBoolVariable("SingleScript");
    SetChecked("toggle_single_script", single);
    if (prompter && single != prompter->GetSingleScript())
        prompter->SetSingleScript(single);
    // The script buttons are not made here; the next Update fills the list of the new page.
    m_rebuildPending = true;
    return root;
}

// size is stored as given, so callers pass it already limited to 0..5: from "Regular", index 2,
// the bigger action passes 1, "Medium", and at index 0 it passes 0 again. RefreshScript is not
// handed the size, so the setting is stored first.
void DroneDirectorToolMenuHandler::SetFontSize(int size)
{
    ConfigManager::SetIntVariable("teleprompterFontSize", size);
    ConfigManager::SaveConfig();
    SetText("label_font_name", FontSizeName(size));
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (Teleprompter* prompter = core ? core->GetTeleprompter() : nullptr)
        prompter->RefreshScript();
}

void DroneDirectorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    DroneCamera* drone = core->GetDroneCamera();
    Teleprompter* prompter = core->GetTeleprompter();
    const std::string& action = event.name;
    if (action == "swap_focus_mode")
    {
        if (!drone)
            return;
        drone->SetFocusMode(drone->GetFocusMode() == 0 ? 1 : 0);
        SetText("label_focus_name", FocusName());
        // This page's label is already up to date, so the flag raised is the other hand's: a swap
        // on the right-hand page sets second, which the left-hand page's Update clears after
        // refreshing its own label. The pair is a local copy and has to be written back.
        std::pair<bool, bool> dirty = drone->GetAreMenusDirty();
        (RightHand() ? dirty.second : dirty.first) = true;
        drone->SetAreMenusDirty(dirty);
    }
    else if (action == "selected_script")
    {
        if (prompter)
            prompter->SetScript(event.argument);
        m_chosenScript = event.argument;
        // Rebuilding deletes the list's buttons, among them the one that sent this action, so the
        // work is left to the next Update.
        m_rebuildPending = true;
    }
    else if (action == "scrollSpeed")
    {
        SetText("scrollSpeedValue", Format("%.2f%%", double(event.value) * 100.0));
        SetSlider("scrollSpeedSlider", event.value);
        ConfigManager::SetFloatVariable("scrollSpeed", event.value);
        ConfigManager::SaveConfig();
        if (prompter)
            prompter->SetScrollSpeed(event.value);
    }
    else if (action == "toggleTeleprompter")
    {
        SetChecked("check_enable_teleprompter", event.checked);
        if (prompter)
            prompter->SetIsEnabled(event.checked);
    }
    else if (action == "font_bigger")
        SetFontSize(std::max(StoredFontSize() - 1, 0));
    else if (action == "font_smaller")
        SetFontSize(std::min(StoredFontSize() + 1, kFontSizes - 1));
    else if (action == "singleScript")
    {
        if (prompter && event.checked != prompter->GetSingleScript())
            prompter->SetSingleScript(event.checked);
        ConfigManager::SetBoolVariable("SingleScript", event.checked);
        ConfigManager::SaveConfig();
    }
    else if (action == "droneToggle")
    {
        if (drone)
            drone->SetDroneEnabled(!drone->GetIsDroneEnabled());
    }
    else if (action == "mirrorsize")
    {
        SetText("mirrorSizeValue", Format("%.2f", double(event.value)));
        SetSlider("mirrorSizeSlider", event.value);
        ConfigManager::SetFloatVariable("mirrorSize", event.value);
        ConfigManager::SaveConfig();
    }
}

void DroneDirectorToolMenuHandler::Update(float dt)
{
    (void)dt;
    // Returning without a page leaves the dirty flag and m_rebuildPending as they are, so the work
    // waits until a page has been loaded.
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !m_root)
        return;
    DroneCamera* drone = core->GetDroneCamera();
    if (drone)
    {
        std::pair<bool, bool> dirty = drone->GetAreMenusDirty();
        // mine refers into the local copy, so clearing it reaches the camera through
        // SetAreMenusDirty below. The other hand's flag goes back unchanged.
        bool& mine = RightHand() ? dirty.first : dirty.second;
        if (mine)
        {
            SetText("label_focus_name", FocusName());
            mine = false;
            m_rebuildPending = true;
        }
        drone->SetAreMenusDirty(dirty);
    }
    if (m_rebuildPending)
    {
        RebuildScriptList();
        m_rebuildPending = false;
    }
    Teleprompter* prompter = core->GetTeleprompter();
    SetChecked("check_enable_teleprompter", prompter && prompter->GetIsEnabled());
    SetChecked("toggle_drone_camera", drone && drone->GetIsDroneEnabled());
}

void DroneDirectorToolMenuHandler::RebuildScriptList()
{
    auto* list = m_root ? dynamic_cast<SB::ScrollWindow*>(m_root->GetElement("scripts_scrollwindow")) : nullptr;
    if (!list)
        return;
    // The list is taken off its event channel while its children are replaced, and attached again
    // at the end with the channel of the tool's hand.
    list->DetachEvents();
    list->DeleteChildren();
    Core* core = GetOwner()->GetCore();
    Teleprompter* prompter = core ? core->GetTeleprompter() : nullptr;
    const std::vector<std::string> names = prompter ? prompter->GetScriptNames() : std::vector<std::string>();
    float y = 0.0f;
    if (m_buttonTemplate)
        for (const std::string& name : names)
        {
            // With no script chosen yet, the last name becomes the chosen one. names is not empty
            // inside the loop, so back() is valid.
            if (m_chosenScript.empty())
                m_chosenScript = names.back();
            std::unique_ptr<SB::GUIElement> item = m_buttonTemplate->Clone();
            // Buttons are stacked from the top at 0, 85, 170 points and so on. Three scripts leave
            // y at 255, which gives the list a length of 225.
            item->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, y);
            auto* button = dynamic_cast<SB::InteractiveElement*>(item->GetElement("Button"));
            if (button)
            {
                button->SetAction("selected_script");
                button->SetArgument(name);
                if (name == m_chosenScript)
                    button->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable("Accent") * 0.9f);
            }
            if (auto* label = dynamic_cast<SB::Label*>(item->GetElement("ButtonLabel")))
                label->SetText(name);
            list->AddChild(std::move(item));
            y += kScriptPitch;
        }
    // The last button's height is 30 points short of the pitch; an empty list has no length.
    list->SetInternalLength(std::max(y - 30.0f, 0.0f));
    list->SetSnapLength(kSnapLength);
    if (core && core->GetEventManager())
        list->AttachEvents(core->GetEventManager(), RightHand() ? kRightHandChannel : kLeftHandChannel);
}
