#include "toolchain/components/proofreadtool/proofreadtoolscene.h"

#include "toolchain/tool.h"

namespace
{
constexpr unsigned kTouchpad = 3;
}

ProofreadToolScene::ProofreadToolScene(Tool* owner) : DefaultToolScene(owner) { SetUpDial(); }

void ProofreadToolScene::SetUpDial()
{
    m_dial.steps = {4, 50};
    m_dial.inertia = {true, false};
    m_dial.angle[1] = kFineStartAngle;
    m_dial.index[1] = kFineStartStep;
}

void ProofreadToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    SetUpDial();
}

bool ProofreadToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (button == kTouchpad)
    {
        m_touching = controller;
        m_touchTimer = 0.0f;
        m_engaged = false;
    }
    return false;
}

bool ProofreadToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    if (button == kTouchpad)
    {
        m_touching.reset();
        m_touchTimer = 0.0f;
        m_engaged = false;
        m_dial.EndTouch();
    }
    return false;
}

void ProofreadToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    if (m_touching && !m_engaged)
    {
        m_touchTimer += dt;
        if (m_touchTimer > kEngageSeconds)
        {
            m_engaged = true;
            m_dial.BeginTouch(m_touching.get());
            m_touchTimer = 0.0f;
        }
    }
    const SB::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    m_dial.Update(m_dial.touching ? controller.get() : nullptr, dt);
}
