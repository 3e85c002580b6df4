// SB::ScrollWindow (GUI XML class "ScrollWindow"): a window onto content longer than itself
// along one axis (vertical unless set otherwise), moved by dragging with a pointer or by the
// wheel. The window's children are the content; they are laid out in a content rectangle that
// starts at the window's top (left) edge, is the internal length long and moves with the scroll
// position; the window's rectangle is their clip rectangle and, while drawing, the GL scissor
// rectangle, so nothing outside the window is drawn or hovered.
//
// Movement has momentum: after a drag or a wheel step the content keeps its velocity, damped,
// is pulled back by a spring when it overshoots either end (60 / s^2, damping 10 / s), and,
// with a snap length, settles on multiples of it (spring 200, damping 5, 20 once close and
// slow). A drag starts only when the pointer has moved more than the drag threshold (a fraction
// of the window's half length, 0.1 unless SetScrollRate changes it) from where it was pressed;
// from then until the first layout after the release the children are disabled, so a drag that
// starts on a button does not click it. A wheel step (0.15 GUI units a step, at most 0.2) holds
// the physics for 0.075 s. Time comes only from the dt handed to Layout (clamped to 0..0.1 s),
// so a fixed dt replays exactly. Content shorter than the window does not scroll.
//
// Positions and lengths: the scroll position is in GUI-plane units (positive moves the content
// up, or left for a horizontal window); the internal length and the snap length are in
// typographic points.
//
// Threads: the frame-loop thread, like every GUI object.
#pragma once

#include <cfloat>
#include <functional>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbguielement.h"

namespace SB
{
class ScrollWindow : public GUIElement,
                     public EventReceiver<BasicEvents::OnPointerMoveEvent>,
                     public EventReceiver<BasicEvents::OnPointerButtonEvent>,
                     public EventReceiver<BasicEvents::OnScrollEvent>
{
public:
    // The axis component of a vec2 that the window scrolls along.
    using AxisSelector = std::function<float*(glm::vec2*)>;

    ScrollWindow();
    ~ScrollWindow() override;

    void Draw(const glm::mat4& viewProjection, bool recurse) override;
    // Children first, then the three receivers with the mask; the element's own mask stays.
    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    // Children first, then the three receivers leave; held and locked become false.
    void DetachEvents() override;
    void Layout(const GUIScreen& screen, float dt, bool recurse) override;

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event) override;

    void SetInternalLength(float points) { m_internalLength = points; }
    float GetInternalLength() const { return m_internalLength; }
    void SetScrollPosition(float position) { m_position = position; }
    float GetScrollPosition() const { return m_position; }
    // Points; zero, negative or not finite: no snapping.
    void SetSnapLength(float points) { m_snapLength = points; }
    // The drag threshold: the fraction of the half length a press must move to start a drag.
    void SetScrollRate(float rate) { m_dragThreshold = rate; }
    // A locked window ignores pointer moves (it still takes wheel steps).
    void SetLocked(bool locked) { m_locked = locked; }
    bool IsLocked() const { return m_locked; }
    // "horizontal" scrolls along x, "vertical" along y; any other word changes nothing.
    void SetDirection(const std::string& direction);
    bool IsHorizontal() const { return m_horizontal; }
    float GetVelocity() const { return m_velocity; }
    bool IsHeld() const { return m_held; }
    bool IsDragging() const { return m_dragging; }
    // The content rectangle of the last layout.
    const GUIRect& GetContentRect() const { return m_content; }
    // The scissor rectangle (x, y, width, height in pixels) of the last draw.
    const glm::ivec4& GetScissor() const { return m_scissor; }

private:
    float Axis(glm::vec2 v) const { return *m_axis(&v); }
    float PointerCoordinate(float x, float y) const;

    EventManager* m_eventManager = nullptr;
    float m_dragThreshold = 0.1f;
    float m_internalLength = 1.0f;
    float m_position = 0.0f;
    float m_current[kPointerCount] = {0.0f, 0.0f};
    float m_previous[kPointerCount] = {0.0f, 0.0f};
    float m_press[kPointerCount] = {0.0f, 0.0f};
    float m_velocity = 0.0f;
    float m_lastDragTime = 0.0f;
    float m_currentTime = 0.0f;
    bool m_held = false;
    int32_t m_dragPointer = 0;
    bool m_inside[kPointerCount] = {false, false};
    float m_snapLength = -FLT_MAX;
    float m_holdTimer = 0.0f;
    bool m_locked = false;
    bool m_dragging = false;
    AxisSelector m_axis;
    bool m_horizontal = false;
    GUIRect m_content;
    glm::ivec4 m_scissor{0};
};
} // namespace SB
