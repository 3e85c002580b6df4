/*
 * Fills the mesh selector's wrist page with an opacity slider for each mesh tag and one for all
 * surfaces, and writes slider moves back to the MeshManager. Widgets are found by name, so the
 * names and arguments that BuildTagList gives a row are what OnTagSlider later looks up. Each hand
 * can have its own page: a finished change raises the other hand's transform flag in the manager,
 * and that hand's Update rebuilds its list and lowers the flag.
 */
#include "toolchain/components/meshselectortool/meshselectortoolmenuhandler.h"

#include <charconv>
#include <cstdio>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
// Expects a value already in percent: 37.6 gives "38%", whereas the fraction 0.376 would give
// "0%".
std::string Percent(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", double(value));
    return text;
}

VoxelProject* Current(const Tool* tool)
{
    Core* core = tool ? tool->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}
} // namespace

std::unique_ptr<SB::GUIElement> MeshSelectorToolMenuHandler::LoadMenu()
{
    GUILoader* loader = GUILoader::GetInstance();
    std::unique_ptr<SB::GUIElement> root = loader->LoadDOC("MeshSelectorToolMenu.xml");
    m_root = root.get();
    // The preset is the position in the label list, 1 for the highest opacity. OnEvent reads a
    // value above 0 the same way, so the order of the two labels matters.
    if (auto* radio = m_root ? dynamic_cast<SB::RadioButton*>(m_root->GetElement("mesh_opacity_radio_button")) : nullptr)
        radio->SetItems(2, 1, ConfigManager::GetBoolVariable("useHighestMeshTagOpacity") ? 1 : 0,
                        {"Use Lowest Tag Opacity", "Use Highest Tag Opacity"}, loader->GetColorVariable("AccentSolid"));
    if (Current(GetOwner()))
        BuildTagList();
    return root;
}

void MeshSelectorToolMenuHandler::BuildTagList()
{
    auto* list = m_root ? dynamic_cast<SB::ScrollWindow*>(m_root->GetElement("mesh_tags_scrollwindow")) : nullptr;
    if (!list)
        return;
    // The rows share one name, so the lookup yields the next row until none is left. The break
    // prevents an endless loop when a row can't be removed. This runs before the manager test, so
    // that the list also empties when no project is open.
    while (SB::GUIElement* row = list->GetElement("item_root"))
        if (!list->RemoveChild(row))
            break;
    VoxelProject* project = Current(GetOwner());
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
        return;
    // A local copy: the extra entry for all surfaces is added for display and does not reach the
    // manager's own table.
    std::map<std::string, float> rows = manager->GetTagOpacities();
    rows[kAllSurfaces] = manager->GetGlobalOpacity();
    const size_t count = rows.size();
    std::unique_ptr<SB::GUIElement> rowTemplate = GUILoader::GetInstance()->LoadDOC("MeshSelectorItemTemplate.xml");
    int k = 0;
    for (const auto& [tag, opacity] : rows)
    {
        if (!rowTemplate)
            break;
        std::unique_ptr<SB::GUIElement> row = rowTemplate->Clone();
        row->SetName("item_root");
        const bool all = tag == kAllSurfaces;
        // Counts tag rows alone, so their positions do not depend on where the map sorts the entry
        // for all surfaces.
        if (!all)
            ++k;
        if (auto* number = dynamic_cast<SB::Label*>(row->GetElement("tag_number")))
            number->SetText(all ? std::string() : "(" + std::to_string(k) + "/" + std::to_string(count) + ")");
        if (auto* name = dynamic_cast<SB::Label*>(row->GetElement("tag_name")))
            name->SetText(tag);
        if (auto* value = dynamic_cast<SB::Label*>(row->GetElement("opacity_value")))
        {
            value->SetText(Percent(opacity * 100.0f));
            // Renamed per tag so that OnTagSlider can find this one label from the page's root;
            // for the tag "axon" it becomes "opacity_value_axon". Map keys are unique, and so are
            // these names.
            value->SetName("opacity_value_" + tag);
        }
        if (auto* slider = dynamic_cast<SB::Slider*>(row->GetElement("mesh_tag_opacity_slider")))
        {
            // The slider works in percent and the manager in fractions: 0.4 is shown as 40, and
            // OnTagSlider multiplies by 0.01 on the way back. The argument carries the tag that
            // the slider's event will name.
            slider->SetValue(opacity * 100.0f);
            slider->SetArgument(tag);
        }
        // The row for all surfaces keeps the template's position, and the tags follow one pitch
        // apart. Three tags sit at 1, 2 and 3 pitches, and the scrolled length set below is 4
        // pitches.
        if (!all)
            row->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT, float(k) * kRowPitch);
        list->AddChild(std::move(row));
    }
    list->SetScrollRate(0.3f);
    list->SetSnapLength(kRowPitch);
    list->SetInternalLength(float(count) * kRowPitch);
    if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
        set->UpdateMeshOpacities();
    Core* core = GetOwner()->GetCore();
    // Done after the rows are in the tree, so that the new sliders are included. The page's root
    // is known to exist here, since the list was found through it.
    if (core && core->GetEventManager())
        m_root->AttachEvents(core->GetEventManager(), GetOwner()->GetHand() ? 8 : 16);
}

void MeshSelectorToolMenuHandler::FlagOtherHand()
{
    VoxelProject* project = Current(GetOwner());
    if (MeshManager* manager = project ? project->GetMeshManager() : nullptr)
    {
        // The first flag belongs to the right hand and the second to the left, as in Update. From
        // the right hand this stores false and true: the left page will rebuild, while this page,
        // already up to date, will not.
        const bool right = GetOwner()->GetHand();
        manager->SetTransformFlags(!right, right);
    }
}

void MeshSelectorToolMenuHandler::OnTagSlider(const SB::BasicEvents::GUIAction& event)
{
    VoxelProject* project = Current(GetOwner());
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
        return;
    // The event arrives during the drag and once more at its end. The visibility, focus and lock
    // calls below take this value or its negation, so the final event restores what the drag has
    // hidden.
    const bool dragging = event.inProgress;
    Core* core = GetOwner()->GetCore();
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
    {
        display->SetViewVisible(1, !dragging);
        display->SetViewVisible(0, !dragging);
    }
    // While a slider is dragged only it stays in view: the tool menu keeps only this hand's page,
    // the page only its list (which does not scroll meanwhile), the list only the slider's row.
    const glm::vec4 clear(0.0f);
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (SB::GUIElement* root = menus ? menus->GetToolMenu() : nullptr)
    {
        const bool right = GetOwner()->GetHand();
        const std::string content = right ? "ContentRight" : "ContentLeft";
        root->FocusChild("Background", dragging, clear);
        if (SB::GUIElement* background = root->GetElement("Background"))
        {
            background->FocusChild(content, dragging, clear);
            if (SB::GUIElement* hand = background->GetElement(content))
                hand->FocusChild(right ? "UserContentRight" : "UserContentLeft", dragging, clear);
        }
    }
    if (SB::GUIElement* page = m_root ? m_root->GetElement("mesh_selector_background") : nullptr)
    {
        if (auto* window = dynamic_cast<SB::ScrollWindow*>(page->GetElement("mesh_tags_scrollwindow")))
            window->SetLocked(dragging);
        page->FocusChild("mesh_tags_background", dragging, clear);
        if (SB::GUIElement* tags = page->GetElement("mesh_tags_background"))
            tags->FocusChild("mesh_tags_scrollwindow", dragging, GUILoader::GetInstance()->GetColorVariable("AccentFaint"));
    }
    if (auto* list = m_root ? m_root->GetElement("mesh_tags_scrollwindow") : nullptr)
        for (const auto& row : list->GetChildren())
        {
            auto* name = dynamic_cast<SB::Label*>(row->GetElement("tag_name"));
            // Compares the row's visible tag text with the slider's argument, so BuildTagList must
            // give both the same string.
            row->SetVisible(!dragging || (name && name->GetText() == event.argument));
        }
    if (auto* value = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement("opacity_value_" + event.argument)) : nullptr)
        value->SetText(Percent(event.value));
    // Applied during the drag as well, so the meshes follow the slider before it is released.
    if (event.argument == kAllSurfaces)
        manager->SetGlobalOpacity(event.value * 0.01f);
    else
        manager->SetTagOpacity(event.argument, event.value * 0.01f, !dragging);
    if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
        set->UpdateMeshOpacities();
    // What follows happens once per drag: the other page is not rebuilt at each step, and the key
    // frame is added just at the end.
    if (dragging)
        return;
    FlagOtherHand();
    // The key frame at the current time records the new opacity.
    if (KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr)
    {
        const glm::ivec2 times = keyFrames->GetKeyFrameTime(1);
        // Both components must be -1 for the key frame to be skipped; a pair with one other value
        // counts as a time.
        if (times != glm::ivec2(-1))
            if (const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(1))
                track->AddKeyFrame(times.x, times.y, false);
    }
}

void MeshSelectorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    if (event.name == "mesh_tag_opacity")
        OnTagSlider(event);
    else if (event.name == "opacity_precedence")
    {
        int value = 0;
        const char* begin = event.argument.data();
        const char* end = begin + event.argument.size();
        // Text after the number or an empty argument is refused before the setting is touched, so
        // the saved configuration keeps its old value.
        const auto [at, error] = std::from_chars(begin, end, value);
        if (error != std::errc() || at != end)
        {
            Print(PRINT_WARNING, "The opacity precedence \"%s\" is not a number; ignored.", event.argument.c_str());
            return;
        }
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", value > 0);
        ConfigManager::SaveConfig();
        VoxelProject* project = Current(GetOwner());
        if (project && project->GetMeshSetPtr())
            project->GetMeshSetPtr()->UpdateMeshOpacities();
        FlagOtherHand();
    }
    else if (event.name == "wrist_selection_action")
        BuildTagList();
}

void MeshSelectorToolMenuHandler::Update(float)
{
    VoxelProject* project = Current(GetOwner());
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
    {
        // Without a manager BuildTagList merely empties the list. The flag makes that happen once
        // instead of each frame, and it is reset below so that the next loss of the project
        // empties the list again.
        if (!m_clearedWithoutProject)
        {
            BuildTagList();
            m_clearedWithoutProject = true;
        }
        return;
    }
    m_clearedWithoutProject = false;
    std::array<bool, 2> flags = manager->GetTransformFlags();
    const size_t mine = GetOwner()->GetHand() ? 0 : 1;
    if (!flags[mine])
        return;
    BuildTagList();
    // The array is a local copy, so it has to be written back; the other hand's flag goes back as
    // it was read.
    flags[mine] = false;
    manager->SetTransformFlags(flags[0], flags[1]);
}
