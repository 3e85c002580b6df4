// Ray (or, with a finite maxDistance, segment) queries against a collision model: every
// triangle the ray passes through in front of its origin is reported to a callback.
#pragma once

#include <cfloat>
#include <cstdint>

#include <glm/fwd.hpp>

#include "sbframework/sbscene/collision/collider.h"

namespace SB::Collision
{
// One accepted hit: origin + distance x direction is the hit point, which is
// (1 - u - v) V0 + u V1 + v V2.
struct RayHit
{
    uint32_t triangle = 0;
    float distance = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

using RayHitCallback = void (*)(const RayHit& hit, void* userData);

class RayCollider final : public Collider
{
public:
    const char* CheckSettings() const override;

    // True when the query ran (hit or not); false for a null model or one without accessor.
    // The world matrix (rotation and translation only, translation in column 3 as glm keeps
    // it) places the model in the ray's space. The cache is a triangle index kept by the
    // caller, 0xFFFFFFFF when empty; it is used in first-contact mode with temporal coherence.
    bool Query(const Ray& ray, const CollisionModel* model, const glm::mat4* world = nullptr,
               uint32_t* cache = nullptr);

    void SetHitCallback(RayHitCallback callback, void* userData)
    {
        m_hitCallback = callback;
        m_userData = userData;
    }
    const RayHit& GetHit() const { return m_hit; }
    uint32_t GetBoxTests() const { return m_boxTests; }
    uint32_t GetTriangleTests() const { return m_triangleTests; }
    uint32_t GetHitCount() const { return m_hits; }

    // Segment length along the direction; the largest float means an unbounded ray.
    float maxDistance = FLT_MAX;
    // Triangles seen from behind (clockwise from the origin) are not hit.
    bool culling = true;

private:
    template <bool kSegment> struct Walker;

    bool BeginQuery(const Ray& ray, const glm::mat4* world, const uint32_t* cache);
    using Collider::BeginQuery;
    bool TriangleTest(const TriangleVertices& triangle);
    bool BelowMaxDistance(float distance) const;
    void HandleHit(uint32_t triangle, uint32_t flags);

    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::vec3 m_absDirection{0.0f};
    glm::vec3 m_halfSegment{0.0f};
    glm::vec3 m_segmentMiddle{0.0f};
    RayHit m_hit;
    RayHitCallback m_hitCallback = nullptr;
    void* m_userData = nullptr;
    uint32_t m_boxTests = 0;
    uint32_t m_triangleTests = 0;
    uint32_t m_hits = 0;
};
} // namespace SB::Collision
