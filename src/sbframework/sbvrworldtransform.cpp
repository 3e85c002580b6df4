#include "sbframework/sbvrworldtransform.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace
{
const glm::vec3 kUpAxis(0.0f, 0.0f, 1.0f);
} // namespace

glm::vec3 SB::VRWorldTransform::LocalToWorld(const glm::vec3& p) const
{
    return glm::vec3(m_world * glm::vec4(p, 1.0f)) + m_translation;
}

glm::vec3 SB::VRWorldTransform::WorldToLocal(const glm::vec3& p) const
{
    return glm::vec3(m_inverseWorld * glm::vec4(p - m_translation, 1.0f));
}

glm::mat4 SB::VRWorldTransform::ApplyToMatrix(const glm::mat4& m) const
{
    return m_world * m;
}

glm::mat4 SB::VRWorldTransform::ApplyInverseToMatrix(const glm::mat4& m) const
{
    return m_inverseWorld * m;
}

glm::mat4 SB::VRWorldTransform::PoseToWorld(const glm::mat4& m, const glm::vec3& p) const
{
    return glm::translate(glm::mat4(1.0f), LocalToWorld(p)) * m_world * m;
}

void SB::VRWorldTransform::SetRotation(float angle)
{
    m_angle = angle;
    m_world = glm::rotate(glm::mat4(1.0f), angle, kUpAxis);
    m_inverseWorld = glm::rotate(glm::mat4(1.0f), -angle, kUpAxis);
}

void SB::VRWorldTransform::StartTranslationTransition(const glm::vec3& target)
{
    m_translationStart = m_translation;
    m_translationTarget = target;
    m_translating = true;
    m_elapsed = 0;
}

void SB::VRWorldTransform::StartRotationTransition(float targetAngle)
{
    m_angleStart = m_angle;
    m_angleTarget = targetAngle;
    m_rotating = true;
    m_elapsed = 0;
}

void SB::VRWorldTransform::StopTransitions()
{
    m_translating = false;
    m_rotating = false;
}

void SB::VRWorldTransform::Update(float dt)
{
    // Elapsed time only matters while a transition runs, and every start resets it: not
    // counting in between keeps the integer from growing without bound over a long session.
    if (!m_translating && !m_rotating)
        return;
    float milliseconds = dt * 1000.0f;
    if (!(milliseconds > 0.0f) || !std::isfinite(milliseconds))
        milliseconds = 0.0f;
    // Any step beyond the transition time ends it; the cap keeps the conversion in range.
    milliseconds = std::min(milliseconds, 1.0e6f);
    m_elapsed += static_cast<int>(milliseconds);

    if (m_translating)
    {
        if (m_elapsed > kTransitionMilliseconds)
        {
            m_elapsed = kTransitionMilliseconds;
            m_translating = false;
        }
        const float t = static_cast<float>(m_elapsed) / static_cast<float>(kTransitionMilliseconds);
        m_translation = m_translationStart + (m_translationTarget - m_translationStart) * t;
    }
    if (m_rotating)
    {
        if (m_elapsed > kTransitionMilliseconds)
        {
            m_elapsed = kTransitionMilliseconds;
            m_rotating = false;
        }
        const float t = static_cast<float>(m_elapsed) / static_cast<float>(kTransitionMilliseconds);
        // Interpolating the point on the unit circle rather than the angle itself takes the
        // shorter arc, and t = 1 lands exactly on the target's direction.
        const float s0 = std::sin(m_angleStart), c0 = std::cos(m_angleStart);
        const float s1 = std::sin(m_angleTarget), c1 = std::cos(m_angleTarget);
        SetRotation(std::atan2(s0 + (s1 - s0) * t, c0 + (c1 - c0) * t));
    }
}
