/*
 * Fills the SWC tool's settings menu from the saved configuration and the tool's logic, and
 * carries the user's clicks back to both. LoadMenu builds the element tree and keeps plain
 * pointers into it, which the later refresh methods use, so those find nothing to update until it
 * has run. OnEvent dispatches on the action's name: per-hand settings go to ConfigManager and are
 * saved at once, while the node type and the edit mode go straight to SWCToolLogic. The list of
 * types is parsed anew from "swcTypes" on each use, and the menu refers to a type by its position
 * in that list.
 */
#include "toolchain/components/swctool/swctoolmenuhandler.h"

#include <charconv>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/tool.h"

namespace
{
// The label font of the patch size.
constexpr int kValueFont = 4;
// Height of one type in the list, in points.
constexpr float kTypeHeight = 70.0f;

// A decimal number at the start of text (leading blanks and a sign allowed, trailing text
// ignored); false when there is none or it does not fit an int.
bool ParseLeadingInt(const std::string& text, int& value)
{
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand;
    // a minus sign it reads itself. "+12 abc" gives 12, while empty text fails.
    while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\n'))
        ++begin;
    if (begin < end && *begin == '+')
        ++begin;
    return std::from_chars(begin, end, value).ec == std::errc();
}

template <class T>
T* Find(SB::GUIElement* root, const char* name)
{
    // A null root, a null lookup result and an element of another class all end as null, so
    // callers need only one test before using the widget.
    return dynamic_cast<T*>(root ? root->GetElement(name) : nullptr);
}
} // namespace

// Splits "number:name" entries at the semicolons. With "1:soma;3:dendrite" the first entry ends at
// 6, the second starts at 7 and ends at the size, 17, and start becomes 18, which ends the loop.
// An empty list makes one pass and yields nothing.
std::vector<std::pair<int, std::string>> SWCToolMenuHandler::SWCTypes()
{
    std::vector<std::pair<int, std::string>> types;
    const std::string list = ConfigManager::GetStringVariable("swcTypes");
    size_t start = 0;
    while (start <= list.size())
    {
        const size_t end = std::min(list.find(';', start), list.size());
        const std::string entry = list.substr(start, end - start);
        const size_t colon = entry.find(':');
        int number = 0;
        // Entries without a colon or a leading number are dropped, so positions count accepted
        // entries only. Only the first colon splits; later ones stay in the name.
        if (colon != std::string::npos && ParseLeadingInt(entry.substr(0, colon), number))
            types.emplace_back(number, entry.substr(colon + 1));
        start = end + 1;
    }
    return types;
}

SWCToolLogic* SWCToolMenuHandler::GetLogic() const
{
    return GetOwner() ? GetOwner()->GetComponent<SWCToolLogic>() : nullptr;
}

bool SWCToolMenuHandler::RightHand() const
{
    const SB::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    // The bound controller decides the hand; the tool's own hand setting counts only while no
    // controller is bound.
    return controller ? controller->IsRight() : (GetOwner() && GetOwner()->GetHand());
}

void SWCToolMenuHandler::ShowPatchSize(float size)
{
    if (auto* label = Find<SB::Label>(m_menu, "patch_size_value"))
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", double(size));
        label->SetText(text, kValueFont);
    }
}

std::unique_ptr<SB::GUIElement> SWCToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("SWCToolMenu.xml");
    // The caller owns the tree; m_menu and m_channelList merely point into it and are valid only
    // as long as it lives.
    m_menu = root.get();
    m_channelList = m_menu ? m_menu->GetElement("channel_list") : nullptr;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // Without an open project the count keeps its previous value.
    if (VoxelProject* project = core ? core->GetCurrentProject() : nullptr)
        m_channelCount = project->GetChannelCount();
    // Without a controller the widgets keep the state the XML gave them.
    if (!m_menu || !GetOwner()->GetController())
        return root;

    const bool right = RightHand();
    SWCToolLogic* logic = GetLogic();
    if (auto* box = Find<SB::CheckBox>(m_menu, "trace_cut_checkbox"))
        box->SetChecked(ConfigManager::GetBoolVariable(right ? "swcCutR" : "swcCutL"));
    if (auto* box = Find<SB::CheckBox>(m_menu, "edit_node_type_checkbox"))
        box->SetChecked(logic && logic->GetState() == SWCToolLogic::EditingType);
    if (auto* box = Find<SB::CheckBox>(m_menu, "swctool_lockRadius"))
        box->SetChecked(ConfigManager::GetBoolVariable(right ? "lockRadiusR" : "lockRadiusL"));
    UpdateChannelList(ConfigManager::GetIntVariable(right ? "assistedTracingCh.R" : "assistedTracingCh.L"),
                      m_channelCount);
    const float patch = ConfigManager::GetFloatVariable(right ? "patchSizeR" : "patchSizeL");
    if (auto* slider = Find<SB::Slider>(m_menu, "patch_size_slider"))
        slider->SetValue(patch);
    ShowPatchSize(patch);

    const std::vector<std::pair<int, std::string>> types = SWCTypes();
    std::vector<std::string> names;
    std::vector<glm::vec4> colours;
    int selected = 0;
    for (size_t i = 0; i < types.size(); ++i)
    {
        names.push_back(types[i].second);
        // The colour table's components run to 255, the widget takes them up to 1.
        colours.push_back(GetIndexedColorVec4(types[i].first) * (1.0f / 255.0f));
        // Matches by type number but stores the position, which is what the radio button expects.
        // With no match the first item is shown as selected.
        if (logic && types[i].first == logic->GetNodeType())
            selected = int(i);
    }
    // The scroll length and the button's height must agree, or the last types could not be
    // reached; 7 types give 490 points.
    const float height = float(types.size()) * kTypeHeight;
    if (auto* window = Find<SB::ScrollWindow>(m_menu, "swc_types_scrollwindow"))
    {
        window->SetInternalLength(height);
        window->SetScrollRate(0.3f);
    }
    if (auto* radio = Find<SB::RadioButton>(m_menu, "swc_color_radio_button"))
    {
        radio->SetLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::PT, height);
        radio->SetItems(int(types.size()), 1, selected, names, colours);
    }
    return root;
}

void SWCToolMenuHandler::UpdateChannelList(int selected, int channelCount)
{
    if (!m_channelList)
        return;
    const auto& children = m_channelList->GetChildren();
    for (int k = 0; k < int(children.size()); ++k)
    {
        SB::GUIElement* child = children[size_t(k)].get();
        if (!child)
            continue;
        // The children come in pairs, two per channel, with the check box first. With channelCount
        // 2, children 0 to 5 (entries 0, 1 and 2) are visible and the rest hidden; selected 2
        // checks child 4 and clears the other boxes.
        child->SetVisible(k / 2 <= channelCount);
        if (k % 2 == 0)
            if (auto* box = dynamic_cast<SB::CheckBox*>(child))
                box->SetChecked(k / 2 == selected);
    }
}

void SWCToolMenuHandler::UpdateEditTypeCheckbox()
{
    // The state can also change outside the menu, so the box is set from the logic and not from
    // the last click.
    SWCToolLogic* logic = GetLogic();
    if (auto* box = Find<SB::CheckBox>(m_menu, "edit_node_type_checkbox"))
        box->SetChecked(logic && logic->GetState() == SWCToolLogic::EditingType);
}

void SWCToolMenuHandler::ResetAssistedTracing()
{
    // Clears the channel of both hands, whichever holds this tool, then puts this tool's logic
    // back to Idle.
    ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
    ConfigManager::SaveConfig();
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    ConfigManager::SaveConfig();
    if (SWCToolLogic* logic = GetLogic())
        logic->ResetState();
}

void SWCToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    const std::string& name = event.name;
    const bool right = RightHand();
    SWCToolLogic* logic = GetLogic();
    if (name == "swctool_snapping")
    {
        int channel = 0;
        if (!ParseLeadingInt(event.argument, channel))
        {
            PrintFunc("SWC tool menu: the channel \"%s\" is not a number; ignored\n", event.argument.c_str());
            return;
        }
        // Unchecks the previously chosen channel, so the check boxes act as one exclusive choice.
        UpdateChannelList(channel, m_channelCount);
        ConfigManager::SetIntVariable(right ? "assistedTracingCh.R" : "assistedTracingCh.L", channel);
        ConfigManager::SaveConfig();
    }
    else if (name == "swctool_cut" || name == "swctool_lockRadius")
    {
        const char* key = name == "swctool_cut" ? (right ? "swcCutR" : "swcCutL") : (right ? "lockRadiusR" : "lockRadiusL");
        ConfigManager::SetBoolVariable(key, event.checked);
        ConfigManager::SaveConfig();
    }
    else if (name == "swc_patch_size")
    {
        ConfigManager::SetFloatVariable(right ? "patchSizeR" : "patchSizeL", event.value);
        ConfigManager::SaveConfig();
        ShowPatchSize(event.value);
    }
    else if (name == "select_swc_color")
    {
        int index = 0;
        const std::vector<std::pair<int, std::string>> types = SWCTypes();
        // The argument is a position, not a type number: with "1:soma;3:dendrite", index 1 selects
        // type 3. The negative test must precede the cast to size_t, which would turn -1 into a
        // huge value.
        if (!ParseLeadingInt(event.argument, index) || index < 0 || size_t(index) >= types.size())
        {
            PrintFunc("SWC tool menu: no SWC type \"%s\"; ignored\n", event.argument.c_str());
            return;
        }
        if (logic)
            logic->SetNodeType(types[size_t(index)].first);
    }
    else if (name == "wrist_selection_action")
    {
        if (logic)
            logic->ResetState();
    }
    else if (name == "edit_node_type")
    {
        Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
        // Edit mode is switched only while a project is open; unchecking returns to Idle.
        if (logic && core && core->GetCurrentProject())
            logic->SetState(event.checked ? SWCToolLogic::EditingType : SWCToolLogic::Idle);
    }
}
