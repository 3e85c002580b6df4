// Sphere queries: which triangles of a collision model does a sphere touch.
#pragma once

#include <glm/fwd.hpp>

#include "sbframework/sbscene/collision/shapecollider.h"

namespace SB::Collision
{
struct SphereQueryCache : ShapeQueryCache
{
    // Centre and squared radius of the last full query's enlarged sphere.
    glm::vec3 centre{0.0f};
    float enlargedSquaredRadius = 0.0f;
};

class SphereCollider final : public ShapeCollider
{
public:
    // True when the query ran; false for a null model or one without accessor. The result is
    // Contact in the flags and the cache's touched list. The matrices (rotation and
    // translation, glm layout) place the sphere and the model in one space.
    bool Query(SphereQueryCache& cache, const Sphere& sphere, const CollisionModel* model,
               const glm::mat4* sphereWorld = nullptr, const glm::mat4* modelWorld = nullptr);

    // Overlap of the current sphere with a triangle: a vertex within the radius, or a closest
    // point strictly closer than the radius.
    bool TriangleOverlap(const float* v0, const float* v1, const float* v2);

private:
    friend struct ShapeWalker<SphereCollider>;

    bool TouchesTriangle(uint32_t triangle) override;
    bool NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const;
    bool NodeInside(const glm::vec3& centre, const glm::vec3& extents) const;

    glm::vec3 m_centre{0.0f};
    float m_radius2 = 0.0f;
};
} // namespace SB::Collision
