// Randomised cross-check of the collision library against CGAL's exact predicates: ray and
// triangle hits (every hit and the nearest), point-to-triangle distance, and triangle-box
// overlap. Geometry is made of floats, so both sides see the same numbers; cases within a
// hair of a boundary (where single precision may decide either way) are recognised with
// CGAL itself, by nudging the geometry both ways, and skipped. Seeds are fixed.
#include <gtest/gtest.h>

#include <set>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <CGAL/squared_distance_3.h>

#include "sbframework/sbscene/collision/boxcollider.h"
#include "sbframework/sbscene/collision/collisionfixtures.h"
#include "sbframework/sbscene/collision/collisionmesh.h"
#include "sbframework/sbscene/collision/raycollider.h"
#include "sbframework/sbscene/collision/spherecollider.h"

using namespace SB::Collision;
using namespace CollisionFixtures;

namespace
{
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Vector = K::Vector_3;
using Triangle = K::Triangle_3;
using CgalRay = K::Ray_3;
using Cuboid = K::Iso_cuboid_3;
using Primitive = CGAL::AABB_triangle_primitive<K, std::vector<Triangle>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

Point P(const glm::vec3& v)
{
    return Point(v.x, v.y, v.z);
}
Vector V(const glm::vec3& v)
{
    return Vector(v.x, v.y, v.z);
}

std::vector<Triangle> Triangles(const Mesh& m)
{
    std::vector<Triangle> out;
    for (uint32_t t = 0; t < m.TriangleCount(); ++t)
        out.emplace_back(P(m.Vertex(t, 0)), P(m.Vertex(t, 1)), P(m.Vertex(t, 2)));
    return out;
}

// The triangle scaled about its centroid.
Triangle Scaled(const Triangle& t, double factor)
{
    const Point c = CGAL::centroid(t);
    auto s = [&](const Point& p) { return c + (p - c) * factor; };
    return Triangle(s(t[0]), s(t[1]), s(t[2]));
}

// True when the ray's verdict on the triangle could flip within single precision: the ray
// passes within a hair of an edge, starts within a hair of the plane, or runs nearly along
// the plane (where the determinant threshold of the float test takes over).
bool RayAmbiguous(const Triangle& t, const glm::vec3& origin, const glm::vec3& direction)
{
    const Vector e1 = t[1] - t[0], e2 = t[2] - t[0], d = V(direction);
    const Vector n = CGAL::cross_product(e1, e2);
    const double cosine = std::fabs(n * d) / std::sqrt(n.squared_length() * d.squared_length());
    if (cosine < 1e-3)
        return true;
    const double hair = 1e-4;
    if (CGAL::do_intersect(CgalRay(P(origin), d), Scaled(t, 1 + hair)) !=
        CGAL::do_intersect(CgalRay(P(origin), d), Scaled(t, 1 - hair)))
        return true;
    const double size = std::sqrt(std::max(e1.squared_length(), e2.squared_length()));
    const Vector step = d / std::sqrt(d.squared_length()) * (hair * size);
    return CGAL::do_intersect(CgalRay(P(origin) + step, d), t) !=
           CGAL::do_intersect(CgalRay(P(origin) - step, d), t);
}

double RayParameter(const Point& hit, const glm::vec3& origin, const glm::vec3& direction)
{
    const Vector d = V(direction);
    return ((hit - P(origin)) * d) / d.squared_length();
}

struct AllHits
{
    std::set<uint32_t> triangles;
    static void Record(const RayHit& h, void* user)
    {
        static_cast<AllHits*>(user)->triangles.insert(h.triangle);
    }
};
} // namespace

TEST(CollisionCgal, RayHitsEveryAndNearest)
{
    int compared = 0, skipped = 0, nearestCompared = 0;
    for (uint32_t seed : {1u, 2u, 3u})
    {
        const Mesh soup = RandomSoup(seed, 150, 8.0f, 3.0f, glm::vec3(seed * 40.0f, -20.0f, 5.0f), seed == 3);
        const std::vector<Triangle> triangles = Triangles(soup);
        Tree tree(triangles.begin(), triangles.end());
        Built built(soup);
        ASSERT_TRUE(built.Build());
        Mesh copy = soup;
        SB::CollisionMesh mesh;
        ASSERT_TRUE(mesh.Build(copy.vertices, copy.indices));

        std::mt19937 rng(seed + 100);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        const glm::vec3 centre(seed * 40.0f, -20.0f, 5.0f);
        for (int r = 0; r < 300; ++r)
        {
            const glm::vec3 origin = centre + glm::vec3(unit(rng), unit(rng), unit(rng)) * 9.0f;
            glm::vec3 direction = centre + glm::vec3(unit(rng), unit(rng), unit(rng)) * 3.0f - origin;
            direction *= (r % 3 == 0) ? 0.37f : 1.0f; // not always unit-free lengths
            const CgalRay ray(P(origin), V(direction));

            std::vector<Primitive::Id> ids;
            tree.all_intersected_primitives(ray, std::back_inserter(ids));
            std::set<uint32_t> expected;
            for (auto id : ids)
                expected.insert(uint32_t(id - triangles.begin()));

            RayCollider collider;
            collider.culling = false;
            AllHits hits;
            collider.SetHitCallback(&AllHits::Record, &hits);
            ASSERT_TRUE(collider.Query(Ray{origin, direction}, &built.model));

            bool anyAmbiguous = false;
            for (uint32_t t = 0; t < soup.TriangleCount(); ++t)
            {
                const bool ours = hits.triangles.count(t), theirs = expected.count(t);
                if (ours == theirs && !theirs)
                    continue;
                if (RayAmbiguous(triangles[t], origin, direction))
                {
                    anyAmbiguous = true;
                    ++skipped;
                    continue;
                }
                EXPECT_EQ(ours, theirs) << "seed " << seed << " ray " << r << " triangle " << t;
                ++compared;
            }

            // Nearest hit: CGAL's first intersection against IntersectRay's distance.
            const auto first = tree.first_intersection(ray);
            float distance = -1.0f;
            const bool hit = mesh.IntersectRay(origin, direction, distance);
            if (anyAmbiguous)
                continue;
            ASSERT_EQ(hit, bool(first)) << "seed " << seed << " ray " << r;
            if (!first)
                continue;
            const Point* point = boost::get<Point>(&first->first);
            ASSERT_NE(point, nullptr);
            const double t = RayParameter(*point, origin, direction);
            EXPECT_NEAR(distance, t, 1e-4 * std::max(1.0, t)) << "seed " << seed << " ray " << r;
            ++nearestCompared;
        }
    }
    EXPECT_GT(compared, 1000); // hits on either side
    EXPECT_GT(nearestCompared, 500);
    EXPECT_LT(skipped, compared / 50);
}

TEST(CollisionCgal, PointToTriangleDistance)
{
    // Our sphere test must touch a triangle exactly when its radius exceeds CGAL's distance:
    // radii a relative 1e-4 below and above that distance must miss and touch.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int compared = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const glm::vec3 base(unit(rng) * 50, unit(rng) * 50, unit(rng) * 50);
        const float size = std::pow(10.0f, unit(rng) * 2.0f); // 0.01 to 100
        Mesh m;
        m.AddTriangle(base + glm::vec3(unit(rng), unit(rng), unit(rng)) * size,
                      base + glm::vec3(unit(rng), unit(rng), unit(rng)) * size,
                      base + glm::vec3(unit(rng), unit(rng), unit(rng)) * size);
        // Points near the triangle, in every region around it.
        const glm::vec3 point = base + glm::vec3(unit(rng), unit(rng), unit(rng)) * (size * 2.0f);
        const Triangle t(P(m.Vertex(0, 0)), P(m.Vertex(0, 1)), P(m.Vertex(0, 2)));
        if (t.is_degenerate())
            continue;
        const double distance = std::sqrt(CGAL::to_double(CGAL::squared_distance(P(point), t)));
        if (distance < 1e-3 * size)
            continue; // touching within single precision
        Built built(m);
        ASSERT_TRUE(built.Build());
        SphereCollider collider;
        SphereQueryCache cache;
        ASSERT_TRUE(collider.Query(cache, Sphere{point, float(distance * (1 - 1e-4))}, &built.model));
        EXPECT_FALSE(collider.GetContactStatus()) << i << " distance " << distance;
        ASSERT_TRUE(collider.Query(cache, Sphere{point, float(distance * (1 + 1e-4))}, &built.model));
        EXPECT_TRUE(collider.GetContactStatus()) << i << " distance " << distance;
        ++compared;
    }
    EXPECT_GT(compared, 2500);
}

TEST(CollisionCgal, TriangleBoxOverlap)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), positive(0.05f, 1.0f);
    int compared = 0, overlapping = 0;
    for (int i = 0; i < 3000; ++i)
    {
        Mesh m;
        const float size = (i % 3 == 0) ? 4.0f : 1.0f; // some triangles larger than the box
        const glm::vec3 base(unit(rng) * 1.5f, unit(rng) * 1.5f, unit(rng) * 1.5f);
        m.AddTriangle(base + glm::vec3(unit(rng), unit(rng), unit(rng)) * size,
                      base + glm::vec3(unit(rng), unit(rng), unit(rng)) * size,
                      base + glm::vec3(unit(rng), unit(rng), unit(rng)) * size);
        const CollisionBox box{glm::vec3(unit(rng), unit(rng), unit(rng)) * 0.3f,
                               glm::vec3(positive(rng), positive(rng), positive(rng))};
        const Triangle t(P(m.Vertex(0, 0)), P(m.Vertex(0, 1)), P(m.Vertex(0, 2)));
        auto cuboid = [&](double grow)
        {
            const glm::vec3 lo = box.GetMin(), hi = box.GetMax();
            return Cuboid(Point(lo.x - grow, lo.y - grow, lo.z - grow),
                          Point(hi.x + grow, hi.y + grow, hi.z + grow));
        };
        const bool expected = CGAL::do_intersect(t, cuboid(0.0));
        if (CGAL::do_intersect(t, cuboid(1e-4)) != CGAL::do_intersect(t, cuboid(-1e-4)))
            continue; // touching within single precision
        Built built(m);
        ASSERT_TRUE(built.Build());
        BoxCollider collider;
        BoxQueryCache cache;
        ASSERT_TRUE(collider.Query(cache, box, &built.model));
        EXPECT_EQ(collider.GetContactStatus(), expected) << i;
        ++compared;
        overlapping += expected;
    }
    EXPECT_GT(compared, 2900);
    EXPECT_GT(overlapping, 500);
    EXPECT_LT(overlapping, compared - 500);
}
