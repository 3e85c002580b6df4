/*
 * Gives tool components their neutral default behaviour and the helpers that carry a controller's
 * tracking pose into the scene. The helpers reach the engine through the owner tool and its core
 * and test each link for null, so a missing link ends in a fallback value or in no action. The
 * voxel position builds on the scene point and the pointer ray on the scene pose, while the hand
 * matrix takes the core directly and needs no component.
 */
#include "toolchain/toolcomponent.h"

#include <atomic>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/tool.h"

namespace
{
// Initialized at compile time, so a class that asks for its key during static initialization
// already finds the counter at 0.
std::atomic<int> g_nextComponentTypeId{0};
} // namespace

int NextComponentTypeId()
{
    // The value from before the addition is returned, so the first caller gets 0 and two threads
    // cannot draw the same key.
    return g_nextComponentTypeId.fetch_add(1);
}

ToolComponent::~ToolComponent() = default;

bool ToolComponent::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned)
{
    return false;
}

bool ToolComponent::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned)
{
    return false;
}

bool ToolComponent::OnTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned)
{
    return false;
}

bool ToolComponent::OnUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned)
{
    return false;
}

void ToolComponent::Hook(int, std::shared_ptr<void>, std::shared_ptr<void>) {}

void ToolComponent::Initialize(const pugi::xml_node&) {}

void ToolComponent::Update(float) {}

// A scene class that inherits this answer shows no display; showing one takes an override that
// returns false.
bool ToolComponent::HidesDisplay()
{
    return true;
}

bool ToolComponent::IsUnavailable()
{
    return false;
}

glm::vec3 ToolComponent::GetPointerPosition(SB::VR::IControllerPtr controller) const
{
    if (!controller)
        return glm::vec3(0.0f);
    const glm::mat4 orientation = controller->GetTransform();
    // The 0.05 is taken in tracking space, before the world mapping, whereas DrawPointerLine adds
    // its offset after it. With an identity orientation and position (1, 2, 3) the point is (1, 2,
    // 2.95).
    const glm::vec3 point = controller->GetPosition() + glm::vec3(orientation[3]) - 0.05f * glm::vec3(orientation[2]);
    Core* core = m_owner ? m_owner->GetCore() : nullptr;
    const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return world ? world->LocalToWorld(point) : point;
}

glm::vec3 ToolComponent::GetPointerPositionInProject(SB::VR::IControllerPtr controller) const
{
    Core* core = m_owner ? m_owner->GetCore() : nullptr;
    BaseProject* project = core ? core->GetCurrentProject() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Zero is also a valid voxel position, so callers cannot tell a missing project from the
    // result. A missing controller does not end here: its zero scene point is still converted.
    if (!transformation)
        return glm::vec3(0.0f);
    return transformation->WorldToVoxel(GetPointerPosition(std::move(controller)));
}

void ToolComponent::DrawPointerLine(SB::VR::IControllerPtr controller, float length, float width,
                                    const glm::ivec3& colour, bool share) const
{
    Core* core = m_owner ? m_owner->GetCore() : nullptr;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!controller || !renderer)
        return;
    glm::vec3 position;
    glm::mat4 orientation;
    ControllerPoseInScene(*controller, position, orientation);
    const glm::vec3 direction = -glm::vec3(orientation[2]);
    // The length counts from the controller, not from the start of the ray: 2 draws from 0.05 to
    // 2, and 0 draws from 0.05 to 1000.
    const float reach = length > 0.0f ? length : 1000.0f;
    renderer->AddOpaqueVertex(position + 0.05f * direction, width, colour);
    renderer->AddOpaqueVertex(position + reach * direction, width, colour);
    // The core needs no test here, since the renderer was obtained through it. This call comes
    // while the renderer's strip is still open.
    if (share)
        if (UserGeometrySync* sync = core->GetUserGeometrySync())
            sync->EndLineStrip();
    renderer->EndLineStrip();
}

void ToolComponent::ControllerPoseInScene(SB::VR::IController& controller, glm::vec3& position,
                                          glm::mat4& orientation) const
{
    // Both outputs get the tracking pose first, so they are set even when no world transform
    // follows.
    position = controller.GetPosition();
    orientation = controller.GetTransform();
    Core* core = m_owner ? m_owner->GetCore() : nullptr;
    if (const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr)
    {
        position = world->LocalToWorld(position);
        orientation = world->ApplyToMatrix(orientation);
    }
}

DefaultToolScene* ToolComponent::GetScene() const
{
    return m_owner ? m_owner->GetScene() : nullptr;
}

DefaultToolDevices* ToolComponent::GetDevices() const { return m_owner ? m_owner->GetDevices() : nullptr; }

LinePointerComponent* ToolComponent::GetLinePointer() const { return m_owner ? m_owner->GetLinePointer() : nullptr; }

ToolMenuHandler* ToolComponent::GetMenuHandler() const { return m_owner ? m_owner->GetMenuHandler() : nullptr; }

glm::mat4 HandMatrixInScene(const Core* core, const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return glm::mat4(1.0f);
    if (const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr)
        return world->PoseToWorld(controller->GetTransform(), controller->GetPosition());
    glm::mat4 pose = controller->GetTransform();
    // The position replaces the translation column instead of being added to it, so a translation
    // inside the controller's transform is dropped on this path.
    pose[3] = glm::vec4(controller->GetPosition(), 1.0f);
    return pose;
}

void ToolComponent::RecaptureWorldStateKeyFrame() const
{
    // The key-frame track of the world state.
    constexpr int kWorldStateTrack = 1;
    Core* core = m_owner ? m_owner->GetCore() : nullptr;
    KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    if (!keyFrames)
        return;
    const glm::ivec2 time = keyFrames->GetKeyFrameTime(kWorldStateTrack);
    // Only a pair of -1 means no key frame; a time with a single -1 goes on to the track.
    if (time.x == -1 && time.y == -1)
        return;
    // Adding a world-state key frame where one stands records that one again from the scene.
    if (const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(kWorldStateTrack))
        track->AddKeyFrame(time.x, time.y, false);
}
