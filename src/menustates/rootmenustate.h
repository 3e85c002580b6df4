// RootMenuState: the state at the bottom of the menu stack while no menu is open. It has no
// page and is not an open menu (tools keep their input); the controller's menu button on it
// places the menu panel anew and opens the main menu.
//
// Threads: the frame-loop thread only.
#pragma once

#include "menustates/menustate.h"

class RootMenuState : public MenuState
{
public:
    using MenuState::MenuState;
    // No page.
    void Build() override {}
    void OnMenuButton() override;
};
