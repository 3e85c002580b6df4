/*
 * Turns GUI actions and menu resets into calls on the tool's MeshCorrectorToolLogic, which is
 * looked up through the owner on each call and not stored. Without an owner or that component, a
 * selection or a reset passes without effect.
 */
#include "toolchain/components/meshcorrectortool/meshcorrectortoolmenuhandler.h"

#include "logging.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"
#include "toolchain/tool.h"

void MeshCorrectorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    if (event.name == "mesh_bounded_slice")
        return;
    if (event.name == "wrist_selection_action")
    {
        if (auto* logic = GetOwner() ? GetOwner()->GetComponent<MeshCorrectorToolLogic>() : nullptr)
            logic->OnWristSelection();
        return;
    }
    // Only names that match neither test above get here; a selection without logic has already
    // returned.
    Print(PRINT_WARNING, "Unexpected event %s", event.name.c_str());
}

std::unique_ptr<SB::GUIElement> MeshCorrectorToolMenuHandler::LoadMenu()
{
    return GUILoader::GetInstance()->LoadDOC("MeshCorrectorToolMenu.xml");
}

void MeshCorrectorToolMenuHandler::ResetMenu()
{
    if (auto* logic = GetOwner() ? GetOwner()->GetComponent<MeshCorrectorToolLogic>() : nullptr)
        logic->Reset();
}
