/*
 * Lets a controller pick up, carry and scale scene objects. Update looks for the object under the
 * hand, OnButtonPress records the hand's and the object's poses as references, and later updates
 * derive the new object pose from the movement since then, until OnButtonRelease. Each hand's tool
 * may have its own mover; the two find each other through the toolchain and write into each
 * other's grab state, so a change to the references must consider both. When both hold one
 * scalable object, the right hand's mover alone computes and applies its pose.
 */
#include "toolchain/components/defaulttoolobjectmover.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core.h"
#include "foundation/imagearc/imagearc.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "presentations/podium.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"

namespace
{
constexpr const char* kGateStep = "NoObjectMover";
constexpr const char* kTutorialEvent = "MenuMoveStep";

void RaiseTutorialEvent()
{
    Tutorial* tutorial = Tutorial::GetInstance();
    if (tutorial && tutorial->IsActive())
        tutorial->RaiseEvent(kTutorialEvent);
}

glm::vec3 Local(const glm::mat4& inverse, const glm::vec3& p) { return glm::vec3(inverse * glm::vec4(p, 1.0f)); }
} // namespace

int DefaultToolObjectMover::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

glm::mat4 DefaultToolObjectMover::WorldMatrix(const SB::VR::IControllerPtr& controller) const
{
    return HandMatrixInScene(GetOwner() ? GetOwner()->GetCore() : nullptr, controller);
}

// The matrix's third column is the controller's z axis, so the point lies kGrabPointOffset from
// the controller's position along its minus z. No controller gives the origin.
glm::vec3 DefaultToolObjectMover::GrabPoint(const SB::VR::IControllerPtr& controller) const
{
    if (!controller)
        return glm::vec3(0.0f);
    // The offset is taken in tracking space and the point then mapped once, so a turned world
    // does not turn the offset twice.
    const glm::vec3 local =
        controller->GetPosition() - kGrabPointOffset * glm::vec3(controller->GetTransform()[2]);
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return world ? world->LocalToWorld(local) : local;
}

SB::VR::IControllerPtr DefaultToolObjectMover::OtherController() const
{
    Tool* tool = GetOwner();
    DefaultToolDevices* devices = tool ? tool->GetDevices() : nullptr;
    return devices ? devices->GetOtherController(tool->GetController()) : nullptr;
}

// Finding itself counts as no partner; otherwise a one-handed grab would pass for a two-handed
// one. The shared pointer to the tool ends with this call, so use the returned pointer at once and
// do not store it.
DefaultToolObjectMover* DefaultToolObjectMover::OtherMover(const std::shared_ptr<Toolchain>& toolchain,
                                                           const SB::VR::IControllerPtr& other) const
{
    if (!toolchain || !other)
        return nullptr;
    const std::shared_ptr<Tool> tool = toolchain->GetActiveTool(other);
    DefaultToolObjectMover* mover = tool ? tool->GetObjectMover() : nullptr;
    return mover == this ? nullptr : mover;
}

// While this holds, presses and releases are refused and Update skips hovering and the carry
// computation, but it still reports the hand's pose.
bool DefaultToolObjectMover::Gated() const
{
    const Tutorial* tutorial = Tutorial::GetInstance();
    return tutorial && tutorial->IsActive() && tutorial->GetStepVariable(kGateStep);
}

bool DefaultToolObjectMover::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                           unsigned button)
{
    if (Gated() || button != SB::VR::BUTTON_TRIGGER || !controller)
        return false;
    Tool* tool = GetOwner();
    Core* core = tool->GetCore();
    const std::vector<int>& buttons = controller->GetButtons();
    // The button state must hold exactly the pressed and touched bits. This part runs before the
    // object test below, so the arc gets its drag start even when there is nothing to grab.
    if (buttons.size() > size_t(SB::VR::BUTTON_TRIGGER) &&
        buttons[SB::VR::BUTTON_TRIGGER] == (SB::VR::kButtonPressed | SB::VR::kButtonTouched))
        if (ImageArc* arc = core ? core->GetImageArc() : nullptr)
        {
            arc->SetDragMode(controller->IsRight() ? 1 : 0);
            arc->SetDragStart(glm::vec3(WorldMatrix(controller)[3]));
        }
    // The object was chosen by the last hover search in Update. The grabbing flag is also set
    // while SetHolding is active, which blocks a grab here.
    if (!m_grab.object || m_grab.grabbing)
        return false;
    RaiseTutorialEvent();
    controller->TriggerHapticPulse(kGrabPulse, 0);

    const SB::VR::IControllerPtr own = tool->GetController() ? tool->GetController() : controller;
    const SB::VR::IControllerPtr otherDevice = OtherController();
    m_grab.controllerAtGrab = WorldMatrix(controller);
    const glm::vec3 a = GrabPoint(own);
    const glm::vec3 b = otherDevice ? GrabPoint(otherDevice) : a;
    m_grab.objectAtGrab = m_grab.object->GetTransformation();

    const std::shared_ptr<Toolchain> toolchain = tool->GetToolchain();
    DefaultToolObjectMover* partner = OtherMover(toolchain, other);
    // The partner need not be grabbing yet: hovering over the same object is enough. If it presses
    // later, its own press records the pair again.
    if (partner && partner->m_grab.object == m_grab.object && m_grab.object->IsScalable())
    {
        // Both hands' references must date from the same moment, since Update takes the starting
        // distance between the hands from these two matrices.
        partner->m_grab.controllerAtGrab = partner->WorldMatrix(other);
        // The hand points are stored in the object's own frame. In both branches the vector runs
        // from the left hand to the right and ends up in the right hand's mover, the one that
        // reads it in Update.
        const glm::mat4 inverse = glm::inverse(m_grab.objectAtGrab);
        const glm::vec3 la = Local(inverse, a), lb = Local(inverse, b);
        if (controller->IsRight())
        {
            m_twoHandVector = la - lb;
            m_twoHandMidpoint = (la + lb) * 0.5f;
        }
        else
        {
            partner->m_twoHandVector = lb - la;
            partner->m_twoHandMidpoint = (la + lb) * 0.5f;
            partner->m_grab.objectAtGrab = m_grab.objectAtGrab;
        }
    }

    m_grab.grabbing = true;
    InteractiveObject& object = *m_grab.object;
    // When the second hand joins, m_grabbed is already set, so the callback does not run again.
    if (object.m_onGrab && !object.m_grabbed)
        object.m_onGrab();
    object.m_grabbed = true;
    object.m_grabStarted = true;
    // Read again after the callback, so that a pose changed by m_onGrab becomes the reference for
    // the carry.
    m_grab.objectAtGrab = object.GetTransformation();
    return true;
}

bool DefaultToolObjectMover::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr other, unsigned button)
{
    if (Gated() || button != SB::VR::BUTTON_TRIGGER || !m_grab.grabbing || !m_grab.object)
        return false;
    m_grab.objectAtGrab = m_grab.object->GetTransformation();
    DefaultToolObjectMover* partner = OtherMover(GetOwner()->GetToolchain(), other);
    // The other hand gets fresh references at the object's present pose, so it carries on
    // one-handed from there. With its old ones the object would jump by the movement made since
    // they were taken.
    if (partner && partner->m_grab.object == m_grab.object)
    {
        partner->m_grab.controllerAtGrab = partner->WorldMatrix(other);
        partner->m_grab.objectAtGrab = m_grab.objectAtGrab;
    }
    RaiseTutorialEvent();
    InteractiveObject& object = *m_grab.object;
    if (object.m_onRelease && object.m_grabbed)
        object.m_onRelease();
    object.m_grabbed = false;
    // The object itself stays in m_grab until the next hover search, so a hand still resting on it
    // gets no new hover pulse.
    m_grab.objectAtGrab = glm::mat4(1.0f);
    m_grab.grabbing = false;
    return true;
}

// Marks the hand as busy for a tool without holding an object. A grab made with the trigger takes
// precedence and the call is then ignored; repeating the current value does nothing.
void DefaultToolObjectMover::SetHolding(bool holding)
{
    if (m_grab.grabbing && !m_holdingForTool)
        return;
    if (holding == m_holdingForTool)
        return;
    m_holdingForTool = holding;
    m_grab.grabbing = holding;
    if (!holding)
        return;
    // With grabbing set and no object, Update neither searches for a hover target nor moves
    // anything until the hold ends.
    m_grab.object.reset();
    if (DefaultToolScene* scene = GetOwner()->GetScene())
        scene->SetBodyHighlight(false);
}

// The right hand feeds the podium's main pose and the arc's drag point, the left hand their
// secondary counterparts. No controller leaves the last values in place.
void DefaultToolObjectMover::ReportPose(const SB::VR::IControllerPtr& controller)
{
    Core* core = GetOwner()->GetCore();
    if (!core || !controller)
        return;
    const glm::mat4 world = WorldMatrix(controller);
    const glm::vec3 position(world[3]);
    const SB::VRWorldTransform* transform = core->GetVRWorldTransform();
    const glm::mat4 orientation =
        transform ? transform->ApplyToMatrix(controller->GetTransform()) : controller->GetTransform();
    Podium* podium = core->GetPodium();
    ImageArc* arc = core->GetImageArc();
    if (controller->IsRight())
    {
        if (podium)
        {
            podium->SetPosition(position);
            podium->SetTransform(orientation);
        }
        if (arc)
            arc->SetDragPoint(position);
    }
    else
    {
        if (arc)
            arc->SetSecondaryDragPoint(position);
        if (podium)
        {
            podium->SetSecondaryPosition(position);
            podium->SetSecondaryTransform(orientation);
        }
    }
}

// Returns half the rotation that turns from towards to. For (1, 0, 0) and (0, 1, 0), 90 degrees
// apart, w becomes 0.707 and theta 45 degrees, and the result has w = 0.924, a turn of 45 degrees
// about z.
glm::mat4 DefaultToolObjectMover::HalfwayRotation(const glm::vec3& from, const glm::vec3& to)
{
    const float lf = glm::length(from), lt = glm::length(to);
    // The negated comparisons also catch NaN. Vectors without a usable direction give no rotation.
    if (!(lf > 0.0f) || !(lt > 0.0f) || !std::isfinite(lf) || !std::isfinite(lt))
        return glm::mat4(1.0f);
    const glm::vec3 a = from / lf, b = to / lt;
    glm::vec3 c = glm::cross(a, b);
    float w = glm::dot(a, b) + 1.0f;
    const float n = std::sqrt(glm::dot(c, c) + w * w);
    // Exactly opposite vectors leave both the cross product and w at zero, so no axis is defined
    // and the identity is returned.
    if (!(n > 0.0f))
        return glm::mat4(1.0f);
    c /= n;
    w /= n;
    glm::quat q;
    // Near the identity sin(theta) approaches zero and the division below would fail, so the
    // halfway point is interpolated linearly.
    if (w > 0.99999988f)
        q = glm::quat((1.0f - w) * 0.5f + w, c.x * 0.5f, c.y * 0.5f, c.z * 0.5f);
    else
    {
        const float theta = std::acos(w);
        const float s = std::sin(theta * 0.5f) / std::sin(theta);
        q = glm::quat((w + 1.0f) * s, c.x * s, c.y * s, c.z * s);
    }
    return glm::mat4_cast(glm::normalize(q));
}

void DefaultToolObjectMover::Update(float)
{
    Tool* tool = GetOwner();
    const SB::VR::IControllerPtr controller = tool->GetController();
    Core* core = tool->GetCore();
    DefaultToolScene* scene = tool->GetScene();

    // 1. Hover and one-handed carry.
    if (!Gated())
    {
        if (!controller)
        {
            if (scene && scene->GetBodyHighlight())
                scene->SetBodyHighlight(false);
        }
        else
        {
            const glm::vec3 p = GetPointerPosition(controller);
            // The search stops during a grab, so the held object stays selected even if the hand's
            // point leaves it.
            if (!m_grab.grabbing)
            {
                if (scene)
                    scene->SetBodyHighlight(false);
                const ObjectScene* objects = core ? core->GetObjectScene() : nullptr;
                std::shared_ptr<InteractiveObject> hit =
                    objects ? objects->GetClosestIntersectingObject(p, 0.0f) : nullptr;
                if (hit && hit->m_enabled)
                {
                    if (scene)
                        scene->SetBodyHighlight(true);
                    // Compares with the previous frame's object, so the pulse comes once on
                    // entering an object; the assignment below must therefore follow this test.
                    if (hit != m_grab.object)
                        controller->TriggerHapticPulse(kHoverPulse, 0);
                }
                m_grab.object = std::move(hit);
            }
            if (m_grab.object && m_grab.object->m_enabled && m_grab.grabbing)
            {
                if (scene)
                    scene->SetBodyHighlight(true);
                // Applies the controller's movement since the grab to the object's pose at the
                // grab. Without turning, a controller going from x = 1 to 1.5 takes an object from
                // x = 2 to 2.5.
                m_grab.newTransform =
                    WorldMatrix(controller) * glm::inverse(m_grab.controllerAtGrab) * m_grab.objectAtGrab;
            }
        }
    }

    // 2. The hand's pose, whatever the state.
    ReportPose(controller);

    // 3. Apply.
    const std::shared_ptr<Toolchain> toolchain = tool->GetToolchain();
    if (!toolchain || !m_grab.object || !m_grab.grabbing || !controller)
        return;
    const SB::VR::IControllerPtr other = OtherController();
    GrabState partner;
    if (DefaultToolObjectMover* mover = OtherMover(toolchain, other))
        partner = mover->m_grab;
    const bool twoHanded = m_grab.object->IsScalable() && partner.grabbing && partner.object == m_grab.object;
    const bool right = controller->IsRight();
    // Replaces the one-handed result computed above.
    if (twoHanded && right)
    {
        const float d0 = glm::length(glm::vec3(m_grab.controllerAtGrab[3]) - glm::vec3(partner.controllerAtGrab[3]));
        const float d1 = glm::length(controller->GetPosition() - other->GetPosition());
        // The hands are measured in the frame the object had at the grab, the same frame as the
        // stored vector and midpoint, so the two can be compared.
        const glm::mat4 inverse = glm::inverse(m_grab.objectAtGrab);
        const glm::vec3 la = Local(inverse, GrabPoint(controller)), lb = Local(inverse, GrabPoint(other));
        const glm::vec3 vn = la - lb;
        const glm::vec3 midNow = (la + lb) * 0.5f;
        const glm::mat4 r = HalfwayRotation(m_twoHandVector, vn);
        // Hands that started at one point give no ratio: the object keeps its size.
        const float scale = d0 >= kMinTwoHandDistance && std::isfinite(d1 / d0) ? d1 / d0 : 1.0f;
        const glm::mat4 s = glm::scale(glm::mat4(1.0f), glm::vec3(scale));
        // Read from right to left: the grab midpoint goes to the origin, the object is scaled and
        // turned about it, and the point moves to the present midpoint, so it stays between the
        // hands. Hands 0.4 apart at the grab and 0.6 now give a scale of 1.5.
        m_grab.newTransform = m_grab.objectAtGrab * glm::translate(glm::mat4(1.0f), midNow) * r * s *
                              glm::translate(glm::mat4(1.0f), -m_twoHandMidpoint);
    }
    // In a two-handed hold the left hand's mover must not write, or its one-handed pose would
    // compete with the right hand's result.
    if (m_grab.object->IsMovable() && (!twoHanded || right))
        m_grab.object->SetTransformation(m_grab.newTransform);
}
