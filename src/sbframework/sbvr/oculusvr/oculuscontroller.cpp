/*
 * Translates the Oculus runtime's pose and input into the pose, axis pairs and five button states
 * shared by the VR controllers. GetAxes and GetButtons decode whatever SetInputState stored last,
 * so the state must be refreshed before they are called. The hand is picked from m_isRight at each
 * call, so marking the controller as right redirects its input and its vibration at once.
 */
#include "sbframework/sbvr/oculusvr/oculuscontroller.h"

#include <glm/gtc/quaternion.hpp>

#include "sbframework/sbvr/ivr.h"

// Both hands get device index 1, so only IsRight tells them apart. The button list is sized here
// because GetButtons writes by index.
SB::VR::OculusController::OculusController(std::string name, ovrSession session)
    : IController(std::move(name), 1), m_buttons(kButtonCount, 0), m_session(session)
{
}

void SB::VR::OculusController::SetPose(const ovrPosef& pose)
{
    const glm::vec3 position(pose.Position.x, pose.Position.y, pose.Position.z);
    SetPosition(glm::vec3(YUpToZUp * glm::vec4(position, 1.0f)));
    // glm's quaternion constructor takes w first, while the runtime's struct is read by name.
    const glm::quat orientation(pose.Orientation.w, pose.Orientation.x, pose.Orientation.y, pose.Orientation.z);
    SetTransform(YUpToZUp * glm::mat4_cast(orientation));
}

void SB::VR::OculusController::Update(float dt)
{
    const int type = m_isRight ? ovrControllerType_RTouch : ovrControllerType_LTouch;
    if (m_haptics[0] > 0)
    {
        ovr_SetControllerVibration(m_session, type, 0.0f, 255.0f);
        // A 5 ms pulse is stored as 5000; a frame of 0.011 s takes off 11000, leaving -6000, so
        // the next Update stops the vibration.
        m_haptics[0] += static_cast<int>(dt * -1000000.0f);
    }
    else
    {
        ovr_SetControllerVibration(m_session, type, 0.0f, 0.0f);
    }
}

const std::vector<glm::vec2>& SB::VR::OculusController::GetAxes()
{
    const int hand = m_isRight ? ovrHand_Right : ovrHand_Left;
    m_axes.assign({glm::vec2(m_inputState.Thumbstick[hand].x, m_inputState.Thumbstick[hand].y),
                   glm::vec2(m_inputState.IndexTrigger[hand], 0.0f), glm::vec2(m_inputState.HandTrigger[hand], 0.0f)});
    return m_axes;
}

const std::vector<int>& SB::VR::OculusController::GetButtons()
{
    const bool right = m_isRight;
    const unsigned buttons = m_inputState.Buttons, touches = m_inputState.Touches;
    // Adds up to 0, 1, 2 or 3. A trigger pulled to 0.25 with the finger on it gives 3, one resting
    // at 0.05 gives 1.
    const auto state = [](bool pressed, bool touched) { return (pressed ? kButtonPressed : 0) + (touched ? kButtonTouched : 0); };
    const unsigned menu = right ? ovrButton_B : ovrButton_Y;
    const unsigned grip = right ? ovrButton_A : ovrButton_X;
    const unsigned thumb = right ? ovrButton_RThumb : ovrButton_LThumb;
    const unsigned trigger = right ? ovrTouch_RIndexTrigger : ovrTouch_LIndexTrigger;
    const float index = m_inputState.IndexTrigger[right ? ovrHand_Right : ovrHand_Left];
    m_buttons[BUTTON_MENU] = state(buttons & menu, touches & menu);
    m_buttons[BUTTON_UNUSED] = 0;
    m_buttons[BUTTON_GRIP] = state(buttons & grip, false);
    m_buttons[BUTTON_THUMB] = state(buttons & thumb, touches & thumb);
    m_buttons[BUTTON_TRIGGER] = state(index > 0.1f, touches & trigger);
    return m_buttons;
}

void SB::VR::OculusController::TriggerHapticPulse(float duration, int axis)
{
    if (axis < 0 || axis >= kButtonCount)
        return;
    // A new pulse replaces the time left on that axis rather than adding to it.
    m_haptics[axis] = static_cast<int>(duration * 1000.0f);
}
