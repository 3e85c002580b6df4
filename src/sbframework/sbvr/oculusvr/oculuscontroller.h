// OculusController: a Touch controller of the Oculus device. The device hands it the runtime's
// pose (SetPose) and input state (SetInputState) every frame; the buttons and axes are read from
// that state for the controller's hand (right when marked right). Haptics: TriggerHapticPulse
// (duration in ms, axis 0 to 4) stores duration x 1000 microseconds; Update vibrates while axis
// 0's time lasts, counting it down by the frame time in microseconds (as the OpenVR controllers
// do), and stops the vibration afterwards. Frame-loop thread only.
#pragma once

#include <array>
#include <vector>

#include "libs/oculussdk/libovr/shim/ovr_capishim.h"
#include "sbframework/sbvr/trackeddevice.h"

namespace SB
{
namespace VR
{
class OculusController : public IController
{
public:
    OculusController(std::string name, ovrSession session);

    void Update(float dt) override;
    // Three pairs: the hand's thumbstick, (index trigger, 0), (hand trigger, 0).
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int>& GetButtons() override;
    void TriggerHapticPulse(float duration, int axis) override;
    glm::mat4 GetTransform() override { return m_transform; }
    glm::vec3 GetPosition() override { return m_position; }

    void SetInputState(const ovrInputState& state) { m_inputState = state; }
    // The runtime's Y-up pose, stored (smoothed) in Z-up tracking space.
    void SetPose(const ovrPosef& pose);
    int GetRemainingHaptics(int axis) const { return axis >= 0 && axis < kButtonCount ? m_haptics[axis] : 0; }

private:
    std::vector<glm::vec2> m_axes;
    std::vector<int> m_buttons;
    ovrInputState m_inputState{};
    std::array<int, kButtonCount> m_haptics{};
    ovrSession m_session;
};
} // namespace VR
} // namespace SB
