/*
 * Turns pointer moves into hover changes and a press plus release into an action. Button events
 * carry no hit test here: they rely on the hover flag stored by the last move of that pointer.
 */
#include "sbframework/sbgui/sbbutton.h"

std::unique_ptr<SB::GUIElement> SB::Button::CloneSelf() const { return std::unique_ptr<GUIElement>(new Button(*this)); }

void SB::Button::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    const bool over = m_enabled && HitTest(event.x, event.y);
    // Only a change is reported, so moving about inside the button sends nothing more.
    if (over == m_hovered[p])
        return;
    m_hovered[p] = over;
    BasicEvents::GUIHover hover;
    hover.argument = m_argument;
    hover.index = p;
    hover.entered = over;
    Send(hover);
}

void SB::Button::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (!m_hovered[p] || !m_enabled)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        BasicEvents::GUIPress press;
        press.name = m_action;
        press.argument = m_argument;
        press.index = p;
        Send(press);
        return;
    }
    // The press is consumed before Send, so a second release without a new press sends no second
    // action.
    const bool completed = m_pressed;
    m_pressed = false;
    if (!completed)
        return;
    BasicEvents::GUIAction action;
    action.name = m_action;
    action.argument = m_argument;
    action.checked = false;
    action.value = 0.0f;
    action.value2 = 0.0f;
    action.inProgress = true;
    action.index = p;
    Send(action);
}
