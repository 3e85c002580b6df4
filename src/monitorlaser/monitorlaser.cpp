#include "monitorlaser/monitorlaser.h"

#include <cmath>

#include "core.h"
#include "dronecamera/dronecamera.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "vrselector/vrselector.h"

namespace
{
// VR selector state of an Oculus headset, whose mirror shows the lens-distorted eye images.
constexpr int kOculusState = 2;
// Lens correction of the Oculus mirror: the centre of each eye's lens in the mirrored image and
// the radial distortion coefficients.
constexpr glm::vec2 kLensCentreEye0(0.33f, 0.37f);
constexpr glm::vec2 kLensCentreEye1(-0.33f, 0.37f);
constexpr float kLensK1 = 0.55f;
constexpr float kLensK2 = 0.25f;
} // namespace

std::pair<glm::vec2, bool> MonitorLaser::MapPointerToEye(glm::vec2 p) const
{
    VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    const std::shared_ptr<SB::VR::IVR> device = selector ? selector->GetVR() : nullptr;
    bool eye1 = false;
    glm::vec2 point;
    if (device && device->GetSplitEyeDisplay())
    {
        // Side by side: the right half of the window is eye 1.
        eye1 = p.x >= 0.0f;
        point = eye1 ? glm::vec2(p.x * 2.0f - 1.0f, p.y) : glm::vec2(p.x * 2.0f + 1.0f, p.y);
    }
    else
    {
        point = glm::vec2(p.x, p.y * 0.5f);
    }
    if (selector && selector->GetCurrentState() == kOculusState)
    {
        const glm::vec2 centre = eye1 ? kLensCentreEye1 : kLensCentreEye0;
        const glm::vec2 d = point - centre;
        const float r2 = glm::dot(d, d);
        // At the lens centre there is no direction to scale along: the point stays.
        if (r2 > 0.0f)
        {
            const float r = std::sqrt(r2) / (1.0f + kLensK1 * r2 - kLensK2 * r2 * r2);
            point = centre + d / std::sqrt(r2) * r;
        }
    }
    return {point, eye1};
}

void MonitorLaser::UpdateRay(glm::vec2 pointer, const SB::ScreenBufferSizes& sizes)
{
    // A window without pixels gives no point to aim through.
    if (sizes.m_framebufferWidth <= 0 || sizes.m_framebufferHeight <= 0)
        return;
    const float frameWidth = float(sizes.m_framebufferWidth);
    const float frameHeight = float(sizes.m_framebufferHeight);
    const float windowHeight = float(sizes.m_windowHeight);
    const glm::vec2 p(windowHeight * pointer.x / frameWidth, (pointer.y * windowHeight - 1.0f) / frameHeight);
    const auto [q, eye1] = MapPointerToEye(p);

    const glm::mat4& projection = eye1 ? m_rightEyeProjection : m_leftEyeProjection;
    const glm::mat4 view =
        m_core && m_core->GetCamera() ? m_core->GetCamera()->GetViewMatrix() : glm::mat4(1.0f);
    const glm::mat4 inverse = glm::inverse(projection * view);
    glm::vec4 nearPoint = inverse * glm::vec4(q.x, q.y, -1.0f, 1.0f);
    glm::vec4 farPoint = inverse * glm::vec4(q.x, q.y, 1.0f, 1.0f);
    nearPoint /= nearPoint.w;
    farPoint /= farPoint.w;
    const glm::vec3 direction = glm::vec3(farPoint) - glm::vec3(nearPoint);
    const float length = glm::length(direction);
    // A degenerate projection gives no direction; the ray keeps the one it had.
    if (std::isfinite(length) && length > 0.0f)
        m_direction = direction / length;
    if (SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr)
        m_origin = world->GetWorldHeadPosition();
    m_life = m_duration;
}

void MonitorLaser::Update(float deltaSeconds)
{
    VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    const int state = selector ? selector->GetCurrentState() : 0;
    const bool headset = state != 0 && state != 1;
    const DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr;
    if (!headset || (drone && drone->GetIsDroneEnabled()) || m_life <= 0.0f)
        return;
    if (GeometryRenderer* renderer = m_core->GetGeometryRenderer())
    {
        const int alpha = int(m_life / m_duration * 255.0f);
        const glm::ivec4 colour(m_color, alpha);
        const glm::vec3 start = m_origin + m_direction * 0.25f - glm::vec3(0.0f, 0.0f, 0.1f);
        const glm::vec3 end = start + m_direction * 100.0f;
        renderer->AddVertex(start, 2.0f * m_width, colour);
        renderer->EndPoints();
        renderer->AddVertex(start, m_width, colour);
        renderer->AddVertex(end, m_width, colour);
        renderer->EndCylinderStrip();
    }
    if (!m_isActive)
        m_life -= deltaSeconds;
}
