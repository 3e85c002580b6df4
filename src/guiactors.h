// The GUI actors of the application: a button that slides right and a button that grows while
// its element is highlighted (pointed at). They are registered with the GUI loader while the library loads, under the names
// "SlidingButton", "HighlightGrowButton" and "VRSelectorButtom" (the last grows as well).
#pragma once

#include "sbframework/sbgui/sbguiactor.h"

// While highlighted and enabled: the centre moves right by 0.3 half widths.
class SlidingButton : public SB::GUIActor
{
public:
    void Update(float dt, SB::RenderProxy& proxy, glm::vec2& halfSize, glm::vec2& centre, bool highlighted,
                bool pressed) override;
    std::unique_ptr<SB::GUIActor> Clone() const override;
};

// While highlighted and enabled: both half-size components grow by 3 %.
class HighlightGrowButton : public SB::GUIActor
{
public:
    void Update(float dt, SB::RenderProxy& proxy, glm::vec2& halfSize, glm::vec2& centre, bool highlighted,
                bool pressed) override;
    std::unique_ptr<SB::GUIActor> Clone() const override;
};
