#include "toolchain/toolchain.h"

#include "core.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "wristwatch/wristwatch.h"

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

void Toolchain::UpdateWristwatch()
{
    Wristwatch* watch = m_core ? m_core->GetWristwatch() : nullptr;
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!watch || !world || !m_left)
        return;
    // The hand matrix: the controller's position in the scene, its orientation turned with the
    // world.
    watch->SetTransform(world->PoseToWorld(m_left->GetTransform(), m_left->GetPosition()));
}
