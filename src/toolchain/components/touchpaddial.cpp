#include "toolchain/components/touchpaddial.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/constants.hpp>

namespace
{
// The length above which a touch position counts as a direction when a touch begins.
constexpr float kDirectionMinimum = 0.001f;

// The controller's first axis, or (0, 0) when it reports none.
glm::vec2 FirstAxis(SB::VR::IController& controller)
{
    const std::vector<glm::vec2>& axes = controller.GetAxes();
    return axes.empty() ? glm::vec2(0.0f) : axes.front();
}
} // namespace

TouchpadDial::TouchpadDial(int faces) : m_faces(faces == 2 ? 2 : 1) {}

void TouchpadDial::BeginTouch(SB::VR::IController* controller)
{
    touching = true;
    if (!controller)
        return;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    if (axes.empty())
        return;
    const glm::vec2 v = axes.front();
    const float length = glm::length(v);
    lastDirection = length > kDirectionMinimum ? v / length : v;
}

void TouchpadDial::Update(SB::VR::IController* controller, float dt)
{
    // A one-face dial only ever has face 0 active and as its target.
    if (m_faces == 1)
    {
        activeFace = 0;
        targetFace = 0;
    }
    const int active = std::clamp(activeFace, 0, m_faces - 1);

    delta = 0.0f;
    moved = false;
    if (touching && controller)
    {
        const glm::vec2 v = FirstAxis(*controller);
        const float length = glm::length(v);
        if (length > kTurnRadius)
        {
            const glm::vec2 n = v / length;
            // The sine of the signed angle from the last direction to n; rounding can carry it
            // just past +-1, where asin has no value.
            const float sine = std::clamp(n.y * lastDirection.x - n.x * lastDirection.y, -1.0f, 1.0f);
            delta += std::asin(sine);
            lastDirection = n;
            moved = true;
        }
        else if (length > kDeadRadius)
        {
            lastDirection = v / length;
            velocity[active] *= kBrake;
        }
    }

    angle[active] += delta;
    const bool timed = dt > 0.0f; // false for NaN as well
    if (moved)
    {
        if (timed)
            velocity[active] = delta * kStrokeShare / dt + velocity[active] * kSpinKeep;
    }
    else if (inertia[active] && timed)
    {
        velocity[active] *= kInertiaDecay;
        angle[active] += dt * velocity[active];
    }

    for (int f = 0; f < m_faces; ++f)
    {
        const int count = steps[f];
        if (count < 1 || !std::isfinite(angle[f]))
            continue;
        const float step = glm::two_pi<float>() / static_cast<float>(count);
        const float n = static_cast<float>(count);
        float x = angle[f] / step;
        if (wrap)
            x = (n + x) - n * std::floor((n + x) / n);
        else
            x = std::clamp(x, 0.0f, n - 1.0f);
        // Wrapping can round up to exactly n; that is detent 0 again.
        if (x >= n)
            x -= n;
        angle[f] = x * step;
        const int k = static_cast<int>(std::floor(x));
        if (!touching && timed)
        {
            const float frac = x - static_cast<float>(k);
            if (frac < 0.49f)
                angle[f] += kDriftSpeed * dt;
            else if (frac > 0.51f)
                angle[f] -= kDriftSpeed * dt;
        }
        if (controller && k != index[f])
        {
            index[f] = k;
            controller->TriggerHapticPulse(kTickPulse, 0);
        }
    }

    const float before = flipAngle;
    if (targetFace % 2 != 0)
        flipAngle = std::min(before + kFlipStep, glm::pi<float>());
    else
        flipAngle = std::max(before - kFlipStep, 0.0f);
    const float half = glm::half_pi<float>();
    if ((before - half) * (flipAngle - half) < 0.0f)
        activeFace = std::clamp(targetFace, 0, m_faces - 1);
}
