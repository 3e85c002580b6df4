// TransformationToolMenuHandler: the options menu of the transform tool
// ("TransformationToolMenu.xml"): the teleport switch, the point-set mode (off, surfaces to
// volume, attached project to bound project) with clear, confirm and reset, and the project lock.
// One handler per hand; the two hands' pages stay consistent: a change on one page is carried to
// the other by requests the other hand's handler takes at its next Update (point-set modes and
// the project lock as shared statics, the teleport switch as the bound project's mesh-manager
// flags, the first for the right hand's page, the second for the left's).
//
// Only one hand holds a point-set mode at a time: enabling one on a hand puts the other hand's
// tool back to mode 0.
//
// The page's root belongs to whoever shows it (the menu-state machine); the handler keeps a
// plain pointer to the root it loaded last. Threads: the frame-loop thread only.
#pragma once

#include <string>

#include "toolchain/components/toolmenuhandler.h"

class TransformationTool;

class TransformationToolMenuHandler : public ToolMenuHandler
{
public:
    explicit TransformationToolMenuHandler(Tool* owner);

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // Loads the page and sets its check boxes; the point-set boxes a project is missing for are
    // removed.
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    // The wrist menu's project choice ("wrist_selection_action") ends a grab and sets radial
    // entry 3 for the chosen project.
    bool ListensOnChannel32() override { return true; }
    // The point-set mode goes back to off (points cleared).
    void ResetMenu() override;
    void Update(float dt) override;

    // With recheck the current point box is unticked and "point_checkbox_0" ticked; both forms
    // make "point_checkbox_0" current and clear the point-set requests.
    void ResetPointCheckboxes(bool recheck);
    const std::string& GetCurrentPointCheckbox() const { return m_currentPointBox; }

private:
    TransformationTool* HandTool() const;
    void Check(const std::string& name, bool checked) const;
    void SwitchPointBox(const std::string& value, bool crossHand);

    SB::GUIElement* m_menu = nullptr;
    std::string m_currentPointBox = "point_checkbox_0";
};
