#include "sbframework/sbvr/trackeddevice.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"

namespace
{
// Spherical interpolation from a towards b along the shorter arc; when the two rotations almost
// agree (sin of the angle near 0) the components are interpolated linearly.
glm::quat Slerp(const glm::quat& a, glm::quat b, float t)
{
    float cosine = glm::dot(a, b);
    if (cosine < 0.0f)
    {
        b = -b;
        cosine = -cosine;
    }
    if (cosine > 0.9999999f)
        return glm::quat(glm::mix(a.w, b.w, t), glm::mix(a.x, b.x, t), glm::mix(a.y, b.y, t), glm::mix(a.z, b.z, t));
    const float angle = std::acos(cosine);
    const float sine = std::sin(angle);
    return (a * std::sin((1.0f - t) * angle) + b * std::sin(t * angle)) / sine;
}
} // namespace

float SB::VR::TrackedDevice::SmoothingFactor()
{
    const float value = ConfigManager::GetFloatVariable("controllerSmoothing");
    // Values below 1 would overshoot (or divide by zero); they act as no smoothing.
    if (!(value >= 1.0f))
        return 1.0f;
    return 1.0f / value;
}

void SB::VR::TrackedDevice::SetPosition(const glm::vec3& position)
{
    const float f = SmoothingFactor();
    if (f == 1.0f)
    {
        m_position = position;
        return;
    }
    if (m_position == glm::vec3(0.0f))
        m_position = position;
    m_position = m_position + (position - m_position) * f;
}

void SB::VR::TrackedDevice::SetTransform(const glm::mat4& transform)
{
    const float f = SmoothingFactor();
    if (f == 1.0f)
    {
        m_transform = transform;
        return;
    }
    if (m_transform == glm::mat4(1.0f))
        m_transform = transform;
    const glm::quat from = glm::quat_cast(glm::mat3(m_transform));
    const glm::quat to = glm::quat_cast(glm::mat3(transform));
    m_transform = glm::mat4(glm::mat3_cast(Slerp(from, to, f)));
}
