// SB::Camera: the view and projection of one viewpoint.
//
// A camera holds where the eye is (position), where it looks (the view direction, kept as its
// negation "back", and a target point), which way is up, and the frustum as four tangents of
// its half-angles plus the near and far clip distances. From these it builds the matrices the
// renderers read every frame: projection, view (world to camera), inverse view (camera to
// world) and the two factors of the view, rotation and translation.
//
// It is a plain value object: it never moves by itself and copies freely. Controllers and the
// application set its state and then ask it to rebuild its matrices; no setter rebuilds them.
// The usual sequence per frame is
//
//     camera.SetPosition(eye);
//     camera.SetDirection(forward);        // or LookAt(point)
//     camera.UpdateViewMatrix();           // or UpdateProjectionMatrix() after a frustum change
//     ... GetViewMatrix(), GetProjectionMatrix() ...
//
// Conventions: glm's 32-bit types, matrices column-major (matrix[column][row]) and passed to
// shaders untransposed; clip space is OpenGL's (depth -1 to 1); the camera looks down its -z
// axis. The camera makes no assumption about the world's up axis; the engine's world is z-up
// and the application gives the main camera up = (0, 0, 1).
//
// Degenerate input never puts NaN or infinity into a matrix: a zero up vector, an up vector
// parallel to the view direction, a zero direction, a target on the eye, zero tangent sums and
// equal clip distances are all tolerated (see the individual operations).
//
// Ownership and threads: the core object owns the main desktop camera (also used for each VR
// eye in turn); other parts keep cameras of their own by value. A camera is used on the
// frame-loop thread; it has no locks.
#pragma once

#include <optional>

#include <glm/glm.hpp>

namespace SB
{
class Camera
{
public:
    // Up (0, 0, 0) (to be set by the owner), direction (0, 1, 0), position at the origin,
    // target (0, 1, 0), every matrix the identity, look-at mode off. The tangents, near and
    // far distances and pixels per radian start at 0: the owner sets the frustum before the
    // first UpdateProjectionMatrix.
    Camera() = default;

    // --- Frustum -------------------------------------------------------------------------

    // Symmetric frustum: t = tan(fovDegrees / 2); up and down tangents t, left and right
    // tangents t x aspect. fovDegrees is the full vertical field of view.
    void SetPerspective(float fovDegrees, float aspect);
    // Asymmetric frustum from four tangents as a VR runtime reports them for an eye (each a
    // positive magnitude); aspect = (left + right) / (up + down), left unchanged when
    // up + down is 0.
    void SetFOV(float left, float right, float up, float down);
    // The clip distances (the main camera uses 0.07 and 100).
    void SetClipPlanes(float nearDistance, float farDistance);

    // --- Placement -----------------------------------------------------------------------

    // Stores the eye position. In look-at mode the camera is re-aimed at the target (unless
    // the target is on the eye, when the direction stays).
    void SetPosition(const glm::vec3& position);
    // Looks along d: direction = normalize(d), target = position + d (d as given). A zero d
    // keeps the old direction (the target still becomes position + d).
    void SetDirection(const glm::vec3& d);
    // Looks at the point t: target = t, direction = normalize(t - position). A point on the
    // eye keeps the old direction.
    void LookAt(const glm::vec3& t);
    // Stores the up vector as given (not normalised).
    void SetUp(const glm::vec3& up);
    // In look-at mode, moving the position keeps the camera aimed at its target.
    void SetLookAtMode(bool lookAtMode) { m_lookAtMode = lookAtMode; }
    // Screen pixels per radian of view angle, for level-of-detail choices; set by the owner
    // (a desktop window passes height / (pi / 3)).
    void SetPixelsPerRadian(float pixelsPerRadian) { m_pixelsPerRadian = pixelsPerRadian; }

    // --- Matrices ------------------------------------------------------------------------

    // Rebuilds the projection from the tangents and clip distances, then the view matrices.
    // With l, r, u, d the tangents and n, f the distances ([column][row], all else 0):
    //   [0][0] = 2 / (l + r)      [2][0] = (r - l) / (l + r)
    //   [1][1] = 2 / (u + d)      [2][1] = (u - d) / (u + d)
    //   [2][2] = (n + f) / (n - f) [3][2] = 2 f n / (n - f)   [2][3] = -1
    // which equals glm::frustum(-l n, r n, -d n, u n, n, f). A frustum for which that has no
    // finite value (l + r = 0, u + d = 0 or n = f) leaves the projection as it was.
    void UpdateProjectionMatrix();
    // Rebuilds rotation, translation, view and inverse view from position, direction and up:
    //   z = back (= -direction), s = normalize(cross(up, z)), u = cross(z, s);
    //   rotation = rows s, u, z; translation = translate(-position);
    //   view = rotation x translation; inverse view = translate(position) x columns (s, u, z).
    // For a unit direction this equals glm::lookAt(position, position + direction, up). When
    // up is zero or parallel to the direction, s is built from the world's z axis instead (its
    // y axis when the direction is within about 8 degrees of vertical), so the matrices stay
    // finite and orthonormal.
    void UpdateViewMatrix();
    // Takes the view and projection matrices as given (a camera made from another renderer's
    // matrices): the inverse view becomes inverse(view), and position, direction and up are
    // read from it, so that a later UpdateViewMatrix keeps the same viewpoint. The frustum
    // tangents and clip distances are left as they are. A view matrix that cannot be inverted
    // (or holds a value that is not finite) leaves the camera unchanged.
    void SetMatrices(const glm::mat4& view, const glm::mat4& projection);

    // --- State ---------------------------------------------------------------------------

    const glm::vec3& GetPosition() const { return m_position; }
    const glm::vec3& GetUp() const { return m_up; }
    // The unit view direction (-back).
    glm::vec3 GetDirection() const { return -m_back; }
    const glm::vec3& GetTarget() const { return m_target; }
    bool GetLookAtMode() const { return m_lookAtMode; }
    float GetAspect() const { return m_aspect; }
    float GetPixelsPerRadian() const { return m_pixelsPerRadian; }

    const glm::mat4& GetProjectionMatrix() const { return m_projection; }
    const glm::mat4& GetViewMatrix() const { return m_view; }
    const glm::mat4& GetInverseViewMatrix() const { return m_inverseView; }

private:
    float m_aspect = 0.0f;
    float m_tangentLeft = 0.0f;
    float m_tangentRight = 0.0f;
    float m_tangentUp = 0.0f;
    float m_tangentDown = 0.0f;
    float m_near = 0.0f;
    float m_far = 0.0f;
    glm::vec3 m_up{0.0f, 0.0f, 0.0f};
    glm::vec3 m_back{0.0f, -1.0f, 0.0f}; // the camera's z axis in world space, unit length
    glm::vec3 m_position{0.0f, 0.0f, 0.0f};
    glm::vec3 m_target{0.0f, 1.0f, 0.0f};
    glm::mat4 m_projection{1.0f};
    glm::mat4 m_inverseView{1.0f};
    glm::mat4 m_view{1.0f};
    glm::mat4 m_translation{1.0f};
    glm::mat4 m_rotation{1.0f};
    bool m_lookAtMode = false;
    float m_pixelsPerRadian = 0.0f;
};

// The heading of a direction in the engine's z-up world: atan2(d.y, d.x), the angle of its
// projection on the x-y plane. Empty when that projection is zero (looking straight up or
// down, or a zero vector), where no heading is defined.
std::optional<float> Heading(const glm::vec3& direction);
} // namespace SB
