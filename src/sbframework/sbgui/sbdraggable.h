// Draggable GUI elements (GUI XML classes "Draggable" and "DraggableWindow"). Both take the
// pointer machinery of SB::InteractiveElement; a press over them marks the pointer-button event
// handled, so that receivers after them in the dispatcher (their ancestors and later siblings)
// can ignore it.
//
// SB::Draggable moves itself: while it is held (pressed over it) its centre follows the pointer
// as long as the pointer stays within its half size, and a release over it sends
//   GUIAction {action, argument, checked false, value (0, 0), flag true, pointer}.
// Its layout takes the size from the constraints but not the place: the centre is the drag
// position (the plane's origin until first dragged), and its children are not laid out. A
// pointer that moves farther than the half size in one event leaves it behind until the pointer
// is over it again; a release elsewhere leaves it held, so it resumes following then. It ignores
// presses another element has already handled.
//
// SB::DraggableWindow does not move: it is a grab handle (a window's title bar) whose owner
// moves the window. Per pointer, while dragged it reports every move over it as
//   GUIAction {action, argument, checked false, value (x, y), flag true, pointer}
// and the end of the drag (release over it, or the pointer leaving it) as one action with flag
// false and the last pointer position seen over it.
#pragma once

#include "sbframework/sbgui/sbinteractiveelement.h"

namespace SB
{
class Draggable : public InteractiveElement
{
public:
    Draggable() = default;

    // The base layout without recursion, then centre = drag position.
    void Layout(const GUIScreen& screen, float dt, bool recurse) override;
    std::unique_ptr<GUIElement> CloneSelf() const override;

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    bool IsDragging() const { return m_dragging; }
    // Lets go of the element, as a release would (its owner cancels a drag).
    void StopDragging() { m_dragging = false; }
    const glm::vec2& GetDragPosition() const { return m_dragPosition; }
    void SetDragPosition(const glm::vec2& position) { m_dragPosition = position; }
    // The last pointer position seen while enabled.
    const glm::vec2& GetPointerPosition() const { return m_pointerPosition; }

protected:
    Draggable(const Draggable& other) = default;

private:
    bool m_dragging = false;
    glm::vec2 m_dragPosition{0.0f};
    glm::vec2 m_pointerPosition{0.0f};
};

class DraggableWindow : public InteractiveElement
{
public:
    DraggableWindow() = default;

    std::unique_ptr<GUIElement> CloneSelf() const override;

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

    bool IsDragging(int pointer) const { return ValidPointer(pointer) && m_dragging[pointer]; }

protected:
    DraggableWindow(const DraggableWindow& other) = default;

private:
    // Sends the drag action of pointer p with the position and flag.
    void SendDrag(int32_t p, float x, float y, bool inProgress);

    bool m_dragging[kPointerCount] = {false, false};
    float m_lastX[kPointerCount] = {0.0f, 0.0f};
    float m_lastY[kPointerCount] = {0.0f, 0.0f};
};
} // namespace SB
