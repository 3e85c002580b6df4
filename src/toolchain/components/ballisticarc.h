// BallisticArc: the dashed throw arc of the teleport. A point leaves the launch point at 6 units
// per second along the launch direction and falls with gravity 9.8 along -z; the arc is drawn
// as dashes of 0.03 s of flight with gaps of 0.03 s, at most 30 dashes a frame, as opaque line
// strips of size 0.005 in the arc's colour. The dash pattern flows away from the controller:
// one phase shared by every arc advances by 0.1 x the frame time and wraps to 0 above 0.06.
// Where the arc crosses the floor plane z = 0 going down is its landing point.
//
// Integration: Step advances a point by n sub-steps of duration / n, velocity first (v.z -= 9.8
// h), then position (p += v h); a call that starts above the floor and ends on or below it sets
// the landing point where the straight segment between the call's two positions crosses z = 0.
//
// Threads: the frame-loop thread only; the phase is one unguarded value.
#pragma once

#include <glm/glm.hpp>

class GeometryRenderer;

class BallisticArc
{
public:
    static constexpr float kSpeed = 6.0f;
    static constexpr float kGravity = -9.8f;
    static constexpr int kSubSteps = 5;
    static constexpr float kDash = 0.03f;
    static constexpr int kMaxDashes = 30;
    static constexpr float kLineSize = 0.005f;

    // Stores the launch point and the normalised direction (a zero direction stays zero); the
    // landing point is kept.
    void Init(const glm::vec3& start, const glm::vec3& direction);
    // Advances position and velocity by duration in n sub-steps (none for n below 1).
    void Step(glm::vec3& position, glm::vec3& velocity, float duration, int n);
    // Draws this frame's dashes into renderer and advances the shared phase by 0.1 x dt.
    // Returns whether the arc met the floor during this draw (the landing point is then new).
    bool Draw(GeometryRenderer& renderer, float dt);

    const glm::vec3& GetLandingPoint() const { return m_landingPoint; }
    void SetColor(const glm::ivec3& colour) { m_colour = colour; }
    const glm::ivec3& GetColor() const { return m_colour; }

    // The dash phase shared by every arc (seconds of flight).
    static float GetDashPhase();
    static void SetDashPhase(float phase);

private:
    glm::vec3 m_landingPoint{0.0f};
    glm::vec3 m_start{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::ivec3 m_colour{0};
    // Set by Step when it crosses the floor.
    bool m_landed = false;
};
