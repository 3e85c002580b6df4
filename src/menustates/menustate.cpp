/*
 * Supplies the default behaviour of a menu: the per-frame hooks do nothing, while pausing and
 * resuming switch the event receivers, the page's event attachment and the input callbacks
 * together. The application is reached through the machine pointer, and the getters answer null
 * when that pointer is null, so the code here tests each manager before using it.
 */
#include "menustates/menustate.h"

#include "core.h"
#include "inputmanager/inputmanager.h"
#include "menustates/menustatemachine.h"

MenuState::MenuState(MenuStateMachine* machine) : m_machine(machine) {}

MenuState::~MenuState() = default;

void MenuState::Update(float, SB::Camera*) {}

void MenuState::DrawGUI(SB::Camera*) {}

void MenuState::NonGUIDraw(int) {}

void MenuState::Deactivate()
{
    SetEventsDisabled(true);
    if (m_gui)
        m_gui->DetachEvents();
    // The owner passed here is the same MenuState pointer that AddInputCallback stores, which is
    // how the input manager finds this state's bindings.
    if (InputManager* input = GetInputManager())
        input->SetCallbacksEnabled(static_cast<const MenuState*>(this), false);
}

void MenuState::Activate()
{
    SetEventsDisabled(false);
    if (m_gui && GetEventManager())
        m_gui->AttachEvents(GetEventManager(), MenuStateMachine::kStateChannel);
    if (InputManager* input = GetInputManager())
        input->SetCallbacksEnabled(static_cast<const MenuState*>(this), true);
}

Core* MenuState::GetCore() const { return m_machine ? m_machine->GetCore() : nullptr; }

VoxelProject* MenuState::GetCurrentProject() const
{
    const Core* core = GetCore();
    return core ? core->GetCurrentProject() : nullptr;
}

SB::EventManager* MenuState::GetEventManager() const { return m_machine ? m_machine->GetEventManager() : nullptr; }

InputManager* MenuState::GetInputManager() const { return m_machine ? m_machine->GetInputManager() : nullptr; }

void MenuState::AddInputCallback(int32_t inputCode, int32_t actionMask, std::function<void()> function)
{
    // A mirror leaves before a callback is allocated.
    if (m_mirror)
        return;
    if (InputManager* input = GetInputManager())
        input->AddCallback(inputCode, new FunctionInputCallback(actionMask, static_cast<const MenuState*>(this),
                                                                std::move(function)));
}
