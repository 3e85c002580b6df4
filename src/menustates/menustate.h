// MenuState: one menu on the menu-state machine's stack. The VR menu subsystem builds the menus
// themselves (main, configuration, help, ...); the base state shows nothing and is not counted
// as an open menu.
#pragma once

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

protected:
    MenuStateMachine* m_machine;
};
