/*
 * Loads the coordinate tool's menu page from its XML document; a failed load is logged and passed
 * on as a null page.
 */
#include "toolchain/components/coordinatetool/coordinatetoolmenuhandler.h"

#include "logging.h"
#include "sbframework/sbgui/sbguiloader.h"

std::unique_ptr<SB::GUIElement> CoordinateToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> page = GUILoader::GetInstance()->LoadDOC("CoordinateToolMenu.xml");
    if (!page)
        Print(PRINT_ERROR, "The coordinate tool's menu \"CoordinateToolMenu.xml\" did not load");
    return page;
}
