#include "sbframework/sbvr/vrcontroller.h"

namespace
{
// Built before the frame loop starts and only read afterwards.
const std::vector<glm::vec2> g_zeroAxes(2, glm::vec2(0.0f));
const std::vector<int> g_zeroButtons(SB::VR::kButtonCount, 0);
} // namespace

SB::VR::VRController::VRController(std::string name, int deviceIndex, bool isRight)
    : IController(std::move(name), deviceIndex)
{
    m_isRight = isRight;
}

const std::vector<glm::vec2>& SB::VR::VRController::GetAxes()
{
    return g_zeroAxes;
}

const std::vector<int>& SB::VR::VRController::GetButtons()
{
    return g_zeroButtons;
}
