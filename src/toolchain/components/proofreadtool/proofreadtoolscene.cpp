/*
 * Gives the touchpad dial its two-face setup and moves it on after the base scene in each update.
 */
#include "toolchain/components/proofreadtool/proofreadtoolscene.h"

ProofreadToolScene::ProofreadToolScene(Tool* owner) : DialToolScene(owner) { SetUpDial(); }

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
    // Repeated after the base initialisation so that these values have the last word.
    SetUpDial();
}

void ProofreadToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    EngageTouch(dt);
    UpdateDial(dt);
}
