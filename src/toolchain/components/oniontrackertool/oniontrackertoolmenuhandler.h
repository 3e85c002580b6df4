// OnionTrackerToolMenuHandler: the onion tracker's page ("OnionTrackerToolMenu.xml"): whether the
// manager draws the series numbers ("showOnionSeriesNumbers") and the trails ("showOnionTrails"),
// the colour-series mode (the trigger recolours a series instead of dragging it), the frame skip
// of the dial (" n " beside its slider) and the colour among the eight annotation colours
// ("Eraser", the last, enters erase mode).
//
// Changing one of the two settings marks the other hand's page, which then shows it at its next
// update (the manager's pair of flags: the first for the right hand, the second for the left).
//
// Threads: the frame-loop thread only.
#pragma once

#include "toolchain/components/toolmenuhandler.h"

class OnionTrackerToolMenuHandler : public ToolMenuHandler
{
public:
    // The largest frame skip the slider may set.
    static constexpr int kMaxFrameSkip = 1000000;

    using ToolMenuHandler::ToolMenuHandler;
    ~OnionTrackerToolMenuHandler() override;

    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void Update(float dt) override;

    static std::string FrameSkipText(int skip);

private:
    void MarkOtherPage() const;
    void SetChecked(const char* name, bool checked) const;

    SB::GUIElement* m_root = nullptr;
};
