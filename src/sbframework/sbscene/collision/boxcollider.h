// Axis-aligned box queries: which triangles of a collision model does a box touch.
#pragma once

#include "sbframework/sbscene/collision/shapecollider.h"

namespace SB::Collision
{
struct BoxQueryCache : ShapeQueryCache
{
    // Query box of the last full query with its extents enlarged.
    CollisionBox enlargedBox;
};

class BoxCollider final : public ShapeCollider
{
public:
    // True when the query ran; false for a null model or one without accessor. The box is in
    // model space. The result is Contact in the flags and the cache's touched list.
    bool Query(BoxQueryCache& cache, const CollisionBox& box, const CollisionModel* model);

    // Separating-axis test (box axes, triangle plane, nine edge axes) of a triangle against
    // the current query box; touching counts as overlap.
    bool TriangleOverlap(const float* v0, const float* v1, const float* v2);

private:
    friend struct ShapeWalker<BoxCollider>;

    bool TouchesTriangle(uint32_t triangle) override;
    bool NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const;
    bool NodeInside(const glm::vec3& centre, const glm::vec3& extents) const;

    CollisionBox m_box;    // query box, enlarged while a temporal cache is filled
    glm::vec3 m_min{0.0f}; // the query's own box, never enlarged
    glm::vec3 m_max{0.0f};
    glm::vec3 m_leafTriangle[3]{};
};
} // namespace SB::Collision
