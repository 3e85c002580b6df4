#include "menustates/rootmenustate.h"

#include "logging.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbreport.h"
#include "virtualdisplay/virtualdisplay.h"

void RootMenuState::OnMenuButton()
{
    if (VirtualDisplay* display = m_machine->GetVirtualDisplay())
        display->ResetPosition();
    Print(PRINT_WARNING, "RootMenuState::OnMenuButton: the main menu is not available in this build");
    SB::ReportLocation("menustates/rootmenustate", __LINE__);
}
