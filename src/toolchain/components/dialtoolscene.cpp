/*
 * Times how long a finger rests on the touchpad and starts the dial once the rest is long enough.
 * OnTouch and OnUntouch reset the shared timer and engaged flag, EngageTouch advances them frame
 * by frame, and drawing poses the dial's nodes before the model is queued.
 */
#include "toolchain/components/dialtoolscene.h"

#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/tool.h"

bool DialToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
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

bool DialToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    if (button == kTouchpad)
    {
        m_touching.reset();
        m_touchTimer = 0.0f;
        m_engaged = false;
        // Also reached after a touch too short to engage, so EndTouch can come without a
        // BeginTouch.
        m_dial.EndTouch();
    }
    return false;
}

bool DialToolScene::EngageTouch(float dt)
{
    if (!m_touching || m_engaged)
        return false;
    m_touchTimer += dt;
    // With dt 0.125 the timer reads 0.125, 0.25, then 0.375, so the third frame engages.
    if (m_touchTimer <= kEngageSeconds)
        return false;
    m_engaged = true;
    m_dial.BeginTouch(m_touching.get());
    m_touchTimer = 0.0f;
    return true;
}

void DialToolScene::UpdateDial(float dt)
{
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    m_dial.Update(m_dial.touching ? controller.get() : nullptr, dt);
}

void DialToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    const std::shared_ptr<SB::SceneNode> root = GetDisplay();
    // Looked up again for each display, because the old pointers lead into the replaced tree.
    m_trackpadNode = root ? root->FindNode("trackpad") : nullptr;
    m_arrowNode = root ? root->FindNode("arrow") : nullptr;
}

void DialToolScene::DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue,
                                       SB::VR::IControllerPtr controller)
{
    m_dial.PoseDisplayNodes(m_trackpadNode, m_arrowNode);
    DefaultToolScene::DrawDisplayContent(model, queue, std::move(controller));
}
