/*
 * Loads the wrist page of the mesh review tool and turns its GUI actions into changes elsewhere.
 * The colour goes to the scene component, laser mode to the logic component and label colouring to
 * the configuration. LoadMenu reads those same places to preset the widgets, so a page built again
 * shows the settings in force. Starting a review works on the menu stack and on the current
 * project's mesh set.
 */
#include "toolchain/components/meshreviewtool/meshreviewtoolmenuhandler.h"

#include <charconv>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshset.h"
#include "logging.h"
#include "menustates/meshreviewmenustate.h"
#include "menustates/menustatemachine.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"
#include "toolchain/tool.h"

std::unique_ptr<SB::GUIElement> MeshReviewToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("MeshReviewToolMenu.xml");
    // A plain pointer into the tree that the return value hands over; it is valid for as long as
    // the receiver keeps that tree.
    m_root = root.get();
    if (!m_root)
        return root;
    auto* scene = dynamic_cast<MeshReviewToolScene*>(GetScene());
    // The wrapped colour is passed, not the raw index, so the preset item stays within the eight:
    // index 9 presets item 1.
    if (auto* radio = dynamic_cast<SB::RadioButton*>(m_root->GetElement("mesh_review_color_radio_button")))
        radio->SetItems(4, 2, scene ? scene->GetReviewColor() : 0, GetPaletteNames(), GetPaletteColors());
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_root->GetElement("color_all_supervoxels")))
        box->SetChecked(ConfigManager::GetBoolVariable("colorMeshesByLabel"));
    if (auto* laser = dynamic_cast<SB::CheckBox*>(m_root->GetElement("laser_mode")))
        if (auto* logic = GetOwner() ? GetOwner()->GetComponent<MeshReviewToolLogic>() : nullptr)
            laser->SetChecked(logic->GetLaserMode());
    return root;
}

void MeshReviewToolMenuHandler::BeginReview()
{
    // Owner and project are used unchecked. OnEvent has tested both before it calls here, and
    // another caller must do the same.
    Core* core = GetOwner()->GetCore();
    VoxelProject* project = core->GetCurrentProject();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    if (menus)
        // Never below the fourth state, and never the root: PopState refuses the last one.
        while (menus->GetStateCount() > kReviewMenuDepth && menus->GetStateCount() > 1)
        {
            // A pop that leaves the count unchanged ends the loop, which would otherwise never
            // finish.
            const size_t before = menus->GetStateCount();
            menus->PopState();
            if (menus->GetStateCount() == before)
                break;
        }
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    if (!set || !set->GetMeshQueue().empty())
        return;
    if (MeshReviewPointManager* points = project->GetMeshReviewPointManager())
        points->LoadReview(project);
    set->SetMeshReviewMode(true);
    if (menus)
        menus->PushState<MeshReviewMenuState>();
}

void MeshReviewToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetCurrentProject())
        return;
    if (event.name == "begin_mesh_review")
        BeginReview();
    else if (event.name == "select_review_color")
    {
        int index = 0;
        const char* begin = event.argument.data();
        const char* end = begin + event.argument.size();
        // The whole argument must be digits with an optional minus: "3" passes, while "3a" and an
        // empty text do not. "-1" passes here and is refused by SetReviewColor.
        const auto [at, error] = std::from_chars(begin, end, index);
        if (error != std::errc() || at != end)
        {
            Print(PRINT_WARNING, "The review colour \"%s\" is not a number; ignored.", event.argument.c_str());
            return;
        }
        if (auto* scene = dynamic_cast<MeshReviewToolScene*>(GetScene()))
            scene->SetReviewColor(index);
    }
    else if (event.name == "laser_mode")
    {
        if (auto* logic = GetOwner()->GetComponent<MeshReviewToolLogic>())
            logic->SetLaserMode(event.checked);
    }
    else if (event.name == "color_all_supervoxels")
    {
        ConfigManager::SetBoolVariable("colorMeshesByLabel", event.checked);
        ConfigManager::SaveConfig();
    }
}
