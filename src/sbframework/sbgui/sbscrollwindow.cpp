/*
 * Turns drags and wheel steps into a scroll position and a velocity, which Layout then carries on
 * with springs and damping. The event handlers change the position at once, but the clock they
 * measure velocity with advances only in Layout, so layouts must run between moves for a drag to
 * progress. A press takes its coordinate and inside flag from the pointer's last move. Layout
 * places the children in a rectangle shifted by the position, and Draw clips them to the window.
 */
#include "sbframework/sbgui/sbscrollwindow.h"

#include <algorithm>
#include <cmath>

#include "sbframework/sbglloader.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{
constexpr float kEndSpring = 60.0f;
constexpr float kEndDamping = 10.0f;
constexpr float kSnapSpring = 200.0f;
constexpr float kSnapDamping = 5.0f;
constexpr float kSettleDamping = 20.0f;
// Fraction of the half length, used for the wheel's far limit and for the far end when snapping.
constexpr float kEndMargin = 0.7f;
constexpr float kMaxStep = 0.1f;         // seconds of physics per layout at most
constexpr float kWheelStep = 0.15f;      // GUI units per wheel step
constexpr float kMaxWheelStep = 0.2f;    // GUI units
constexpr float kWheelHold = 0.075f;     // seconds the physics pauses after a wheel step
constexpr float kMaxWheelVelocity = 15.0f;

// The selectors return a pointer into the vector they are given; Axis passes its own copy, so the
// pointer is read before that call returns.
float* SelectX(glm::vec2* v) { return &v->x; }
float* SelectY(glm::vec2* v) { return &v->y; }
} // namespace

SB::ScrollWindow::ScrollWindow() : m_axis(SelectY) {}

SB::ScrollWindow::~ScrollWindow() = default;

void SB::ScrollWindow::SetDirection(const std::string& direction)
{
    // m_axis and m_horizontal change together: the physics reads the first, the content rectangle
    // the second.
    if (direction == "horizontal")
    {
        m_axis = SelectX;
        m_horizontal = true;
    }
    else if (direction == "vertical")
    {
        m_axis = SelectY;
        m_horizontal = false;
    }
}

void SB::ScrollWindow::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    GUIElement::AttachEvents(manager, channelMask);
    if (m_eventManager && m_eventManager != manager)
    {
        m_eventManager->RemoveReceiver<BasicEvents::OnPointerMoveEvent>(this);
        m_eventManager->RemoveReceiver<BasicEvents::OnPointerButtonEvent>(this);
        m_eventManager->RemoveReceiver<BasicEvents::OnScrollEvent>(this);
    }
    if (manager)
    {
        manager->AddReceiver<BasicEvents::OnPointerMoveEvent>(this, channelMask);
        manager->AddReceiver<BasicEvents::OnPointerButtonEvent>(this, channelMask);
        manager->AddReceiver<BasicEvents::OnScrollEvent>(this, channelMask);
    }
    m_eventManager = manager;
}

void SB::ScrollWindow::DetachEvents()
{
    GUIElement::DetachEvents();
    if (m_eventManager)
    {
        m_eventManager->RemoveReceiver<BasicEvents::OnPointerMoveEvent>(this);
        m_eventManager->RemoveReceiver<BasicEvents::OnPointerButtonEvent>(this);
        m_eventManager->RemoveReceiver<BasicEvents::OnScrollEvent>(this);
    }
    // No release can arrive after this, and a hold left set would keep the physics in Layout
    // paused.
    m_held = false;
    m_locked = false;
}

float SB::ScrollWindow::PointerCoordinate(float x, float y) const
{
    // Both axes are signed so that a growing coordinate raises the scroll position: x counts
    // leftwards from the right edge, y upwards from the top edge. With centre 0 and half height
    // 0.5, moving from y 0.2 to 0.3 goes from -0.3 to -0.2, a step of +0.1.
    return Axis(glm::vec2(m_halfSize.x - (x - m_centre.x), y - (m_centre.y + m_halfSize.y)));
}

void SB::ScrollWindow::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (m_locked || !ValidPointer(p))
        return;
    m_previous[p] = m_current[p];
    m_current[p] = PointerCoordinate(event.x, event.y);
    m_inside[p] = false;
    // A held window keeps every pointer inside.
    const bool inside = (std::fabs(m_centre.x - event.x) < m_halfSize.x || m_held) &&
                        (std::fabs(m_centre.y - event.y) < m_halfSize.y || m_held);
    if (!inside)
        return;
    m_inside[p] = true;
    // At most one drag step per frame: the time only moves in Layout.
    if (!m_held || p != m_dragPointer || m_currentTime == m_lastDragTime)
        return;
    if (!m_dragging)
    {
        // With the default 0.1 and a half length of 0.5, the pointer must be more than 0.05 from
        // its press point. The negated form also rejects a distance that is not a number.
        if (!(std::fabs(m_press[p] - m_current[p]) > m_dragThreshold * Axis(m_halfSize)))
            return;
        m_dragging = true;
        GUIElement::SetEnabled(false);
    }
    const float moved = m_current[p] - m_previous[p];
    m_position += moved;
    // The divisor cannot be zero: equal times returned above.
    m_velocity = moved / (m_currentTime - m_lastDragTime);
    m_lastDragTime = m_currentTime;
}

void SB::ScrollWindow::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (m_inside[p])
    {
        // Otherwise a wheel hold still running would end in Layout and release the drag that
        // starts here.
        m_holdTimer = 0.0f;
        if (event.pressed)
        {
            // A new press can come before the layout that ends the previous drag, so the drag flag
            // and the children are reset here too.
            m_dragging = false;
            GUIElement::SetEnabled(true);
            m_pressed = true;
            m_held = true;
            m_dragPointer = p;
            m_velocity = 0.0f;
            m_previous[p] = m_press[p] = m_current[p];
            m_lastDragTime = m_currentTime;
            return;
        }
        // m_dragging stays set, so this handler leaves the children disabled; Layout enables them.
        m_held = false;
    }
    m_pressed = false;
}

void SB::ScrollWindow::EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (event.fromWheel && !m_inside[p])
        return;
    // A delta of 1 gives -0.15; a delta of 2 would give -0.3 and is limited to -0.2.
    const float step = std::clamp(-kWheelStep * event.delta, -kMaxWheelStep, kMaxWheelStep);
    // A zero (or not a number) step moves nothing and must not make a velocity of 0 / 0.
    if (!(step != 0.0f))
        return;
    // GUI units per point, the factor that brings the internal length into the position's unit.
    const float upp = Axis(m_guiUnitsPerPixel / m_pointsPerPixel);
    const float content = m_internalLength * upp;
    const float half = Axis(m_halfSize);
    // Past an end, only steps leading back are taken. With content 3 and half length 1 the far
    // limit is 2.3.
    if ((m_position < 0.0f && step < 0.0f) || (m_position > content - kEndMargin * half && step > 0.0f))
        return;
    m_held = true;
    m_holdTimer = kWheelHold;
    m_position += step;
    // Two steps within one frame have no time between them: the velocity limit stands in.
    const float elapsed = m_currentTime - m_lastDragTime;
    // A step of 0.15 after 0.02 s gives 7.5; after 0.005 s it would give 30 and is limited to 15.
    m_velocity = elapsed > 0.0f ? std::clamp(step / elapsed, -kMaxWheelVelocity, kMaxWheelVelocity)
                                : (step > 0.0f ? kMaxWheelVelocity : -kMaxWheelVelocity);
    m_lastDragTime = m_currentTime;
}

void SB::ScrollWindow::Layout(const GUIScreen& screen, float dt, bool recurse)
{
    // Time never runs backwards, and one layout simulates at most 0.1 s.
    const float elapsed = std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
    // Only the physics and the layout calls get the capped step; the clock and the hold timer take
    // the full elapsed time.
    const float c = std::min(elapsed, kMaxStep);
    // 1.
    m_currentTime += elapsed;
    if (m_held && m_holdTimer > 0.0f)
    {
        m_holdTimer -= elapsed;
        if (m_holdTimer <= 0.0f)
            m_held = false;
    }
    // 2.
    const float upp = Axis(m_guiUnitsPerPixel / m_pointsPerPixel);
    const float half = Axis(m_halfSize);
    float L = m_internalLength * upp;
    // Short content counts as exactly window-long, and its position returns to 0 before the
    // physics runs.
    if (L < 2.0f * half)
    {
        L = 2.0f * half;
        m_position = 0.0f;
    }
    // 4.
    if (!m_held)
    {
        const float S = m_snapLength * upp;
        // The default of -FLT_MAX fails this test, as does zero, which must never reach fmod as a
        // divisor.
        const bool snapping = std::isfinite(S) && S > 0.0f;
        const float margin = kEndMargin * half;
        // When snapping, the end moves back by the largest multiple of S that fits in the margin.
        // With L 3, margin 0.7 and S 0.3 that is 0.6, so the end is 2.4, itself a multiple of S.
        const float end = L - (snapping ? margin - std::fmod(margin, S) : 0.0f);
        float v = m_velocity;
        float k = kSnapDamping;
        if (m_position < 0.0f)
        {
            // The position is negative here, so the pull is positive: at -0.1 with c 0.02 it adds
            // 0.12 to the velocity.
            v = m_velocity - m_position * kEndSpring * c;
            k = kEndDamping;
        }
        else if (m_position > end)
        {
            v = m_velocity + (end - m_position) * kEndSpring * c;
            k = kEndDamping;
        }
        else if (snapping)
        {
            // The half-period shift makes F - S / 2 the signed distance to the nearest multiple.
            // For S 0.4 and position 0.9, F is 0.3 and the distance 0.1, past 0.8. The position is
            // not negative in this branch, so neither is F.
            const float F = std::fmod(S / 2.0f + m_position, S);
            v = m_velocity - kSnapSpring * (F - S / 2.0f) * c;
            if (std::fabs(F - S / 2.0f) < 0.3f * S && std::fabs(v) < 0.1f)
                k = kSettleDamping;
        }
        // Damping acts on the velocity after the spring, and the position then uses the new
        // velocity. With c 0.02 and k 5 a tenth of the velocity goes.
        m_velocity = v - v * c * k;
        m_position += m_velocity * c;
        if (m_dragging)
        {
            m_dragging = false;
            GUIElement::SetEnabled(true);
        }
    }
    // 5.
    GUIElement::Layout(screen, c, false);
    // 6.
    const GUIRect rect = GetRect();
    m_content = rect;
    if (m_horizontal)
    {
        m_content.left -= m_position;
        m_content.right = m_content.left + L;
    }
    else
    {
        // Plane y grows upwards, so scrolling raises the top edge and the bottom follows at
        // distance L: top 0.5, position 0.2 and L 3 give 0.7 and -2.3.
        m_content.top += m_position;
        m_content.bottom = m_content.top - L;
    }
    // 7.
    if (recurse)
        for (const auto& child : m_children)
        {
            // Children are placed against the content rectangle, not the window, so it must be set
            // before each child's layout; the base layout above therefore ran without recursion.
            child->SetParentRect(m_content);
            child->Layout(screen, c, true);
        }
    // 8.
    SetClipRect(rect.left, rect.top, rect.right, rect.bottom);
}

void SB::ScrollWindow::Draw(const glm::mat4& viewProjection, bool recurse)
{
    if (!m_visible)
        return;
    TextEngine* text = TextEngine::GetInstance();
    // Text queued before the window must not be clipped by it.
    text->Flush();
    // The window in pixels: the plane's left and bottom edges are at -1 / m00 and -1 / m11.
    const float m00 = viewProjection[0][0];
    const float m11 = viewProjection[1][1];
    // Adding this offset measures from the screen's edge instead of the plane's origin; a zero
    // scale gives 0 rather than a division by zero.
    const float originX = m00 != 0.0f ? 1.0f / m00 : 0.0f;
    const float originY = m11 != 0.0f ? 1.0f / m11 : 0.0f;
    // With centre 0, half width 0.5, offset 1 and 0.002 units per pixel, x is 250 and the width
    // 500. Sizes are kept at 0 or more because glScissor rejects negative ones.
    m_scissor = glm::ivec4(static_cast<int>((m_centre.x - m_halfSize.x + originX) / m_guiUnitsPerPixel.x),
                           static_cast<int>((m_centre.y - m_halfSize.y + originY) / m_guiUnitsPerPixel.y),
                           std::max(0, static_cast<int>(2.0f * m_halfSize.x / m_guiUnitsPerPixel.x)),
                           std::max(0, static_cast<int>(2.0f * m_halfSize.y / m_guiUnitsPerPixel.y)));
    const bool gl = SB::GLFunctionsLoaded();
    if (gl)
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_scissor.x, m_scissor.y, m_scissor.z, m_scissor.w);
    }
    GUIElement::Draw(viewProjection, recurse);
    // The content's labels are clipped with it.
    text->Flush();
    // The test stays on until the flush above has drawn the queued glyphs.
    if (gl)
        glDisable(GL_SCISSOR_TEST);
}
