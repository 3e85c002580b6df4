// MenuState: one menu on the menu-state machine's stack. The VR menu subsystem builds the menus
// themselves (main, configuration, help, ...); the base state shows nothing and is not counted
// as an open menu.
#pragma once

#include <cstdint>

class MenuStateMachine;

class MenuState
{
public:
    explicit MenuState(MenuStateMachine* machine) : m_machine(machine) {}
    virtual ~MenuState() = default;
    MenuState(const MenuState&) = delete;
    MenuState& operator=(const MenuState&) = delete;

    // Whether this state is an open menu (the root state is not).
    virtual bool IsMenu() const { return false; }
    // Called when another state is pushed over this one.
    virtual void OnCovered() {}
    // Called when the state above this one was popped.
    virtual void OnUncovered() {}
    // Whether the state is shown on the menu virtual display.
    virtual bool ShowsVirtualDisplay() const { return false; }
    // The menu type reported to other users (1 main, 2 configuration, 3 volume action, 4 colour
    // switch, 5 transfer function, 6 help); 0 for every other state.
    virtual uint8_t GetType() const { return 0; }

protected:
    MenuStateMachine* m_machine;
};
