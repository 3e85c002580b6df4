#include "sbframework/sbgui/sbdraggable.h"

#include <cmath>

namespace
{
// Strictly inside the rectangle (left, top, right, bottom) by centre and half size.
bool StrictlyInside(const SB::GUIRect& r, float x, float y)
{
    return std::fabs((r.left + r.right) * 0.5f - x) < (r.right - r.left) * 0.5f &&
           std::fabs((r.top + r.bottom) * 0.5f - y) < (r.top - r.bottom) * 0.5f;
}
} // namespace

// --- Draggable ---------------------------------------------------------------------------------

std::unique_ptr<SB::GUIElement> SB::Draggable::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new Draggable(*this));
}

void SB::Draggable::Layout(const GUIScreen& screen, float dt, bool /*recurse*/)
{
    GUIElement::Layout(screen, dt, false);
    m_centre = m_dragPosition;
}

void SB::Draggable::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (!m_enabled)
    {
        m_hovered[p] = false;
        return;
    }
    m_pointerPosition = glm::vec2(event.x, event.y);
    const bool over = std::fabs(event.x - m_dragPosition.x) < m_halfSize.x &&
                      std::fabs(event.y - m_dragPosition.y) < m_halfSize.y && StrictlyInside(m_clip, event.x, event.y);
    m_hovered[p] = over;
    if (over && m_dragging)
        m_dragPosition = m_pointerPosition;
}

void SB::Draggable::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (!m_hovered[p] || !m_enabled || event.handled)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        m_dragging = true;
        event.handled = true;
        return;
    }
    const bool completed = m_pressed;
    m_pressed = false;
    m_dragging = false;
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

// --- DraggableWindow ---------------------------------------------------------------------------

std::unique_ptr<SB::GUIElement> SB::DraggableWindow::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new DraggableWindow(*this));
}

void SB::DraggableWindow::SendDrag(int32_t p, float x, float y, bool inProgress)
{
    BasicEvents::GUIAction action;
    action.name = m_action;
    action.argument = m_argument;
    action.checked = false;
    action.value = x;
    action.value2 = y;
    action.inProgress = inProgress;
    action.index = p;
    Send(action);
}

void SB::DraggableWindow::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (!m_enabled)
    {
        m_hovered[p] = false;
        return;
    }
    const bool insideRect =
        std::fabs(m_centre.x - event.x) < m_halfSize.x && std::fabs(m_centre.y - event.y) < m_halfSize.y;
    if (!insideRect)
    {
        const bool ended = m_dragging[p];
        m_dragging[p] = false;
        m_hovered[p] = false;
        if (ended)
            SendDrag(p, m_lastX[p], m_lastY[p], false);
        return;
    }
    if (!StrictlyInside(m_clip, event.x, event.y))
    {
        m_hovered[p] = false;
        return;
    }
    m_lastX[p] = event.x;
    m_lastY[p] = event.y;
    m_hovered[p] = true;
    if (m_dragging[p])
        SendDrag(p, event.x, event.y, true);
}

void SB::DraggableWindow::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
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
        m_dragging[p] = true;
        event.handled = true;
        return;
    }
    const bool completed = m_pressed;
    m_pressed = false;
    m_dragging[p] = false;
    if (completed)
        SendDrag(p, m_lastX[p], m_lastY[p], false);
}
