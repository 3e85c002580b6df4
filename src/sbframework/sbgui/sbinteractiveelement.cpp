/*
 * Keeps an element's two pointer receivers registered with one event manager at a time, and stores
 * that manager and the mask for sending and detaching.
 */
#include "sbframework/sbgui/sbinteractiveelement.h"

void SB::InteractiveElement::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    GUIElement::AttachEvents(manager, channelMask);
    // Receivers left in another manager's lists would outlive the element there.
    if (m_eventManager && m_eventManager != manager)
    {
        m_eventManager->RemoveReceiver<BasicEvents::OnPointerMoveEvent>(this);
        m_eventManager->RemoveReceiver<BasicEvents::OnPointerButtonEvent>(this);
    }
    // A null manager adds no receiver but is still stored below, after which the element sends
    // nothing and DetachEvents stops early.
    if (manager)
    {
        manager->AddReceiver<BasicEvents::OnPointerMoveEvent>(this, channelMask);
        manager->AddReceiver<BasicEvents::OnPointerButtonEvent>(this, channelMask);
    }
    m_channelMask = channelMask;
    m_eventManager = manager;
}

void SB::InteractiveElement::DetachEvents()
{
    GUIElement::DetachEvents();
    if (!m_eventManager)
        return;
    m_eventManager->RemoveReceiver<BasicEvents::OnPointerMoveEvent>(this);
    m_eventManager->RemoveReceiver<BasicEvents::OnPointerButtonEvent>(this);
}

void SB::InteractiveElement::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
}
