#include "sbframework/sbscene/collision/boxcollider.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "sbframework/sbscene/collision/colliderwalk.h"

namespace SB::Collision
{
namespace
{
// One of the nine edge axes: the projections p and q of two vertices (the third projects
// onto one of them) against the box's projected radius.
bool SeparatedOnAxis(float p, float q, float radius)
{
    return std::min(p, q) > radius || std::max(p, q) < -radius;
}
} // namespace

bool BoxCollider::TriangleOverlap(const float* v0, const float* v1, const float* v2)
{
    ++m_triangleTests;
    m_leafTriangle[0] = LoadPoint(v0);
    m_leafTriangle[1] = LoadPoint(v1);
    m_leafTriangle[2] = LoadPoint(v2);
    const glm::vec3& e = m_box.extents;
    const glm::vec3 w0 = m_leafTriangle[0] - m_box.centre;
    const glm::vec3 w1 = m_leafTriangle[1] - m_box.centre;
    const glm::vec3 w2 = m_leafTriangle[2] - m_box.centre;

    // Box axes.
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = std::min({w0[axis], w1[axis], w2[axis]});
        const float high = std::max({w0[axis], w1[axis], w2[axis]});
        if (low > e[axis] || high < -e[axis])
            return false;
    }

    // Triangle plane against the box corners nearest and farthest along its normal.
    const glm::vec3 f0 = w1 - w0, f1 = w2 - w1, f2 = w0 - w2;
    const glm::vec3 normal = glm::cross(f0, f1);
    const float d = -glm::dot(normal, w0);
    glm::vec3 nearest, farthest;
    for (int axis = 0; axis < 3; ++axis)
    {
        const bool positive = normal[axis] > 0.0f;
        nearest[axis] = positive ? -e[axis] : e[axis];
        farthest[axis] = positive ? e[axis] : -e[axis];
    }
    if (glm::dot(normal, nearest) + d > 0.0f)
        return false;
    if (!(glm::dot(normal, farthest) + d >= 0.0f))
        return false;

    // Edge x box-axis axes. For edge f between vertices a and b, the axes f x X, f x Y, f x Z
    // see a and b at one projection, so the third vertex and one of the pair suffice.
    const glm::vec3* w[3] = {&w0, &w1, &w2};
    const glm::vec3* edges[3] = {&f0, &f1, &f2};
    for (int k = 0; k < 3; ++k)
    {
        const glm::vec3& f = *edges[k];
        const glm::vec3 af = glm::abs(f);
        const glm::vec3& a = *w[k];           // a vertex of the edge
        const glm::vec3& c = *w[(k + 2) % 3]; // the vertex off the edge
        // f x X = (0, f.z, -f.y)
        if (SeparatedOnAxis(f.z * a.y - f.y * a.z, f.z * c.y - f.y * c.z, af.z * e.y + af.y * e.z))
            return false;
        // f x Y = (-f.z, 0, f.x)
        if (SeparatedOnAxis(-f.z * a.x + f.x * a.z, -f.z * c.x + f.x * c.z, af.z * e.x + af.x * e.z))
            return false;
        // f x Z = (f.y, -f.x, 0)
        if (SeparatedOnAxis(f.y * a.x - f.x * a.y, f.y * c.x - f.x * c.y, af.y * e.x + af.x * e.y))
            return false;
    }
    return true;
}

bool BoxCollider::TouchesTriangle(uint32_t triangle)
{
    const TriangleVertices tri = m_accessor->Fetch(triangle);
    return TriangleOverlap(tri.vertex[0], tri.vertex[1], tri.vertex[2]);
}

bool BoxCollider::NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (std::fabs(m_box.centre[axis] - centre[axis]) > extents[axis] + m_box.extents[axis])
            return false;
    }
    return true;
}

bool BoxCollider::NodeInside(const glm::vec3& centre, const glm::vec3& extents) const
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (m_min[axis] > centre[axis] - extents[axis] || centre[axis] + extents[axis] > m_max[axis])
            return false;
    }
    return true;
}

bool BoxCollider::Query(BoxQueryCache& cache, const CollisionBox& box, const CollisionModel* model)
{
    if (!SetModel(model))
        return false;
    BeginQuery();
    m_box = box;
    m_min = box.centre - box.extents;
    m_max = box.centre + box.extents;

    const glm::vec3 cachedMin = cache.enlargedBox.GetMin(), cachedMax = cache.enlargedBox.GetMax();
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
        inside = inside && cachedMin[axis] <= m_min[axis] && cachedMax[axis] >= m_max[axis];

    ShapeWalker<BoxCollider>::Run(
        *this, cache, inside,
        [&]
        {
            m_box.extents *= cache.enlargementFactor;
            cache.enlargedBox = m_box;
        },
        [&] { m_box = box; });
    return true;
}
} // namespace SB::Collision
