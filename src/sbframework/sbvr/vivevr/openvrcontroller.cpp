/*
 * Turns the runtime's raw controller state into the common button and axis layout and plays queued
 * haptic time in slices. GetButtons and GetAxes poll the runtime at each call and store the result
 * in members, so a failed poll or a detached controller yields the last values read. The Windows
 * MR class replaces only the mapping, through ButtonBits, FillAxes and Translate, while polling
 * and haptics stay in the base class.
 */
#include "sbframework/sbvr/vivevr/openvrcontroller.h"

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"

namespace OpenVR = SB::VR::OpenVR;

namespace
{
// The longest pulse the runtime plays in one frame, microseconds.
constexpr int kMaxPulse = 3999;
} // namespace

SB::VR::OpenVRController::OpenVRController(std::string name, int deviceIndex, OpenVR::ISystem* system)
    : IController(std::move(name), deviceIndex), m_buttons(kButtonCount, 0), m_system(system)
{
}

bool SB::VR::OpenVRController::IsWindowsMRModel(const std::string& model)
{
    return model == "WindowsMR: 0x045E/0x066A/0/1" || model == "WindowsMR: 0x045E/0x066A/0/2";
}

// Runs once per frame for each axis with time left. A 10 ms request is stored as 10000 and plays
// as 3999, 3999 and 2002. The stored time also runs down while the controller is detached; only
// the runtime call is left out.
void SB::VR::OpenVRController::Update(float)
{
    for (int axis = 0; axis < kButtonCount; ++axis)
    {
        int& remaining = m_haptics[axis];
        if (remaining == 0)
            continue;
        int pulse = kMaxPulse;
        if (remaining < 4000)
        {
            pulse = remaining;
            remaining = 0;
        }
        else
        {
            remaining -= kMaxPulse;
        }
        if (m_system && !m_detached && pulse > 0)
            m_system->TriggerHapticPulse(static_cast<uint32_t>(m_deviceIndex), static_cast<uint32_t>(axis),
                                         static_cast<unsigned short>(pulse));
    }
}

void SB::VR::OpenVRController::FillAxes(const OpenVR::ControllerState& state)
{
    m_axes.clear();
    for (const OpenVR::ControllerAxis& axis : state.axis)
        m_axes.emplace_back(axis.x, axis.y);
}

const std::vector<glm::vec2>& SB::VR::OpenVRController::GetAxes()
{
    if (m_detached || !m_system)
        return m_axes;
    OpenVR::ControllerState state{};
    if (m_system->GetControllerState(static_cast<uint32_t>(m_deviceIndex), &state, sizeof(state)))
        FillAxes(state);
    return m_axes;
}

std::array<uint32_t, SB::VR::kButtonCount> SB::VR::OpenVRController::ButtonBits() const
{
    return {OpenVR::ButtonId_ApplicationMenu, 0, OpenVR::ButtonId_Grip, OpenVR::ButtonId_Axis0,
            OpenVR::ButtonId_Axis1};
}

const std::vector<int>& SB::VR::OpenVRController::GetButtons()
{
    if (m_detached || !m_system)
        return m_buttons;
    OpenVR::ControllerState state{};
    if (!m_system->GetControllerState(static_cast<uint32_t>(m_deviceIndex), &state, sizeof(state)))
        return m_buttons;
    const std::array<uint32_t, kButtonCount> bits = ButtonBits();
    for (int i = 0; i < kButtonCount; ++i)
    {
        // Id 0 marks an index without a runtime button, so it reports neither pressed nor touched
        // whatever bit 0 holds.
        if (bits[i] == 0)
        {
            m_buttons[i] = 0;
            continue;
        }
        // The shift needs 64 bits, because the axis buttons have ids from 32 up.
        const uint64_t mask = uint64_t(1) << bits[i];
        m_buttons[i] = ((state.buttonPressed & mask) ? kButtonPressed : 0) +
                       ((state.buttonTouched & mask) ? kButtonTouched : 0);
    }
    return m_buttons;
}

void SB::VR::OpenVRController::TriggerHapticPulse(float duration, int axis)
{
    // Axes beyond the runtime's five are ignored.
    if (axis < 0 || axis >= kButtonCount)
        return;
    // A new request replaces the time left on the axis and does not add to it; a duration of 0
    // stops the pulse.
    m_haptics[axis] = static_cast<int>(duration * 1000.0f);
}

glm::mat4 SB::VR::OpenVRController::GetTransform()
{
    // Multiplying on the right turns about the controller's own X axis, not the world's.
    return glm::rotate(m_transform, -0.523f, glm::vec3(1.0f, 0.0f, 0.0f));
}

glm::vec3 SB::VR::OpenVRController::GetPosition()
{
    const glm::mat4 t = GetTransform();
    // The two weights form a unit vector (0.774 + 0.226 = 1 when squared), so 0.08 alone sets the
    // length of the offset.
    return m_position + 0.08f * (0.8797065f * glm::vec3(t[2]) - 0.47551703f * glm::vec3(t[1]));
}

int SB::VR::OpenVRController::Translate(uint32_t buttonId)
{
    switch (buttonId)
    {
    case OpenVR::ButtonId_ApplicationMenu: return BUTTON_MENU;
    case OpenVR::ButtonId_Grip: return BUTTON_GRIP;
    case OpenVR::ButtonId_Axis0: return BUTTON_THUMB;
    case OpenVR::ButtonId_Axis1: return BUTTON_TRIGGER;
    default: return BUTTON_OTHER;
    }
}

SB::VR::WindowsMRController::WindowsMRController(std::string name, int deviceIndex, OpenVR::ISystem* system)
    : OpenVRController(std::move(name), deviceIndex, system)
{
    // HandleEvent in ViveVR reads this setting to filter thumb releases. Saving only on a change
    // avoids a config write for each new controller.
    if (!ConfigManager::GetBoolVariable("easierTouchpadControls"))
    {
        ConfigManager::SetBoolVariable("easierTouchpadControls", true);
        ConfigManager::SaveConfig();
    }
}

std::array<uint32_t, SB::VR::kButtonCount> SB::VR::WindowsMRController::ButtonBits() const
{
    return {OpenVR::ButtonId_A, 0, OpenVR::ButtonId_Grip, OpenVR::ButtonId_Axis2, OpenVR::ButtonId_Axis1};
}

void SB::VR::WindowsMRController::FillAxes(const OpenVR::ControllerState& state)
{
    m_axes.clear();
    // Three axes come out instead of the base class's five. Runtime axis 2 goes first, matching
    // Axis2 as the thumb button here.
    for (int axis : {2, 1, 3})
        m_axes.emplace_back(state.axis[axis].x, state.axis[axis].y);
}

int SB::VR::WindowsMRController::Translate(uint32_t buttonId)
{
    switch (buttonId)
    {
    case OpenVR::ButtonId_A: return BUTTON_MENU;
    case OpenVR::ButtonId_Grip: return BUTTON_GRIP;
    case OpenVR::ButtonId_Axis1: return BUTTON_TRIGGER;
    case OpenVR::ButtonId_Axis2: return BUTTON_THUMB;
    default: return BUTTON_OTHER;
    }
}
