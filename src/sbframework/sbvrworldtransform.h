// SB::VRWorldTransform: where the VR tracking space sits in the scene.
//
// The headset, the eyes and the controllers are measured in tracking space. The user moves
// through the scene by changing this transform, never by moving the tracked devices: a
// rotation by an angle about the vertical (z) axis, followed by a translation. Every tracked
// point p maps to the scene as
//
//     scene = Rz(angle) x p + translation          (LocalToWorld)
//     p     = Rz(-angle) x (scene - translation)   (WorldToLocal)
//
// and a tracked pose (orientation m, position p) becomes the scene matrix
// translate(LocalToWorld(p)) x Rz(angle) x m (PoseToWorld).
//
// Moves of the viewer can be animated: a translation transition or a rotation transition
// moves the transform to a target over 100 ms of frame time. Both kinds share one elapsed
// clock, so starting either restarts the other's interpolation from its recorded start. The
// rotation interpolates the angle's sine and cosine and so turns the short way round the
// circle (3.0 to -3.0 radians crosses pi, about 0.28 radians, instead of turning 6 radians
// back through 0).
//
// The transform also carries the tracked poses of the current frame, set by the application:
// the eye being drawn (orientation matrix and position) and the head position, all in
// tracking space, with helpers that map them to the scene.
//
// Ownership and threads: the core object owns the one instance and hands it out; the
// free-flight and trackball controllers, the swipe and teleport tools, key frames, narration
// replay and restored scene states change it. Everything runs on the frame-loop thread; there
// are no locks.
#pragma once

#include <glm/glm.hpp>

namespace SB
{
class VRWorldTransform
{
public:
    // Duration of a transition, in milliseconds of frame time.
    static constexpr int kTransitionMilliseconds = 100;

    // Angle 0, translation 0, identity poses, no transition running.
    VRWorldTransform() = default;

    // --- Mapping between tracking space and the scene -------------------------------------

    // world x p (as a point) + translation.
    glm::vec3 LocalToWorld(const glm::vec3& p) const;
    // inverse world x (p - translation); the inverse of LocalToWorld.
    glm::vec3 WorldToLocal(const glm::vec3& p) const;
    // world x m: the rotation only.
    glm::mat4 ApplyToMatrix(const glm::mat4& m) const;
    // inverse world x m: the inverse rotation only.
    glm::mat4 ApplyInverseToMatrix(const glm::mat4& m) const;
    // translate(LocalToWorld(p)) x world x m: a tracked pose (orientation m, position p in
    // tracking space) as a scene matrix.
    glm::mat4 PoseToWorld(const glm::mat4& m, const glm::vec3& p) const;

    // --- The transform ---------------------------------------------------------------------

    float GetRotationAngle() const { return m_angle; }
    const glm::vec3& GetTranslation() const { return m_translation; }
    // The rotation about z by the angle, and its inverse.
    const glm::mat4& GetWorldMatrix() const { return m_world; }
    const glm::mat4& GetInverseWorldMatrix() const { return m_inverseWorld; }
    // Stores the angle (radians) and rebuilds both rotation matrices.
    void SetRotation(float angle);
    void SetTranslation(const glm::vec3& translation) { m_translation = translation; }

    // --- Tracked poses of the current frame -----------------------------------------------

    void SetEyeMatrix(const glm::mat4& eye) { m_eyeMatrix = eye; }
    void SetEyePosition(const glm::vec3& position) { m_eyePosition = position; }
    void SetHeadPosition(const glm::vec3& position) { m_headPosition = position; }
    const glm::mat4& GetEyeMatrix() const { return m_eyeMatrix; }
    // world x eye matrix: the eye's orientation in the scene (its translation is not applied).
    glm::mat4 GetWorldEyeMatrix() const { return m_world * m_eyeMatrix; }
    // The eye and head positions in the scene (LocalToWorld of the stored positions).
    glm::vec3 GetWorldEyePosition() const { return LocalToWorld(m_eyePosition); }
    glm::vec3 GetWorldHeadPosition() const { return LocalToWorld(m_headPosition); }

    // --- Transitions -----------------------------------------------------------------------

    // Moves the translation linearly from its current value to target over the transition
    // time; restarts the shared clock.
    void StartTranslationTransition(const glm::vec3& target);
    // Turns the angle from its current value to targetAngle along the shorter arc over the
    // transition time; restarts the shared clock.
    void StartRotationTransition(float targetAngle);
    // Ends both transitions where they are: translation and angle keep their current values.
    void StopTransitions();
    bool IsTranslating() const { return m_translating; }
    bool IsRotating() const { return m_rotating; }

    // Advances the running transitions by one frame of dt seconds. The shared clock advances
    // by dt x 1000 truncated to whole milliseconds (a 16.7 ms frame counts 16); a transition
    // whose clock passes 100 ms is clamped to its end and stops. The clock does not run while
    // no transition does, and a negative or non-finite dt counts as 0.
    void Update(float dt);

private:
    glm::mat4 m_world{1.0f};
    glm::mat4 m_inverseWorld{1.0f};
    float m_angle = 0.0f;
    glm::vec3 m_translation{0.0f};
    glm::mat4 m_eyeMatrix{1.0f};
    glm::vec3 m_eyePosition{0.0f};
    glm::vec3 m_headPosition{0.0f};
    bool m_translating = false;
    glm::vec3 m_translationTarget{0.0f};
    glm::vec3 m_translationStart{0.0f};
    bool m_rotating = false;
    float m_angleTarget = 0.0f;
    float m_angleStart = 0.0f;
    int m_elapsed = 0; // milliseconds since the last transition started, shared by both
};
} // namespace SB
