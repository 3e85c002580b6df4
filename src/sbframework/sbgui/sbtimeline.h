// SB::Timeline (GUI XML class "Timeline"): the time axis of the key-frame and movie panels. A
// bar (the element's own quad) whose children are tick marks, each a small sprite quad with a
// label " <s> " for its second s. It knows the duration of the sequence (milliseconds), its own
// width (the value of its first width constraint as the GUI file gives it, any unit) and a zoom
// factor; it chooses a tick interval in whole seconds so that the ticks stay readable (a narrow
// or zoomed-out bar aims at a tick every 30 s, a wide one at a tick every second) and rebuilds
// the ticks whenever the interval changes, setting a flag that its owner reads and clears to
// re-style or re-attach the new ticks. A duration of 0 (or less) has no ticks.
//
// Tick marks are named <timeline name>_tickMark_<s>, their labels <tick name>_label; a tick is
// 5 x 80 pt at top -35 pt and left (s / duration) of the bar, coloured (49, 100, 121, 255),
// drawn with the "Sprite" shaders; its label uses font style 4 aligned BOTTOM at (-20, -15) pt.
//
// The timeline takes no pointer input. Threads: the frame-loop thread.
#pragma once

#include "sbframework/sbgui/sbguielement.h"

namespace SB
{
class Timeline : public GUIElement
{
public:
    // The font style of the tick labels.
    static constexpr int kTickFontId = 4;

    Timeline() = default;

    std::unique_ptr<GUIElement> CloneSelf() const override;

    // Stores the duration and refreshes, rebuilding the ticks when it changed.
    void SetDuration(int milliseconds);
    // Stores the width and refreshes.
    void SetWidth(float width);
    // Stores the zoom, refreshes, then sets the first width constraint to zoom x width.
    void SetZoom(float zoom);
    int GetDuration() const { return m_duration; }
    float GetWidth() const { return m_width; }
    float GetZoom() const { return m_zoom; }
    int GetTickInterval() const { return m_tickInterval; }
    bool WereTicksRebuilt() const { return m_ticksRebuilt; }
    void SetTicksRebuilt(bool rebuilt) { m_ticksRebuilt = rebuilt; }
    // Chooses the interval and rebuilds the ticks when it changed, or always when forced.
    void Refresh(bool force);

protected:
    Timeline(const Timeline& other) = default;

private:
    // The tick mark of second s with its label.
    std::unique_ptr<GUIElement> CreateTick(int second) const;

    int32_t m_duration = 0;
    int32_t m_tickInterval = 0;
    float m_width = 0.0f;
    float m_zoom = 1.0f;
    bool m_ticksRebuilt = false;
};
} // namespace SB
