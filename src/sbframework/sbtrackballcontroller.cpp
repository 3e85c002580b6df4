/*
 * Turns key, wheel and mouse events into a trackball rotation of the current project, a scale
 * step, or a change to its cut plane. The event handlers mostly just record state: a drag rotates
 * the project or the plane's normal at once, while a zoom step waits in a flag for Update. In
 * plane mode Update also rebuilds the plane from the stored normal, offset and radius and passes
 * it on. TrackballPoint and ComputeRotation do the geometry for a drag, each move being measured
 * from the point the previous move stored.
 */
#include "sbframework/sbtrackballcontroller.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core.h"
#include "foundation/meshset/meshset.h"
#include "geometryrenderer/geometryrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
// These values are compared directly with the action, button and key fields of the events, so they
// must agree with the codes the event source fills in.
constexpr int32_t kPress = 1;
constexpr int32_t kRelease = 2;
constexpr int32_t kRightButton = 1;
constexpr int32_t kKeyLeftShift = 30;
constexpr int32_t kKeySpace = 31;

// The two factors are not reciprocals: one step in followed by one step out leaves 1.02 x 0.98 =
// 0.9996 of the scale.
constexpr float kZoomInFactor = 1.02f;
constexpr float kZoomOutFactor = 0.98f;
constexpr float kPlaneStep = 0.02f;
constexpr float kInitialPlaneOffset = 0.6f;
// Half the diagonal of a cube of half side 1: the plane's radius reaches the box's corners.
constexpr float kRadiusPerExtent = 1.733f;
// Length of the handle from the plane's centre, in scene units.
constexpr float kHandleLength = 0.15f;

// This normal and the initial offset are repeated as member initialisers in the class; change both
// places together.
const glm::vec3 kInitialPlaneNormal(-1.0f, 0.0f, 0.0f);

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}
} // namespace

SB::TrackballController::TrackballController(Camera* camera) : m_camera(camera) {}

// Looks the project up afresh on each call, so a project opened or closed between two events is
// noticed. A non-null result also proves that m_core is set, which callers rely on when they use
// m_core unchecked.
VoxelProject* SB::TrackballController::CurrentProject() const
{
    return m_core ? m_core->GetCurrentProject() : nullptr;
}

void SB::TrackballController::SetDisabled(bool disabled)
{
    m_disabled = disabled;
    // Passing false leaves plane mode alone, so calling this every frame while enabled does not
    // cancel a held Shift.
    if (disabled)
        m_planeMode = false;
}

// Divides by width and height, so both must be positive. In an 800 x 600 window the cursor (550,
// 300) gives nx = 0.375 x 800 / 600 = 0.5 and ny = 0, hence z = -sqrt(0.75), about -0.866.
glm::vec4 SB::TrackballController::TrackballPoint(float x, float y, int width, int height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    float nx = 2.0f * x / w - 1.0f;
    float ny = 2.0f * (h - y) / h - 1.0f;
    // The ball fills the shorter side of the window and stays round in pixels.
    if (width < height)
        ny = ny * h / w;
    else
        nx = nx * w / h;
    // Clamping comes before the radius test, so far-off cursors are first pulled to the square
    // around the ball. The corner (800, 0) of an 800 x 600 window becomes (1, 1), then about
    // (0.707, 0.707, 0) on the rim.
    nx = std::clamp(nx, -1.0f, 1.0f);
    ny = std::clamp(ny, -1.0f, 1.0f);
    const float r = nx * nx + ny * ny;
    float z = 0.0f;
    if (r > 1.0f)
    {
        const float length = std::sqrt(r);
        nx /= length;
        ny /= length;
    }
    else
    {
        z = -std::sqrt(1.0f - r);
    }
    return glm::vec4(nx, ny, z, 1.0f);
}

glm::mat4 SB::TrackballController::ComputeRotation(const glm::vec4& previous, const glm::vec4& current,
                                                   const glm::mat4& modelMatrix) const
{
    const glm::mat4 identity(1.0f);
    if (!m_camera)
        return identity;
    // The two points back through the projection: positions in camera space.
    const glm::mat4 inverseProjection = glm::inverse(m_camera->GetProjectionMatrix());
    glm::vec4 a = inverseProjection * previous;
    glm::vec4 b = inverseProjection * current;
    // A zero w has no finite position, and the division below would spread infinities or NaN into
    // the rays.
    if (a.w == 0.0f || b.w == 0.0f)
        return identity;
    a /= a.w;
    b /= b.w;
    // The directions of the view rays through them, in the project's model space.
    const glm::mat3 toModel(glm::inverse(m_camera->GetViewMatrix() * modelMatrix));
    // The 3 x 3 matrix drops the translation, leaving pure directions, and normalising removes the
    // project's scale from their length.
    const glm::vec3 rayA = glm::normalize(toModel * glm::vec3(a));
    const glm::vec3 rayB = glm::normalize(toModel * glm::vec3(b));
    if (rayA == rayB)
        return identity;
    // The order of the operands sets the sense of the turn: this axis carries rayB onto rayA,
    // which makes the near side of a project ahead of the camera follow the cursor. Swapping them
    // would reverse every drag.
    const glm::vec3 axis = glm::cross(rayB, rayA);
    // A matrix without an inverse can make this length NaN; the negated comparison below is true
    // for NaN as well, so that case also ends in the identity.
    const float axisLength = glm::length(axis);
    // Rays in the same or opposite direction (to rounding) have no axis to turn about.
    if (!(axisLength > 1e-7f) || !std::isfinite(axisLength))
        return identity;
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN; the clamp prevents that.
    const float angle = std::acos(std::clamp(glm::dot(rayA, rayB), -1.0f, 1.0f));
    const glm::mat4 rotation = glm::rotate(identity, angle, axis / axisLength);
    return IsFinite(rotation) ? rotation : identity;
}

void SB::TrackballController::Update()
{
    VoxelProject* project = CurrentProject();
    if (!project)
    {
        // A zoom requested just before the project closed must not act on the next one.
        m_zoomPending = false;
        return;
    }
    if (m_planeMode)
        UpdateCutPlane();
    if (m_zoomPending)
    {
        if (ITransformation* transformation = project->GetTransformation())
        {
            transformation->SetScale(transformation->GetScale() * (m_zoomIn ? kZoomInFactor : kZoomOutFactor));
            project->SetIsTransformationDirty(true);
        }
        // Cleared even when the project has no transformation, so the step is not applied later.
        m_zoomPending = false;
    }
}

void SB::TrackballController::UpdateCutPlane()
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return;
    ITransformation* transformation = project->GetTransformation();
    if (!transformation)
        return;

    // The flag is kept by the project. While it is set, the radius is not measured again, and the
    // normal and offset chosen by the user survive releasing and pressing Shift.
    if (!project->HasOnScreenCutPlaneConfig())
    {
        // The volume's half extent; a project without a volume extent is sized by its meshes.
        glm::vec3 extent = transformation->GetBoundingBox().max;
        if (extent == glm::vec3(0.0f))
            if (const std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr())
            {
                const MeshSet::BoundingBox box = meshes->GetBoundingBox();
                extent = glm::length(box.min) > glm::length(box.max) ? box.min : box.max;
            }
        // Magnitudes: the mesh box's far corner may be its negative one.
        const glm::vec3 magnitude = glm::abs(extent);
        m_planeRadius = std::max({magnitude.x, magnitude.y, magnitude.z}) * kRadiusPerExtent;
        m_planeNormal = kInitialPlaneNormal;
        m_planeOffset = kInitialPlaneOffset;
        project->SetHasOnScreenCutPlaneConfig(true);
    }

    // The plane is n . x + distance = 0, so its point nearest the model origin is -distance * n.
    // For a cube of half side 1 the radius is 1.733 and the first distance 0.6 x 1.733, about
    // 1.04; with normal (-1, 0, 0) the centre is at x = 1.04, just outside the face at x = 1.
    const float distance = m_planeOffset * m_planeRadius;
    const glm::vec3 centre(transformation->GetCorrectedTransform() * glm::vec4(-distance * m_planeNormal, 1.0f));
    // Only the rotation is applied to the normal, so the handle keeps its length whatever the
    // project's scale. It points against the normal.
    const glm::vec3 handleEnd =
        centre - kHandleLength * glm::vec3(transformation->GetRotation() * glm::vec4(m_planeNormal, 0.0f));
    DrawCutPlaneHandle(centre, handleEnd);

    project->SetCutPlaneObject(glm::vec4(m_planeNormal, distance), true);

    OctreeDriver* octree = project->GetOctree();
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (octree && client)
    {
        std::vector<glm::vec4> planes = octree->GetPlaneList();
        client->UpdateCutplanes(planes);
    }
}

void SB::TrackballController::DrawCutPlaneHandle(const glm::vec3& centre, const glm::vec3& handleEnd)
{
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    const glm::ivec4 stem(38, 77, 94, 255);
    renderer->AddVertex(centre, 0.001f, stem);
    renderer->AddVertex(handleEnd, 0.05f, stem);
    renderer->EndCylinderStrip();
    renderer->AddVertex(handleEnd, 0.05f, glm::ivec4(76, 157, 189, 255));
    renderer->EndSWCSpheres();
}

void SB::TrackballController::EventReceiver_OnEvent(const BasicEvents::OnKeyEvent& event)
{
    // Tested before the disabled state, so plane mode ends on any key event without a project.
    if (!CurrentProject())
    {
        m_planeMode = false;
        return;
    }
    if (m_disabled || (event.action != kPress && event.action != kRelease))
        return;
    if (event.key == kKeyLeftShift)
    {
        m_planeMode = event.action == kPress;
    }
    else if (event.key == kKeySpace && event.action == kPress && m_planeMode)
    {
        // Negating both keeps the plane where it is, since -distance * n is unchanged, but swaps
        // its sides; the handle then points the other way.
        m_planeNormal = -m_planeNormal;
        m_planeOffset = -m_planeOffset;
    }
}

void SB::TrackballController::EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event)
{
    // A non-finite offset would stick in the sum and silence the wheel for good.
    if (m_disabled || !std::isfinite(event.delta))
        return;
    // Offsets of 0.4 take a step on the third event, at 1.2, and the surplus 0.2 is discarded. The
    // event that brings the sum to 1 or beyond has the sum's sign, so its own offset gives the
    // direction.
    m_wheelAccumulator += event.delta;
    if (std::fabs(m_wheelAccumulator) < 1.0f)
        return;
    m_wheelAccumulator = 0.0f;
    // With no project open the step has nothing to act on: it is dropped, not kept for the
    // next project.
    if (!CurrentProject())
        return;
    if (m_planeMode)
    {
        m_planeOffset = std::clamp(m_planeOffset + (event.delta > 0.0f ? kPlaneStep : -kPlaneStep), -1.0f, 1.0f);
    }
    else
    {
        // A flag, not a counter: several steps between two updates give one zoom, in the direction
        // of the last.
        m_zoomPending = true;
        m_zoomIn = event.delta > 0.0f;
    }
}

void SB::TrackballController::EventReceiver_OnEvent(const BasicEvents::OnMouseButtonEvent& event)
{
    VoxelProject* project = CurrentProject();
    if (m_disabled || !project)
    {
        m_rotating = false;
        return;
    }
    if (event.button != kRightButton)
        return;
    if (event.action == kPress)
    {
        m_rotating = true;
        if (!m_camera)
            return;
        // Must be read before look-at mode and LookAt change the camera, as the heading difference
        // below needs the old direction.
        const glm::vec3 directionBefore = m_camera->GetDirection();
        m_camera->SetLookAtMode(true);
        if (ITransformation* transformation = project->GetTransformation())
            m_camera->LookAt(glm::vec3(transformation->GetCorrectedTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
        // The world rotation turns with the camera's heading, keeping the desktop view and the
        // tracking space aligned.
        const std::optional<float> before = Heading(directionBefore);
        const std::optional<float> after = Heading(m_camera->GetDirection());
        if (VRWorldTransform* world = m_core->GetVRWorldTransform(); world && before && after)
            world->SetRotation(world->GetRotationAngle() + (*after - *before));
    }
    else if (event.action == kRelease)
    {
        m_rotating = false;
        // Without a stored point the next move only records where it starts, so the project does
        // not jump to a new cursor position.
        m_hasLastPoint = false;
        if (m_camera)
            m_camera->SetLookAtMode(false);
    }
}

void SB::TrackballController::EventReceiver_OnEvent(const BasicEvents::OnMouseMoveEvent& event)
{
    if (!m_rotating || m_disabled)
        return;
    VoxelProject* project = CurrentProject();
    // The size check protects the divisions in TrackballPoint.
    if (!project || event.width <= 0 || event.height <= 0)
        return;
    ITransformation* transformation = project->GetTransformation();
    if (!transformation)
        return;

    const glm::vec4 point = TrackballPoint(event.x, event.y, event.width, event.height);
    if (!m_hasLastPoint)
    {
        m_hasLastPoint = true;
    }
    else
    {
        const glm::mat4 rotation = ComputeRotation(m_lastPoint, point, transformation->GetCorrectedTransform());
        if (m_planeMode)
        {
            m_planeNormal = glm::vec3(rotation * glm::vec4(m_planeNormal, 1.0f));
        }
        else
        {
            transformation->Rotate(rotation);
            project->SetIsTransformationDirty(true);
        }
    }
    // Stored after every handled move, so each rotation covers only the step since the last one
    // and the steps add up.
    m_lastPoint = point;
}
