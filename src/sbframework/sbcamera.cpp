/*
 * Holds the eye position, a unit back vector, a target point and the frustum tangents, and turns
 * them into matrices. The setters for placement and frustum change only that state, so the matrix
 * getters return the previous result until an update runs; UpdateProjectionMatrix ends with
 * UpdateViewMatrix, so one call covers both. SetMatrices goes the other way and reads the
 * placement back out of a finished view matrix. New directions and projections are checked before
 * they replace the stored ones, so unusable input leaves the last good value.
 */
#include "sbframework/sbcamera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace
{
// pi / 360: half a degree in radians, so tan(fov x kHalfDegree) is the tangent of half the
// field of view.
constexpr float kHalfDegree = 0.008726646f;

// The unit vector along v, or nothing when v has no usable length (zero, underflowing or not
// finite).
std::optional<glm::vec3> Normalized(const glm::vec3& v)
{
    const float length = glm::length(v);
    // The negated comparison also rejects a NaN length, for which any comparison is false.
    if (!(length > 0.0f) || !std::isfinite(length))
        return std::nullopt;
    return v / length;
}

bool IsFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}
} // namespace

void SB::Camera::SetPerspective(float fovDegrees, float aspect)
{
    // For 90 degrees and aspect 1.5, t is 1: the tangents are 1 up and down, 1.5 left and right.
    const float t = std::tan(fovDegrees * kHalfDegree);
    m_tangentUp = t;
    m_tangentDown = t;
    m_tangentLeft = t * aspect;
    m_tangentRight = t * aspect;
    m_aspect = aspect;
}

void SB::Camera::SetFOV(float left, float right, float up, float down)
{
    m_tangentLeft = left;
    m_tangentRight = right;
    m_tangentUp = up;
    m_tangentDown = down;
    if (up + down != 0.0f)
        m_aspect = (left + right) / (up + down);
}

void SB::Camera::SetClipPlanes(float nearDistance, float farDistance)
{
    m_near = nearDistance;
    m_far = farDistance;
}

void SB::Camera::SetPosition(const glm::vec3& position)
{
    m_position = position;
    // The position has to be stored before this point, because the new aim is measured from it.
    if (m_lookAtMode)
        if (const auto forward = Normalized(m_target - m_position))
            m_back = -*forward;
}

void SB::Camera::SetDirection(const glm::vec3& d)
{
    if (const auto forward = Normalized(d))
        m_back = -*forward;
    // The target is fixed from the position held now, so the position should be set before the
    // direction.
    m_target = m_position + d;
}

void SB::Camera::LookAt(const glm::vec3& t)
{
    m_target = t;
    if (const auto forward = Normalized(t - m_position))
        m_back = -*forward;
}

void SB::Camera::SetUp(const glm::vec3& up)
{
    m_up = up;
}

void SB::Camera::UpdateProjectionMatrix()
{
    const float l = m_tangentLeft, r = m_tangentRight, u = m_tangentUp, d = m_tangentDown;
    const float n = m_near, f = m_far;
    glm::mat4 projection(0.0f);
    projection[0][0] = 2.0f / (l + r);
    projection[2][0] = (r - l) / (l + r);
    projection[1][1] = 2.0f / (u + d);
    projection[2][1] = (u - d) / (u + d);
    // With n = 1 and f = 3 these two terms are -2 and -3: a point at z = -1 gets depth (2 - 3) / 1
    // = -1, one at z = -3 gets (6 - 3) / 3 = 1.
    projection[2][2] = (n + f) / (n - f);
    projection[3][2] = 2.0f * f * n / (n - f);
    projection[2][3] = -1.0f;
    projection[3][3] = 0.0f;
    if (IsFinite(projection))
        m_projection = projection;
    UpdateViewMatrix();
}

void SB::Camera::UpdateViewMatrix()
{
    const glm::vec3 z = m_back;
    // The length of this product scales with the length of up, which is stored unnormalised; the
    // test below is therefore relative to it, and a short up vector still counts.
    const glm::vec3 side = glm::cross(m_up, z);
    std::optional<glm::vec3> s;
    // A zero up vector or one parallel to the view has no usable cross product (zero, or only
    // rounding noise): the world's z axis stands in for it, or its y axis when the view itself
    // is (nearly) vertical.
    if (glm::length(side) > 1e-6f * glm::length(m_up))
        s = Normalized(side);
    if (!s)
    {
        const glm::vec3 fallbackUp =
            std::fabs(z.z) < 0.99f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
        s = Normalized(glm::cross(fallbackUp, z));
        if (!s)
            s = glm::vec3(1.0f, 0.0f, 0.0f);
    }
    // z and s are perpendicular unit vectors, so u has unit length without normalising.
    const glm::vec3 u = glm::cross(z, *s);

    m_rotation = glm::mat4(1.0f);
    for (int c = 0; c < 3; ++c)
    {
        m_rotation[c][0] = (*s)[c];
        m_rotation[c][1] = u[c];
        m_rotation[c][2] = z[c];
    }
    m_translation = glm::translate(glm::mat4(1.0f), -m_position);
    m_view = m_rotation * m_translation;

    // The inverse of a rotation is its transpose, so the axes go in as columns here and no general
    // matrix inversion is needed.
    glm::mat4 basis(1.0f);
    basis[0] = glm::vec4(*s, 0.0f);
    basis[1] = glm::vec4(u, 0.0f);
    basis[2] = glm::vec4(z, 0.0f);
    m_inverseView = glm::translate(glm::mat4(1.0f), m_position) * basis;
}

std::optional<float> SB::Heading(const glm::vec3& direction)
{
    if (direction.x == 0.0f && direction.y == 0.0f)
        return std::nullopt;
    return std::atan2(direction.y, direction.x);
}

void SB::Camera::SetMatrices(const glm::mat4& view, const glm::mat4& projection)
{
    // A singular view divides by a zero determinant and yields values that are not finite, so the
    // test below catches it before any member is written.
    const glm::mat4 inverseView = glm::inverse(view);
    if (!IsFinite(view) || !IsFinite(projection) || !IsFinite(inverseView))
        return;
    m_view = view;
    m_projection = projection;
    m_inverseView = inverseView;
    m_position = glm::vec3(inverseView[3]);
    if (const auto back = Normalized(glm::vec3(inverseView[2])))
        m_back = *back;
    m_up = glm::vec3(inverseView[1]);
    m_target = m_position - m_back;
    m_translation = glm::translate(glm::mat4(1.0f), -m_position);
    // Multiplying by translate(position) cancels the translation inside the view, so rotation x
    // translation gives the view again.
    m_rotation = view * glm::translate(glm::mat4(1.0f), m_position);
}
