/*
 * Casts a ray, or a segment when maxDistance is below the largest float, against a model and
 * reports accepted triangles through HandleHit. Query lets BeginQuery move the ray into model
 * space and try to answer without a walk, from a single-triangle model or the cached index.
 * Otherwise a Walker rejects boxes with Overlaps and passes triangles to TriangleTest. That test
 * writes into the shared m_hit as it goes, even when it then fails, so distance, u and v describe
 * a hit only until the next test.
 */
#include "sbframework/sbscene/collision/raycollider.h"

#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "sbframework/sbscene/collision/colliderwalk.h"

namespace SB::Collision
{
namespace
{
// For floats without a sign bit, the unsigned order of the bits is the numeric order, with
// infinity and then NaN above the finite values. A "less than" on the bits therefore turns NaN
// away as well.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

constexpr uint32_t kLargestFloatBits = 0x7F7FFFFF;
} // namespace

const char* RayCollider::CheckSettings() const
{
    // A negative bound has its sign bit set, so as unsigned bits it would exceed every
    // non-negative distance and BelowMaxDistance would limit nothing.
    if (maxDistance < 0.0f)
        return "Higher distance bound must be positive!";
    if ((m_flags & TemporalCoherence) && !(m_flags & FirstContact))
        return "Temporal coherence only works with First contact mode!";
    if (m_flags & SkipPrimitiveTests)
        return "SkipPrimitiveTests not possible for RayCollider ! (not implemented)";
    return nullptr;
}

bool RayCollider::BelowMaxDistance(float distance) const
{
    return Bits(distance) < Bits(maxDistance);
}

void RayCollider::HandleHit(uint32_t triangle, uint32_t flags)
{
    // Count, flags and triangle are set before the callback runs, so it sees a complete m_hit and
    // a hit count that includes this hit.
    ++m_hits;
    m_flags |= flags;
    m_hit.triangle = triangle;
    if (m_hitCallback)
        m_hitCallback(m_hit, m_userData);
}

// Moller-Trumbore, both-sided or culling, with a determinant threshold that scales with the
// triangle so that tiny triangles are still hit. "Negative" means a set sign bit: -0 misses.
bool RayCollider::TriangleTest(const TriangleVertices& triangle)
{
    ++m_triangleTests;
    const glm::vec3 v0 = LoadPoint(triangle.vertex[0]);
    const glm::vec3 edge1 = LoadPoint(triangle.vertex[1]) - v0;
    const glm::vec3 edge2 = LoadPoint(triangle.vertex[2]) - v0;
    const glm::vec3 p = glm::cross(m_direction, edge2);
    const float det = glm::dot(edge1, p);
    // Both det and this threshold scale with squared edge length: edges of 0.001 met head-on by a
    // unit direction give a det near 1e-6 against 1e-12. A zero-length edge gives 0 for both,
    // which the strict comparisons below reject.
    const float threshold = 0.000001f * std::min(glm::dot(edge1, edge1), glm::dot(edge2, edge2));
    const glm::vec3 s = m_origin - v0;
    if (culling)
    {
        if (!(det > threshold))
            return false;
        // u, v and t stay multiplied by det until the hit is accepted, which saves the division on
        // a miss. With det 4, raw u 1 and v 2 pass because 3 <= 4, and end as 0.25 and 0.5.
        const float u = glm::dot(s, p);
        m_hit.u = u;
        if (std::signbit(u) || u > det)
            return false;
        const glm::vec3 q = glm::cross(s, edge1);
        const float v = glm::dot(m_direction, q);
        m_hit.v = v;
        if (std::signbit(v) || u + v > det)
            return false;
        const float t = glm::dot(edge2, q);
        m_hit.distance = t;
        if (std::signbit(t))
            return false;
        const float inverse = 1.0f / det;
        m_hit.distance = t * inverse;
        m_hit.u = u * inverse;
        m_hit.v = v * inverse;
        return true;
    }
    if (!(std::fabs(det) > threshold))
        return false;
    // det is negative for a triangle seen from behind, so dividing first restores the signs that
    // the tests below rely on: raw u -1 with det -4 becomes 0.25.
    const float inverse = 1.0f / det;
    const float u = glm::dot(s, p) * inverse;
    m_hit.u = u;
    if (std::signbit(u) || Bits(u) > Bits(1.0f))
        return false;
    const glm::vec3 q = glm::cross(s, edge1);
    const float v = glm::dot(m_direction, q) * inverse;
    m_hit.v = v;
    if (std::signbit(v) || u + v > 1.0f)
        return false;
    const float t = glm::dot(edge2, q) * inverse;
    m_hit.distance = t;
    return !std::signbit(t);
}

template <bool kSegment> struct RayCollider::Walker
{
    static constexpr bool kCollectsInside = false;
    RayCollider& collider;
    Dequantizer m_dequantizer;

    // Separating-axis test of the ray (or segment) against a node box: the three box axes,
    // then the three cross products of the direction with the box axes. No division.
    bool Overlaps(const glm::vec3& centre, const glm::vec3& extents)
    {
        RayCollider& c = collider;
        ++c.m_boxTests;
        const glm::vec3& a = c.m_absDirection;
        glm::vec3 d;
        glm::vec3 dir;
        if constexpr (kSegment)
        {
            d = c.m_segmentMiddle - centre;
            dir = c.m_halfSegment;
            for (int axis = 0; axis < 3; ++axis)
            {
                // On one axis, a segment with middle 5 and half length 5 misses a box at 12 with
                // half size 1, since 7 > 1 + 5.
                if (std::fabs(d[axis]) > extents[axis] + a[axis])
                    return false;
            }
        }
        else
        {
            d = c.m_origin - centre;
            dir = c.m_direction;
            for (int axis = 0; axis < 3; ++axis)
            {
                // The origin lies outside the slab and the ray moves away from it or, when the
                // product is 0, parallel to it.
                if (std::fabs(d[axis]) > extents[axis] && d[axis] * dir[axis] >= 0.0f)
                    return false;
            }
        }
        // On these axes the ray or segment projects to a single point, so its length adds nothing
        // and both kinds share the tests.
        if (std::fabs(dir.y * d.z - dir.z * d.y) > extents.y * a.z + extents.z * a.y)
            return false;
        if (std::fabs(dir.z * d.x - dir.x * d.z) > extents.x * a.z + extents.z * a.x)
            return false;
        if (std::fabs(dir.x * d.y - dir.y * d.x) > extents.x * a.y + extents.y * a.x)
            return false;
        return true;
    }

    void Primitive(uint32_t triangle)
    {
        RayCollider& c = collider;
        // A box that meets the segment can hold a triangle beyond its end, and TriangleTest has no
        // upper limit, so segments check the distance here.
        if (c.TriangleTest(c.m_accessor->Fetch(triangle)) &&
            (!kSegment || c.BelowMaxDistance(c.m_hit.distance)))
            c.HandleHit(triangle, Contact);
    }

    bool Done() const { return collider.ContactFound(); }
};

bool RayCollider::BeginQuery(const Ray& ray, const glm::mat4* world, const uint32_t* cache)
{
    Collider::BeginQuery();
    m_boxTests = m_triangleTests = m_hits = 0;

    if (world)
    {
        // The transpose is the inverse only for a pure rotation; a scaled matrix would give wrong
        // results. Lengths are kept, so distances found in model space also hold in the caller's
        // space.
        const glm::mat3 inverseRotation = glm::transpose(glm::mat3(*world));
        m_direction = inverseRotation * ray.direction;
        m_origin = inverseRotation * (ray.origin - glm::vec3((*world)[3]));
    }
    else
    {
        m_origin = ray.origin;
        m_direction = ray.direction;
    }

    // A model of one triangle has no tree: its triangle is tested here, whatever the flags.
    if (m_currentModel->HasSingleTriangle())
    {
        if (TriangleTest(m_accessor->Fetch(0)) && BelowMaxDistance(m_hit.distance))
            HandleHit(0, Contact);
        return true;
    }

    // The range check keeps Fetch inside the index array when the cached index came from a larger
    // model.
    if ((m_flags & TemporalCoherence) && (m_flags & FirstContact) && cache && *cache != 0xFFFFFFFFu &&
        *cache < m_accessor->m_triangleCount)
    {
        if (TriangleTest(m_accessor->Fetch(*cache)) && BelowMaxDistance(m_hit.distance))
            HandleHit(*cache, Contact | TemporalHit);
        if (m_flags & Contact)
            return true;
    }

    if (Bits(maxDistance) != kLargestFloatBits)
    {
        // Origin 0, direction (1, 0, 0) and maxDistance 10 give half vector and middle (5, 0, 0).
        // m_absDirection then belongs to the half vector, not the direction, so Query must choose
        // its Walker by this same test.
        m_halfSegment = m_direction * (0.5f * maxDistance);
        m_segmentMiddle = m_origin + m_halfSegment;
        m_absDirection = glm::abs(m_halfSegment);
    }
    else
        m_absDirection = glm::abs(m_direction);
    return false;
}

bool RayCollider::Query(const Ray& ray, const CollisionModel* model, const glm::mat4* world, uint32_t* cache)
{
    if (!SetModel(model))
        return false;
    // True means already answered, possibly without a hit; the cache is then left as it was.
    if (BeginQuery(ray, world, cache))
        return true;

    if (Bits(maxDistance) == kLargestFloatBits)
    {
        Walker<false> walker{*this, {}};
        WalkModel(*model, walker);
    }
    else
    {
        Walker<true> walker{*this, {}};
        WalkModel(*model, walker);
    }
    // Only HandleHit sets m_hit.triangle, so later misses do not disturb it. Without a contact the
    // old cache entry stays.
    if (cache && (m_flags & Contact))
        *cache = m_hit.triangle;
    return true;
}
} // namespace SB::Collision
