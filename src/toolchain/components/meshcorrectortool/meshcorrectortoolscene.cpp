/*
 * Sets up the two dial faces in the constructor and again after each Initialize, so loading the
 * display element puts the marker back at detent 25, radius 26 x 0.0008 = 0.0208. Each Update runs
 * the base display first and then, with a project, the touch and the dial.
 */
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"

#include "core.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"

MeshCorrectorToolScene::MeshCorrectorToolScene(Tool* owner) : DialToolScene(owner) { SetUpDial(); }

void MeshCorrectorToolScene::SetUpDial()
{
    m_dial.steps = {4, kMarkerSteps};
    m_dial.inertia = {true, false};
    m_dial.angle[1] = kMarkerStartAngle;
    m_dial.index[1] = kMarkerStartStep;
    m_dial.velocity = {0.0f, 0.0f};
    // Targets the face that is not active: 0 gives 1, 1 gives 0.
    m_dial.targetFace = (m_dial.activeFace + 1) % 2;
}

void MeshCorrectorToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    SetUpDial();
}

void MeshCorrectorToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetCurrentProject())
        return;
    // Comes before the press test below, so an engaged touch blocks the swipe even while a press
    // holds the dial.
    if (EngageTouch(dt))
        if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl())
            swipe->BlockSwipe();
    // While the touchpad is pressed down (bit 1 of its state: a radial-menu choice) the dial
    // stays where it is.
    if (const SB::VR::IControllerPtr& controller = GetOwner()->GetController())
    {
        const std::vector<int>& buttons = controller->GetButtons();
        if (buttons.size() > kTouchpad && (buttons[kTouchpad] & 2) != 0)
            return;
    }
    UpdateDial(dt);
}
