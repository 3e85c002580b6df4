#include "menustates/menustatemachine.h"

#include "logging.h"
#include "sbframework/sbeventmanager.h"
#include "toolchain/toolchain.h"

MenuStateMachine::MenuStateMachine(VirtualDisplay* display, int channel)
    : m_display(display), m_channel(channel), m_eventManager(std::make_unique<SB::EventManager>())
{
}

MenuStateMachine::~MenuStateMachine()
{
    // States may hold receivers of the machine's event manager: they go first.
    m_states.clear();
}

void MenuStateMachine::PopState()
{
    if (m_states.empty())
        return;
    m_states.pop_back();
    if (!m_states.empty())
        m_states.back()->OnUncovered();
}

void MenuStateMachine::SetActiveTool(bool right, const std::string& name)
{
    Print(PRINT_WARNING, "The tool \"%s\" is not made the %s hand's tool: the tool bar is not built", name.c_str(),
          right ? "right" : "left");
}
