// VRController: the placeholder controller, made by the menus for the left hand ("left", device
// index 0) and the right hand ("right", device index 1, marked right) before a device supplies
// real controllers, and by the tool chain for the other users' pointers
// ("multiplayerFakeController", device index -1). It stores its poses unchanged (no smoothing),
// reports two (0, 0) axes and five released buttons, and does not vibrate.
#pragma once

#include "sbframework/sbvr/trackeddevice.h"

namespace SB
{
namespace VR
{
class VRController : public IController
{
public:
    VRController(std::string name, int deviceIndex, bool isRight = false);

    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetTransform(const glm::mat4& transform) override { m_transform = transform; }
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int>& GetButtons() override;
    void TriggerHapticPulse(float, int) override {}
    glm::mat4 GetTransform() override { return m_transform; }
    glm::vec3 GetPosition() override { return m_position; }
};
} // namespace VR
} // namespace SB
