// MeshCorrectorToolMenuHandler: the mesh corrector's wrist-menu page ("MeshCorrectorToolMenu.xml").
// It answers "mesh_bounded_slice" (accepted, nothing to do) and "wrist_selection_action" (another
// project was chosen: the tool drops its choice or preview of the previous one); a rebuild of the
// wrist menu for the current project resets the tool to split mode.
#pragma once

#include <memory>

#include "toolchain/components/toolmenuhandler.h"

class MeshCorrectorToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void ResetMenu() override;
};
