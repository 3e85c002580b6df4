// PointTracerToolMenuHandler: the point tracer's menu page ("PointTracerToolMenu.xml"): the
// choice of the trace colour among the eight annotation colours ("tracer_color_radio_button",
// 4 by 2; "Eraser", the last, enters erase mode). The colour itself is the scene's.
//
// Threads: the frame-loop thread only.
#pragma once

#include "toolchain/components/toolmenuhandler.h"

class PointTracerToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    ~PointTracerToolMenuHandler() override;

    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    // "select_tracer_color": the argument (a decimal number) becomes the scene's colour; a
    // malformed argument or another action changes nothing.
    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // Ticks the option of that colour id.
    void SelectColor(int color);

private:
    SB::GUIElement* m_root = nullptr;
};
