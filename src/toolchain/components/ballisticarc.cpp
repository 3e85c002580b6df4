/*
 * Walks a point along a ballistic flight and turns stretches of it into dash strips. Draw starts
 * again from the stored launch point on each call and moves the point with Step, which also notes
 * a floor crossing on the way. Between frames only the dash phase and the last landing point carry
 * over.
 */
#include "toolchain/components/ballisticarc.h"

#include <cmath>

#include "geometryrenderer/geometryrenderer.h"

namespace
{
// The shared dash phase, in seconds of flight.
float g_dashPhase = 0.0f;
constexpr float kPhaseSpeed = 0.1f;
constexpr float kPhaseWrap = 0.06f;
} // namespace

float BallisticArc::GetDashPhase()
{
    return g_dashPhase;
}

void BallisticArc::SetDashPhase(float phase)
{
    g_dashPhase = phase;
}

void BallisticArc::Init(const glm::vec3& start, const glm::vec3& direction)
{
    m_start = start;
    const float length = glm::length(direction);
    // A NaN length fails the comparison, so zero, NaN and infinite directions all become zero, and
    // the point then drops straight down.
    m_direction = length > 0.0f && std::isfinite(length) ? direction / length : glm::vec3(0.0f);
}

void BallisticArc::Step(glm::vec3& position, glm::vec3& velocity, float duration, int n)
{
    if (n < 1)
        return;
    const glm::vec3 before = position;
    const float h = duration / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
    {
        velocity.z += kGravity * h;
        position += velocity * h;
    }
    if (before.z > 0.0f && position.z <= 0.0f)
    {
        // The condition above keeps the divisor positive. From z = 0.02 to z = -0.01, f is 0.02 /
        // 0.03, two thirds of the way.
        const float f = before.z / (before.z - position.z);
        m_landingPoint = before + f * (position - before);
        m_landed = true;
    }
}

bool BallisticArc::Draw(GeometryRenderer& renderer, float dt)
{
    m_landed = false;
    glm::vec3 velocity = m_direction * kSpeed;
    glm::vec3 position = m_start;
    // A frame time that is no time leaves the pattern where it is.
    if (std::isfinite(dt))
        g_dashPhase += dt * kPhaseSpeed;
    if (!std::isfinite(g_dashPhase) || g_dashPhase > kPhaseWrap)
    {
        g_dashPhase = 0.0f;
    }
    else if (g_dashPhase > kDash)
    {
        // The dash that is leaving the controller: flight times 0 .. phase - 0.03.
        renderer.AddOpaqueVertex(position, kLineSize, m_colour);
        Step(position, velocity, g_dashPhase - kDash, kSubSteps);
        renderer.AddOpaqueVertex(position, kLineSize, m_colour);
        renderer.EndLineStrip();
        // Crosses the gap behind that dash: at phase 0.04 the strip covers 0 to 0.01 s and the
        // loop's first dash starts at 0.04 s.
        Step(position, velocity, kDash, kSubSteps);
    }
    else
    {
        Step(position, velocity, g_dashPhase, kSubSteps);
    }
    for (int dash = 0; dash < kMaxDashes; ++dash)
    {
        const glm::vec3 a = position;
        Step(position, velocity, kDash, kSubSteps);
        const glm::vec3 b = position;
        // Written as a negation so that a NaN height ends the loop too.
        if (!(b.z >= 0.0f))
            break;
        Step(position, velocity, kDash, kSubSteps);
        renderer.AddOpaqueVertex(a, kLineSize, m_colour);
        renderer.AddOpaqueVertex(b, kLineSize, m_colour);
        renderer.EndLineStrip();
    }
    return m_landed;
}
