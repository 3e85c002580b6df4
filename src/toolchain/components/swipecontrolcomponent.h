// Swipe control: quick gestures on the controller turn the virtual world by 45 degrees about the
// user's head (sideways) or raise and lower the user by 0.25 scene units (up and down), while
// the setting "swipeToRotate" is on (read at each gesture). Controllers with a touch pad use
// short swipes across the pad; controllers with a thumbstick use flicks of the stick.
//
// SwipeControlComponent (registered as "SwipeControlComponent", reached through
// Tool::GetSwipeControl) chooses and feeds one of two variants that belong to the same tool:
//   - SwipeControlThumbstick, for the Oculus headset and the Windows Mixed Reality controllers
//     "WindowsMR: 0x045E/0x066A/0/1" and ".../0/2": a step when the stick passes 0.85 along x
//     (turn) or y (height), after it was back within 0.2 of its centre; a block (BlockSwipe)
//     lasts until the next untouch event;
//   - SwipeControlTouchpad, for every other controller: a swipe from touch to untouch lasting
//     more than 0.05 s and less than 0.35 s, longer than 0.4 pad units and within 30 degrees of
//     the pad's x or y axis, unless the pad was clicked meanwhile or the radial menu of the
//     tool's hand is shown; a block lasts until the next touch event.
// The choice is made at the first update in VR and again whenever the headset kind changes.
// Components that use the touch pad for their own purposes call BlockSwipe so that their
// finger movements do not also turn the world. No gesture ever uses an input event.
//
// The turn keeps the head where it is in the scene: the world turns to angle -/+ 45 degrees and
// its translation moves by the head's shift that the turn alone would cause; the height step is
// clamped to -0.75 .. 3.0 of the translation's z. Both start timed transitions of the core's VR
// world transform, which completes them in later frames.
//
// Threads: the frame-loop thread only; no locks.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

// The common base of the two variants.
class SwipeControlDevice : public ToolComponent
{
public:
    static constexpr float kTurnStep = 0.7853982f;
    static constexpr float kHeightStep = 0.25f;
    static constexpr float kLowestHeight = -0.75f;
    static constexpr float kHighestHeight = 3.0f;

    using ToolComponent::ToolComponent;
    // Ignores gestures until the variant's unblocking event.
    virtual void BlockSwipe() = 0;

    // Turns the world by 45 degrees about the head: right (true) turns the angle down.
    void Turn(bool right) const;
    // Raises (true) or lowers the world translation's z by 0.25, clamped.
    void ShiftHeight(bool up) const;

protected:
    // Whether a headset is in use (the core's VR selector in state 2 or 3).
    bool InVR() const;
};

class SwipeControlThumbstick final : public SwipeControlDevice
{
public:
    static constexpr float kCentreRadius = 0.2f;
    static constexpr float kThreshold = 0.85f;

    using SwipeControlDevice::SwipeControlDevice;
    // Any untouch disarms and lifts a block.
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Reads axis 0 of the tool's controller: near the centre arms, a flick past the threshold
    // while armed takes one step and disarms.
    void Update(float dt) override;
    void BlockSwipe() override { m_blocked = true; }

    bool IsArmed() const { return m_armed; }
    bool IsBlocked() const { return m_blocked; }

private:
    bool m_armed = false;
    bool m_blocked = false;
};

class SwipeControlTouchpad final : public SwipeControlDevice
{
public:
    static constexpr float kShortest = 0.05f;
    static constexpr float kLongest = 0.35f;
    static constexpr float kMinLength = 0.4f;
    static constexpr float kMinCosine = 0.866f;

    using SwipeControlDevice::SwipeControlDevice;
    // Any touch starts a swipe at the controller's pad position and lifts a block.
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Any untouch ends the swipe and makes its step when it qualifies.
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Times the touch and follows the finger; a click of the pad spoils the swipe.
    void Update(float dt) override;
    void BlockSwipe() override { m_blocked = true; }

    glm::vec2 GetStart() const { return m_start; }
    glm::vec2 GetCurrent() const { return m_current; }
    float GetElapsed() const { return m_elapsed; }
    bool IsBlocked() const { return m_blocked; }

private:
    glm::vec2 m_start{0.0f};
    glm::vec2 m_current{0.0f};
    float m_elapsed = 0.0f;
    bool m_blocked = false;
};

class SwipeControlComponent final : public ToolComponent
{
public:
    // The controller models that carry a thumbstick.
    static constexpr const char* kThumbstickModels[2] = {"WindowsMR: 0x045E/0x066A/0/1",
                                                         "WindowsMR: 0x045E/0x066A/0/2"};

    explicit SwipeControlComponent(Tool* owner);
    ~SwipeControlComponent() override;
    static int GetComponentTypeId();

    // Forwarded to the active variant; false without one.
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // In VR: chooses the variant when the headset kind changed, then updates it.
    void Update(float dt) override;

    // Blocks the active variant's gestures (nothing before the first update in VR).
    void BlockSwipe();

    SwipeControlDevice* GetActiveDevice() const { return m_active.get(); }
    SwipeControlThumbstick* GetThumbstick() const { return m_thumbstick.get(); }
    SwipeControlTouchpad* GetTouchpad() const { return m_touchpad.get(); }

private:
    // A kind no headset reports, so that the first update chooses.
    int m_lastHeadsetKind = 4;
    std::shared_ptr<SwipeControlDevice> m_active;
    std::shared_ptr<SwipeControlThumbstick> m_thumbstick;
    std::shared_ptr<SwipeControlTouchpad> m_touchpad;
};
