/*
 * Collects input in event handlers and applies it to the viewer once per frame. Key and stick
 * events only record flags and axis values, which Update scales by the frame time and adds to the
 * world transform's translation; mouse drags call Rotate at once, between updates. Each turn made
 * through Rotate changes the camera's direction first and then passes the change of heading to the
 * world rotation. Update leaves the camera's matrices stale, so the caller rebuilds them
 * afterwards, whereas SyncCameraToEye rebuilds the view itself.
 */
#include "sbframework/sbcamerafreeflightcontroller.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
// Framework key codes of the movement keys.
enum Key : int32_t
{
    KeyW = 3,
    KeyA = 4,
    KeyS = 5,
    KeyD = 6,
    KeyQ = 7,
    KeyE = 8,
    KeyLeft = 32,
    KeyRight = 33,
    KeyUp = 34,
    KeyDown = 35,
    KeyHostUp = 69,   // sent by hosts; no key of the desktop window produces it
    KeyHostDown = 70, // likewise
};

constexpr int32_t kPress = 1;
constexpr int32_t kRelease = 2;
constexpr int32_t kLeftButton = 0;
constexpr int32_t kRightButton = 1;
constexpr float kDeadZone = 0.1f;

// v turned by angle radians about axis (right-handed). A zero axis turns nothing.
glm::vec3 RotateAbout(const glm::vec3& v, float angle, const glm::vec3& axis)
{
    const float length = glm::length(axis);
    if (!(length > 0.0f) || !std::isfinite(length))
        return v;
    return glm::vec3(glm::rotate(glm::mat4(1.0f), angle, axis / length) * glm::vec4(v, 0.0f));
}

glm::vec3 NormalizedOrZero(const glm::vec3& v)
{
    const float length = glm::length(v);
    if (!(length > 0.0f) || !std::isfinite(length))
        return glm::vec3(0.0f);
    return v / length;
}
} // namespace

SB::CameraFreeFlightController::CameraFreeFlightController(VRWorldTransform* worldTransform)
    : m_worldTransform(worldTransform)
{
}

void SB::CameraFreeFlightController::FollowHeading(const glm::vec3& directionBefore)
{
    const std::optional<float> before = Heading(directionBefore);
    const std::optional<float> after = Heading(m_camera->GetDirection());
    // The difference is not wrapped: from 3.1 to -3.1 it adds -6.2, one full turn away from the
    // short way of 0.083 and so the same heading.
    if (before && after)
        m_worldTransform->SetRotation(m_worldTransform->GetRotationAngle() + (*after - *before));
}

void SB::CameraFreeFlightController::Update(float dt, bool releaseMouseLook)
{
    // Done before the pointer check, so a drag ends even while no camera is set.
    if (releaseMouseLook)
        m_mouseLook = false;
    if (!m_camera || !m_worldTransform)
        return;
    // A time step that is not finite would otherwise spread into the translation, which
    // accumulates from frame to frame.
    if (!std::isfinite(dt))
        dt = 0.0f;

    if (!m_disabled)
    {
        const glm::vec3 forward = m_camera->GetDirection();
        const glm::vec3 up = m_camera->GetUp();
        // Normalised because up and forward are not perpendicular when the view is tilted, which
        // would slow sideways movement. With up along the view the result is zero and sideways
        // input does nothing.
        const glm::vec3 left = NormalizedOrZero(glm::cross(up, forward));
        const float step = dt * m_speed;
        // The factor covers the key terms only; the stick axes are added outside it and keep
        // working while movement is locked.
        const float keys = m_movementLocked ? 0.0f : 1.0f;
        // Opposite keys cancel, and key and stick add up: W with the stick at 0.5 gives 1.5, which
        // at speed 1 and dt 0.02 moves 0.03 units.
        const float forwardAmount =
            keys * ((m_moveForward ? 1.0f : 0.0f) - (m_moveBack ? 1.0f : 0.0f)) + m_axes[1];
        const float leftAmount = keys * ((m_moveLeft ? 1.0f : 0.0f) - (m_moveRight ? 1.0f : 0.0f)) + m_axes[0];
        const float upAmount = keys * ((m_moveUp ? 1.0f : 0.0f) - (m_moveDown ? 1.0f : 0.0f));
        m_worldTransform->SetTranslation(m_worldTransform->GetTranslation() + forward * step * forwardAmount +
                                         left * step * leftAmount + up * step * upAmount);

        const float yaw = m_rotationSpeed * m_axes[2] * dt;
        const float pitch = m_rotationSpeed * m_axes[3] * dt;
        if (yaw != 0.0f || pitch != 0.0f)
            Rotate(yaw, pitch);
    }

    // Rotate has already carried its own turn into the world rotation; what is followed here
    // is only the turn of placing the camera (in look-at mode it re-aims at its target).
    const glm::vec3 directionBefore = m_camera->GetDirection();
    // Read after the translation and any turn have been stored, so the camera gets this frame's
    // eye position.
    m_camera->SetPosition(m_worldTransform->GetWorldEyePosition());
    FollowHeading(directionBefore);
}

void SB::CameraFreeFlightController::Rotate(float yaw, float pitch)
{
    if (!m_camera || !m_worldTransform)
        return;
    const glm::vec3 direction = m_camera->GetDirection();
    const glm::vec3 up = m_camera->GetUp();

    // A positive right-handed angle about up turns left, hence the minus: with up (0, 0, 1), a yaw
    // of pi / 2 takes (0, 1, 0) to (1, 0, 0).
    const glm::vec3 turned = RotateAbout(direction, -yaw, up);
    const glm::vec3 left = glm::cross(up, turned);
    // Tilting about the left side of the already turned view makes a positive pitch look down; the
    // left vector needs no unit length, since RotateAbout normalises its axis.
    const glm::vec3 tilted = RotateAbout(turned, pitch, left);
    // Past the up axis the tilted view's left side flips: refuse the pitch then.
    m_camera->SetDirection(glm::dot(glm::cross(up, tilted), left) > 0.0f ? tilted : turned);
    FollowHeading(direction);
}

void SB::CameraFreeFlightController::SyncCameraToEye()
{
    if (!m_camera || !m_worldTransform)
        return;
    const glm::mat4 eye = m_worldTransform->GetWorldEyeMatrix();
    m_camera->SetPosition(m_worldTransform->GetWorldEyePosition());
    m_camera->SetUp(glm::vec3(eye[1]));
    // The eye matrix's third column points backwards, hence the minus. This comes after
    // SetPosition, which supplies the base of the new target and may re-aim the camera in look-at
    // mode.
    m_camera->SetDirection(-glm::vec3(eye[2]));
    m_camera->UpdateViewMatrix();
}

void SB::CameraFreeFlightController::EventReceiver_OnEvent(const BasicEvents::OnMouseButtonEvent& event)
{
    if (event.button == kLeftButton)
    {
        if (event.action == kPress)
            m_mouseLook = !m_rightButtonHeld;
        else if (event.action == kRelease)
            m_mouseLook = false;
    }
    else if (event.button == kRightButton)
    {
        if (event.action == kPress)
        {
            // A right press ends a running drag, and releasing the right button does not resume
            // it: that takes a new left press.
            m_mouseLook = false;
            m_rightButtonHeld = true;
        }
        else if (event.action == kRelease)
        {
            m_rightButtonHeld = false;
        }
    }
}

void SB::CameraFreeFlightController::EventReceiver_OnEvent(const BasicEvents::OnMouseMoveEvent& event)
{
    // A move of 100 pixels at the default sensitivity turns 0.2 radians. Neither the disabled flag
    // nor the movement lock is consulted here.
    if (m_mouseLook && m_camera)
        Rotate((event.x - m_lastMouseX) * m_mouseSensitivity, (event.y - m_lastMouseY) * m_mouseSensitivity);
    // Recorded for moves outside a drag too, so a new drag starts from the latest pointer position
    // and the view does not jump.
    m_lastMouseX = event.x;
    m_lastMouseY = event.y;
}

void SB::CameraFreeFlightController::EventReceiver_OnEvent(const BasicEvents::OnKeyEvent& event)
{
    // Without this test a repeat would count as not held below and stop the movement while the key
    // is still down.
    if (event.action != kPress && event.action != kRelease)
        return;
    const bool held = event.action == kPress;
    switch (event.key)
    {
    case KeyW:
    case KeyUp:
        m_moveForward = held;
        break;
    case KeyS:
    case KeyDown:
        m_moveBack = held;
        break;
    case KeyA:
    case KeyLeft:
        m_moveLeft = held;
        break;
    case KeyD:
    case KeyRight:
        m_moveRight = held;
        break;
    case KeyQ:
    case KeyHostUp:
        m_moveUp = held;
        break;
    case KeyE:
    case KeyHostDown:
        m_moveDown = held;
        break;
    default:
        break;
    }
}

void SB::CameraFreeFlightController::EventReceiver_OnEvent(const BasicEvents::OnJoystickMoveEvent& event)
{
    float axes[4];
    // Values beyond the dead zone pass unscaled, so an axis goes from 0 straight to just over 0.1.
    // They stay in force until the next stick event.
    for (int i = 0; i < 4; ++i)
        axes[i] = std::fabs(event.axes[i]) <= kDeadZone || !std::isfinite(event.axes[i]) ? 0.0f : event.axes[i];
    m_axes[0] = -axes[0];
    m_axes[1] = axes[1];
    m_axes[2] = axes[2];
    m_axes[3] = -axes[3];
}
