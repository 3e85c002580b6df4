// MeshReviewToolMenuHandler: the mesh review tool's wrist page ("MeshReviewToolMenu.xml"): the
// review colour (radio group "mesh_review_color_radio_button", the annotation palette 4 by 2,
// action "select_review_color" with the colour's index), laser mode ("laser_mode"), colouring the
// meshes by their label ("color_all_supervoxels", the setting "colorMeshesByLabel") and the button
// that starts a review ("begin_mesh_review").
//
// Starting a review closes the menus above the fourth (never the root), switches the mesh set
// to review mode with the stored review points loaded, and opens the mesh-review menu; nothing
// happens after the menus are closed while meshes are still waiting to be shown. A colour
// argument that is not a whole number from 0 up is ignored with a warning.
//
// Threads: the frame-loop thread only.
#pragma once

#include <memory>

#include "toolchain/components/toolmenuhandler.h"

class MeshReviewToolMenuHandler : public ToolMenuHandler
{
public:
    // Starting a review closes menus until this many states remain.
    static constexpr size_t kReviewMenuDepth = 4;

    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    SB::GUIElement* GetPage() const { return m_root; }

    // The "begin_mesh_review" action.
    void BeginReview();

private:
    // The page's root: owned by the GUI tree the page was handed to.
    SB::GUIElement* m_root = nullptr;
};
