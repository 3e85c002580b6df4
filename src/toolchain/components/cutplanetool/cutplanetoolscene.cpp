#include "toolchain/components/cutplanetool/cutplanetoolscene.h"

#include "configsettings/configmanager.h"
#include "toolchain/tool.h"

CutPlaneToolScene::CutPlaneToolScene(Tool* owner) : DefaultToolScene(owner)
{
    m_dial.wrap = true;
    m_dial.steps[0] = kDetents;
}

bool CutPlaneToolScene::SlabOn(const SB::VR::IControllerPtr& controller) const
{
    const bool right = controller ? controller->IsRight() : (GetOwner() && GetOwner()->GetHand());
    return ConfigManager::GetBoolVariable(right ? "useSlabClippingR" : "useSlabClippingL");
}

void CutPlaneToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_dial.steps[0] = kDetents;
    m_dial.inertia[0] = false;
    m_dial.velocity[0] = 0.0f;
    m_current = m_previous = m_dial.index[0];
}

bool CutPlaneToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (!SlabOn(controller))
        return false;
    if (button == 3 && controller)
        m_dial.BeginTouch(controller.get());
    return true;
}

bool CutPlaneToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button == 3)
        m_dial.EndTouch();
    return SlabOn(controller);
}

void CutPlaneToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    m_dial.Update(m_dial.touching ? controller.get() : nullptr, dt);
    m_previous = m_current;
    m_current = m_dial.index[0];
}
