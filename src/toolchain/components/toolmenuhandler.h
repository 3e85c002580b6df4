// ToolMenuHandler: the base of every tool's options menu handler (a class named after its tool,
// "CountingToolMenuHandler" and so on). A handler is at once a tool component and the receiver of
// two GUI events, GUIAction (a menu element clicked: pointer released on it) and GUIPress (the
// press before it); both receivers share one disabled flag, so muting a handler mutes both.
//
// The menu-state machine shows a hand's tool with Show: the handler is registered on the
// machine's event manager with the hand's channel mask (right 8, left 16; plus 32 when it
// listens on channel 32, plus 1 when it listens on channel 1) and unmuted. A tool that loses the
// hand has its handler muted (Mute): it stays registered and receives nothing until shown again.
// Every menu handler class shares one component key, so a tool holds at most one.
//
// Destruction removes the press receiver, then the action receiver, from the manager they were
// registered with (nothing when never shown); the loaded panel belongs to the GUI tree.
//
// Threads: the frame-loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbguielement.h"
#include "toolchain/toolcomponent.h"

class ToolMenuHandler : public ToolComponent,
                        public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                        public SB::EventReceiver<SB::BasicEvents::GUIPress>
{
public:
    // The channel of the right and the left hand's menus, and the two optional extra channels.
    static constexpr uint8_t kRightHandChannel = 8;
    static constexpr uint8_t kLeftHandChannel = 16;
    static constexpr uint8_t kExtraChannel32 = 32;
    static constexpr uint8_t kExtraChannel1 = 1;

    using ToolComponent::ToolComponent;
    ~ToolMenuHandler() override;
    // The key every menu-handler class shares.
    static int GetComponentTypeId();

    // A menu element with an action was clicked.
    virtual void OnEvent(const SB::BasicEvents::GUIAction& event) = 0;
    // A pointer pressed a menu element with an action; nothing in the base.
    virtual void OnEvent(const SB::BasicEvents::GUIPress& event) { (void)event; }
    // Builds the handler's panel (the menu file named after the tool) and returns its root.
    virtual std::unique_ptr<SB::GUIElement> LoadMenu() = 0;
    // The panel the tool bar shows: LoadMenu unless a handler knows better.
    virtual std::unique_ptr<SB::GUIElement> GetMenuGUI() { return LoadMenu(); }
    // Clears the choices that depend on the project (the wrist menu was rebuilt).
    virtual void ResetMenu() {}
    virtual bool ListensOnChannel32() { return false; }
    virtual bool ListensOnChannel1() { return false; }
    // The annotation palette: eight colours and their names ("Eraser" last), in one order.
    virtual std::vector<glm::vec4> GetPaletteColors();
    virtual std::vector<std::string> GetPaletteNames();

    // The decimal integer at the start of a GUI event's value: leading blanks and a sign are
    // allowed and what follows the digits is ignored; text that does not start with a number,
    // or a number outside the int range, gives nothing and a log line naming the event.
    static std::optional<int> ParseEventNumber(const std::string& text, const std::string& event);

    // The channel mask of the hand's menus for this handler.
    uint8_t GetChannelMask(bool right);
    // Registers both receivers on manager with the hand's mask and unmutes them.
    void Show(SB::EventManager* manager, bool right);
    // Mutes both receivers; they stay registered.
    void Mute() { SetEventsDisabled(true); }
    bool IsMuted() const { return GetEventsDisabled(); }
    SB::EventManager* GetRegisteredManager() const { return m_manager; }

private:
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) final { OnEvent(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIPress& event) final { OnEvent(event); }

    SB::EventManager* m_manager = nullptr;
};
