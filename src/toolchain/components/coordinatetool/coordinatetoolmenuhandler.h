// CoordinateToolMenuHandler: the coordinate tool's menu page ("CoordinateToolMenu.xml"), which
// only tells how the tool is used; the page sends no action the tool acts on.
#pragma once

#include "toolchain/components/toolmenuhandler.h"

class CoordinateToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    void OnEvent(const SB::BasicEvents::GUIAction&) override {}
    void OnEvent(const SB::BasicEvents::GUIPress&) override {}
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
};
