// SB::TrackballController: turning and scaling the open project with the mouse on the
// desktop, and placing its on-screen cut plane.
//
//   right drag     turns the project like a virtual trackball under the cursor; while the
//                  button is held the camera is aimed at the project's origin (look-at mode),
//                  and the world rotation turns by the camera's change of heading;
//   wheel          scales the project by 1.02 per step away from the user, 0.98 towards;
//   Shift held     plane mode: the drag turns the cut plane's normal instead, the wheel moves
//                  the plane along its normal (0.02 of the radius per step, within -1..1);
//   Space          with Shift held, flips the plane (normal and offset negated).
//
// Wheel offsets add up until their magnitude reaches 1; that event takes one step in the
// direction of its own offset and the sum starts again from 0 (an offset of 3 takes one step).
// A zoom step is applied by the next Update; a step taken while no project is open is dropped.
//
// The trackball point of a cursor position: with the window's shorter side spanning [-1, 1],
// a cursor inside the ball lies on the hemisphere facing the viewer (z = -sqrt(1 - x^2 - y^2)),
// one outside it on the rim (z = 0). A drag from point a to point b turns by the angle between
// the two view rays through them, measured in the project's model space, about their common
// normal (ComputeRotation).
//
// Collaborators: the main camera (constructor), and through the core object the current
// project (its transformation, mesh set and octree driver), the VR world transform and the
// multi-user client; each may be missing, and then what needs it does not happen. The
// controller owns none of them.
//
// The application creates one controller with the main camera, gives it the core, registers
// its four receivers with the core's event manager, calls SetDisabled every frame with its own
// decision (disabled at least while no project is open) and Update every frame while a project
// is open. Everything runs on the frame-loop thread; no locks.
#pragma once

#include <glm/glm.hpp>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"

class Core;
class VoxelProject;

namespace SB
{
class Camera;

class TrackballController : public EventReceiver<BasicEvents::OnKeyEvent>,
                            public EventReceiver<BasicEvents::OnScrollEvent>,
                            public EventReceiver<BasicEvents::OnMouseButtonEvent>,
                            public EventReceiver<BasicEvents::OnMouseMoveEvent>
{
public:
    explicit TrackballController(Camera* camera);
    ~TrackballController() override = default;
    TrackballController(const TrackballController&) = delete;
    TrackballController& operator=(const TrackballController&) = delete;

    void SetCore(Core* core) { m_core = core; }
    // Disabling also ends plane mode: Shift must be pressed again after re-enabling.
    void SetDisabled(bool disabled);
    bool GetDisabled() const { return m_disabled; }

    // Per frame: places the cut plane in plane mode, then applies a pending zoom step.
    void Update();
    // The rotation that carries the drag from trackball point previous to current, in the
    // model space of modelMatrix: the rotation by the angle between the view rays through the
    // two points about their cross product (current x previous), or the identity when the rays
    // coincide or cannot be computed.
    glm::mat4 ComputeRotation(const glm::vec4& previous, const glm::vec4& current, const glm::mat4& modelMatrix) const;
    // Sets the cut plane up on first use, draws its handle and gives the plane to the project
    // and, through the multi-user client, to the other users.
    void UpdateCutPlane();

    // The trackball point (x, y, z, 1) of cursor (x, y) (pixels, y downwards) in a window of
    // width x height pixels.
    static glm::vec4 TrackballPoint(float x, float y, int width, int height);

    void EventReceiver_OnEvent(const BasicEvents::OnKeyEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnScrollEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnMouseButtonEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnMouseMoveEvent& event) override;

    // State, for the application and for tests.
    bool GetPlaneMode() const { return m_planeMode; }
    bool GetRotating() const { return m_rotating; }
    bool GetZoomPending() const { return m_zoomPending; }
    const glm::vec3& GetPlaneNormal() const { return m_planeNormal; }
    float GetPlaneOffset() const { return m_planeOffset; }
    float GetPlaneRadius() const { return m_planeRadius; }

protected:
    // Draws the cut plane's handle into the core's geometry renderer: a glow cylinder from the
    // plane's centre (size 0.001) to the handle end (size 0.05) in (38, 77, 94, 255), and a
    // trace sphere at the end (size 0.05) in (76, 157, 189, 255). Nothing without a renderer.
    virtual void DrawCutPlaneHandle(const glm::vec3& centre, const glm::vec3& handleEnd);

private:
    VoxelProject* CurrentProject() const;

    Core* m_core = nullptr;
    Camera* m_camera;
    glm::vec4 m_lastPoint{0.0f, 0.0f, -1.0f, 1.0f};
    glm::vec3 m_planeNormal{-1.0f, 0.0f, 0.0f}; // model space
    bool m_rotating = false;
    bool m_hasLastPoint = false;
    bool m_planeMode = false;
    bool m_zoomPending = false;
    bool m_zoomIn = false;
    bool m_disabled = false;
    float m_wheelAccumulator = 0.0f;
    float m_planeRadius = 0.0f;
    float m_planeOffset = 0.6f; // along the normal, as a fraction of the radius
};
} // namespace SB
