// WristMenuHandler: the receiver of the wrist page's actions. The wrist page (view 3 of the main
// display, "WristMenu.xml") holds one check box per channel of the open project ("Checkbox0" to
// "Checkbox3", labels "Label0" to "Label3") and is shown only for a single project of two to
// four channels; the menu-state machine builds it (MenuStateMachine::SetWristMenu) and hands it
// to this handler, which listens on the wrist channel (32) of the core's event manager:
//   "ToggleChn"        (argument: the channel 0..3) switches a channel on or off; with the first
//                      float -999 it only sets the box (a relay from another menu);
//   "ToggleSelection"  (argument 0 the main project, 1 the attached one, 2 both) chooses which
//                      project the tools edit.
// Both answer on the same channel ("checkbox_channel_select", "wrist_selection_action") so that
// the volume action menu and the tool menus follow. Arguments that are not a decimal number in
// range are ignored with a warning.
//
// Threads: the frame-loop thread only.
#pragma once

#include <optional>
#include <string>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"

class Core;
namespace SB
{
class GUIElement;
}

class WristMenuHandler : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    // The wrist channel of the core's event manager.
    static constexpr uint8_t kWristChannel = 32;
    // The first float of a relayed action that must not be relayed again.
    static constexpr float kRelayMark = -999.0f;

    // Registers with the core's event manager on the wrist channel (core may be null).
    explicit WristMenuHandler(Core* core);
    ~WristMenuHandler() override;
    WristMenuHandler(const WristMenuHandler&) = delete;
    WristMenuHandler& operator=(const WristMenuHandler&) = delete;

    // The wrist page (not owned; null for none). A page is painted at once.
    void SetPage(SB::GUIElement* page);
    SB::GUIElement* GetPage() const { return m_page; }
    // Paints each channel's box with the channel's colour (only with a page, a project and no
    // attached project).
    void RefreshColours();
    // A channel switched on or off elsewhere: with off, the render's remembered value of that
    // channel is reset (3.0); the box shows the channel on exactly when not off. Nothing while a
    // project is attached or for a channel outside 0..3.
    void SetChannelCheckbox(int channel, bool off);

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // A decimal integer within [low, high] (the whole text); nothing for anything else.
    static std::optional<int> ParseIndex(const std::string& text, int low, int high);

private:
    void ToggleChannel(const SB::BasicEvents::GUIAction& action, int channel);
    void ToggleSelection(int selection);

    Core* m_core;
    SB::GUIElement* m_page = nullptr;
};
