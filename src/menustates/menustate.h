// MenuState: one menu on the menu-state machine's stack (main menu, configuration, help, project
// opening, ...). A state builds its GUI page from an XML file in Build, receives the GUI actions
// of that page through the event receivers a concrete state adds, and is drawn on the main
// virtual display while it is on top. The machine owns its states; a state owns its page.
//
// Every event receiver of a state shares one disabled flag (the receivers' virtual base), so
// Deactivate silences all of them at once; the input callbacks a state registers through
// AddInputCallback carry the state as their owner and are switched with it.
//
// Menu types (GetType), reported to the other users of a session: 1 main menu, 2 configuration,
// 3 volume action, 4 colour switch, 5 transfer function, 6 help; every other state answers 0.
//
// Threads: the frame-loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbguielement.h"

class Core;
class InputManager;
class MenuStateMachine;
class VoxelProject;
namespace SB
{
class Camera;
}

class MenuState : public virtual SB::EventReceiverFlag
{
public:
    // A new state is active (its flag clear) and has no page until Build.
    explicit MenuState(MenuStateMachine* machine);
    // Deletes the page.
    virtual ~MenuState();
    MenuState(const MenuState&) = delete;
    MenuState& operator=(const MenuState&) = delete;

    // Loads the page into m_gui and wires its elements.
    virtual void Build() = 0;
    // Called once when the state leaves the stack, before it is deleted.
    virtual void OnExit() {}
    // Called each frame on the top state only.
    virtual void Update(float elapsedSeconds, SB::Camera* camera);
    // Pauses the state: its receivers are skipped, its page leaves the event manager and its
    // input callbacks are disabled.
    virtual void Deactivate();
    // Resumes the state: the reverse of Deactivate (the page is attached with channel 1).
    virtual void Activate();
    // Each frame on the top state, before the displays draw.
    virtual void PreDrawGUI() {}
    // Each frame on the top state while the GUI draws.
    virtual void DrawGUI(SB::Camera* target);
    // 3-D drawing outside the GUI pass.
    virtual void NonGUIDraw(int pass);
    virtual bool HasNonGUIDraw() const { return false; }
    // The controller's menu button was pressed while this state was on top.
    virtual void OnMenuButton() {}
    // Whether the state counts as an open menu (tools and the shell hold back their input).
    virtual bool IsMenuOpen() const { return false; }
    // An empty hook: nothing calls it.
    virtual void ReservedHook() {}
    // The menu type reported to other users (see the top of this file).
    virtual uint8_t GetType() const { return 0; }

    Core* GetCore() const;
    VoxelProject* GetCurrentProject() const;
    SB::EventManager* GetEventManager() const;
    InputManager* GetInputManager() const;
    MenuStateMachine* GetMachine() const { return m_machine; }
    SB::GUIElement* GetGUI() const { return m_gui.get(); }
    // A mirror shows another user's menu: it is never on the stack and must stay passive, so
    // its Build registers no event receivers and changes no voice grammar, and its input
    // bindings are not made. Set by the machine before Build.
    void SetMirror(bool mirror) { m_mirror = mirror; }
    bool IsMirror() const { return m_mirror; }

protected:
    // Registers a key or button binding of this state with the machine's input manager: it is
    // enabled while the state is active and removed when the state leaves the stack. Nothing
    // happens without an input manager, nor for a mirror.
    void AddInputCallback(int32_t inputCode, int32_t actionMask, std::function<void()> function);

    std::unique_ptr<SB::GUIElement> m_gui;
    MenuStateMachine* m_machine;
    bool m_mirror = false;
};
