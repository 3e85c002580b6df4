// MeasuringToolMenuHandler: the options menu of the measuring tool ("MeasuringToolMenu.xml"):
// undo and clear of distance measurements and of angles, the distance/angle mode and the two
// measuring options "measureWithinCutplanes" and "measureLineSegments". Both hands share the
// options; when one hand's menu changes one, the project's measuring manager carries a request
// to the other hand's menu (the first flag for the right hand's, the second for the left
// hand's), which sets its check boxes again at its next Update.
//
// The page's root belongs to whoever shows it (the menu-state machine); the handler keeps a
// plain pointer to the root it loaded last, to find its check boxes.
// Threads: the frame-loop thread only.
#pragma once

#include "toolchain/components/toolmenuhandler.h"

class MeasuringToolManager;

class MeasuringToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // Loads the page, sets the option check boxes from the settings and the mode's check box.
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    // The wrist menu's project choice ("wrist_selection_action") refreshes the mode.
    bool ListensOnChannel32() override { return true; }
    // Takes another hand's request to read the option check boxes again.
    void Update(float dt) override;
    // Shows the measurements, ticks the angle check box after the manager's mode and resets the
    // display to the mode with zero values; nothing before the page is loaded.
    void RefreshAngleMode();

private:
    MeasuringToolManager* CurrentManager() const;
    void SetOptionBoxes();
    void ResetDisplayLengths() const;

    SB::GUIElement* m_menu = nullptr;
};
