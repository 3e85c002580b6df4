#include "menustates/menustatemachine.h"

#include "core.h"
#include "logging.h"
#include "sbframework/sbeventmanager.h"
#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"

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

void MenuStateMachine::SetActiveTool(int hand, const std::string& name)
{
    if (!m_toolchain)
    {
        Print(PRINT_WARNING, "MenuStateMachine: no toolchain to give the tool %s", name.c_str());
        return;
    }
    const bool right = hand == 1;
    ToolFactory& factory = m_toolchain->GetToolFactory();
    const std::shared_ptr<Tool> tool = right ? factory.GetRightTool(name) : factory.GetLeftTool(name);
    if (!tool)
    {
        Print(PRINT_WARNING, "MenuStateMachine: there is no tool named %s", name.c_str());
        return;
    }
    const SB::VR::IControllerPtr controller =
        right ? m_toolchain->GetRightController() : m_toolchain->GetLeftController();
    if (const std::shared_ptr<Tool> previous = m_toolchain->GetActiveTool(controller))
        if (previous != tool)
            if (ToolMenuHandler* handler = previous->GetMenuHandler())
                handler->Mute();
    // The handlers belong to the toolchain's tools, which may outlive this machine: they are
    // registered on the core's event manager, which is destroyed last.
    SB::EventManager* events = m_core && m_core->GetEventManager() ? m_core->GetEventManager() : m_eventManager.get();
    if (ToolMenuHandler* handler = tool->GetMenuHandler())
        handler->Show(events, right);
    if (right)
        m_toolchain->SetRightTool(tool);
    else
        m_toolchain->SetLeftTool(tool);
}

void MenuStateMachine::PressMenuButton()
{
    const Tutorial* tutorial = Tutorial::GetInstance();
    if (tutorial->IsActive() && tutorial->GetStepVariable("NoMenuButton"))
        return;
    if (AreMenusOpen())
        PopState();
    else
        Print(PRINT_INFO, "MenuStateMachine: the VR menu is not built; the menu button opens nothing");
}

