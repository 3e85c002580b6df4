#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"

#include <glm/geometric.hpp>

#include "core.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"

namespace
{
constexpr unsigned kTouchpad = 3;
}

MeshCorrectorToolScene::MeshCorrectorToolScene(Tool* owner) : DefaultToolScene(owner) { SetUpDial(); }

void MeshCorrectorToolScene::SetUpDial()
{
    m_dial.steps = {4, kMarkerSteps};
    m_dial.inertia = {true, false};
    m_dial.angle[1] = kMarkerStartAngle;
    m_dial.index[1] = kMarkerStartStep;
    m_dial.velocity = {0.0f, 0.0f};
    m_dial.targetFace = (m_dial.activeFace + 1) % 2;
}

void MeshCorrectorToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    SetUpDial();
}

bool MeshCorrectorToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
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

bool MeshCorrectorToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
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

void MeshCorrectorToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetCurrentProject())
        return;
    if (m_touching && !m_engaged)
    {
        m_touchTimer += dt;
        if (m_touchTimer > kEngageSeconds)
        {
            m_engaged = true;
            m_dial.BeginTouch(m_touching.get());
            m_touchTimer = 0.0f;
            if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl())
                swipe->BlockSwipe();
        }
    }
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    // While the touchpad is pressed down (bit 1 of its state: a radial-menu choice) the dial
    // stays where it is.
    if (controller)
    {
        const std::vector<int>& buttons = controller->GetButtons();
        if (buttons.size() > kTouchpad && (buttons[kTouchpad] & 2) != 0)
            return;
    }
    m_dial.Update(m_dial.touching ? controller.get() : nullptr, dt);
}
