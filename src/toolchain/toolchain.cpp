#include "toolchain/toolchain.h"

#include "sbframework/sbvr/vrcontroller.h"

Toolchain::Toolchain(Core* core)
    : m_core(core), m_fakeController(std::make_shared<SB::VR::VRController>("multiplayerFakeController", -1))
{
}

Toolchain::~Toolchain() = default;

void Toolchain::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int)
{
    ++m_buttonEvents;
}

void Toolchain::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int)
{
    ++m_buttonEvents;
}

void Toolchain::OnButtonTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int)
{
    ++m_buttonEvents;
}

void Toolchain::OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int)
{
    ++m_buttonEvents;
}

void Toolchain::SetControllers(const SB::VR::TrackedDeviceList&, SB::VR::IControllerPtr left,
                               SB::VR::IControllerPtr right)
{
    if (right)
        right->SetIsRight(true);
    if (left)
        left->SetIsRight(false);
    m_left = std::move(left);
    m_right = std::move(right);
}

void Toolchain::ResetTools()
{
    ++m_resets;
}
