/*
 * Turns trigger and touchpad events and the frame clock into visits, undos and teleports on the
 * project's SWCManager. A press only starts a hold timer; Update advances the timers and chooses
 * the hovered node, and the release reads both to decide what the gesture was. The hover is found
 * afresh in each Update, so a click acts on the node of the latest frame.
 */
#include "toolchain/components/proofreadtool/proofreadtoollogic.h"

#include <glm/geometric.hpp>

#include "core.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/tool.h"

namespace
{
constexpr float kUndoPulse = 2.0f;
// The unit space diagonal: the trace graph's scale along it sizes the highlight.
const glm::vec4 kDiagonal(0.57735026f, 0.57735026f, 0.57735026f, 0.0f);
} // namespace

int ProofreadToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

BaseProject* ProofreadToolLogic::Project() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetProject() : nullptr;
}

bool ProofreadToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button == kTrigger)
    {
        m_triggerHeld = true;
        m_triggerHoldTime = 0.0f;
        return true;
    }
    if (button == kTouchpad)
    {
        m_touchpadHeld = true;
        m_touchpadHoldTime = 0.0f;
        return true;
    }
    return false;
}

// Callers pass a project obtained from Project(), which yields null without an owner, so
// GetOwner() is not checked again here.
void ProofreadToolLogic::Teleport(BaseProject* project) const
{
    Core* core = GetOwner()->GetCore();
    SWCManager* swc = project->GetSWCManager();
    if (!swc || !core)
        return;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    swc->TeleportToNextNode(project, core->GetCamera(), world ? world->GetWorldHeadPosition() : glm::vec3(0.0f));
}

bool ProofreadToolLogic::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger && button != kTouchpad)
        return false;
    BaseProject* project = Project();
    SWCManager* swc = project ? project->GetSWCManager() : nullptr;
    if (button == kTrigger)
    {
        // Read before the timer is cleared below, or every release would count as a click.
        const bool click = m_triggerHoldTime < kClickSeconds;
        m_triggerHeld = false;
        m_triggerHoldTime = 0.0f;
        if (!swc)
            return false;
        if (click && m_hoveredNode != -1)
        {
            m_lastVisitedNode = m_hoveredNode;
            // The visit is set before the file is written, so that the written state can include
            // it; the teleport comes last.
            swc->SetVisited(m_hoveredNode);
            swc->WriteJSON(project);
            if (swc->IsLeaf(m_hoveredNode))
                Teleport(project);
        }
        return true;
    }
    // An undo restarts the timer, so the time alone cannot tell a long hold: a pad held for 1.6 s
    // undoes at about 0.75 and 1.5 and is released with the timer near 0.1, and only
    // m_undoRepeated then prevents a teleport.
    const bool longPress = m_touchpadHoldTime >= kLongPressSeconds || m_undoRepeated;
    m_touchpadHeld = false;
    m_touchpadHoldTime = 0.0f;
    if (!swc)
        return false;
    if (longPress)
        m_undoRepeated = false;
    else
        Teleport(project);
    return true;
}

void ProofreadToolLogic::Update(float dt)
{
    if (m_triggerHeld)
        m_triggerHoldTime += dt;
    if (m_touchpadHeld)
        m_touchpadHoldTime += dt;
    BaseProject* project = Project();
    SWCManager* swc = project ? project->GetSWCManager() : nullptr;
    if (!swc)
    {
        m_hoveredNode = -1;
        return;
    }
    const ITransformation* transformation = project->GetTransformation();
    const float scale = transformation ? transformation->GetScale() : 1.0f;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    m_hoveredNode = -1;
    if (controller)
    {
        const glm::vec3 pointer = GetPointerPositionInProject(controller);
        const auto [id, node] = swc->GetNearestNode(pointer);
        // node.x is the radius and y, z, w the centre, so the gap is measured from the surface and
        // then scaled: distance 5, radius 3 and scale 0.004 give 0.008, a hover. Inside the sphere
        // the gap is negative, which hovers too.
        const float gap = (glm::distance(pointer, glm::vec3(node.y, node.z, node.w)) - node.x) * scale;
        if (id != -1 && gap < kHoverDistance && swc->IsReady(id))
            m_hoveredNode = id;
    }
    DrawHoveredNode(project);
    if (m_touchpadHoldTime >= kUndoSeconds)
    {
        m_undoRepeated = true;
        // Restarting from zero puts the next undo another full interval away.
        m_touchpadHoldTime = 0.0f;
        if (swc->UndoLastVisit(project) && controller)
            controller->TriggerHapticPulse(kUndoPulse, 0);
    }
}

void ProofreadToolLogic::DrawHoveredNode(BaseProject* project) const
{
    if (m_hoveredNode == -1)
        return;
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const ITransformation* transformation = project->GetTransformation();
    SWCManager* swc = project->GetSWCManager();
    if (!renderer || !transformation || !swc)
        return;
    const glm::vec4 vertex = swc->GetVertex(m_hoveredNode);
    const glm::vec3 position = glm::vec3(transformation->GetCorrectedTransform() * glm::vec4(vertex.y, vertex.z, vertex.w, 1.0f));
    // With w = 0 the translation drops out, and the diagonal's unit length leaves just the scale:
    // a uniform scale of 3 gives 3.
    const float graphScale = glm::length(glm::vec3(swc->GetTransform() * kDiagonal));
    renderer->AddVertex(position, transformation->GetScale() * (vertex.x * 2.5f) * graphScale, glm::ivec4(90, 20, 255, 255));
    renderer->EndSWCSpheres();
}
