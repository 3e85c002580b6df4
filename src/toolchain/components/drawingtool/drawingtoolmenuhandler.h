// DrawingToolMenuHandler: the drawing tool's menu page ("DrawingToolMenu.xml") with two radio
// buttons: the stroke colour ("count_color_radio_button": the eight palette colours, the last
// being the eraser) and the brush ("brush_radio_button": "Plane", "Cube"). Choices go to Core's
// DrawingManager; Update moves the brush radio button when the brush was swapped elsewhere (the
// radial menu). Before the page is loaded Update does nothing (LoadMenu reads the manager).
//
// Event values are decimal numbers read from their start (leading blanks and a sign allowed,
// what follows the digits ignored); a value that does not start with a number, or one outside
// the int range, changes nothing and is logged.
//
// Ownership: a component of its tool; the page belongs to whoever LoadMenu handed it to, the
// handler keeps a plain pointer to find its radio buttons. Threads: the frame-loop thread.
#pragma once

#include "toolchain/components/toolmenuhandler.h"

class DrawingManager;

class DrawingToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void Update(float dt) override;

    int GetBrushShown() const { return m_brushShown; }
    SB::GUIElement* GetPage() const { return m_root; }

private:
    DrawingManager* Manager() const;

    SB::GUIElement* m_root = nullptr;
    int m_brushShown = 0;
};
