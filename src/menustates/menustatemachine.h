// MenuStateMachine: the stack of VR menus. Owned by Core; the application pushes the root
// state at start-up. It owns its own event manager for GUI actions. The VR menu subsystem
// builds the menus, their drawing and their input; so far the machine holds the stack, the
// displays, the tool chain and the screen sizes it is given.
//
// Threads: the frame-loop thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"

class Core;
class Toolchain;
class VirtualDisplay;
namespace SB
{
class EventManager;
class GUIElement;
} // namespace SB

class MenuStateMachine
{
public:
    // display: the first virtual display, which shows the menus.
    MenuStateMachine(VirtualDisplay* display, int channel);
    virtual ~MenuStateMachine();
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    void SetSecondVirtualDisplay(VirtualDisplay* display) { m_secondDisplay = display; }
    void SetCore(Core* core) { m_core = core; }

    // Pushes a new state of type T; the state below it is told it is covered.
    template <typename T>
    T* PushState()
    {
        auto state = std::make_unique<T>(this);
        T* pushed = state.get();
        if (!m_states.empty())
            m_states.back()->OnCovered();
        m_states.push_back(std::move(state));
        return pushed;
    }
    // Closes the top state and uncovers the one below it; nothing when the stack is empty.
    void PopState();
    // Closes every state.
    void CloseAll() { m_states.clear(); }
    // The top of the stack; null when it is empty.
    MenuState* GetCurrentState() const { return m_states.empty() ? nullptr : m_states.back().get(); }
    size_t GetStateCount() const { return m_states.size(); }
    // Whether the stack holds exactly four states (the depth of the volume action menu).
    bool IsFourthLevel() const { return m_states.size() == 4; }
    // True when the state on top of the stack is a menu.
    bool AreMenusOpen() const { return !m_states.empty() && m_states.back()->IsMenu(); }

    void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    void SetScreenBufferSizes(const SB::ScreenBufferSizes& sizes) { m_screenBufferSizes = sizes; }
    const SB::ScreenBufferSizes& GetScreenBufferSizes() const { return m_screenBufferSizes; }
    // The dispatcher of GUI actions (not the Core's one of window events).
    SB::EventManager* GetEventManager() const { return m_eventManager.get(); }
    VirtualDisplay* GetVirtualDisplay() const { return m_display; }
    VirtualDisplay* GetSecondVirtualDisplay() const { return m_secondDisplay; }

    // --- The tools of the hands ---------------------------------------------------------------

    // Gives a hand (0 left, 1 right) the named tool of the toolchain's factory: the menu handler
    // of the tool the hand showed before is muted, the new tool's handler is shown on the
    // core's event manager (this machine's without a core), then the toolchain makes the tool
    // active. An unknown name, or no
    // toolchain, changes nothing and is logged.
    void SetActiveTool(int hand, const std::string& name);
    // The controller's menu button: steps back in (closes) an open menu. Refused while the
    // tutorial's step blocks "NoMenuButton".
    void PressMenuButton();
    // The radial menu the machine draws for a hand (null until a tool hands one over). The
    // element belongs to the tool component that handed it over; tools live as long as the
    // toolchain.
    SB::GUIElement* GetRadialMenu(bool right) const { return m_radialMenus[right ? 1 : 0]; }
    void SetRadialMenu(SB::GUIElement* menu, bool right) { m_radialMenus[right ? 1 : 0] = menu; }

private:
    VirtualDisplay* m_display;
    VirtualDisplay* m_secondDisplay = nullptr;
    int m_channel;
    Core* m_core = nullptr;
    std::unique_ptr<SB::EventManager> m_eventManager;
    std::shared_ptr<Toolchain> m_toolchain;
    SB::ScreenBufferSizes m_screenBufferSizes{};
    std::vector<std::unique_ptr<MenuState>> m_states;
    SB::GUIElement* m_radialMenus[2] = {nullptr, nullptr};
};
