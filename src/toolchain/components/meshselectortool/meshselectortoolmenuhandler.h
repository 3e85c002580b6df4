// MeshSelectorToolMenuHandler: the mesh selector's wrist page ("MeshSelectorToolMenu.xml"). It
// lists the current project's mesh tags, one row each ("MeshSelectorItemTemplate.xml": number,
// name, opacity and a slider 0 to 100) after the row "<b>All Surfaces</b>" for the global surface
// opacity, and chooses whether a mesh with several tags takes the lowest or the highest of their
// opacities (the radio group "mesh_opacity_radio_button": "opacity_precedence" with argument 0
// or 1; the setting "useHighestMeshTagOpacity" selects its option when the page loads).
//
// A slider moves the opacity live; the tag's opacity is stored and shared only when the drag
// ends. The other hand's page then rebuilds its list at its next update (the two requests live
// in the mesh manager's flag pair: first the right hand's, then the left hand's).
//
// Threads: the frame-loop thread only.
#pragma once

#include <memory>
#include <string>

#include "toolchain/components/toolmenuhandler.h"

class MeshSelectorToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float kRowPitch = 165.0f;
    static constexpr const char* kAllSurfaces = "<b>All Surfaces</b>";

    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void Update(float dt) override;

    // Rebuilds the tag list of the current project (empty without one).
    void BuildTagList();
    SB::GUIElement* GetPage() const { return m_root; }

private:
    void OnTagSlider(const SB::BasicEvents::GUIAction& event);
    void FlagOtherHand();

    // The page's root: owned by the GUI tree the page was handed to.
    SB::GUIElement* m_root = nullptr;
    bool m_clearedWithoutProject = false;
};
