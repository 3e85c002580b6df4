/*
 * Resets the position of the display before pushing the main menu, which is pushed even without a
 * display.
 */
#include "menustates/rootmenustate.h"

#include "menustates/mainmenustate.h"
#include "menustates/menustatemachine.h"
#include "virtualdisplay/virtualdisplay.h"

void RootMenuState::OnMenuButton()
{
    if (VirtualDisplay* display = m_machine->GetVirtualDisplay())
        display->ResetPosition();
    m_machine->PushState<MainMenuState>();
}
