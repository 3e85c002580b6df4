// Sliders (GUI XML classes "Slider", "DoubleSlider", "MultiSlider" and their "Scrubbing"
// variants): numbers picked by dragging handles along a horizontal track.
//
// The track is the element's own quad; the handles are its children (the single slider: child
// 0; the double slider: child 0 the low, child 1 the high handle; the multi slider: child i the
// handle of value i, added with AddValue). A handle's first layout constraint must be its left
// offset from the track's left edge in GUI units (a "left.abs" constraint): the slider rewrites
// it. With W the track width and h a handle's half width, a value v in [min, max] sits at
// left offset (v - min) / (max - min) (W - 2h), and a pointer at x (measured from the track's
// left edge, kept within [h, W - h]) gives the value (x - h) / (W - 2h) (max - min) + min.
// A range with max = min puts every handle at the left end, and a track no wider than a handle
// gives min: neither divides by zero.
//
// Pressing over the track grabs the handle nearest to the pointer (the single slider's only
// handle); the grabbing pointer drives it on every move, even outside the track, until the
// release. The scrubbing variants follow the pointer more slowly the farther it is above or
// below the track (factor 1 on the track, 1 - 0.0625 per track height beyond its edge, at least
// 0.1) and shrink the handle's aspect constraint to 0.6 times that factor, for fine adjustment.
// The wheel (single and double sliders) steps the value by the increment, or 1 % of the range.
//
// Every change is reported as a GUIAction {action, argument, checked false, value (two floats),
// flag, pointer}: one per move while dragging (flag true), one at the release and on a wheel
// step (flag false):
//   Slider, ScrubbingSlider               (value, 0); pointer: the event's at release and
//                                         scroll, 0 while dragging
//   DoubleSlider, DoubleScrubbingSlider   (low, high); pointer: the event's at scroll, else 0
//   MultiSlider                           (values[0], values[1]) (values[1] 0 with one handle);
//                                         pointer: the event's at release, else 0
//   MultiScrubbingSlider                  (values[i], 0) with argument i, the handle concerned;
//                                         pointer 0
// Release events are sent whether or not a press over the slider was seen. Events of pointers
// other than 0 and 1 are ignored.
//
// Threads: the frame-loop thread, like every GUI object.
#pragma once

#include <vector>

#include "sbframework/sbgui/sbinteractiveelement.h"

namespace SB
{
// The per-pointer state of the scrubbing variants.
struct ScrubState
{
    float handlePosition[GUIElement::kPointerCount] = {0.0f, 0.0f};
    float previousCur[GUIElement::kPointerCount] = {0.0f, 0.0f};
    // y - centre.y of the last move; double so that the release's half height + 1e-9 stays
    // beyond the edge.
    double verticalOffset[GUIElement::kPointerCount] = {0.0, 0.0};
};

// What the three slider kinds share: the pointer receivers (and, where wanted, the scroll
// receiver), the range and the handle geometry.
class SliderBase : public InteractiveElement, public EventReceiver<BasicEvents::OnScrollEvent>
{
public:
    // Children first, then the pointer receivers and (single and double sliders) the scroll
    // receiver with the mask; stores mask and manager.
    void AttachEvents(EventManager* manager, uint8_t channelMask) override;
    void DetachEvents() override;
    // The element's own layout, the handles placed at their values, then the own layout again
    // so that the handles' new offsets take effect in the same frame.
    void Layout(const GUIScreen& screen, float dt, bool recurse) override;

    // The pointer's x from the track's left edge, as last seen.
    float GetCur(int pointer) const { return ValidPointer(pointer) ? m_cur[pointer] : 0.0f; }
    bool IsScrubbing() const { return m_scrub != nullptr; }

protected:
    SliderBase() = default;
    SliderBase(const SliderBase& other);
    SliderBase& operator=(const SliderBase&) = delete;
    ~SliderBase() override;

    virtual bool HasScrollReceiver() const { return true; }
    // Places every handle at its value.
    virtual void PlaceHandles() = 0;

    // The handle element of index i (a child); null when there is none.
    GUIElement* Handle(size_t i) const { return i < m_children.size() ? m_children[i].get() : nullptr; }
    static float HalfWidth(const GUIElement* handle) { return handle ? handle->GetHalfSize().x : 0.0f; }
    // The left offset of a value.
    float OffsetOf(float value, float min, float max, float h) const;
    // The value of a handle position (its centre from the track's left edge).
    float ValueAt(float position, float min, float max, float h) const;
    // The handle's first constraint value (its left offset); 0 without one.
    static float HandleLeft(const GUIElement* handle);
    static void SetHandleLeft(GUIElement* handle, float left);
    static void SetHandleAspect(GUIElement* handle, float aspect);
    // Pointer move step 1: cur (and the scrubbing state).
    void TrackPointer(int p, float x, float y);
    // The track test of step 4 of a move: over the track, or the handle is held by p.
    bool OverTrack(float x, float y, bool grabbedByP) const;
    // The handle position a pointer drives: the plain one (cur, clamped and written back), or
    // the scrubbing one (slowed down and with the handle's aspect), clamped to [h, W - h].
    float DrivenPosition(int p, GUIElement* handle);
    // Before the final update of a scrubbing release: the pointer counts as on the track's edge.
    void PrepareScrubRelease(int q, GUIElement* handle);
    void SendAction(const std::string& argument, float value, float value2, bool inProgress, int32_t pointer);

    float m_cur[kPointerCount] = {0.0f, 0.0f};
    std::unique_ptr<ScrubState> m_scrub; // null for the plain classes
};

class Slider : public SliderBase
{
public:
    explicit Slider(bool scrubbing = false);

    std::unique_ptr<GUIElement> CloneSelf() const override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event) override;

    void SetRange(float min, float max)
    {
        m_min = min;
        m_max = max;
    }
    // Sets the value and places the handle; no clamping, no event.
    void SetValue(float value);
    float GetValue() const { return m_value; }
    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    // The wheel step; -1: 1 % of the range.
    void SetIncrement(float increment) { m_increment = increment; }
    float GetIncrement() const { return m_increment; }
    bool IsDragging() const { return m_dragging; }

protected:
    Slider(const Slider& other) = default;
    void PlaceHandles() override;
    // The handle follows pointer p, and the drag event goes out.
    virtual void UpdateFromPointer(int p);

private:
    float m_value = 0.0f;
    float m_min = 0.0f;
    float m_max = 0.0f;
    float m_increment = -1.0f;
    bool m_dragging = false;
    int32_t m_dragPointer = 0;
};

class ScrubbingSlider : public Slider
{
public:
    ScrubbingSlider() : Slider(true) {}
    std::unique_ptr<GUIElement> CloneSelf() const override;

protected:
    ScrubbingSlider(const ScrubbingSlider& other) = default;
};

class DoubleSlider : public SliderBase
{
public:
    explicit DoubleSlider(bool scrubbing = false);

    std::unique_ptr<GUIElement> CloneSelf() const override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event) override;

    void SetRange(float min, float max)
    {
        m_rangeMin = min;
        m_rangeMax = max;
    }
    // Set the value and place both handles; no clamping, no event.
    void SetLowValue(float value);
    void SetHighValue(float value);
    float GetLowValue() const { return m_low; }
    float GetHighValue() const { return m_high; }
    // Wheel steps (-1: the low increment, or 1 % of the range).
    void SetLowIncrement(float step) { m_lowIncrement = step; }
    void SetLowDecrement(float step) { m_lowDecrement = step; }
    void SetHighIncrement(float step) { m_highIncrement = step; }
    void SetHighDecrement(float step) { m_highDecrement = step; }
    float GetLowIncrement() const { return m_lowIncrement; }
    float GetLowDecrement() const { return m_lowDecrement; }
    float GetHighIncrement() const { return m_highIncrement; }
    float GetHighDecrement() const { return m_highDecrement; }
    bool IsLowGrabbed() const { return m_lowGrabbed; }
    bool IsHighGrabbed() const { return m_highGrabbed; }

protected:
    DoubleSlider(const DoubleSlider& other) = default;
    void PlaceHandles() override;
    virtual void UpdateFromPointer(int p);     // the low handle
    virtual void UpdateHighFromPointer(int p); // the high handle

private:
    bool m_nearLow[kPointerCount] = {false, false};
    bool m_nearHigh[kPointerCount] = {false, false};
    float m_low = 0.0f;
    float m_high = 0.0f;
    float m_rangeMin = 0.0f;
    float m_rangeMax = 0.0f;
    float m_lowIncrement = -1.0f;
    float m_lowDecrement = -1.0f;
    float m_highIncrement = -1.0f;
    float m_highDecrement = -1.0f;
    bool m_lowGrabbed = false;
    bool m_highGrabbed = false;
    int32_t m_lowPointer = -1;
    int32_t m_highPointer = -1;
};

class DoubleScrubbingSlider : public DoubleSlider
{
public:
    DoubleScrubbingSlider() : DoubleSlider(true) {}
    std::unique_ptr<GUIElement> CloneSelf() const override;

protected:
    DoubleScrubbingSlider(const DoubleScrubbingSlider& other) = default;
};

class MultiSlider : public SliderBase
{
public:
    explicit MultiSlider(bool scrubbing = false);

    std::unique_ptr<GUIElement> CloneSelf() const override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;
    // Multi sliders do not take wheel steps (they are never registered for them).
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent&) override {}

    void SetRange(float min, float max)
    {
        m_min = min;
        m_max = max;
    }
    // Stored; no operation uses it.
    void SetIncrement(float increment) { m_increment = increment; }
    // Appends the handle as a child and its value (not grabbed).
    void AddValue(std::unique_ptr<GUIElement> handle, float value);
    // Forgets value i; the handle element stays a child (its owner takes it out). An index that
    // names no value is ignored.
    void RemoveValue(int index);
    int GetHandleCount() const { return m_count; }
    float GetValue(int index) const;
    bool IsGrabbed(int index) const;
    bool IsNear(int index, int pointer) const;

protected:
    MultiSlider(const MultiSlider& other) = default;
    bool HasScrollReceiver() const override { return false; }
    void PlaceHandles() override;
    virtual void UpdateFromPointer(int handle, int p);

private:
    int32_t m_count = 0;
    std::vector<bool> m_near; // two per handle: [2 i + p]
    float m_min = 0.0f;
    float m_max = 0.0f;
    float m_increment = -1.0f;
    std::vector<float> m_values;
    std::vector<bool> m_grabbed;
    std::vector<int32_t> m_grabPointer;
};

class MultiScrubbingSlider : public MultiSlider
{
public:
    MultiScrubbingSlider() : MultiSlider(true) {}
    std::unique_ptr<GUIElement> CloneSelf() const override;

protected:
    MultiScrubbingSlider(const MultiScrubbingSlider& other) = default;
};
} // namespace SB
