// SB::InteractiveElement: the pointer machinery shared by the GUI elements that react to
// pointers (buttons, draggables, and the check boxes and sliders built on them): a receiver of
// pointer moves and one of pointer buttons (sharing one receiver-disabled flag), an enabled
// flag, the action and argument texts sent with the element's events, and the event manager and
// channel mask it was attached with, on which it sends.
//
// Attaching: children attach first, then the element's two receivers join the manager's
// dispatchers with the channel mask, so a parent's receivers come after its descendants' in
// each dispatcher's list and siblings come in child order. An element that was never attached
// sends nothing. Pointer events of pointers other than 0 and 1 are ignored.
//
// Handlers update the element's state before they send, and send last: a receiver of the sent
// event may delete the element (a menu that closes on a click).
//
// Threads: the frame-loop thread, which also delivers the pointer events.
#pragma once

#include <string>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbguielement.h"

namespace SB
{
class InteractiveElement : public GUIElement,
                           public EventReceiver<BasicEvents::OnPointerMoveEvent>,
                           public EventReceiver<BasicEvents::OnPointerButtonEvent>
{
public:
    // Children first, then both receivers with the mask; stores mask and manager. Attaching to
    // another manager than the one stored first leaves that one.
    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    // Children first, then both receivers leave the stored manager.
    void DetachEvents() override;
    // Children first, then the element's own flag.
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const { return m_enabled; }

    void SetAction(const std::string& action) { m_action = action; }
    const std::string& GetAction() const { return m_action; }
    void SetArgument(const std::string& argument) { m_argument = argument; }
    const std::string& GetArgument() const { return m_argument; }
    // The manager the element sends on; null until attached.
    EventManager* GetAttachedManager() const { return m_eventManager; }

protected:
    InteractiveElement() = default;
    // The copy shares the manager pointers (its own and its receivers'), but is in no
    // dispatcher until it is attached.
    InteractiveElement(const InteractiveElement& other) = default;

    // Sends on the stored manager with the element's channel mask; nothing when unattached.
    template <typename T>
    void Send(const T& event)
    {
        if (m_eventManager)
            m_eventManager->SendEvent(event, m_channelMask);
    }

    bool m_enabled = true;
    std::string m_action;
    std::string m_argument;
    EventManager* m_eventManager = nullptr;
};
} // namespace SB
