/*
 * Splits a placement matrix into the parts an object stores, joins them again, and tests the
 * object against a touch sphere. SetTransformation separates position, rotation and, for a box,
 * scale, and GetTransformation multiplies them back in the order translation, rotation, scale.
 * Points and boxes both store through SetRotationAndPosition.
 */
#include "interactiveobject/interactiveobject.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "sbframework/sbassert.h"

namespace
{
glm::mat4 Translation(const glm::vec3& v)
{
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(v, 1.0f);
    return m;
}

glm::mat4 UniformScaling(float s)
{
    glm::mat4 m(1.0f);
    m[0][0] = m[1][1] = m[2][2] = s;
    return m;
}
} // namespace

void InteractiveObject::SetRotationAndPosition(const glm::vec3& position, const glm::mat4& rotation)
{
    m_rotation = rotation;
    m_position = position;
    // The report names the site the log format fixes.
    VXASSERT_AT("interactiveobject/interactiveobject", 59, m_rotation[3][3] == 1.0f,
                "RotationMatrix[3].w is not equal to 1.0");
}

// ---- InteractivePoint ---------------------------------------------------------------------------

glm::mat4 InteractivePoint::GetTransformation() const
{
    return Translation(m_position) * m_rotation;
}

void InteractivePoint::SetTransformation(const glm::mat4& transformation)
{
    glm::mat4 rotation = transformation;
    // Without this reset the translation would count twice, because GetTransformation multiplies
    // the rotation by Translation(m_position).
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    SetRotationAndPosition(glm::vec3(transformation[3]), rotation);
}

bool InteractivePoint::IsIntersecting(const glm::vec3& p, float r) const
{
    return m_enabled && glm::distance(p, m_position) < r + m_radius;
}

// ---- InteractiveBox -----------------------------------------------------------------------------

glm::mat4 InteractiveBox::GetTransformation() const
{
    return Translation(m_position) * m_rotation * UniformScaling(m_scale);
}

void InteractiveBox::SetTransformation(const glm::mat4& transformation)
{
    // Column lengths 1, 2 and 3 give scale 2; the rotation then keeps lengths 0.5, 1 and 1.5, so
    // GetTransformation still returns the original columns.
    const float scale = (glm::length(glm::vec3(transformation[0])) + glm::length(glm::vec3(transformation[1])) +
                         glm::length(glm::vec3(transformation[2]))) *
                        0.33333334f;
    m_scale = scale;
    glm::mat4 rotation(1.0f);
    for (int c = 0; c < 3; ++c)
        rotation[c] = transformation[c] / scale;
    SetRotationAndPosition(glm::vec3(transformation[3]), rotation);
}

bool InteractiveBox::IsIntersecting(const glm::vec3& p, float r) const
{
    const glm::vec3 h = m_size * 0.5f;
    // Shifting by half the size puts the origin at the box's centre, so one test against h covers
    // both sides of each axis.
    const glm::mat4 centre = GetTransformation() * Translation(h);
    const glm::vec3 l = glm::vec3(glm::inverse(centre) * glm::vec4(p, 1.0f));
    const glm::vec3 q = glm::abs(l) - h;
    // The first term is the distance outside the box, the second the depth inside. With h = (1, 1,
    // 1), l = (1.5, 0, 0) gives d = 0.5 and the centre gives d = -1.
    const float d = glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max({q.x, q.y, q.z}), 0.0f);
    return r >= d - 0.05f;
}
