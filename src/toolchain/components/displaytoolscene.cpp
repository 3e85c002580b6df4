/*
 * Shows a picture on one node of the controller model in addition to what the base scene does.
 * CreateDisplay finds the nodes after the base has run, DrawDisplayContent resets two of them
 * before the base draws, and Render draws the picture after the base.
 */
#include "toolchain/components/displaytoolscene.h"

#include "sbframework/sbscene/sbscenenode.h"

namespace
{
// Keeps a node's position and puts its orientation back to the identity.
void SetRestPose(SB::SceneNode* node)
{
    if (!node)
        return;
    for (glm::mat4& local : node->m_localMatrices)
    {
        // Column 3 of a glm matrix holds the translation, so it is saved before the identity
        // overwrites it.
        const glm::vec4 position = local[3];
        local = glm::mat4(1.0f);
        local[3] = position;
    }
    node->MarkDirty();
}
} // namespace

void DisplayToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    const std::shared_ptr<SB::SceneNode> root = GetDisplay();
    m_trackpadNode = root ? root->FindNode("trackpad") : nullptr;
    m_arrowNode = root ? root->FindNode("arrow") : nullptr;
    m_displayNode = root ? root->FindNode("display") : nullptr;
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void DisplayToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    DefaultToolScene::Render(queue, camera);
    m_display.Draw(m_displayNode, camera);
}

void DisplayToolScene::DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue,
                                          SB::VR::IControllerPtr controller)
{
    SetRestPose(m_arrowNode);
    SetRestPose(m_trackpadNode);
    DefaultToolScene::DrawDisplayContent(model, queue, controller);
}
