// SB::CameraFreeFlightController: flying through the scene with keyboard, mouse and game
// controller on the desktop.
//
// The controller does not move the camera freely: it moves the viewer, that is the
// translation and rotation angle of the VR world transform, and then puts the desktop camera
// at the eye's place in the scene. Turning the camera's heading is carried over into the world
// rotation, so the desktop view and the VR tracking space stay aligned.
//
// Input (framework codes; actions 1 press, 2 release, 4 repeat):
//   keys        W / Up 34 forward, S / Down 35 back, A / Left 32 left, D / Right 33 right,
//               Q / 69 up, E / 70 down: press sets and release clears the key's flag; repeats
//               are ignored;
//   mouse       the left button drags the view (mouse look), unless the right button, which
//               belongs to the trackball, is held; each pixel turns mouseSensitivity radians;
//   controller  axes within 0.1 of rest count as 0; axis 1 moves forward, axis 0 (negated)
//               left, axis 2 turns right and axis 3 (negated) looks down, at rotation speed
//               radians per second at full deflection.
//
// Ownership: the application creates one controller with the core's world transform, gives it
// the main camera, registers its four receivers with the core's event manager and calls Update
// once per frame. It owns neither the camera nor the world transform; both must outlive it.
// The receivers leave the event manager when the controller is destroyed.
//
// Threads: events and updates arrive on the frame-loop thread. No locks.
#pragma once

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"

#include <glm/glm.hpp>

namespace SB
{
class Camera;
class VRWorldTransform;

class CameraFreeFlightController : public EventReceiver<BasicEvents::OnMouseButtonEvent>,
                                   public EventReceiver<BasicEvents::OnMouseMoveEvent>,
                                   public EventReceiver<BasicEvents::OnKeyEvent>,
                                   public EventReceiver<BasicEvents::OnJoystickMoveEvent>
{
public:
    explicit CameraFreeFlightController(VRWorldTransform* worldTransform);
    CameraFreeFlightController(const CameraFreeFlightController&) = delete;
    CameraFreeFlightController& operator=(const CameraFreeFlightController&) = delete;

    void SetCamera(Camera* camera) { m_camera = camera; }
    // Scene units per second of movement (the application uses 1.0).
    void SetSpeed(float speed) { m_speed = speed; }
    // While disabled, keys and sticks move nothing, but the camera still follows the eye.
    void SetDisabled(bool disabled) { m_disabled = disabled; }
    bool GetDisabled() const { return m_disabled; }
    // While locked, held movement keys move nothing (sticks and turning still act): in a
    // standing tracking space the user walks.
    void SetMovementLocked(bool locked) { m_movementLocked = locked; }
    bool GetMovementLocked() const { return m_movementLocked; }
    // Forgets the movement keys held so far: a key released while the controller did not
    // listen (a menu had the keyboard) no longer moves the viewer.
    void ClearHeldKeys() { m_moveForward = m_moveBack = m_moveLeft = m_moveRight = m_moveUp = m_moveDown = false; }

    // One frame of dt seconds: releaseMouseLook ends a mouse drag; held keys and sticks move
    // the viewer (unless disabled); the camera is placed at the eye; a change of the camera's
    // heading while it is placed (look-at mode re-aims it) turns the world rotation with it.
    // Does nothing while no camera is set.
    void Update(float dt, bool releaseMouseLook);
    // Turns the view: a positive yaw turns right about the camera's up vector, a positive
    // pitch looks down. A pitch that would carry the view over the up axis is refused for
    // that call (the yaw still applies). The world rotation follows the heading change.
    void Rotate(float yaw, float pitch);
    // Places the camera on the tracked eye: position, up and direction from the world
    // transform's eye pose, then rebuilds the view matrix.
    void SyncCameraToEye();

    void EventReceiver_OnEvent(const BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnMouseMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnKeyEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnJoystickMoveEvent& event) override;

    // State, for the application and for tests.
    bool GetMouseLook() const { return m_mouseLook; }
    glm::vec4 GetAxes() const { return glm::vec4(m_axes[0], m_axes[1], m_axes[2], m_axes[3]); }

private:
    // Adds the change of the camera's heading since `before` to the world rotation; nothing
    // when either heading is undefined (a view straight up or down).
    void FollowHeading(const glm::vec3& directionBefore);

    float m_speed = 1.0f;
    bool m_moveForward = false;
    bool m_moveBack = false;
    bool m_moveLeft = false;
    bool m_moveRight = false;
    bool m_moveUp = false;
    bool m_moveDown = false;
    bool m_mouseLook = false;
    bool m_rightButtonHeld = false;
    float m_axes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_rotationSpeed = 1.0f;      // radians per second at full controller deflection
    float m_mouseSensitivity = 0.002f; // radians per pixel
    float m_lastMouseX = 0.0f;
    float m_lastMouseY = 0.0f;
    Camera* m_camera = nullptr;
    bool m_disabled = false;
    bool m_movementLocked = false;
    VRWorldTransform* m_worldTransform;
};
} // namespace SB
