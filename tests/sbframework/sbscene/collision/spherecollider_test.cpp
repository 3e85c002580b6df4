/*
 * Tests SphereCollider and the SphereQueryCache that callers pass to it. The cache carries the
 * list of touched triangles out of a query and, with temporal coherence, the candidates gathered
 * for a slightly larger sphere into the next one. It is tied to a model by identity, so a changed,
 * replaced or rebuilt model forces a full query. Box test counts are the main evidence of whether
 * an answer came from the cache or from the tree. The last test compares the collider's modes on
 * the four tree kinds with a triangle-by-triangle reference.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "sbframework/sbscene/collision/collisionfixtures.h"
#include "sbframework/sbscene/collision/spherecollider.h"

using namespace SB::Collision;
using namespace CollisionFixtures;

namespace
{
// Turns a list into a set so that visit order does not matter. Repeated entries vanish, so tests
// that care also check GetCount.
std::set<uint32_t> Listed(const IndexList& list)
{
    return std::set<uint32_t>(list.GetEntries(), list.GetEntries() + list.GetCount());
}

// Small triangles in planes x = distance, facing the origin: their nearest point to the
// origin is (distance, 0, 0).
Mesh Walls(const std::vector<float>& distances)
{
    Mesh m;
    // The corners reach from -0.1 to 0.2, which puts (d, 0, 0) inside the face and not on an edge.
    for (float d : distances)
        m.AddTriangle({d, -0.1f, -0.1f}, {d, 0.2f, -0.1f}, {d, -0.1f, 0.2f});
    return m;
}

// Uses a new collider and cache on each call, so no state from an earlier sphere can influence the
// result.
bool Touches(const CollisionModel& model, const glm::vec3& centre, float radius)
{
    SphereCollider c;
    SphereQueryCache cache;
    c.Query(cache, Sphere{centre, radius}, &model);
    return c.GetContactStatus();
}
} // namespace

// The bound depends on the nearest feature: a vertex counts at a distance equal to the radius, a
// face or edge needs to be strictly nearer. With one triangle the model has no tree, so the rows
// check the triangle test alone.
TEST(SphereCollider, VertexAndFaceBounds)
{
    Mesh m;
    m.AddTriangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
    Built b(m);
    ASSERT_TRUE(b.Build());
    // centre, radius, touches
    const struct
    {
        glm::vec3 centre;
        float radius;
        bool touches;
    } table[] = {
        {{0, 0, 0}, 0.0f, true},         // on a vertex: distance 0 <= 0
        {{4, 0, 0}, 0.0f, true},         //
        {{1, 1, 0}, 0.0f, false},        // inside the face: 0 < 0 fails
        {{1, 1, 0.5f}, 0.5f, false},     // exactly r from the face: strict
        {{1, 1, 0.5f}, 0.5001f, true},   //
        {{2, 2, 0.25f}, 0.25f, false},   // above the long edge, exactly r
        {{2, 2, 0.25f}, 0.2501f, true},  //
        {{-1, -1, 0}, 1.4142f, false},   // beyond vertex 0
        {{-1, -1, 0}, 1.4143f, true},    //
        {{5, 5, 0}, 1.0f, false},        // beyond the long edge
        {{-0.5f, 2, 0}, 0.5f, false},    // beside edge x = 0, exactly r
        {{-0.5f, 2, 0}, 0.50001f, true}, //
    };
    // The two rows beyond vertex 0 bracket the square root of 2: 1.4142 squared is 1.99996 and
    // misses, 1.4143 squared is 2.00024 and touches.
    for (const auto& row : table)
        EXPECT_EQ(Touches(b.model, row.centre, row.radius), row.touches)
            << row.centre.x << "," << row.centre.y << "," << row.centre.z << " r " << row.radius;
}

TEST(SphereCollider, OneTriangleModelIsTestedWithoutATree)
{
    Built b(Walls({0.5f}));
    ASSERT_TRUE(b.Build());
    SphereCollider c;
    SphereQueryCache cache;
    ASSERT_TRUE(c.Query(cache, Sphere{{0, 0, 0}, 0.6f}, &b.model));
    EXPECT_TRUE(c.GetContactStatus());
    // The one triangle is tested directly, with no box test, and still has to be entered in the
    // touched list.
    EXPECT_EQ(c.GetTriangleTests(), 1u);
    EXPECT_EQ(c.GetBoxTests(), 0u);
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0}));
    EXPECT_FALSE(c.Query(cache, Sphere{}, nullptr));
}

TEST(SphereCollider, TemporalCoherenceWithAllContactsAnswersExactlyFromTheCache)
{
    // Walls at 0.3, 0.9 and 1.03: a sphere of radius 1 at the origin touches the first two;
    // its enlarged sphere (radius sqrt(1.1) = 1.0488) also reaches the third.
    Built a(Walls({0.3f, 0.9f, 1.03f, 3.0f}));
    ASSERT_TRUE(a.Build());
    SphereCollider c;
    c.SetFlags(TemporalCoherence);
    SphereQueryCache cache;
    ASSERT_TRUE(c.Query(cache, Sphere{{0, 0, 0}, 1.0f}, &a.model));
    EXPECT_TRUE(c.GetContactStatus());
    EXPECT_FALSE(c.GetTemporalHit());
    // The squared radius is enlarged by the factor 1.1, and the model's identity is stored with it
    // as owner.
    EXPECT_FLOAT_EQ(cache.enlargedSquaredRadius, 1.1f);
    EXPECT_EQ(cache.owner, a.model.GetIdentity());
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0, 1}));
    // Candidates are the triangles within the enlarged sphere, touched those within the real one.
    // The wall at 1.03 is the difference, since 1 < 1.03 < 1.0488.
    EXPECT_EQ(Listed(cache.candidates), (std::set<uint32_t>{0, 1, 2}));

    // Radius 0.5 at (0.02, 0, 0): 0.0004 < (1.0488 - 0.5)^2, inside the enlarged sphere.
    ASSERT_TRUE(c.Query(cache, Sphere{{0.02f, 0, 0}, 0.5f}, &a.model));
    EXPECT_TRUE(c.GetContactStatus());
    EXPECT_TRUE(c.GetTemporalHit());
    EXPECT_EQ(c.GetBoxTests(), 0u);
    // The candidates stay complete although just one of them is touched now; a later query inside
    // the enlarged sphere can still rely on them. The sphere reaches x = 0.52, past 0.3 but short
    // of 0.9.
    EXPECT_EQ(Listed(cache.candidates), (std::set<uint32_t>{0, 1, 2}));
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0}));

    // A small sphere inside the enlarged one that touches nothing reports no contact.
    ASSERT_TRUE(c.Query(cache, Sphere{{0.02f, 0, 0}, 0.2f}, &a.model));
    EXPECT_FALSE(c.GetContactStatus());
    // The temporal flag reports a contact found through the cache, not the use of the cache. This
    // sphere reaches 0.22, short of the first wall; the zero box tests below show that the cache
    // answered all the same.
    EXPECT_FALSE(c.GetTemporalHit());
    EXPECT_EQ(c.GetBoxTests(), 0u);
    EXPECT_EQ(cache.touched.GetCount(), 0u);

    // Larger than the enlarged sphere at the same centre: a full query.
    ASSERT_TRUE(c.Query(cache, Sphere{{0, 0, 0}, 1.05f}, &a.model));
    // 1.05 exceeds 1.0488, so the candidates may be incomplete and the tree has to be walked
    // again.
    EXPECT_GT(c.GetBoxTests(), 0u);
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0, 1, 2}));

    // Another model: a full query that takes the cache over.
    Built b(Walls({0.1f, 5.0f}));
    ASSERT_TRUE(b.Build());
    // This sphere would fit in the enlarged one left by the previous query; the different owner
    // alone rules the cache out.
    ASSERT_TRUE(c.Query(cache, Sphere{{0.02f, 0, 0}, 0.5f}, &b.model));
    EXPECT_FALSE(c.GetTemporalHit());
    EXPECT_GT(c.GetBoxTests(), 0u);
    EXPECT_EQ(cache.owner, b.model.GetIdentity());
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0}));
}

TEST(SphereCollider, CacheOwnerIsTheModelIdentityNotItsAddress)
{
    SphereCollider c;
    c.SetFlags(TemporalCoherence);
    SphereQueryCache cache;
    // The optional reuses its own storage, so the second Built is constructed where the first one
    // was.
    std::optional<Built> slot;
    slot.emplace(Walls({0.3f, 0.9f}));
    ASSERT_TRUE(slot->Build());
    const CollisionModel* address = &slot->model;
    ASSERT_TRUE(c.Query(cache, Sphere{{0, 0, 0}, 1.0f}, &slot->model));
    EXPECT_TRUE(c.GetContactStatus());

    // A new model in the same place, with nothing near the origin.
    slot.reset();
    slot.emplace(Walls({4.0f, 5.0f}));
    ASSERT_TRUE(slot->Build());
    // A precondition of the test: with a different address the query below would prove nothing
    // about identity.
    ASSERT_EQ(&slot->model, address);
    // The sphere lies inside the enlarged one cached for the first model, whose wall at 0.3 it
    // would touch. The new model's nearest wall is at 4, so a contact here would come from stale
    // data.
    ASSERT_TRUE(c.Query(cache, Sphere{{0, 0, 0}, 0.5f}, &slot->model));
    EXPECT_FALSE(c.GetContactStatus());
    EXPECT_GT(c.GetBoxTests(), 0u);

    // Rebuilding a model also renews its identity.
    const uint64_t before = slot->model.GetIdentity();
    // Same object, same mesh, yet the identity changes, so a cache filled before the rebuild no
    // longer matches.
    ASSERT_TRUE(slot->Build());
    EXPECT_NE(slot->model.GetIdentity(), before);
}

TEST(SphereCollider, FirstContactWithTemporalCoherenceRetestsTheCachedTriangle)
{
    Built a(Walls({0.3f, 0.4f, 0.5f, 3.0f}));
    ASSERT_TRUE(a.Build());
    SphereCollider c;
    c.SetFlags(TemporalCoherence | FirstContact);
    SphereQueryCache cache;
    ASSERT_TRUE(c.Query(cache, Sphere{{0, 0, 0}, 1.0f}, &a.model));
    ASSERT_TRUE(c.GetContactStatus());
    ASSERT_EQ(cache.touched.GetCount(), 1u);
    // Three walls lie within the radius, and which one is found first depends on the tree, so the
    // index is recorded instead of assumed.
    const uint32_t first = cache.touched[0];

    ASSERT_TRUE(c.Query(cache, Sphere{{0.01f, 0, 0}, 1.0f}, &a.model));
    EXPECT_TRUE(c.GetTemporalHit());
    // The cached triangle still touches after a move of 0.01, so it is accepted without walking
    // the tree.
    EXPECT_EQ(c.GetBoxTests(), 0u);
    ASSERT_EQ(cache.touched.GetCount(), 1u);
    EXPECT_EQ(cache.touched[0], first);

    // The cached index belongs to another model: it is not tried on this one.
    Built b(Walls({0.2f, 8.0f}));
    ASSERT_TRUE(b.Build());
    cache.touched.Reset();
    cache.touched.Add(3); // beyond b's two triangles
    // Sets up by hand a cache that belongs to the first model and names a triangle the second one
    // does not have. The owner has to be compared before the index is used.
    cache.owner = a.model.GetIdentity();
    ASSERT_TRUE(c.Query(cache, Sphere{{0, 0, 0}, 1.0f}, &b.model));
    EXPECT_FALSE(c.GetTemporalHit());
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0}));
}

TEST(SphereCollider, MatricesPlaceSphereAndModel)
{
    Built b(Walls({0.3f, 2.0f}));
    ASSERT_TRUE(b.Build());
    const glm::mat4 sphereWorld = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0));
    // The turn acts first and the move second, so model (x, y, z) goes to world (10 - x, -y, z).
    const glm::mat4 modelWorld = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)),
                                             glm::radians(180.0f), glm::vec3(0, 0, 1));
    SphereCollider c;
    SphereQueryCache cache;
    // The sphere lands at world (9.75, 0, 0), which is model (0.25, 0, 0).
    ASSERT_TRUE(c.Query(cache, Sphere{{-0.25f, 0, 0}, 0.1f}, &b.model, &sphereWorld, &modelWorld));
    EXPECT_TRUE(c.GetContactStatus());
    // World x is now 10.25, which is model x = -0.25. The nearest wall at 0.3 is 0.55 away, far
    // more than the radius 0.1; ignoring the turn would put the sphere 0.05 from it.
    ASSERT_TRUE(c.Query(cache, Sphere{{0.25f, 0, 0}, 0.1f}, &b.model, &sphereWorld, &modelWorld));
    EXPECT_FALSE(c.GetContactStatus());
}

TEST(SphereCollider, EveryTreeKindFindsExactlyTheBruteForceTriangles)
{
    const Mesh soup = RandomSoup(42, 150, 6.0f, 1.5f, glm::vec3(20, -10, 5));
    const Mesh flat = RandomSoup(43, 150, 6.0f, 1.5f, glm::vec3(-5, 5, 12.25f), true);
    for (const Mesh* mesh : {&soup, &flat})
    {
        // Each triangle becomes a model of its own, tested without a tree, which gives the
        // expected set.
        const PerTriangle brute(*mesh);
        // Seeded once per mesh and used on through the four tree kinds, so each kind gets its own
        // sequence of spheres.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.05f, 2.5f);
        for (const TreeKind& kind : kTreeKinds)
        {
            Built b(*mesh);
            ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
            SphereCollider plain, coherent, first, skip;
            coherent.SetFlags(TemporalCoherence);
            first.SetFlags(FirstContact);
            skip.SetFlags(SkipPrimitiveTests);
            // One cache per collider, because a cache holds the results and the temporal state of
            // the queries made with it.
            SphereQueryCache plainCache, coherentCache, firstCache, skipCache, single;
            glm::vec3 centre = b.mesh.Vertex(0, 0);
            int touched = 0, answeredFromCache = 0;
            for (int q = 0; q < 300; ++q)
            {
                // A wandering centre, so that the temporal cache is hit as well as missed.
                if (q % 5)
                    centre += glm::vec3(unit(rng), unit(rng), unit(rng)) * 0.05f;
                else
                    centre = b.mesh.Vertex(rng() % mesh->TriangleCount(), 0) +
                             glm::vec3(unit(rng), unit(rng), unit(rng)) * 1.5f;
                // One query in five jumps to a new place with a random radius; the other four take
                // small steps with radius 0.6. The enlarged sphere then leaves about 0.6 x 0.0488
                // = 0.029 of slack, so some steps stay within it and others force a full query.
                const Sphere sphere{centre, q % 5 ? 0.6f : size(rng)};
                std::set<uint32_t> expected;
                for (uint32_t t = 0; t < mesh->TriangleCount(); ++t)
                {
                    // A new collider without flags, so the shared cache cannot answer from a
                    // previous sphere or triangle.
                    SphereCollider one;
                    one.Query(single, sphere, brute.models[t].get());
                    if (one.GetContactStatus())
                        expected.insert(t);
                }
                touched += int(expected.size());
                ASSERT_TRUE(plain.Query(plainCache, sphere, &b.model));
                EXPECT_EQ(Listed(plainCache.touched), expected) << kind.name << " query " << q;
                EXPECT_EQ(plainCache.touched.GetCount(), expected.size()); // each triangle once
                ASSERT_TRUE(coherent.Query(coherentCache, sphere, &b.model));
                // Must hold whether this query was answered from the cache or from the tree; a
                // difference from the plain collider would point to the cached candidates.
                EXPECT_EQ(Listed(coherentCache.touched), expected) << kind.name << " query " << q;
                EXPECT_EQ(coherent.GetContactStatus(), !expected.empty());
                // A query without box tests did not walk the tree, so this counts the answers
                // taken from the cache.
                answeredFromCache += coherent.GetBoxTests() == 0;
                ASSERT_TRUE(first.Query(firstCache, sphere, &b.model));
                EXPECT_EQ(firstCache.touched.GetCount(), expected.empty() ? 0u : 1u);
                if (firstCache.touched.GetCount())
                {
                    EXPECT_TRUE(expected.count(firstCache.touched[0]));
                }
                ASSERT_TRUE(skip.Query(skipCache, sphere, &b.model));
                // Without triangle tests the list may hold triangles that are merely near, but it
                // must not miss one that is touched. std::includes needs sorted ranges, which the
                // sets provide.
                const std::set<uint32_t> rough = Listed(skipCache.touched);
                EXPECT_TRUE(std::includes(rough.begin(), rough.end(), expected.begin(), expected.end()));
            }
            // Makes sure that the comparisons saw contacts and that the cache answered more than
            // 100 of the 300 queries; otherwise the loop could pass without exercising either.
            EXPECT_GT(touched, 300) << kind.name;
            EXPECT_GT(answeredFromCache, 100) << kind.name;
        }
    }
}
