/*
 * Turns pointer and wheel events into slider values and handle offsets, and reports drags,
 * releases and wheel steps as GUIActions. A move event records the pointer in m_cur and updates
 * m_hovered; the button handlers then work from what the last move left there. While a handle is
 * held, DrivenPosition yields its centre, SetHandleLeft moves it and ValueAt turns the centre into
 * the value. Layout goes the other way, from the stored values to the offsets, through
 * PlaceHandles. Whether m_scrub is set decides between direct and slowed following.
 */
#include "sbframework/sbgui/sbslider.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// v kept within [lo, hi]; lo when the interval is empty (a track no wider than its handle).
float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// A wheel step is "set" unless it is the -1 of "none".
bool IsSet(float step) { return step != -1.0f; }
} // namespace

// --- SliderBase --------------------------------------------------------------------------------

SB::SliderBase::SliderBase(const SliderBase& other)
    : EventReceiverFlag(other), InteractiveElement(other), EventReceiver<BasicEvents::OnScrollEvent>(other),
      m_scrub(other.m_scrub ? std::make_unique<ScrubState>(*other.m_scrub) : nullptr)
{
    // The unique_ptr member rules out a defaulted copy, so this constructor copies by hand. A
    // member added to SliderBase needs its own line here, or clones start with its default.
    m_cur[0] = other.m_cur[0];
    m_cur[1] = other.m_cur[1];
}

SB::SliderBase::~SliderBase() = default;

void SB::SliderBase::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    // Read before the base call, which stores the new manager over it; afterwards the old one
    // could not be found to unregister from.
    EventManager* previous = InteractiveElement::m_eventManager;
    InteractiveElement::AttachEvents(manager, channelMask);
    if (!HasScrollReceiver())
        return;
    // Moving to another manager, or to null, drops the old scroll registration first. Attaching
    // again to the same manager skips the removal and only adds with the new mask.
    if (previous && previous != manager)
        previous->RemoveReceiver<BasicEvents::OnScrollEvent>(this);
    if (manager)
        manager->AddReceiver<BasicEvents::OnScrollEvent>(this, channelMask);
}

void SB::SliderBase::DetachEvents()
{
    // The scroll receiver is taken out only if m_eventManager is still set after the base call.
    InteractiveElement::DetachEvents();
    if (InteractiveElement::m_eventManager && HasScrollReceiver())
        InteractiveElement::m_eventManager->RemoveReceiver<BasicEvents::OnScrollEvent>(this);
}

void SB::SliderBase::Layout(const GUIScreen& screen, float dt, bool recurse)
{
    // PlaceHandles computes from m_halfSize and the handles' half widths, so a pass must come
    // before it; otherwise the offsets would follow the previous frame's sizes.
    GUIElement::Layout(screen, dt, recurse);
    PlaceHandles();
    GUIElement::Layout(screen, dt, recurse);
}

float SB::SliderBase::OffsetOf(float value, float min, float max, float h) const
{
    // The value is not clamped, so one outside the range gives an offset beyond the track's ends.
    // Example: 2.5 in [0, 10] with m_halfSize.x 100 and h 10 gives 0.25 * 180 = 45.
    if (max == min)
        return 0.0f;
    return (value - min) / (max - min) * (2.0f * m_halfSize.x - 2.0f * h);
}

float SB::SliderBase::ValueAt(float position, float min, float max, float h) const
{
    // Inverse of OffsetOf, except that it takes the handle's centre, not its left edge: with the
    // same track, centre 55 gives (55 - 10) / 180 * 10 = 2.5.
    const float span = 2.0f * m_halfSize.x - 2.0f * h;
    // Written as a negated comparison so that a NaN span also ends in min.
    if (!(span > 0.0f))
        return min;
    return (position - h) / span * (max - min) + min;
}

float SB::SliderBase::HandleLeft(const GUIElement* handle)
{
    if (!handle || handle->GetLayoutConstraints().empty())
        return 0.0f;
    return handle->GetLayoutConstraints().front().value;
}

void SB::SliderBase::SetHandleLeft(GUIElement* handle, float left)
{
    // Must write the same constraint that HandleLeft reads, the first one, or the nearest-handle
    // tests would work with old offsets.
    if (!handle)
        return;
    if (LayoutConstraint* first = handle->FindLayoutConstraint())
        first->value = left;
}

void SB::SliderBase::SetHandleAspect(GUIElement* handle, float aspect)
{
    if (handle)
        handle->SetLayoutConstraint(LayoutConstraint::CONST_ASPECT, LayoutConstraint::ABS, aspect);
}

void SB::SliderBase::TrackPointer(int p, float x, float y)
{
    // Saved before m_cur is overwritten, so that DrivenPosition can take the length of this one
    // move from the difference.
    if (m_scrub)
        m_scrub->previousCur[p] = m_cur[p];
    // Not clamped here. Example: centre 300, half width 100 and x 250 give 50; x 450 gives 250 on
    // a track 200 wide.
    m_cur[p] = x - m_centre.x + m_halfSize.x;
    if (m_scrub)
        m_scrub->verticalOffset[p] = static_cast<double>(y - m_centre.y);
}

bool SB::SliderBase::OverTrack(float x, float y, bool grabbedByP) const
{
    // The comparisons are strict, so a pointer exactly on the edge is off the track. A holding
    // pointer passes both tests wherever it is.
    return (std::fabs(m_centre.x - x) < m_halfSize.x || grabbedByP) &&
           (std::fabs(m_centre.y - y) < m_halfSize.y || grabbedByP);
}

float SB::SliderBase::DrivenPosition(int p, GUIElement* handle)
{
    const float h = HalfWidth(handle);
    const float W = 2.0f * m_halfSize.x;
    if (!m_scrub)
    {
        // The clamped value goes back into m_cur, so GetCur and the wheel code see it too. With W
        // 200 and h 10, a pointer at 250 becomes 190.
        m_cur[p] = Clamp(m_cur[p], h, W - h);
        return m_cur[p];
    }
    // How many track heights beyond the track's edge the pointer is (0 on the track). In double,
    // so that the release's offset of half a height plus 1e-9 counts as off the track.
    const double halfHeight = static_cast<double>(m_halfSize.y);
    // Example: half height 10 and offset 30 give 1.5 - 0.5 = 1 track height beyond the edge. A
    // track without height gives 0, as if the pointer were on it.
    const double b =
        halfHeight > 0.0 ? std::max(0.0, std::fabs(0.5 / halfHeight * m_scrub->verticalOffset[p]) - 0.5) : 0.0;
    // One track height out gives 0.9375. The cap of 0.9 is reached at 14.4 heights, so the factor
    // never falls below about 0.1 and the handle never stops responding.
    const float c = static_cast<float>(1.0 - std::min(b * 0.0625, 0.9));
    const float d = c * (m_cur[p] - m_scrub->previousCur[p]);
    // Off the track the slowed step is added to the stored position, so small moves accumulate:
    // from 80, a move of 8 at factor 0.9375 leads to 87.5.
    const float a = b == 0.0 ? m_cur[p] : m_scrub->handlePosition[p];
    SetHandleAspect(handle, 0.6f * c);
    // The clamped result is what gets stored. Otherwise, off the track, overshoot past an end
    // would build up and have to be undone before the handle moved back.
    m_scrub->handlePosition[p] = Clamp(a + d, h, W - h);
    return m_scrub->handlePosition[p];
}

void SB::SliderBase::PrepareScrubRelease(int q, GUIElement* handle)
{
    // Needs m_scrub; callers test it first. It must run just before the update for pointer q,
    // because it only sets up what DrivenPosition reads.
    SetHandleAspect(handle, 0.6f);
    // Just past the edge, DrivenPosition starts from the stored handlePosition instead of the
    // pointer. The tiny excess leaves the factor at 1 after rounding to float, so the aspect stays
    // 0.6.
    m_scrub->verticalOffset[q] = static_cast<double>(m_halfSize.y) + 1e-9;
    // Makes the last step zero, so the handle stays where the scrubbing left it.
    m_scrub->previousCur[q] = m_cur[q];
}

void SB::SliderBase::SendAction(const std::string& argument, float value, float value2, bool inProgress,
                                int32_t pointer)
{
    // Callers store the new value before they call this, so the action and the getters agree.
    BasicEvents::GUIAction action;
    action.name = m_action;
    action.argument = argument;
    action.checked = false;
    action.value = value;
    action.value2 = value2;
    action.inProgress = inProgress;
    action.index = pointer;
    Send(action);
}

// --- Slider ------------------------------------------------------------------------------------

SB::Slider::Slider(bool scrubbing)
{
    // The presence of this state is the only switch for scrubbing. The derived scrubbing classes
    // just pass true and override CloneSelf.
    if (scrubbing)
        m_scrub = std::make_unique<ScrubState>();
}

// Plain new, because the copy constructor is protected and out of make_unique's reach.
std::unique_ptr<SB::GUIElement> SB::Slider::CloneSelf() const { return std::unique_ptr<GUIElement>(new Slider(*this)); }

std::unique_ptr<SB::GUIElement> SB::ScrubbingSlider::CloneSelf() const
{
    // Overridden so that the clone keeps the derived type; the inherited version would return a
    // plain Slider.
    return std::unique_ptr<GUIElement>(new ScrubbingSlider(*this));
}

void SB::Slider::PlaceHandles()
{
    // A missing child is tolerated: its half width counts as 0 and SetHandleLeft does nothing.
    GUIElement* handle = Handle(0);
    SetHandleLeft(handle, OffsetOf(m_value, m_min, m_max, HalfWidth(handle)));
}

void SB::Slider::SetValue(float value)
{
    m_value = value;
    // Uses the sizes of the last layout; the next Layout places the handle again from m_value.
    PlaceHandles();
}

void SB::Slider::UpdateFromPointer(int p)
{
    GUIElement* handle = Handle(0);
    const float h = HalfWidth(handle);
    // The result is the handle's centre, hence the subtraction of h for the left offset. At the
    // right stop, 190 with W 200 and h 10, ValueAt gives m_max.
    const float position = DrivenPosition(p, handle);
    SetHandleLeft(handle, position - h);
    m_value = ValueAt(position, m_min, m_max, h);
    SendAction(m_argument, m_value, 0.0f, true, 0);
}

void SB::Slider::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p) || !m_enabled)
        return;
    TrackPointer(p, event.x, event.y);
    // Worked out afresh on each move. A dragging pointer stays hovered even outside the track,
    // which is what lets its release get past the hover test in the button handler.
    m_hovered[p] = false;
    const bool grabbed = m_dragging && m_dragPointer == p;
    if (OverTrack(event.x, event.y, grabbed))
    {
        m_hovered[p] = true;
        if (grabbed)
            UpdateFromPointer(p);
    }
}

void SB::Slider::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    // A button event from a pointer that is not over the slider sends nothing.
    if (!m_hovered[p])
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        // The press itself neither moves the handle nor sends an action; that happens on the next
        // move, or at the release.
        m_pressed = true;
        m_dragging = true;
        m_dragPointer = p;
        // Scrubbing starts from the pressed point, not from where the handle was.
        if (m_scrub)
            m_scrub->handlePosition[p] = m_cur[p];
        return;
    }
    // Only the dragging pointer sets the final position. UpdateFromPointer sends an action with
    // the flag true, so listeners get that one first and then the closing one with the flag false.
    if (m_pressed && p == m_dragPointer)
    {
        if (m_scrub)
            PrepareScrubRelease(p, Handle(0));
        UpdateFromPointer(p);
    }
    m_pressed = false;
    m_dragging = false;
    SendAction(m_argument, m_value, 0.0f, false, p);
}

void SB::Slider::EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p) || event.delta == 0.0f)
        return;
    // Scroll events that do not come from the wheel work without the pointer being over the
    // slider.
    if (event.fromWheel && !m_hovered[p])
        return;
    // Only the sign of delta counts, not its size: a delta of 3 is still one step. With the range
    // [0, 50] and no increment set, the step is 0.5.
    const float step = IsSet(m_increment) ? m_increment : (m_max - m_min) * 0.01f;
    m_value += event.delta > 0.0f ? step : -step;
    m_value = Clamp(m_value, m_min, m_max);
    // Ends a drag in progress, so that the next move does not overwrite the stepped value. The
    // handle itself catches up at the next Layout.
    m_dragging = false;
    SendAction(m_argument, m_value, 0.0f, false, p);
}

// --- DoubleSlider ------------------------------------------------------------------------------

SB::DoubleSlider::DoubleSlider(bool scrubbing)
{
    if (scrubbing)
        m_scrub = std::make_unique<ScrubState>();
}

std::unique_ptr<SB::GUIElement> SB::DoubleSlider::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new DoubleSlider(*this));
}

std::unique_ptr<SB::GUIElement> SB::DoubleScrubbingSlider::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new DoubleScrubbingSlider(*this));
}

void SB::DoubleSlider::PlaceHandles()
{
    GUIElement* low = Handle(0);
    GUIElement* high = Handle(1);
    // Each handle uses its own half width, so the two may differ in size.
    SetHandleLeft(low, OffsetOf(m_low, m_rangeMin, m_rangeMax, HalfWidth(low)));
    SetHandleLeft(high, OffsetOf(m_high, m_rangeMin, m_rangeMax, HalfWidth(high)));
}

void SB::DoubleSlider::SetLowValue(float value)
{
    m_low = value;
    PlaceHandles();
}

void SB::DoubleSlider::SetHighValue(float value)
{
    m_high = value;
    PlaceHandles();
}

void SB::DoubleSlider::UpdateFromPointer(int p)
{
    GUIElement* handle = Handle(0);
    const float h = HalfWidth(handle);
    const float position = DrivenPosition(p, handle);
    SetHandleLeft(handle, position - h);
    m_low = ValueAt(position, m_rangeMin, m_rangeMax, h);
    // Both values go out although only the low one has changed.
    SendAction(m_argument, m_low, m_high, true, 0);
}

void SB::DoubleSlider::UpdateHighFromPointer(int p)
{
    GUIElement* handle = Handle(1);
    const float h = HalfWidth(handle);
    const float position = DrivenPosition(p, handle);
    SetHandleLeft(handle, position - h);
    m_high = ValueAt(position, m_rangeMin, m_rangeMax, h);
    SendAction(m_argument, m_low, m_high, true, 0);
}

void SB::DoubleSlider::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p) || !m_enabled)
        return;
    TrackPointer(p, event.x, event.y);
    m_hovered[p] = false;
    // The nearer handle by the distance of its centre; ties go to the high handle.
    const GUIElement* low = Handle(0);
    const GUIElement* high = Handle(1);
    // Offsets are left edges, so the half width is added to compare centres. With centres 55 and
    // 160, a pointer at 107.5 is 52.5 from both and the high handle wins.
    const float lowDistance = std::fabs(HandleLeft(low) + HalfWidth(low) - m_cur[p]);
    const float highDistance = std::fabs(HandleLeft(high) + HalfWidth(high) - m_cur[p]);
    // Exactly one of the two flags is set after a move. They are settled before any handle moves
    // below, so they reflect the handles as they stood.
    m_nearHigh[p] = lowDistance >= highDistance;
    m_nearLow[p] = !m_nearHigh[p];
    const bool lowHeld = m_lowGrabbed && m_lowPointer == p;
    if (OverTrack(event.x, event.y, lowHeld))
    {
        m_hovered[p] = true;
        if (lowHeld)
            UpdateFromPointer(p);
    }
    const bool highHeld = m_highGrabbed && m_highPointer == p;
    if (OverTrack(event.x, event.y, highHeld))
    {
        m_hovered[p] = true;
        if (highHeld)
            UpdateHighFromPointer(p);
    }
}

void SB::DoubleSlider::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    if (!m_hovered[p])
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        if (m_nearLow[p])
        {
            m_lowGrabbed = true;
            m_lowPointer = p;
            // handlePosition is kept per pointer, not per handle, so when scrubbing one pointer
            // must not drive both handles; it lets go of the other one here.
            if (m_scrub && m_highPointer == p)
                m_highPointer = -1;
        }
        if (m_nearHigh[p])
        {
            m_highGrabbed = true;
            m_highPointer = p;
            if (m_scrub && m_lowPointer == p)
                m_lowPointer = -1;
        }
        if (m_scrub)
            m_scrub->handlePosition[p] = m_cur[p];
        return;
    }
    if (m_pressed)
    {
        if (m_scrub)
        {
            // Each grabbed handle ends where its scrubbing left it.
            if (m_lowGrabbed && ValidPointer(m_lowPointer))
            {
                // Uses the pointer that holds the handle, not p: when two pointers drag one handle
                // each, the first release finishes both.
                PrepareScrubRelease(m_lowPointer, Handle(0));
                UpdateFromPointer(m_lowPointer);
            }
            if (m_highGrabbed && ValidPointer(m_highPointer))
            {
                PrepareScrubRelease(m_highPointer, Handle(1));
                UpdateHighFromPointer(m_highPointer);
            }
        }
        else
        {
            // Without scrubbing, the handle must be held by p and also still be the nearer one to
            // take the final position.
            if (m_nearLow[p] && m_lowGrabbed && p == m_lowPointer)
                UpdateFromPointer(p);
            if (m_nearHigh[p] && m_highGrabbed && p == m_highPointer)
                UpdateHighFromPointer(p);
        }
    }
    // Any release over the slider ends both drags, and -1 matches no pointer, so later moves drive
    // nothing until the next press.
    m_pressed = false;
    m_lowGrabbed = false;
    m_highGrabbed = false;
    m_lowPointer = -1;
    m_highPointer = -1;
    SendAction(m_argument, m_low, m_high, false, 0);
}

void SB::DoubleSlider::EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p) || event.delta == 0.0f)
        return;
    if (event.fromWheel && !m_hovered[p])
        return;
    const bool up = event.delta > 0.0f;
    // Stands in for each step that is not set. With the range [0, 200], an unset high decrement is
    // 5 if the low increment is 5, and 2 if that is unset too.
    const float fallback = IsSet(m_lowIncrement) ? m_lowIncrement : (m_rangeMax - m_rangeMin) * 0.01f;
    // Left of the middle the low value moves, right of it the high one; in the middle 10 %
    // nothing does.
    if (m_cur[p] < 0.95f * m_halfSize.x)
    {
        const float step = up ? (IsSet(m_lowIncrement) ? m_lowIncrement : fallback)
                              : (IsSet(m_lowDecrement) ? m_lowDecrement : fallback);
        // The upper limit is m_high, so a step cannot pass the other value: low 48, high 50 and
        // step 5 end at 50.
        m_low = Clamp(m_low + (up ? step : -step), m_rangeMin, m_high);
        m_lowGrabbed = false;
    }
    else if (m_cur[p] > 1.05f * m_halfSize.x)
    {
        const float step = up ? (IsSet(m_highIncrement) ? m_highIncrement : fallback)
                              : (IsSet(m_highDecrement) ? m_highDecrement : fallback);
        m_high = Clamp(m_high + (up ? step : -step), m_low, m_rangeMax);
        m_highGrabbed = false;
    }
    // Sent in the middle zone as well, with both values unchanged.
    SendAction(m_argument, m_low, m_high, false, p);
}

// --- MultiSlider -------------------------------------------------------------------------------

SB::MultiSlider::MultiSlider(bool scrubbing)
{
    if (scrubbing)
        m_scrub = std::make_unique<ScrubState>();
}

std::unique_ptr<SB::GUIElement> SB::MultiSlider::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new MultiSlider(*this));
}

std::unique_ptr<SB::GUIElement> SB::MultiScrubbingSlider::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new MultiScrubbingSlider(*this));
}

void SB::MultiSlider::AddValue(std::unique_ptr<GUIElement> handle, float value)
{
    // Handle(i) looks up child i, so handles must be added in value order with no other child
    // before them. The lists below grow together with m_count.
    AddChild(std::move(handle));
    m_near.push_back(false);
    m_near.push_back(false);
    m_values.push_back(value);
    m_grabbed.push_back(false);
    // This 0 does not mean that pointer 0 holds the handle; the entry counts only while m_grabbed
    // is true.
    m_grabPointer.push_back(0);
    ++m_count;
}

void SB::MultiSlider::RemoveValue(int index)
{
    if (index < 0 || index >= m_count)
        return;
    const size_t i = static_cast<size_t>(index);
    // Removes the flags of both pointers: index 1 erases entries 2 and 3. Later values move down
    // one index, so they match their handles again only once the removed handle's child is gone
    // too.
    m_near.erase(m_near.begin() + static_cast<std::ptrdiff_t>(2 * i),
                 m_near.begin() + static_cast<std::ptrdiff_t>(2 * i + 2));
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(i));
    m_grabbed.erase(m_grabbed.begin() + static_cast<std::ptrdiff_t>(i));
    m_grabPointer.erase(m_grabPointer.begin() + static_cast<std::ptrdiff_t>(i));
    --m_count;
}

float SB::MultiSlider::GetValue(int index) const
{
    return index >= 0 && index < m_count ? m_values[static_cast<size_t>(index)] : 0.0f;
}

bool SB::MultiSlider::IsGrabbed(int index) const
{
    return index >= 0 && index < m_count && m_grabbed[static_cast<size_t>(index)];
}

bool SB::MultiSlider::IsNear(int index, int pointer) const
{
    // Handle 2 with pointer 1 is entry 5.
    return index >= 0 && index < m_count && ValidPointer(pointer) &&
           m_near[2 * static_cast<size_t>(index) + static_cast<size_t>(pointer)];
}

void SB::MultiSlider::PlaceHandles()
{
    for (int i = 0; i < m_count; ++i)
    {
        GUIElement* handle = Handle(static_cast<size_t>(i));
        SetHandleLeft(handle, OffsetOf(m_values[static_cast<size_t>(i)], m_min, m_max, HalfWidth(handle)));
    }
}

void SB::MultiSlider::UpdateFromPointer(int index, int p)
{
    const size_t i = static_cast<size_t>(index);
    GUIElement* handle = Handle(i);
    const float h = HalfWidth(handle);
    const float position = DrivenPosition(p, handle);
    SetHandleLeft(handle, position - h);
    m_values[i] = ValueAt(position, m_min, m_max, h);
    // Without scrubbing the action does not tell which handle moved: dragging handle 2 still
    // reports values 0 and 1, and its own value is read with GetValue(2).
    if (m_scrub)
        SendAction(std::to_string(index), m_values[i], 0.0f, true, 0);
    else
        SendAction(m_argument, m_values[0], m_count > 1 ? m_values[1] : 0.0f, true, 0);
}

void SB::MultiSlider::EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p) || !m_enabled)
        return;
    TrackPointer(p, event.x, event.y);
    m_hovered[p] = false;
    // The first handle with the smallest centre distance is the near one.
    int nearest = -1;
    float best = 0.0f;
    for (int i = 0; i < m_count; ++i)
    {
        const GUIElement* handle = Handle(static_cast<size_t>(i));
        const float distance = std::fabs(HandleLeft(handle) + HalfWidth(handle) - m_cur[p]);
        m_near[2 * static_cast<size_t>(i) + static_cast<size_t>(p)] = false;
        // The strict comparison keeps the first of equal distances: 20, 5, 5 picks index 1.
        if (nearest < 0 || distance < best)
        {
            nearest = i;
            best = distance;
        }
    }
    if (nearest >= 0)
        m_near[2 * static_cast<size_t>(nearest) + static_cast<size_t>(p)] = true;
    // Without handles this loop does not run, so the pointer never counts as hovering.
    for (int i = 0; i < m_count; ++i)
    {
        const size_t k = static_cast<size_t>(i);
        const bool held = m_grabbed[k] && m_grabPointer[k] == p;
        if (OverTrack(event.x, event.y, held))
        {
            m_hovered[p] = true;
            if (held)
                UpdateFromPointer(i, p);
        }
    }
}

void SB::MultiSlider::EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event)
{
    const int32_t p = event.index;
    if (!ValidPointer(p))
        return;
    // The count test also protects the reads of m_values[0] and m_values[last] further down.
    if (!m_hovered[p] || m_count == 0)
    {
        m_pressed = false;
        return;
    }
    if (event.pressed)
    {
        m_pressed = true;
        for (size_t i = 0; i < static_cast<size_t>(m_count); ++i)
        {
            if (m_near[2 * i + static_cast<size_t>(p)])
            {
                m_grabbed[i] = true;
                m_grabPointer[i] = p;
            }
            else if (m_grabPointer[i] == p)
                m_grabPointer[i] = -1;
        }
        if (m_scrub)
            m_scrub->handlePosition[p] = m_cur[p];
        return;
    }
    if (!m_scrub)
    {
        // Only a handle that this pointer holds takes the final position.
        if (m_pressed)
            for (int i = 0; i < m_count; ++i)
            {
                const size_t k = static_cast<size_t>(i);
                if (m_near[2 * k + static_cast<size_t>(p)] && m_grabbed[k] && m_grabPointer[k] == p)
                    UpdateFromPointer(i, p);
            }
        m_pressed = false;
        // m_grabPointer keeps its old entries; they have no effect while m_grabbed is false.
        std::fill(m_grabbed.begin(), m_grabbed.end(), false);
        SendAction(m_argument, m_values[0], m_count > 1 ? m_values[1] : 0.0f, false, p);
        return;
    }
    // The closing action names the last handle finished in the loop, or handle 0 if there was
    // none. With handles 1 and 3 held, listeners get "1" and "3" with the flag true, then "3" with
    // it false.
    int last = 0;
    if (m_pressed)
        for (int i = 0; i < m_count; ++i)
        {
            const size_t k = static_cast<size_t>(i);
            const int32_t q = m_grabPointer[k];
            if (!m_grabbed[k] || !ValidPointer(q))
                continue;
            // As in the double slider, each held handle is finished with its own pointer q,
            // whichever pointer was released.
            PrepareScrubRelease(q, Handle(k));
            UpdateFromPointer(i, q);
            last = i;
        }
    m_pressed = false;
    std::fill(m_grabbed.begin(), m_grabbed.end(), false);
    SendAction(std::to_string(last), m_values[static_cast<size_t>(last)], 0.0f, false, 0);
}
