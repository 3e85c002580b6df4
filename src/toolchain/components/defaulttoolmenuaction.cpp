/*
 * Drives the menu surfaces from a tool's controller. Trigger events and Update follow one path:
 * Intersect tests the controller against the tablet and the display, ChooseTarget picks at most
 * one of the hits, and the cursor calls go to that surface. Update then hands the chosen hit to
 * ActOnTarget, which draws the pointer line, shows tutorial hints and sends scroll events; a
 * distance of zero there means that nothing was chosen. The state kept between frames is the
 * arming flag of the horizontal scroll step.
 */
#include "toolchain/components/defaulttoolmenuaction.h"

#include <cmath>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbvrworldtransform.h"
#include "tablet/tablet.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"
#include "tutorial/tutorial.h"

namespace
{
// step names the tutorial variable that switches the hint on, label is the text drawn, and offset
// is a point in the controller's own frame.
struct Hint
{
    const char* step;
    const char* label;
    glm::vec3 offset;
};
// The buttons the tutorial points at, with the hint's anchor on the controller.
const Hint kHints[] = {
    {"TriggerButton", "Trigger button", {0.0f, -0.045f, 0.05f}},
    {"MenuButton", "Menu button", {0.0f, 0.01f, 0.015f}},
    {"GripButton", "Grip button", {0.025f, -0.02f, 0.09f}},
};
const glm::ivec2 kHintSize(350, 70);
// Components run from 0 to 255: the hint's line takes them as they are, while the label's
// background is scaled to 0 to 1.
const glm::ivec4 kHintColour(80, 80, 80, 255);
} // namespace

int LinePointerComponent::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

int DefaultToolMenuAction::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

DefaultToolMenuAction::Target DefaultToolMenuAction::ChooseTarget(const MenuViewIntersection& tablet,
                                                                  const MenuViewIntersection& display,
                                                                  bool tiesToDisplay)
{
    if (tablet.distance > 0.0f && (display.distance <= 0.0f || display.distance > tablet.distance))
        return Target::Tablet;
    if (display.distance > 0.0f &&
        (tiesToDisplay || tablet.distance <= 0.0f || tablet.distance > display.distance))
        return Target::Display;
    return Target::None;
}

// Both results are reset first, so an absent core, controller or surface reads as a miss. A chosen
// surface therefore implies that its pointer is not null, which is why the callers use it without
// a check.
void DefaultToolMenuAction::Intersect(const SB::VR::IControllerPtr& controller, MenuViewIntersection& tablet,
                                      MenuViewIntersection& display) const
{
    tablet = MenuViewIntersection{};
    display = MenuViewIntersection{};
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !controller)
        return;
    if (Tablet* pad = core->GetTablet(); pad && pad->IsVisible())
        tablet = pad->GetIntersection(controller);
    if (VirtualDisplay* screen = core->GetVirtualDisplay())
    {
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        display = screen->GetIntersection(controller, menus && menus->AreMenusOpen());
    }
}

bool DefaultToolMenuAction::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    // The menu button does its work on release; the press is only answered with true, without
    // testing the pointer ray.
    if (button == SB::VR::BUTTON_MENU)
        return true;
    if (button != SB::VR::BUTTON_TRIGGER)
        return false;
    MenuViewIntersection tablet, display;
    Intersect(controller, tablet, display);
    Core* core = GetOwner()->GetCore();
    switch (ChooseTarget(tablet, display, true))
    {
    case Target::Tablet:
        // The pointer is on the tablet now, so its cursor is hidden on the display and does not
        // show on both surfaces.
        if (VirtualDisplay* screen = core->GetVirtualDisplay())
            screen->HideCursor(tablet.id);
        core->GetTablet()->CursorDown(tablet);
        return true;
    case Target::Display:
        core->GetVirtualDisplay()->CursorDown(display);
        return true;
    case Target::None:
        break;
    }
    return false;
}

bool DefaultToolMenuAction::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr,
                                            unsigned button)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (button == SB::VR::BUTTON_MENU || button == SB::VR::BUTTON_UNUSED)
    {
        if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
            menus->PressMenuButton();
        return true;
    }
    if (button != SB::VR::BUTTON_TRIGGER)
        return false;
    MenuViewIntersection tablet, display;
    Intersect(controller, tablet, display);
    // Ties resolve as in OnButtonPress, so the same pair of hits sends press and release to the
    // same surface.
    const Target target = ChooseTarget(tablet, display, true);
    if (target == Target::None)
        return false;
    // Reached only after a hit, so releasing the trigger while pointing at nothing gives no pulse;
    // a hit also implies a controller.
    controller->TriggerHapticPulse(kClickPulse, 0);
    if (target == Target::Tablet)
    {
        if (VirtualDisplay* screen = core->GetVirtualDisplay())
            screen->HideCursor(tablet.id);
        core->GetTablet()->CursorUp(tablet);
    }
    else
        core->GetVirtualDisplay()->CursorUp(display);
    return true;
}

void DefaultToolMenuAction::Update(float)
{
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    const SB::VR::IControllerPtr controller = tool ? tool->GetController() : nullptr;
    // Without a virtual display the whole update ends here, tablet cursor, hints and scrolling
    // included.
    if (!core || !controller || !core->GetVirtualDisplay())
        return;
    VirtualDisplay* screen = core->GetVirtualDisplay();

    // 1. Cursor.
    MenuViewIntersection tablet, display;
    Intersect(controller, tablet, display);
    // Keeps its initial values when no surface is chosen. ActOnTarget still runs then, for the
    // hints and for re-arming the horizontal step.
    MenuViewIntersection chosen;
    switch (ChooseTarget(tablet, display, false))
    {
    case Target::Tablet:
        screen->HideCursor(tablet.id);
        screen->ReleaseCursor(tablet.id);
        core->GetTablet()->CursorMove(tablet);
        chosen = tablet;
        break;
    case Target::Display:
        screen->CursorMove(display);
        chosen = display;
        break;
    case Target::None:
        // Releases only while the display still records an earlier hit for this pointer; -1 stands
        // for none.
        if (screen->GetPrevIntersection(display.id) != -1)
            screen->ReleaseCursor(display.id);
        break;
    }
    ActOnTarget(chosen);
}

void DefaultToolMenuAction::ActOnTarget(const MenuViewIntersection& chosen)
{
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    const SB::VR::IControllerPtr controller = tool ? tool->GetController() : nullptr;
    if (!core || !controller)
        return;

    // 2. Pointer line, through the tool's line component (none: no line).
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (chosen.distance > 0.0f && !(keyFrames && keyFrames->GetIsCapturing()))
        if (LinePointerComponent* line = tool->GetLinePointer())
        {
            const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("Accent");
            // Colour components are scaled from the range 0 to 1 up to 0 to 255 and truncated: 0.5
            // becomes 127.
            const glm::ivec3 colour(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f));
            line->DrawPointerLine(controller, chosen.distance, 0.001f, colour, false);
        }

    // 3. Tutorial hints.
    const Tutorial* tutorial = Tutorial::GetInstance();
    if (tutorial && tutorial->IsActive())
        for (const Hint& hint : kHints)
            if (tutorial->GetStepVariable(hint.step))
                DrawControllerButtonHint(core, controller, hint.offset, kHintSize, hint.label, kHintColour);

    // 4.-6. Scrolling with the touch pad.
    const std::vector<int>& buttons = controller->GetButtons();
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // Controllers may report fewer buttons or no axes; the pad then counts as untouched and the
    // thumb as centred.
    const int pad = buttons.size() > size_t(SB::VR::BUTTON_THUMB) ? buttons[SB::VR::BUTTON_THUMB] : 0;
    const glm::vec2 axis = axes.empty() ? glm::vec2(0.0f) : axes[0];
    SB::EventManager* events = core->GetEventManager();
    const uint8_t mask = VirtualDisplay::GetMask(chosen.view);
    // This is an exact comparison: a pad that is pressed as well as touched has a different value
    // and does not scroll.
    const bool restingOnPad = pad == SB::VR::kButtonTouched;
    if (chosen.distance > 0.0f && restingOnPad && std::fabs(axis.y) > kScrollThreshold && events)
    {
        // Sent again on each frame the thumb stays out: y = 0.8 scrolls by 0.16 per frame.
        events->SendEvent(SB::BasicEvents::OnScrollEvent{axis.y * kScrollPerFrame, true, chosen.id}, mask);
        if (SwipeControlComponent* swipe = tool->GetSwipeControl())
            swipe->BlockSwipe();
    }
    // The step fires beyond 0.5 and re-arms only inside 0.2, so a thumb wavering around the
    // threshold does not repeat it: x going 0.6, 0.4, 0.6 steps once, and 0.6, 0.1, 0.6 steps
    // twice. The flag starts unarmed, so the thumb must first be near the centre. Re-arming needs
    // no target.
    if (std::sqrt(axis.x * axis.x + axis.y * axis.y) < kRearmRadius)
        m_horizontalStepArmed = true;
    if (chosen.distance > 0.0f && m_horizontalStepArmed && restingOnPad && std::fabs(axis.x) > kScrollThreshold &&
        events)
    {
        events->SendEvent(SB::BasicEvents::OnScrollEvent{axis.x, true, chosen.id}, mask);
        if (SwipeControlComponent* swipe = tool->GetSwipeControl())
            swipe->BlockSwipe();
        m_horizontalStepArmed = false;
    }
}

void DrawControllerButtonHint(Core* core, SB::VR::IControllerPtr controller, const glm::vec3& offset,
                              const glm::ivec2& sizePixels, const std::string& text, const glm::ivec4& colour)
{
    const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!world || !renderer || !controller)
        return;
    const glm::vec3 p = world->LocalToWorld(controller->GetPosition());
    glm::mat4 frame = world->ApplyToMatrix(controller->GetTransform());
    // The translation is replaced by the mapped controller position, so the offset below is turned
    // with the controller and then measured from exactly that point.
    frame[3] = glm::vec4(p, 1.0f);
    const glm::vec3 anchor = glm::vec3(frame * glm::vec4(offset, 1.0f));
    const glm::vec3 toHead = world->GetWorldHeadPosition() - p;
    const float toHeadLength = glm::length(toHead);
    const glm::vec3 d = toHeadLength > 0.0f ? toHead / toHeadLength : glm::vec3(0.0f);
    // The side direction is d turned a quarter circle in the horizontal xy plane, z being up. For
    // d = (1, 0, 0) it is (0, 1, 0), which puts the label at anchor + (0.05, 0.07, 0.05).
    const float horizontal = std::sqrt(d.x * d.x + d.y * d.y);
    // Straight above or below the head there is no side direction: the label only rises.
    const glm::vec3 side = horizontal > 0.0f ? glm::vec3(-d.y, d.x, 0.0f) / horizontal : glm::vec3(0.0f);
    const glm::vec3 label = anchor + 0.05f * d + 0.07f * side + glm::vec3(0.0f, 0.0f, 0.05f);
    renderer->AddVertex(anchor, 0.003f, colour);
    renderer->AddVertex(label, 0.003f, colour);
    renderer->EndLineStripWithPoints();
    if (LabelTextureFactory* labels = core->GetLabelTextureFactory())
    {
        // The factor is 1/255: a component of 80 becomes about 0.314 and an alpha of 255 becomes
        // 1.
        const glm::vec4 background = glm::vec4(colour) * 0.003921569f;
        renderer->SetTexture(labels->GetLabelTexture(text, glm::vec4(255.0f), background, 1, sizePixels), sizePixels,
                             glm::ivec2(0));
        renderer->AddVertex(label, 0.0005f, colour);
        renderer->EndBillboards();
    }
}
