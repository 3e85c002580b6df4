#include "sbframework/sbscene/collision/spherecollider.h"

#include <cfloat>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "sbframework/sbscene/collision/colliderwalk.h"

namespace SB::Collision
{
namespace
{
// Squared distance from the point to the triangle V0 + s E0 + t E1 (s, t >= 0, s + t <= 1),
// given D = V0 - point: the seven-region analysis of the quadratic |D + s E0 + t E1|^2 picks
// the closest (s, t), and the distance is measured to that closest point itself (rather than
// read off the expanded quadratic, which loses all precision for a point close to a large
// triangle). A degenerate triangle whose minimum falls in the interior case counts as
// infinitely far.
float SquaredDistanceToTriangle(const glm::vec3& d, const glm::vec3& e0, const glm::vec3& e1)
{
    const float a00 = glm::dot(e0, e0), a01 = glm::dot(e0, e1), a11 = glm::dot(e1, e1);
    const float b0 = glm::dot(d, e0), b1 = glm::dot(d, e1);
    const float det = std::fabs(a00 * a11 - a01 * a01);
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;

    // Closest point on the edge s = 0, on the edge t = 0, and on the edge s + t = 1.
    auto edgeT = [&]
    {
        s = 0.0f;
        t = b1 >= 0.0f ? 0.0f : (-b1 >= a11 ? 1.0f : -b1 / a11);
    };
    auto edgeS = [&]
    {
        t = 0.0f;
        s = b0 >= 0.0f ? 0.0f : (-b0 >= a00 ? 1.0f : -b0 / a00);
    };
    auto edgeST = [&]
    {
        const float numerator = a11 + b1 - a01 - b0;
        const float denominator = a00 - 2.0f * a01 + a11;
        s = numerator <= 0.0f ? 0.0f : (numerator >= denominator ? 1.0f : numerator / denominator);
        t = 1.0f - s;
    };

    if (s + t <= det)
    {
        if (s < 0.0f)
        {
            if (t < 0.0f && b0 < 0.0f) // region 4
                edgeS();
            else // regions 4 and 3
                edgeT();
        }
        else if (t < 0.0f) // region 5
            edgeS();
        else if (det == 0.0f) // region 0 of a degenerate triangle
            return FLT_MAX;
        else // region 0
        {
            const float inverse = 1.0f / det;
            s *= inverse;
            t *= inverse;
        }
    }
    else if (s < 0.0f) // region 2
    {
        if (a11 + b1 > a01 + b0)
            edgeST();
        else if (a11 + b1 <= 0.0f)
            s = 0.0f, t = 1.0f;
        else
            edgeT();
    }
    else if (t < 0.0f) // region 6
    {
        if (a00 + b0 > a01 + b1)
            edgeST();
        else if (a00 + b0 <= 0.0f)
            s = 1.0f, t = 0.0f;
        else
            edgeS();
    }
    else // region 1
        edgeST();
    const glm::vec3 offset = d + s * e0 + t * e1;
    return glm::dot(offset, offset);
}
} // namespace

bool SphereCollider::TriangleOverlap(const float* v0, const float* v1, const float* v2)
{
    ++m_triangleTests;
    const glm::vec3 p0 = LoadPoint(v0), p1 = LoadPoint(v1), p2 = LoadPoint(v2);
    for (const glm::vec3* p : {&p2, &p1, &p0})
    {
        const glm::vec3 d = *p - m_centre;
        if (glm::dot(d, d) <= m_radius2)
            return true;
    }
    return std::fabs(SquaredDistanceToTriangle(p0 - m_centre, p1 - p0, p2 - p0)) < m_radius2;
}

bool SphereCollider::TouchesTriangle(uint32_t triangle)
{
    const TriangleVertices tri = m_accessor->Fetch(triangle);
    return TriangleOverlap(tri.vertex[0], tri.vertex[1], tri.vertex[2]);
}

bool SphereCollider::NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const
{
    float d = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float m = m_centre[axis] - centre[axis];
        float outside = 0.0f;
        if (m + extents[axis] < 0.0f)
            outside = m + extents[axis];
        else if (m - extents[axis] > 0.0f)
            outside = m - extents[axis];
        else
            continue;
        d += outside * outside;
        if (d > m_radius2)
            return false;
    }
    return d <= m_radius2;
}

bool SphereCollider::NodeInside(const glm::vec3& centre, const glm::vec3& extents) const
{
    // The farthest of the eight corners decides.
    float d = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = m_centre[axis] - (centre[axis] - extents[axis]);
        const float high = m_centre[axis] - (centre[axis] + extents[axis]);
        d += std::max(low * low, high * high);
    }
    return d < m_radius2;
}

bool SphereCollider::Query(SphereQueryCache& cache, const Sphere& sphere, const CollisionModel* model,
                           const glm::mat4* sphereWorld, const glm::mat4* modelWorld)
{
    if (!SetModel(model))
        return false;
    BeginQuery();

    m_radius2 = sphere.radius * sphere.radius;
    m_centre = sphere.centre;
    if (sphereWorld)
        m_centre = glm::vec3(*sphereWorld * glm::vec4(m_centre, 1.0f));
    if (modelWorld)
        m_centre = glm::transpose(glm::mat3(*modelWorld)) * (m_centre - glm::vec3((*modelWorld)[3]));

    const glm::vec3 offset = m_centre - cache.centre;
    const float enlargedRadius = std::sqrt(cache.enlargedSquaredRadius);
    const float room = enlargedRadius - sphere.radius;
    const bool inside = sphere.radius < enlargedRadius && glm::dot(offset, offset) < room * room;

    const float exactRadius2 = m_radius2;
    ShapeWalker<SphereCollider>::Run(
        *this, cache, inside,
        [&]
        {
            m_radius2 *= cache.enlargementFactor;
            cache.centre = m_centre;
            cache.enlargedSquaredRadius = m_radius2;
        },
        [&] { m_radius2 = exactRadius2; });
    return true;
}
} // namespace SB::Collision
