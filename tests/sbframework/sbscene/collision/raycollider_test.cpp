/*
 * Tests RayCollider against models whose hits are known by hand or by testing each triangle alone.
 * A query runs through the local Query helper, which sets up the collider, clears the recorded
 * hits and gathers new ones through the hit callback. The return value tells whether the query
 * could be run; contact, hit count and the nature of the answer are read from the collider
 * afterwards. The cases go from culling, shared edges and distance bounds through matrices and the
 * cached triangle to a comparison of the four tree kinds with brute force.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "sbframework/sbscene/collision/collisionfixtures.h"
#include "sbframework/sbscene/collision/raycollider.h"

using namespace SB::Collision;
using namespace CollisionFixtures;

namespace
{
// Collects the hits of one query. Record has the plain function signature of the callback and
// receives the Hits object through the user pointer.
struct Hits
{
    std::vector<RayHit> list;
    static void Record(const RayHit& hit, void* user) { static_cast<Hits*>(user)->list.push_back(hit); }
    // A set drops order and repeats, so trees that visit triangles differently compare equal. A
    // triangle reported twice does not show here, which is why tests also check the hit count.
    std::set<uint32_t> Triangles() const
    {
        std::set<uint32_t> s;
        for (const RayHit& h : list)
            s.insert(h.triangle);
        return s;
    }
};

// A triangle at height z around (0.2, 0.2), counterclockwise seen from below (front facing a
// ray going up from z = 0) or from above.
void AddFacing(Mesh& m, float z, bool facingDown, float size = 1.0f)
{
    const glm::vec3 a(0, 0, z), b(size, 0, z), c(0, size, z);
    // The winding decides the facing: (c - a) x (b - a) points towards -z, the reverse order
    // towards +z.
    if (facingDown)
        m.AddTriangle(a, c, b);
    else
        m.AddTriangle(a, b, c);
}

// Joins a collider with the list its callback fills. The collider holds the address of the hits
// member, so a Query has to stay where it was constructed; a copy's collider would still write
// into the original's list.
struct Query
{
    RayCollider collider;
    Hits hits;
    explicit Query(bool culling = false, float maxDistance = FLT_MAX, uint32_t flags = 0)
    {
        collider.culling = culling;
        collider.maxDistance = maxDistance;
        collider.SetFlags(flags);
        collider.SetHitCallback(&Hits::Record, &hits);
    }
    bool Run(const CollisionModel& model, const glm::vec3& origin, const glm::vec3& direction,
             const glm::mat4* world = nullptr, uint32_t* cache = nullptr)
    {
        // The callback just appends, so without this the hits of earlier runs would be mixed with
        // the new ones.
        hits.list.clear();
        return collider.Query(Ray{origin, direction}, &model, world, cache);
    }
};
} // namespace

TEST(RayCollider, ParallelTrianglesWithCullingOffAndOn)
{
    Mesh m;
    AddFacing(m, 1.0f, true);  // front faces the origin below
    AddFacing(m, 2.0f, false); // seen from behind
    for (const TreeKind& kind : kTreeKinds)
    {
        Built b(m);
        ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
        Query all(false);
        ASSERT_TRUE(all.Run(b.model, {0.2f, 0.2f, 0.0f}, {0, 0, 1}));
        EXPECT_TRUE(all.collider.GetContactStatus()) << kind.name;
        EXPECT_EQ(all.collider.GetHitCount(), 2u);
        ASSERT_EQ(all.hits.list.size(), 2u);
        EXPECT_EQ(all.hits.Triangles(), (std::set<uint32_t>{0, 1}));
        for (const RayHit& h : all.hits.list)
        {
            // The distance is tied to the triangle index rather than to the position in the list,
            // because the visit order depends on the tree kind.
            EXPECT_FLOAT_EQ(h.distance, h.triangle == 0 ? 1.0f : 2.0f);
            EXPECT_GE(h.u, 0.0f);
            EXPECT_GE(h.v, 0.0f);
        }

        Query culled(true);
        ASSERT_TRUE(culled.Run(b.model, {0.2f, 0.2f, 0.0f}, {0, 0, 1}));
        EXPECT_EQ(culled.collider.GetHitCount(), 1u) << kind.name;
        // Culling drops triangle 1, which the ray meets from behind, and keeps triangle 0 at z =
        // 1.
        EXPECT_EQ(culled.hits.Triangles(), (std::set<uint32_t>{0}));
        EXPECT_EQ(culled.collider.GetHit().triangle, 0u);

        // Starting between the two, and beyond both.
        ASSERT_TRUE(all.Run(b.model, {0.2f, 0.2f, 1.5f}, {0, 0, 1}));
        EXPECT_EQ(all.hits.Triangles(), (std::set<uint32_t>{1}));
        // From z = 3 both triangles are behind the origin. The query still returns true, since it
        // was carried out; the contact status and count, left over from a run with hits, must be
        // cleared.
        ASSERT_TRUE(all.Run(b.model, {0.2f, 0.2f, 3.0f}, {0, 0, 1}));
        EXPECT_FALSE(all.collider.GetContactStatus());
        EXPECT_EQ(all.collider.GetHitCount(), 0u);
    }
}

TEST(RayCollider, SharedEdgeHitCountsBothTriangles)
{
    // The diagonal from (1, 0) to (0, 1) is edge V1-V2 of both triangles, so a ray through its
    // middle meets u + v = 1 exactly in each: the bound is inclusive.
    Mesh m;
    m.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    m.AddTriangle({1, 1, 0}, {0, 1, 0}, {1, 0, 0});
    for (const TreeKind& kind : kTreeKinds)
    {
        Built b(m);
        ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
        Query q(false);
        ASSERT_TRUE(q.Run(b.model, {0.5f, 0.5f, -1.0f}, {0, 0, 1}));
        EXPECT_EQ(q.collider.GetHitCount(), 2u) << kind.name;
        // Both weights are 0.5 here, so the sum is exact in float and can be compared for
        // equality.
        for (const RayHit& h : q.hits.list)
            EXPECT_EQ(h.u + h.v, 1.0f);
    }
}

// The tiny triangle has legs of 0.001, so its determinant for a unit ray is just 1e-6; a parallel
// test with a coarser threshold would lose it. The second triangle has its three corners on one
// line.
TEST(RayCollider, TinyTrianglesAreHitAndDegenerateOnesNever)
{
    Mesh m;
    m.AddTriangle({0, 0, 1}, {0.001f, 0, 1}, {0, 0.001f, 1});
    m.AddTriangle({0, 0, 2}, {1, 0, 2}, {2, 0, 2}); // zero area
    Built b(m);
    ASSERT_TRUE(b.Build());
    Query q(false);
    ASSERT_TRUE(q.Run(b.model, {0.0002f, 0.0002f, 0}, {0, 0, 1}));
    EXPECT_EQ(q.hits.Triangles(), (std::set<uint32_t>{0}));
    // This ray passes through the line on which the zero-area triangle lies, at (0.5, 0, 2), and
    // outside the tiny one.
    ASSERT_TRUE(q.Run(b.model, {0.5f, 0.0f, 0}, {0, 0, 1}));
    EXPECT_FALSE(q.collider.GetContactStatus());
    // A ray in the plane of a triangle misses it.
    ASSERT_TRUE(q.Run(b.model, {-1, 0.0002f, 1}, {1, 0, 0}));
    EXPECT_FALSE(q.collider.GetContactStatus());
}

TEST(RayCollider, MaxDistanceIsAStrictBound)
{
    // table: triangle height, bound, hit
    const struct
    {
        float height, bound;
        bool hit;
    } table[] = {{5.0f, 5.0f, false},
                 {4.99f, 5.0f, true},
                 {5.0f, 5.01f, true},
                 {0.0f, 0.0f, false},
                 {5.0f, FLT_MAX, true}};
    for (const auto& row : table)
    {
        // Runs each row with one triangle, which takes the path without a tree, and with a second
        // one at z = 100 that makes the model build a tree. The bound must act the same in both.
        for (bool single : {true, false})
        {
            Mesh m;
            AddFacing(m, row.height, true);
            if (!single)
                AddFacing(m, 100.0f, true);
            Built b(m);
            ASSERT_TRUE(b.Build());
            Query q(false, row.bound);
            ASSERT_TRUE(q.Run(b.model, {0.2f, 0.2f, 0}, {0, 0, 1}));
            // A hit needs a distance below the bound: 4.99 passes a bound of 5, while 5 does not,
            // and 0 does not pass a bound of 0.
            EXPECT_EQ(q.hits.Triangles().count(0) == 1, row.hit)
                << row.height << " " << row.bound << " " << single;
            // The extra triangle at 100 lies beyond each finite bound in the table, so it appears
            // in the unlimited row alone.
            EXPECT_EQ(q.hits.Triangles().count(1), !single && row.bound == FLT_MAX ? 1u : 0u);
        }
    }
}

TEST(RayCollider, OneTriangleModelIsTestedWithoutATree)
{
    Mesh m;
    AddFacing(m, 3.0f, true);
    Built b(m);
    ASSERT_TRUE(b.Build());
    // Culling is on, but the triangle faces the origin and therefore still counts.
    Query q(true);
    ASSERT_TRUE(q.Run(b.model, {0.2f, 0.2f, 0}, {0, 0, 1}));
    EXPECT_TRUE(q.collider.GetContactStatus());
    EXPECT_EQ(q.collider.GetTriangleTests(), 1u);
    EXPECT_EQ(q.collider.GetBoxTests(), 0u);
    EXPECT_FLOAT_EQ(q.collider.GetHit().distance, 3.0f);
    // Also with the unsupported flag set: the triangle is still tested.
    q.collider.SetFlags(SkipPrimitiveTests);
    ASSERT_TRUE(q.Run(b.model, {0.2f, 0.2f, 0}, {0, 0, 1}));
    EXPECT_TRUE(q.collider.GetContactStatus());
}

// CheckSettings returns null for a usable combination and a message otherwise. Query refuses a
// null model and one that has not been built.
TEST(RayCollider, CheckSettingsAndRefusedModels)
{
    RayCollider c;
    EXPECT_EQ(c.CheckSettings(), nullptr);
    c.maxDistance = -1.0f;
    EXPECT_STREQ(c.CheckSettings(), "Higher distance bound must be positive!");
    c.maxDistance = FLT_MAX;
    c.SetFlags(TemporalCoherence);
    EXPECT_STREQ(c.CheckSettings(), "Temporal coherence only works with First contact mode!");
    // Temporal coherence remembers a single triangle for the ray, so it is accepted together with
    // first contact.
    c.SetFlags(TemporalCoherence | FirstContact);
    EXPECT_EQ(c.CheckSettings(), nullptr);
    c.SetFlags(SkipPrimitiveTests);
    EXPECT_STREQ(c.CheckSettings(), "SkipPrimitiveTests not possible for RayCollider ! (not implemented)");

    EXPECT_FALSE(c.Query(Ray{}, nullptr));
    CollisionModel unbuilt;
    EXPECT_FALSE(c.Query(Ray{}, &unbuilt));
}

TEST(RayCollider, WorldMatrixPlacesTheModel)
{
    Mesh m;
    AddFacing(m, 1.0f, true);
    AddFacing(m, 2.0f, false);
    Built b(m);
    ASSERT_TRUE(b.Build());
    // Model turned a quarter about x and moved: its +z axis now points along world -y.
    glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(10, 20, 30));
    // The rotation is multiplied on the right, so it acts on a point before the translation. Model
    // (0.2, 0.2, 0) turns to (0.2, 0, 0.2) and lands at (10.2, 20, 30.2).
    world = glm::rotate(world, glm::radians(90.0f), glm::vec3(1, 0, 0));
    const glm::vec3 modelOrigin(0.2f, 0.2f, 0.0f);
    const glm::vec3 worldOrigin = glm::vec3(world * glm::vec4(modelOrigin, 1.0f));
    // A w of 0 keeps the translation out of the direction.
    const glm::vec3 worldDirection = glm::vec3(world * glm::vec4(0, 0, 1, 0));
    EXPECT_NEAR(worldDirection.y, -1.0f, 1e-6f);
    Query q(false);
    ASSERT_TRUE(q.Run(b.model, worldOrigin, worldDirection, &world));
    EXPECT_EQ(q.hits.Triangles(), (std::set<uint32_t>{0, 1}));
    // The matrix only turns and moves, so distances along the ray stay the 1 and 2 of the model.
    for (const RayHit& h : q.hits.list)
        EXPECT_NEAR(h.distance, h.triangle == 0 ? 1.0f : 2.0f, 1e-5f);
}

TEST(RayCollider, FirstContactWithTemporalCoherenceStartsFromTheCachedTriangle)
{
    Built b(Terrain(8, 1.0f, [](float, float) { return 0.0f; }));
    ASSERT_TRUE(b.Build());
    Query q(false, FLT_MAX, FirstContact | TemporalCoherence);
    // Far above any triangle index of this terrain, so the first query has nothing to reuse and
    // has to walk the tree.
    uint32_t cache = 0xFFFFFFFFu;
    ASSERT_TRUE(q.Run(b.model, {3.3f, 4.6f, 1.0f}, {0, 0, -1}, nullptr, &cache));
    ASSERT_TRUE(q.collider.GetContactStatus());
    EXPECT_FALSE(q.collider.GetTemporalHit());
    EXPECT_EQ(q.collider.GetHitCount(), 1u);
    // The cache is both input and output: the query writes the triangle it hit back for the next
    // one.
    EXPECT_EQ(cache, q.collider.GetHit().triangle);
    const uint32_t first = cache;

    // A shift of 0.01 stays within the same triangle, so the cached one is hit again and no box is
    // tested.
    ASSERT_TRUE(q.Run(b.model, {3.31f, 4.61f, 1.0f}, {0, 0, -1}, nullptr, &cache));
    EXPECT_TRUE(q.collider.GetTemporalHit());
    EXPECT_EQ(q.collider.GetBoxTests(), 0u);
    EXPECT_EQ(q.collider.GetHit().triangle, first);

    // A cached index beyond the model's triangles is ignored.
    cache = 1000000;
    ASSERT_TRUE(q.Run(b.model, {3.3f, 4.6f, 1.0f}, {0, 0, -1}, nullptr, &cache));
    EXPECT_FALSE(q.collider.GetTemporalHit());
    // The stale index was replaced by the triangle found through the tree, the same one as for the
    // first query with this ray.
    EXPECT_EQ(cache, first);
}

TEST(RayCollider, EveryTreeKindFindsExactlyTheBruteForceHits)
{
    // Rays aimed at random points of random triangles (so that most rays hit several) and
    // random rays, against soups at and away from the origin, flat ones included.
    const struct
    {
        uint32_t seed;
        glm::vec3 offset;
        bool flat;
    } meshes[] = {{1, {0, 0, 0}, false},
                  {2, {100, -50, 20}, false},
                  {3, {0, 0, 7.5f}, true},
                  {4, {-300, 200, -80}, true}};
    for (const auto& shape : meshes)
    {
        const Mesh soup = RandomSoup(shape.seed, 120, 6.0f, 2.0f, shape.offset, shape.flat);
        // Holds a model for each triangle alone. A one-triangle model has no tree, so its answer
        // is free of any box test and serves as the reference.
        const PerTriangle brute(soup);
        std::mt19937 rng(shape.seed * 77);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), weight(0.0f, 1.0f);
        std::vector<std::pair<glm::vec3, glm::vec3>> rays;
        for (int r = 0; r < 150; ++r)
        {
            const uint32_t t = rng() % soup.TriangleCount();
            float u = weight(rng), v = weight(rng);
            // Folds the half of the unit square outside the triangle back into it: u = 0.8, v =
            // 0.6 becomes 0.2 and 0.4. The weights then sum to 1 with none negative, and the
            // target lies on the triangle.
            if (u + v > 1.0f)
                u = 1.0f - u, v = 1.0f - v;
            const glm::vec3 target =
                soup.Vertex(t, 0) * (1 - u - v) + soup.Vertex(t, 1) * u + soup.Vertex(t, 2) * v;
            const glm::vec3 origin = shape.offset + glm::vec3(unit(rng), unit(rng), unit(rng)) * 8.0f;
            // The direction is not normalised, so the target lies at ray parameter 1 whatever its
            // distance from the origin.
            rays.push_back({origin, target - origin});
            rays.push_back({origin, glm::vec3(unit(rng), unit(rng), unit(rng))});
        }
        // The rays were made before this loop, so the four tree kinds face the same ones.
        for (const TreeKind& kind : kTreeKinds)
        {
            Built b(soup);
            ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
            int hitsSeen = 0;
            for (bool culling : {false, true})
            {
                // Distances are ray parameters: a bound of 1.3 keeps the aimed target at 1 and
                // cuts off what lies more than 30% beyond it.
                for (float bound : {FLT_MAX, 1.3f})
                {
                    // Both helpers need identical culling and bound, otherwise the reference would
                    // answer a different question.
                    Query tree(culling, bound), single(culling, bound);
                    for (const auto& [origin, direction] : rays)
                    {
                        ASSERT_TRUE(tree.Run(b.model, origin, direction));
                        std::set<uint32_t> expected;
                        for (uint32_t t = 0; t < soup.TriangleCount(); ++t)
                        {
                            single.Run(*brute.models[t], origin, direction);
                            if (single.collider.GetContactStatus())
                                expected.insert(t);
                        }
                        EXPECT_EQ(tree.hits.Triangles(), expected) << kind.name << " culling " << culling;
                        // Catches a triangle reported twice, which the set comparison above would
                        // hide.
                        EXPECT_EQ(tree.collider.GetHitCount(), expected.size());
                        hitsSeen += int(expected.size());
                    }
                }
            }
            // Guards against comparing empty sets: the 1200 queries per tree kind must find well
            // over a few hits.
            EXPECT_GT(hitsSeen, 400) << kind.name;

            // First contact: one hit, one of the triangles the ray passes through.
            Query first(false, FLT_MAX, FirstContact), all(false);
            for (const auto& [origin, direction] : rays)
            {
                ASSERT_TRUE(first.Run(b.model, origin, direction));
                ASSERT_TRUE(all.Run(b.model, origin, direction));
                // First contact stops at one hit of the tree's choosing, so the test asks for a
                // count of 1 and membership in the full set, not for a particular or nearest
                // triangle.
                EXPECT_EQ(first.collider.GetHitCount(), all.collider.GetHitCount() ? 1u : 0u);
                if (first.collider.GetHitCount())
                {
                    EXPECT_TRUE(all.hits.Triangles().count(first.collider.GetHit().triangle));
                }
            }
        }
    }
}
