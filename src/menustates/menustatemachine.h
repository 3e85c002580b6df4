// MenuStateMachine: the stack of VR menus. Owned by Core; the application pushes the root
// state at start-up. It owns its own event manager for GUI actions. The VR menu subsystem
// builds the menus, their drawing and their input; so far the machine holds the stack, the
// displays, the tool chain and the screen sizes it is given.
//
// Threads: the frame-loop thread.
#pragma once

#include <cstdint>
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
}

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
    // Whether the stack holds exactly one state (the root), exactly three, exactly four (the
    // depth of the volume action menu).
    bool IsRootOnly() const { return m_states.size() == 1; }
    bool IsThirdLevel() const { return m_states.size() == 3; }
    bool IsFourthLevel() const { return m_states.size() == 4; }
    // True when the state on top of the stack is a menu.
    bool AreMenusOpen() const { return !m_states.empty() && m_states.back()->IsMenu(); }

    // The narration menu state to mirror: the owner's user slot x 256 + the menu type (0: no
    // mirror). Mirrored menus are not built yet: the value is kept (GetNarrationMenuState) and
    // nothing is shown.
    void SetNarrationMenuState(uint16_t state) { m_narrationMenuState = state; }
    uint16_t GetNarrationMenuState() const { return m_narrationMenuState; }
    // Makes the named tool the active tool of the right or the left hand. The tool bar is not
    // built yet: the request is logged and nothing changes.
    void SetActiveTool(bool right, const std::string& name);

    void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    void SetScreenBufferSizes(const SB::ScreenBufferSizes& sizes) { m_screenBufferSizes = sizes; }
    const SB::ScreenBufferSizes& GetScreenBufferSizes() const { return m_screenBufferSizes; }
    // The dispatcher of GUI actions (not the Core's one of window events).
    SB::EventManager* GetEventManager() const { return m_eventManager.get(); }
    VirtualDisplay* GetVirtualDisplay() const { return m_display; }
    VirtualDisplay* GetSecondVirtualDisplay() const { return m_secondDisplay; }

private:
    VirtualDisplay* m_display;
    VirtualDisplay* m_secondDisplay = nullptr;
    int m_channel;
    Core* m_core = nullptr;
    std::unique_ptr<SB::EventManager> m_eventManager;
    std::shared_ptr<Toolchain> m_toolchain;
    SB::ScreenBufferSizes m_screenBufferSizes{};
    uint16_t m_narrationMenuState = 0;
    std::vector<std::unique_ptr<MenuState>> m_states;
};
