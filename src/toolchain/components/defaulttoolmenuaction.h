// DefaultToolMenuAction: the controller as a pointer for the flat menus of the scene (the
// virtual display's views and the VR tablet). Every frame the pointer ray of the tool's
// controller moves the cursor of the nearer surface it hits and the pointer line is drawn to
// the hit; the trigger clicks there; the touch pad scrolls (vertically every frame while the
// thumb rests out of the middle, horizontally one step per flick); the menu buttons open, step
// back in or close the VR menu; while the tutorial asks for a button, a hint beside the
// controller names it.
//
// Target choice: the tablet wins when it is hit and the display is missed or farther; otherwise
// the display when it is hit (and, in Update only, the tablet is missed or farther): equal
// distances choose the display for the buttons and neither in Update.
//
// LinePointerComponent: the component through which the pointer line is drawn; a tool without
// one draws no line.
//
// Threads: the frame-loop thread only.
#pragma once

#include <string>

#include <glm/glm.hpp>

#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/toolcomponent.h"
#include "virtualdisplay/virtualdisplay.h"

class Core;

class LinePointerComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    static int GetComponentTypeId();
    bool HidesDisplay() override { return false; }
};

class DefaultToolMenuAction : public ToolComponent
{
public:
    // Vertical scroll per frame: axis y times this.
    static constexpr float kScrollPerFrame = 0.2f;
    // The thumb counts as out of the middle beyond this on an axis.
    static constexpr float kScrollThreshold = 0.5f;
    // The horizontal step re-arms when the thumb is back within this of the centre.
    static constexpr float kRearmRadius = 0.2f;
    // The click's haptic pulse.
    static constexpr float kClickPulse = 2.0f;

    using ToolComponent::ToolComponent;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }

    bool IsHorizontalStepArmed() const { return m_horizontalStepArmed; }
    // The steps of Update after the cursor: the pointer line to the chosen hit (a record of
    // zeros when nothing was chosen), the tutorial's hints and the touch-pad scrolling.
    void ActOnTarget(const MenuViewIntersection& chosen);

    // Which surface a pointer ray chooses.
    enum class Target
    {
        None,
        Tablet,
        Display
    };
    // The choice between a tablet hit and a display hit (equal distances: the display when
    // tiesToDisplay, else neither).
    static Target ChooseTarget(const MenuViewIntersection& tablet, const MenuViewIntersection& display,
                               bool tiesToDisplay);

private:
    // The hits of controller on the tablet (a miss when it is hidden) and the display.
    void Intersect(const SB::VR::IControllerPtr& controller, MenuViewIntersection& tablet,
                   MenuViewIntersection& display) const;

    bool m_horizontalStepArmed = false;
};

// A labelled hint beside a controller: a line from the offset on the controller to a label 5 cm
// towards the viewer, 7 cm to the side and 5 cm up.
void DrawControllerButtonHint(Core* core, SB::VR::IControllerPtr controller, const glm::vec3& offset,
                              const glm::ivec2& sizePixels, const std::string& text, const glm::ivec4& colour);
