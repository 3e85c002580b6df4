/*
 * Recognises flicks of a thumbstick or swipes on a touch pad and turns them into timed transitions
 * of the VR world transform. The component passes events and frames to the active variant only,
 * which it picks in its update, so before the first update in VR no gesture is possible. The
 * thumbstick variant acts during updates, while the touch pad variant gathers time and position
 * during updates and decides when the finger lifts. Both end in the shared Turn and ShiftHeight,
 * which do nothing without a world transform or with the setting off.
 */
#include "toolchain/components/swipecontrolcomponent.h"

#include <algorithm>
#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
SB::VRWorldTransform* WorldOf(const ToolComponent& component)
{
    Core* core = component.GetOwner() ? component.GetOwner()->GetCore() : nullptr;
    return core ? core->GetVRWorldTransform() : nullptr;
}

VRSelector* SelectorOf(const ToolComponent& component)
{
    Core* core = component.GetOwner() ? component.GetOwner()->GetCore() : nullptr;
    return core ? core->GetVRSelector() : nullptr;
}

// Axis 0 (the touch pad or thumbstick) of a controller; (0, 0) when it reports none.
glm::vec2 PadPosition(const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return glm::vec2(0.0f);
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    return axes.empty() ? glm::vec2(0.0f) : axes[0];
}
} // namespace

// --- SwipeControlDevice ---------------------------------------------------------------------

bool SwipeControlDevice::InVR() const
{
    const VRSelector* selector = SelectorOf(*this);
    return selector && selector->ShouldUseVirtualDisplay();
}

void SwipeControlDevice::ShiftHeight(bool up) const
{
    SB::VRWorldTransform* world = WorldOf(*this);
    if (!world || !ConfigManager::GetBoolVariable("swipeToRotate"))
        return;
    const glm::vec3 t = world->GetTranslation();
    float z = up ? t.z + kHeightStep : t.z - kHeightStep;
    // The clamp applies to the result, whatever the direction: 2.9 raised gives 3.15 and ends at
    // 3.0, and a height of 4.0 lowered gives 3.75 and also ends at 3.0.
    z = std::max(z, kLowestHeight);
    z = std::min(z, kHighestHeight);
    world->StartTranslationTransition(glm::vec3(t.x, t.y, z));
}

void SwipeControlDevice::Turn(bool right) const
{
    SB::VRWorldTransform* world = WorldOf(*this);
    if (!world || !ConfigManager::GetBoolVariable("swipeToRotate"))
        return;
    // The head position must be taken before the trial rotation below, since it is the point that
    // has to stay in place.
    const glm::vec3 head0 = world->GetWorldHeadPosition();
    const float angle0 = world->GetRotationAngle();
    const float angle1 = right ? angle0 - kTurnStep : angle0 + kTurnStep;
    // Where the head would be after the turn alone.
    world->SetRotation(angle1);
    const glm::vec3 head1 = world->GetWorldHeadPosition();
    // The trial rotation is undone at once, so that the transition starts from the old angle and
    // the view does not jump.
    world->SetRotation(angle0);
    const glm::vec3 t = world->GetTranslation();
    world->StartRotationTransition(angle1);
    // Adds back the shift that the turn causes: if the turn alone would take the head from (2, 0)
    // to (1.4, -1.4), the translation moves by (0.6, 1.4).
    world->StartTranslationTransition(t + (head0 - head1));
}

// --- SwipeControlThumbstick -----------------------------------------------------------------

bool SwipeControlThumbstick::OnUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned)
{
    // Disarming as well means that after a block the stick must first be seen near its centre
    // again before it can step.
    m_armed = false;
    m_blocked = false;
    return false;
}

void SwipeControlThumbstick::Update(float)
{
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    // A blocked stick is not even read, so passing the centre during a block does not arm it.
    if (!controller || m_blocked)
        return;
    const glm::vec2 stick = PadPosition(controller);
    const float radius = std::sqrt(stick.x * stick.x + stick.y * stick.y);
    // Arming and stepping are separate so that a held stick steps once: x = 0.05 arms, 0.5 does
    // nothing and stays armed, 0.9 turns and disarms, and staying at 0.9 returns here in the
    // following frames.
    if (radius < kCentreRadius)
        m_armed = true;
    else if (!m_armed)
        return;
    bool stepped = true;
    // The x axis is tested first, so a stick past the threshold on both axes turns the world and
    // leaves the height alone.
    if (stick.x > kThreshold)
        Turn(true);
    else if (stick.x < -kThreshold)
        Turn(false);
    else if (stick.y > kThreshold)
        ShiftHeight(true);
    else if (stick.y < -kThreshold)
        ShiftHeight(false);
    else
        stepped = false;
    if (stepped)
        m_armed = false;
}

// --- SwipeControlTouchpad -------------------------------------------------------------------

bool SwipeControlTouchpad::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned)
{
    // Start and current position begin equal, so a touch that ends before any update has length
    // zero and makes no step.
    m_start = m_current = PadPosition(controller);
    m_blocked = false;
    return false;
}

void SwipeControlTouchpad::Update(float dt)
{
    if (!InVR())
    {
        m_elapsed = 0.0f;
        m_start = glm::vec2(0.0f);
        return;
    }
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!controller)
        return;
    const std::vector<int>& buttons = controller->GetButtons();
    // A controller that reports too few buttons counts as not touched: neither the time nor the
    // position advances.
    const int pad = buttons.size() > SB::VR::BUTTON_THUMB ? buttons[SB::VR::BUTTON_THUMB] : 0;
    if (pad == SB::VR::kButtonTouched)
    {
        // A frame time that is no time (negative, not a number) adds nothing.
        if (std::isfinite(dt) && dt > 0.0f)
            m_elapsed += dt;
        // The position is sampled while the finger rests, so the swipe ends at the last touched
        // position and does not depend on what the pad reports after the finger has lifted.
        m_current = PadPosition(controller);
    }
    else if (pad > SB::VR::kButtonTouched)
    {
        // A click is never a swipe.
        m_elapsed = kLongest;
    }
}

bool SwipeControlTouchpad::OnUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    // The radial menu has a view of its own for each hand: 5 when GetHand is true, otherwise 4.
    const int radialView = GetOwner() && GetOwner()->GetHand() ? 5 : 4;
    const bool radialShown = display && display->IsViewVisible(radialView);
    if (!radialShown && !m_blocked && m_elapsed > kShortest && m_elapsed < kLongest)
    {
        const glm::vec2 d = m_current - m_start;
        const float length = std::sqrt(d.x * d.x + d.y * d.y);
        // A touch that did not move is no gesture.
        if (length > 0.0f)
        {
            // Dividing by the length gives the cosines to the pad's axes. A move of (0.5, 0.1) has
            // length 0.51 and cosine 0.98 to x, so it turns right; (0.4, 0.4) has 0.71 to both
            // axes and does nothing. Both cosines cannot exceed 0.866 together.
            const glm::vec2 c = d / length;
            if (std::fabs(c.x) > kMinCosine && length > kMinLength)
                Turn(c.x > 0.0f);
            else if (std::fabs(c.y) > kMinCosine && length > kMinLength)
                ShiftHeight(c.y > 0.0f);
        }
    }
    // The time is cleared here for rejected swipes too, because OnTouch does not clear it;
    // otherwise the next touch would start with the old time.
    m_elapsed = 0.0f;
    m_start = glm::vec2(0.0f);
    return false;
}

// --- SwipeControlComponent ------------------------------------------------------------------

SwipeControlComponent::SwipeControlComponent(Tool* owner)
    : ToolComponent(owner), m_thumbstick(std::make_shared<SwipeControlThumbstick>(owner)),
      m_touchpad(std::make_shared<SwipeControlTouchpad>(owner))
{
}

SwipeControlComponent::~SwipeControlComponent() = default;

int SwipeControlComponent::GetComponentTypeId()
{
    // The id is drawn at the first call and stays the same for the rest of the run.
    static const int id = NextComponentTypeId();
    return id;
}

bool SwipeControlComponent::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    return m_active ? m_active->OnTouch(std::move(controller), std::move(other), button) : false;
}

bool SwipeControlComponent::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                      unsigned button)
{
    return m_active ? m_active->OnUntouch(std::move(controller), std::move(other), button) : false;
}

void SwipeControlComponent::Update(float dt)
{
    VRSelector* selector = SelectorOf(*this);
    // Outside VR the chosen variant is kept but gets no frames; touch events still reach it.
    if (!selector || !selector->ShouldUseVirtualDisplay())
        return;
    const std::shared_ptr<SB::VR::IVR> device = selector->GetVR();
    if (!device)
        return;
    const int kind = device->GetHMDType();
    if (kind != m_lastHeadsetKind)
    {
        // The kind is stored with the choice, so the controller model is queried only when the
        // headset kind changes, not in every frame.
        m_lastHeadsetKind = kind;
        const std::string model = device->GetControllerModel(GetOwner() && GetOwner()->GetHand());
        const bool thumbstick = kind == SB::VR::HMD_OCULUS || model == kThumbstickModels[0] ||
                                model == kThumbstickModels[1];
        // The two pointers have different types without a common one, so a conditional expression
        // would not compile here; each converts to the base pointer on assignment.
        if (thumbstick)
            m_active = m_thumbstick;
        else
            m_active = m_touchpad;
    }
    if (m_active)
        m_active->Update(dt);
}

void SwipeControlComponent::BlockSwipe()
{
    // The block belongs to the variant, not to the component, so it does not carry over when
    // another variant becomes active.
    if (m_active)
        m_active->BlockSwipe();
}
