// DecoratorToolMenuHandler: the decorator tool's menu page ("DecoratorToolMenu.xml"). Its two
// radio buttons choose the decoration colour ("decorator_color_radio_button": the eight palette
// colours, the last being the eraser, which enters erase mode) and the decoration type
// ("decorator_mode_radio_button": "ARROW", "BOX"); its buttons clear all arrows
// ("arrows_clear") or all boxes ("boxes_clear") of the current project. The logic calls
// SetRadioButtonsForState after its own state changes, so the page follows the radial menu.
//
// Event values are decimal numbers read from their start (leading blanks and a sign allowed,
// what follows the digits ignored); a value that does not start with a number, or one outside
// the int range, changes nothing and is logged.
//
// Ownership: a component of its tool; the page belongs to whoever LoadMenu handed it to, the
// handler keeps a plain pointer to find its radio buttons. Threads: the frame-loop thread.
#pragma once

#include "toolchain/components/toolmenuhandler.h"

class DecoratorToolLogic;
class DecoratorToolScene;

class DecoratorToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    bool ListensOnChannel32() override { return true; }

    // Drawing states (0-3) show the scene's colour, erase states (4, 5) the eraser; the type
    // button shows BOX for 2, 3 and 5 and ARROW for 0, 1 and 4. Other states change nothing.
    void SetRadioButtonsForState(int state);
    int GetStoredColorIndex() const { return m_colorIndex; }
    SB::GUIElement* GetPage() const { return m_root; }

private:
    DecoratorToolLogic* Logic() const;
    DecoratorToolScene* Scene() const;
    void Select(const char* radio, int index) const;

    SB::GUIElement* m_root = nullptr;
    int m_colorIndex = 0;
};
