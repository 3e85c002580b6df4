// DefaultToolObjectMover: lets a hand take hold of the interactive objects of the scene (the
// ObjectScene's handles, points, boxes and image quads). Pointing at an object highlights it
// (one haptic pulse when the target changes); holding the trigger carries it rigidly with the
// hand; holding one scalable object with both hands moves, turns and scales it between them,
// driven by the right hand's mover. Every frame the mover also reports its hand's pose to the
// presentation podium and the image arc, and the trigger press starts the image arc's drag.
//
// The movers of the two hands reach each other through the toolchain (the other hand's active
// tool and its mover) and copy or restart each other's grab state directly. Two-handed frame:
// at the grab, the right hand's mover keeps the vector from the left grab point to the right one
// and their midpoint, both in the object's frame; each frame the object becomes
//     objectAtGrab x T(midNow) x R x S x T(-midAtGrab)
// with S the ratio of the hands' distances (not applied while the starting distance is below
// kMinTwoHandDistance) and R half the shortest turn from the starting vector to the current one,
// both vectors taken as directions, so the turn depends neither on the hands' distance nor on
// the object's scale.
//
// Ownership: holds its target object by shared pointer. Threads: the frame-loop thread only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/toolcomponent.h"

class InteractiveObject;
class Toolchain;

class DefaultToolObjectMover : public ToolComponent
{
public:
    // The grab point lies this far out along the controller's pointing axis.
    static constexpr float kGrabPointOffset = 0.07f;
    // Below this starting distance of the hands a two-handed grab does not scale.
    static constexpr float kMinTwoHandDistance = 1e-4f;
    static constexpr float kGrabPulse = 0.25f;
    static constexpr float kHoverPulse = 1.0f;

    // What the two movers of a user copy from one another whole.
    struct GrabState
    {
        bool grabbing = false;
        std::shared_ptr<InteractiveObject> object;
        glm::mat4 objectAtGrab{1.0f};
        glm::mat4 newTransform{1.0f};
        glm::mat4 controllerAtGrab{1.0f};
    };

    using ToolComponent::ToolComponent;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }

    const GrabState& GetGrabState() const { return m_grab; }

    // Marks the hand as holding something the mover did not pick up (the transformation tool
    // carrying a project with the trigger): while marked, the mover neither highlights nor takes
    // hold of scene objects. Setting the mark drops the hover target, so an object found just
    // before is never carried with stale grab poses and the trigger's release still reaches the
    // tool that holds. A grab the mover made itself is left to its own press and release.
    void SetHolding(bool holding);
    bool IsHolding() const { return m_grab.grabbing; }
    const glm::vec3& GetTwoHandVector() const { return m_twoHandVector; }
    const glm::vec3& GetTwoHandMidpoint() const { return m_twoHandMidpoint; }

    // The half-way turn from direction a to direction b (both normalised first); identity when
    // either is zero.
    static glm::mat4 HalfwayRotation(const glm::vec3& a, const glm::vec3& b);

private:
    // The controller's scene matrix and its grab point in the scene.
    glm::mat4 WorldMatrix(const SB::VR::IControllerPtr& controller) const;
    glm::vec3 GrabPoint(const SB::VR::IControllerPtr& controller) const;
    // The other hand's controller, through the tool's devices component.
    SB::VR::IControllerPtr OtherController() const;
    // The mover of the other hand's active tool; null when there is none.
    DefaultToolObjectMover* OtherMover(const std::shared_ptr<Toolchain>& toolchain,
                                       const SB::VR::IControllerPtr& other) const;
    bool Gated() const;
    void ReportPose(const SB::VR::IControllerPtr& controller);

    glm::vec3 m_twoHandVector{0.0f};
    glm::vec3 m_twoHandMidpoint{0.0f};
    GrabState m_grab;
    // The holding mark was set from outside (SetHolding), not by a grab of the mover's own.
    bool m_holdingForTool = false;
};
