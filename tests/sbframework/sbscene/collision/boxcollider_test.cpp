/*
 * Runs box-against-mesh overlap queries on random meshes and on hand-placed triangles and compares
 * the answers with known ones. Each test puts a mesh into a Built, builds a tree over it, then
 * hands a box and a BoxQueryCache to a BoxCollider; the verdict is read from the collider and the
 * triangle indices from the cache. A cache carries state from one query to the next, so the
 * coherence checks depend on the order of their queries. The table fixes the verdict for single
 * triangles, and the random test then uses single-triangle models as the reference for whole
 * trees.
 */
#include <gtest/gtest.h>

#include <set>

#include "sbframework/sbscene/collision/boxcollider.h"
#include "sbframework/sbscene/collision/collisionfixtures.h"

using namespace SB::Collision;
using namespace CollisionFixtures;

namespace
{
// A set hides repeats, so tests that care about a triangle being listed twice also compare
// GetCount().
std::set<uint32_t> Listed(const IndexList& list)
{
    return std::set<uint32_t>(list.GetEntries(), list.GetEntries() + list.GetCount());
}

// CollisionBox holds a centre and half extents: corners 0 and 1 give centre 0.5 and extents 0.5 on
// each axis.
CollisionBox Box(const glm::vec3& lo, const glm::vec3& hi)
{
    return CollisionBox{(lo + hi) * 0.5f, (hi - lo) * 0.5f};
}

// The return value of Query is no verdict: it is true for a miss as well. Collider and cache are
// new on each call, so no earlier query can influence the answer.
bool Touches(const CollisionModel& model, const CollisionBox& box)
{
    BoxCollider c;
    BoxQueryCache cache;
    c.Query(cache, box, &model);
    return c.GetContactStatus();
}
} // namespace

TEST(BoxCollider, BoxHoldingTheWholeMeshStopsAtOneTriangleInFirstContactMode)
{
    // Centres lie within 5 of the origin and vertices within 0.5 of their centre, so no coordinate
    // exceeds 5.5 and the box of half size 20 holds the whole mesh.
    Built b(RandomSoup(1, 50, 10.0f, 1.0f, glm::vec3(0.0f)));
    ASSERT_TRUE(b.Build());
    BoxCollider c;
    c.SetFlags(FirstContact);
    BoxQueryCache cache;
    ASSERT_TRUE(c.Query(cache, Box(glm::vec3(-20), glm::vec3(20)), &b.model));
    EXPECT_TRUE(c.GetContactStatus());
    EXPECT_EQ(cache.touched.GetCount(), 1u);
    EXPECT_EQ(c.GetTriangleTests(), 0u); // the root lies inside: nothing tested
    EXPECT_EQ(c.GetBoxTests(), 1u);

    // All contacts: every triangle, each once.
    c.SetFlags(0);
    ASSERT_TRUE(c.Query(cache, Box(glm::vec3(-20), glm::vec3(20)), &b.model));
    // The two counts work together: 50 entries with 50 distinct values leave no room for a repeat
    // or an omission.
    EXPECT_EQ(cache.touched.GetCount(), 50u);
    EXPECT_EQ(Listed(cache.touched).size(), 50u);
    EXPECT_FALSE(c.Query(cache, Box(glm::vec3(-20), glm::vec3(20)), nullptr));
}

// Touching counts as overlap. For the two diagonal rows compare x + y: the box edge at x = y = 1
// has 2, the edge from (1.5, 0.75) has 2.25 and misses, and the one from (1.25, 0.75) has exactly
// 2 and touches.
TEST(BoxCollider, TriangleTable)
{
    // Each row: one triangle and the unit box [0, 1]^3 (plus a far triangle so a tree exists).
    const struct
    {
        glm::vec3 a, b, c;
        bool touches;
        const char* what;
    } table[] = {
        {{1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {2, 1, 0.5f}, true, "one vertex on a box face"},
        {{1.0001f, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {2, 1, 0.5f}, false, "just beside a face"},
        {{-5, -5, 0.5f},
         {5, -5, 0.5f},
         {0, 10, 0.5f},
         true,
         "large triangle through the box, vertices outside"},
        {{0.5f, 0.5f, 0.5f}, {0.6f, 0.5f, 0.5f}, {0.5f, 0.6f, 0.5f}, true, "wholly inside"},
        // The bounding box overlaps the box, but the plane x + y + z = 3.2 passes beyond the
        // corner (1, 1, 1).
        {{3.2f, 0, 0}, {0, 3.2f, 0}, {0, 0, 3.2f}, false, "plane passes by the corner"},
        {{3.0f, 0, 0}, {0, 3.0f, 0}, {0, 0, 3.0f}, true, "plane through the corner"},
        // In the plane z = 0.5 (which cuts the box), beyond the edge x = y = 1 along the
        // diagonal: only the axis (edge x Z) separates them.
        {{1.5f, 0.75f, 0.5f}, {0.75f, 1.5f, 0.5f}, {1.5f, 1.5f, 0.5f}, false, "edge axis separates"},
        {{1.25f, 0.75f, 0.5f}, {0.75f, 1.25f, 0.5f}, {1.5f, 1.5f, 0.5f}, true, "edge touches the box edge"},
        {{1, 1, 1}, {3, 1, 1}, {1, 3, 1}, true, "corner vertex"},
        {{0.5f, 0.5f, 1}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 1}, true, "degenerate point on the top face"},
        {{2, 2, 2}, {3, 3, 3}, {4, 4, 4}, false, "degenerate segment outside"},
    };
    for (const auto& row : table)
    {
        Mesh m;
        m.AddTriangle(row.a, row.b, row.c);
        // At 50 and beyond, this triangle can't reach the unit box, so the verdict still belongs
        // to the row's triangle alone.
        m.AddTriangle({50, 50, 50}, {51, 50, 50}, {50, 51, 50});
        for (const TreeKind& kind : kTreeKinds)
        {
            Built b(m);
            ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
            EXPECT_EQ(Touches(b.model, Box(glm::vec3(0), glm::vec3(1))), row.touches)
                << row.what << " " << kind.name;
        }
        // The same row as a model of one triangle, the form PerTriangle relies on for its
        // brute-force answers.
        Mesh single;
        single.AddTriangle(row.a, row.b, row.c);
        Built one(single);
        ASSERT_TRUE(one.Build());
        EXPECT_EQ(Touches(one.model, Box(glm::vec3(0), glm::vec3(1))), row.touches)
            << row.what << " (one triangle)";
    }
}

TEST(BoxCollider, TemporalCoherenceWithAllContacts)
{
    // Triangles around x = 0.5, 1.03 and 5: the box [-1, 1]^3 touches the first; its enlarged
    // box (extents 1.1) also reaches the second.
    Mesh m;
    for (float x : {0.5f, 1.03f, 5.0f})
        m.AddTriangle({x, 0, 0}, {x + 0.01f, 0, 0}, {x, 0.01f, 0});
    Built a(m);
    ASSERT_TRUE(a.Build());
    BoxCollider c;
    c.SetFlags(TemporalCoherence);
    BoxQueryCache cache;
    ASSERT_TRUE(c.Query(cache, Box(glm::vec3(-1), glm::vec3(1)), &a.model));
    EXPECT_TRUE(c.GetContactStatus());
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0}));
    // The cache keeps two lists: touched is the exact answer for the box asked about, candidates
    // is what the enlarged box reaches.
    EXPECT_EQ(Listed(cache.candidates), (std::set<uint32_t>{0, 1}));
    EXPECT_FLOAT_EQ(cache.enlargedBox.extents.x, 1.1f);

    // Inside the enlarged box: answered from the cache, exactly.
    ASSERT_TRUE(c.Query(cache, Box(glm::vec3(-1.05f), glm::vec3(1.05f)), &a.model));
    // Extent 1.05 fits within 1.1, and the box now reaches the triangle at 1.03. No box tests
    // means that the tree was not walked.
    EXPECT_TRUE(c.GetTemporalHit());
    EXPECT_EQ(c.GetBoxTests(), 0u);
    EXPECT_EQ(Listed(cache.touched), (std::set<uint32_t>{0, 1}));
    // An answer from the cache must leave the candidates as they were, because the next query
    // draws on them again.
    EXPECT_EQ(Listed(cache.candidates), (std::set<uint32_t>{0, 1}));
    // This box also fits, but the nearest candidate starts at x = 0.5. Candidates must therefore
    // be tested again, not simply reported.
    ASSERT_TRUE(c.Query(cache, Box(glm::vec3(-0.2f), glm::vec3(0.2f)), &a.model));
    EXPECT_FALSE(c.GetContactStatus());
    EXPECT_EQ(c.GetBoxTests(), 0u);

    // Sticking out by a little: a full query.
    ASSERT_TRUE(c.Query(cache, Box(glm::vec3(-1), glm::vec3(1.1001f, 1, 1)), &a.model));
    // The box ends at x = 1.1001, past the enlarged box at 1.1, where the candidates may lack a
    // triangle.
    EXPECT_FALSE(c.GetTemporalHit());
    EXPECT_GT(c.GetBoxTests(), 0u);
}

TEST(BoxCollider, EveryTreeKindFindsExactlyTheBruteForceTriangles)
{
    const Mesh soup = RandomSoup(52, 150, 6.0f, 1.5f, glm::vec3(-30, 10, 2));
    // With every vertex at z = -9.5 the mesh has no thickness, which tries the trees on bounds
    // that are flat in z.
    const Mesh flat = RandomSoup(53, 150, 6.0f, 1.5f, glm::vec3(4, 4, -9.5f), true);
    for (const Mesh* mesh : {&soup, &flat})
    {
        const PerTriangle brute(*mesh);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.01f, 2.0f);
        for (const TreeKind& kind : kTreeKinds)
        {
            Built b(*mesh);
            ASSERT_TRUE(b.Build(kind.leafless, kind.quantized));
            // Each mode has its own cache. The coherent one in particular must see only its own
            // queries, since it answers from what the previous ones left behind.
            BoxCollider plain, coherent, first;
            coherent.SetFlags(TemporalCoherence);
            first.SetFlags(FirstContact);
            BoxQueryCache plainCache, coherentCache, firstCache, single;
            // This start value is never used: query 0 takes the jump branch below.
            glm::vec3 centre(0.0f);
            int touched = 0, answeredFromCache = 0;
            for (int q = 0; q < 300; ++q)
            {
                // Four queries in five drift by at most 0.03 per axis with fixed extents, so that
                // many stay inside the enlarged box. Every fifth jumps to within 1 per axis of a
                // random triangle's corner and takes a random size, which makes the cached
                // candidates useless in most cases.
                if (q % 5)
                    centre += glm::vec3(unit(rng), unit(rng), unit(rng)) * 0.03f;
                else
                    centre = b.mesh.Vertex(rng() % mesh->TriangleCount(), 1) +
                             glm::vec3(unit(rng), unit(rng), unit(rng));
                const CollisionBox box{centre, q % 5 ? glm::vec3(0.4f, 0.3f, 0.5f)
                                                     : glm::vec3(size(rng), size(rng), size(rng))};
                std::set<uint32_t> expected;
                for (uint32_t t = 0; t < mesh->TriangleCount(); ++t)
                {
                    BoxCollider one;
                    one.Query(single, box, brute.models[t].get());
                    if (one.GetContactStatus())
                        expected.insert(t);
                }
                touched += int(expected.size());
                ASSERT_TRUE(plain.Query(plainCache, box, &b.model));
                EXPECT_EQ(Listed(plainCache.touched), expected) << kind.name << " query " << q;
                // The set comparison above would miss a triangle listed twice; the count catches
                // it.
                EXPECT_EQ(plainCache.touched.GetCount(), expected.size());
                ASSERT_TRUE(coherent.Query(coherentCache, box, &b.model));
                EXPECT_EQ(Listed(coherentCache.touched), expected) << kind.name << " query " << q;
                // A query that walks the tree tests at least one box, so zero marks an answer from
                // the cache.
                answeredFromCache += coherent.GetBoxTests() == 0;
                ASSERT_TRUE(first.Query(firstCache, box, &b.model));
                // First contact may stop at any touching triangle, and tree kinds may differ in
                // which, so only the count and membership in the expected set are checked.
                EXPECT_EQ(firstCache.touched.GetCount(), expected.empty() ? 0u : 1u);
                if (firstCache.touched.GetCount())
                {
                    EXPECT_TRUE(expected.count(firstCache.touched[0]));
                }
            }
            // Without these floors the comparisons could pass on empty sets, or without the cache
            // ever being used.
            EXPECT_GT(touched, 300) << kind.name;
            EXPECT_GT(answeredFromCache, 100) << kind.name;
        }
    }
}
