// The tracked devices of the OpenVR device: the headset and base stations (plain tracked devices)
// and the controllers, which translate the runtime's controller state to the five buttons and the
// axes of the common controller layout. OpenVRController serves ordinary controllers,
// WindowsMRController the Windows Mixed Reality motion controllers (models
// "WindowsMR: 0x045E/0x066A/0/1" and ".../0/2"), which map other buttons and axes.
//
// Haptics: TriggerHapticPulse(duration in ms, axis 0 to 4) stores duration x 1000 microseconds;
// Update plays at most 3999 microseconds per axis per frame (the runtime's longest pulse) until
// the time is used up. Once the device that made a controller is gone (Detach), the controller
// keeps its last axes and buttons and never calls the runtime again. Frame-loop thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/sbvr/vivevr/openvrapi.h"

namespace SB
{
namespace VR
{
class OpenVRHeadset : public TrackedDevice
{
public:
    using TrackedDevice::TrackedDevice;
    int GetDeviceType() override { return DEVICE_HEADSET; }
};

class OpenVRTrackingReference : public TrackedDevice
{
public:
    using TrackedDevice::TrackedDevice;
    int GetDeviceType() override { return DEVICE_TRACKING_REFERENCE; }
};

class OpenVRController : public IController
{
public:
    OpenVRController(std::string name, int deviceIndex, OpenVR::ISystem* system);

    void Update(float dt) override;
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int>& GetButtons() override;
    void TriggerHapticPulse(float duration, int axis) override;
    // The stored rotation tilted by -0.523 rad about its X axis (the pointer's direction).
    glm::mat4 GetTransform() override;
    // The pointer origin, 8 cm in front of the stored position along the tilted controller.
    glm::vec3 GetPosition() override;

    // The runtime button id as a button index (5 for buttons without one).
    virtual int TranslateButton(uint32_t buttonId) const { return Translate(buttonId); }
    static int Translate(uint32_t buttonId);
    // The device that made the controller is gone: no more runtime calls.
    void Detach() { m_detached = true; }
    bool IsDetached() const { return m_detached; }
    int GetRemainingHaptics(int axis) const { return axis >= 0 && axis < kButtonCount ? m_haptics[axis] : 0; }

    static bool IsWindowsMRModel(const std::string& model);

protected:
    // The runtime button id behind each button index (0 for none).
    virtual std::array<uint32_t, kButtonCount> ButtonBits() const;
    virtual void FillAxes(const OpenVR::ControllerState& state);

    std::vector<int> m_buttons;
    OpenVR::ISystem* m_system;
    bool m_detached = false;
    std::vector<glm::vec2> m_axes;
    std::array<int, kButtonCount> m_haptics{};
};

class WindowsMRController : public OpenVRController
{
public:
    // Switches the setting "easierTouchpadControls" on (and saves it) when it is off.
    WindowsMRController(std::string name, int deviceIndex, OpenVR::ISystem* system);

    int TranslateButton(uint32_t buttonId) const override { return Translate(buttonId); }
    static int Translate(uint32_t buttonId);

protected:
    std::array<uint32_t, kButtonCount> ButtonBits() const override;
    void FillAxes(const OpenVR::ControllerState& state) override;
};
} // namespace VR
} // namespace SB
