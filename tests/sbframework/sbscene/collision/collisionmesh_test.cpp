/*
 * Exercises SB::CollisionMesh through its public calls: Build takes over vertex and index arrays,
 * then ray, box and sphere queries answer from them. The result conventions differ: a ray or
 * sphere query returns true for a contact, while TestBox returns true when nothing is touched.
 * Sphere queries go through a temporal cache, so several tests repeat or alternate queries to show
 * that an answer for one mesh or sphere does not leak into the next. Expected numbers come from
 * simple shapes whose distances can be worked out by hand, and a RayCollider is used directly
 * where the order of hits in the tree matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "common/testutil.h"
#include "sbframework/sbscene/collision/collisionfixtures.h"
#include "sbframework/sbscene/collision/collisionmesh.h"
#include "sbframework/sbscene/collision/raycollider.h"

using namespace CollisionFixtures;

namespace
{
// Takes the mesh by value because Build swaps the arrays out of the vectors it is given; the
// caller's mesh stays intact and can be built again. The check is an EXPECT because gtest's ASSERT
// macros need a function returning void, so after a failed build the mesh is still returned.
std::unique_ptr<SB::CollisionMesh> MakeMesh(Mesh m)
{
    auto mesh = std::make_unique<SB::CollisionMesh>();
    EXPECT_TRUE(mesh->Build(m.vertices, m.indices));
    return mesh;
}

// The first triangle lies in the plane x = p.x with legs of 0.2. With p = (d, -0.1, -0.1) the
// point (d, 0, 0) is the middle of its long edge, so the distance from the origin is d. The second
// triangle sits 5 units away in y and z, out of reach of the small spheres used here, and makes
// the mesh more than a single triangle.
Mesh SmallTriangleAt(const glm::vec3& p)
{
    Mesh m;
    m.AddTriangle(p, p + glm::vec3(0, 0.2f, 0), p + glm::vec3(0, 0, 0.2f));
    m.AddTriangle(p + glm::vec3(0, 5, 5), p + glm::vec3(0, 5.2f, 5), p + glm::vec3(0, 5, 5.2f));
    return m;
}
} // namespace

TEST(CollisionMesh, ClosedBoxHitCountsTwoFromOutsideAndOneFromInside)
{
    auto box = MakeMesh(BoxMesh(glm::vec3(-1), glm::vec3(1)));
    float distance = -1.0f;
    int count = -1;
    // The ray enters at x = -1 and leaves at x = 1. The distance is to the nearer face: -1 - (-5)
    // = 4.
    ASSERT_TRUE(box->IntersectRayCount({-5, 0.3f, 0.4f}, {1, 0, 0}, distance, count));
    EXPECT_EQ(count, 2);
    EXPECT_FLOAT_EQ(distance, 4.0f);
    ASSERT_TRUE(box->IntersectRayCount({0.1f, 0.2f, 0.3f}, {1, 0, 0}, distance, count));
    EXPECT_EQ(count, 1);
    EXPECT_FLOAT_EQ(distance, 0.9f);
    // The face z = -1 is 1.3 units below z = 0.3, and a direction of length 2 covers that at 1.3 /
    // 2 = 0.65.
    ASSERT_TRUE(box->IntersectRay({0.1f, -0.7f, 0.3f}, {0, 0, -2}, distance));
    EXPECT_FLOAT_EQ(distance, 0.65f); // a ray parameter: the direction is not unit

    // Random directions from random points: odd exactly inside.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i)
    {
        // Origins fill a cube twice as wide as the box, so about one in eight starts inside and
        // both parities occur.
        const glm::vec3 origin(unit(rng) * 2, unit(rng) * 2, unit(rng) * 2);
        const glm::vec3 direction(unit(rng), unit(rng), unit(rng));
        const bool inside = glm::all(glm::lessThan(glm::abs(origin), glm::vec3(1)));
        // Leaving a closed box means crossing a face, so a miss is acceptable just for an origin
        // outside it. A hit from outside must cross an even number of triangles.
        if (box->IntersectRayCount(origin, direction, distance, count))
            EXPECT_EQ(count % 2 == 1, inside);
        else
            EXPECT_FALSE(inside);
    }

    // Behind the origin: no hit, outputs unchanged.
    distance = 123.0f;
    count = 77;
    // The whole box lies behind x = 5 for a ray going towards +x. The values set above act as
    // markers that would show a write on a miss.
    EXPECT_FALSE(box->IntersectRayCount({5, 0, 0}, {1, 0, 0}, distance, count));
    EXPECT_FALSE(box->IntersectRay({5, 0, 0}, {1, 0, 0}, distance));
    EXPECT_EQ(distance, 123.0f);
    EXPECT_EQ(count, 77);
}

// The point (0.5, 0.5) lies on the diagonal common to both triangles. The count is of triangles
// met, not of surface crossings, so one crossing through an edge gives 2.
TEST(CollisionMesh, SharedEdgeCountsBothTriangles)
{
    Mesh m;
    m.AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    m.AddTriangle({1, 1, 0}, {0, 1, 0}, {1, 0, 0});
    auto mesh = MakeMesh(m);
    float distance;
    int count;
    ASSERT_TRUE(mesh->IntersectRayCount({0.5f, 0.5f, -1}, {0, 0, 1}, distance, count));
    EXPECT_EQ(count, 2);
    EXPECT_FLOAT_EQ(distance, 1.0f);
}

// Eight parallel triangles lie on one ray in shuffled height order, the nearest being the fourth
// added. A mesh that returned the first hit the tree reports would fail here.
TEST(CollisionMesh, NearestDistanceWhateverTheVisitOrder)
{
    Mesh m;
    const float heights[] = {7, 3, 9, 1.5f, 4, 8, 2, 6};
    for (float z : heights)
        m.AddTriangle({0, 0, z}, {1, 0, z}, {0, 1, z});
    Built built(m);
    ASSERT_TRUE(built.Build());
    // The tree meets a farther triangle first...
    SB::Collision::RayCollider collider;
    // With culling off, the winding of the triangles cannot hide any of them, so all eight must
    // reach the callback.
    collider.culling = false;
    std::vector<float> order;
    collider.SetHitCallback([](const SB::Collision::RayHit& h, void* u)
                            { static_cast<std::vector<float>*>(u)->push_back(h.distance); },
                            &order);
    ASSERT_TRUE(collider.Query(SB::Collision::Ray{{0.2f, 0.2f, 0}, {0, 0, 1}}, &built.model));
    ASSERT_EQ(order.size(), 8u);
    // Keeps the test meaningful: if the tree happened to report 1.5 first, the check below could
    // not tell the nearest hit from the first one.
    EXPECT_NE(order.front(), 1.5f);
    // ...and the mesh still answers the nearest.
    auto mesh = MakeMesh(m);
    float distance;
    ASSERT_TRUE(mesh->IntersectRay({0.2f, 0.2f, 0}, {0, 0, 1}, distance));
    EXPECT_FLOAT_EQ(distance, 1.5f);
}

TEST(CollisionMesh, TestBoxIsTrueWhenNothingIsTouched)
{
    auto box = MakeMesh(BoxMesh(glm::vec3(0), glm::vec3(1)));
    // corner, corner, nothing touched
    const struct
    {
        // Any two opposite corners: a need not be the minimum on an axis, and the swapped and
        // mixed rows must give the same result as ordered ones.
        glm::vec3 a, b;
        bool clear;
    } table[] = {
        {{2, 2, 2}, {3, 3, 3}, true},                    // beside the mesh
        {{0.9f, 0.9f, 0.9f}, {1.1f, 1.1f, 1.1f}, false}, // holds one vertex
        {{1.1f, 1.1f, 1.1f}, {0.9f, 0.9f, 0.9f}, false}, // the same, corners swapped
        {{0.3f, 0.3f, 0.3f}, {0.7f, 0.7f, 0.7f}, true},  // inside the closed mesh, touching no face
        {{0.7f, 0.3f, 0.7f}, {0.3f, 0.7f, 0.3f}, true},  // the same, corners mixed
        {{-1, 0.5f, 0.5f}, {2, 0.6f, 0.6f}, false},      // through two faces
        {{1, 2, 2}, {3, 3, 3}, true},                    // touching only the plane x = 1 beyond the face
        {{1, 0.5f, 0.5f}, {3, 3, 3}, false},             // touching the face x = 1
    };
    // The mesh is a surface, not a solid, so a box wholly inside it counts as clear. Contact with
    // a face is inclusive, as the last row shows with a box that starts exactly at x = 1.
    for (const auto& row : table)
        EXPECT_EQ(box->TestBox(row.a, row.b), row.clear) << row.a.x << " " << row.b.x;
}

TEST(CollisionMesh, TestSphereIsExactEvenWithItsTemporalCache)
{
    // A triangle in the plane x = 0.052 (or 0.053, 0.049) seen from the origin. A full query
    // walks the tree with the radius enlarged by sqrt(1.1) (0.05 -> 0.0524) to fill the cache,
    // but only a triangle within the radius itself counts as touched.
    for (float d : {0.052f, 0.053f, 0.049f})
    {
        auto mesh = MakeMesh(SmallTriangleAt({d, -0.1f, -0.1f}));
        // At 0.052 the triangle is within the enlarged radius 0.0524 but outside 0.05, so it may
        // be gathered yet must not count. 0.053 is outside both radii and 0.049 is inside both.
        EXPECT_EQ(mesh->TestSphere({0, 0, 0}, 0.05f), d < 0.05f) << d;
    }
    // The same mesh, a smaller sphere inside the cached one: no contact.
    auto mesh = MakeMesh(SmallTriangleAt({0.04f, -0.1f, -0.1f}));
    EXPECT_TRUE(mesh->TestSphere({0, 0, 0}, 0.05f));
    // This sphere reaches x = 0.005 at most, well short of the triangle at 0.04, although it lies
    // inside the enlarged sphere of the previous query. Containment in the cached sphere alone is
    // therefore no proof of contact.
    EXPECT_FALSE(mesh->TestSphere({-0.005f, 0, 0}, 0.01f));
    // Reaches 0.001 + 0.045 = 0.046, past the triangle at 0.04 and still inside the cached 0.0524.
    EXPECT_TRUE(mesh->TestSphere({0.001f, 0, 0}, 0.045f));
}

TEST(CollisionMesh, AlternatingAndReplacedMeshesAreEachAnsweredForThemselves)
{
    auto near = MakeMesh(SmallTriangleAt({0.03f, -0.1f, -0.1f}));
    auto far = MakeMesh(SmallTriangleAt({0.3f, -0.1f, -0.1f}));
    // Alternating means that each query follows one on the other mesh with the very same sphere,
    // the case in which a cache that ignored the mesh would repeat the wrong answer.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(near->TestSphere({0, 0, 0}, 0.05f));
        EXPECT_FALSE(far->TestSphere({0, 0, 0}, 0.05f));
    }
    // A mesh built where a destroyed one lived does not inherit its cached answer.
    std::optional<SB::CollisionMesh> slot;
    // std::optional holds its value in its own storage, so the second emplace constructs a mesh at
    // the address of the destroyed one.
    slot.emplace();
    Mesh a = SmallTriangleAt({0.03f, -0.1f, -0.1f});
    ASSERT_TRUE(slot->Build(a.vertices, a.indices));
    EXPECT_TRUE(slot->TestSphere({0, 0, 0}, 0.05f));
    slot.reset();
    slot.emplace();
    Mesh b = SmallTriangleAt({0.3f, -0.1f, -0.1f});
    ASSERT_TRUE(slot->Build(b.vertices, b.indices));
    // The radius is below the earlier 0.05, so this sphere would fit in the one cached for the
    // first mesh. A cache keyed by address would find the old triangle at 0.03 and report a
    // contact.
    EXPECT_FALSE(slot->TestSphere({0, 0, 0}, 0.04f));
}

TEST(CollisionMesh, BuildTakesTheArraysAndIgnoresPartialEntries)
{
    // Ten floats make three vertices with one left over, and seven indices make two triangles with
    // one left over. The extra index 99 would be out of range if it were counted.
    std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 42};
    std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 0, 99};
    // Remembers the storage so that the check after the second Build can recognise the same block
    // coming back.
    const float* data = vertices.data();
    SB::CollisionMesh mesh;
    ASSERT_TRUE(mesh.Build(vertices, indices));
    EXPECT_EQ(mesh.GetVertexCount(), 3u);
    EXPECT_EQ(mesh.GetTriangleCount(), 2u);
    EXPECT_TRUE(vertices.empty()); // swapped with the new mesh's empty arrays
    EXPECT_TRUE(indices.empty());
    float distance;
    int count;
    ASSERT_TRUE(mesh.IntersectRayCount({0.2f, 0.2f, 1}, {0, 0, -1}, distance, count));
    // The second triangle is the first with reversed winding; both count, so the query does not
    // cull by facing.
    EXPECT_EQ(count, 2);

    // Building again hands the previous arrays back and answers for the new ones.
    std::vector<float> moreVertices = {0, 0, 5, 1, 0, 5, 0, 1, 5};
    std::vector<uint32_t> moreIndices = {0, 1, 2};
    ASSERT_TRUE(mesh.Build(moreVertices, moreIndices));
    // The swap returns the mesh's earlier vectors whole: the same vertex block, and all seven
    // indices including the one that was ignored.
    EXPECT_EQ(moreVertices.data(), data);
    EXPECT_EQ(moreIndices.size(), 7u);
    ASSERT_TRUE(mesh.IntersectRayCount({0.2f, 0.2f, 10}, {0, 0, -1}, distance, count));
    EXPECT_EQ(count, 1);
    EXPECT_FLOAT_EQ(distance, 5.0f);
}

// A mesh built from nothing, one refused for a bad index and one that was not built must behave
// alike: no ray hit, box clear, sphere not touching, and output arguments left alone.
TEST(CollisionMesh, EmptyAndBadMeshesAnswerNothingTouched)
{
    TestUtil::LogCapture log;
    std::vector<float> noVertices;
    std::vector<uint32_t> noIndices;
    SB::CollisionMesh empty, bad;
    EXPECT_FALSE(empty.Build(noVertices, noIndices));
    std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Three vertices allow indices 0 to 2, so the 3 in the second triangle makes Build refuse the
    // mesh.
    std::vector<uint32_t> indices = {0, 1, 2, 0, 1, 3};
    EXPECT_FALSE(bad.Build(vertices, indices));
    EXPECT_TRUE(log.Contains("triangle 1 uses vertex 3 of 3"));
    SB::CollisionMesh unbuilt;
    for (SB::CollisionMesh* mesh : {&empty, &bad, &unbuilt})
    {
        float distance = 9.0f;
        int count = 9;
        EXPECT_FALSE(mesh->IntersectRay({0.2f, 0.2f, 1}, {0, 0, -1}, distance));
        EXPECT_FALSE(mesh->IntersectRayCount({0.2f, 0.2f, 1}, {0, 0, -1}, distance, count));
        EXPECT_EQ(distance, 9.0f);
        EXPECT_EQ(count, 9);
        // True means clear here, even for a box large enough to hold all the vertices that were
        // offered.
        EXPECT_TRUE(mesh->TestBox(glm::vec3(-10), glm::vec3(10)));
        EXPECT_FALSE(mesh->TestSphere(glm::vec3(0), 10.0f));
    }
}

TEST(CollisionMesh, FlatTerrainAwayFromTheOriginIsHitEverywhere)
{
    // All z equal and far from 0: every node box is flat on z.
    const Mesh terrain = Terrain(40, 0.25f, [](float, float) { return 1234.5f; });
    auto mesh = MakeMesh(terrain);
    std::mt19937 rng(5);
    // Stays just inside the 40 x 0.25 = 10 units of terrain, so each ray has ground below it.
    std::uniform_real_distribution<float> across(0.01f, 9.99f);
    for (int i = 0; i < 500; ++i)
    {
        const glm::vec3 origin(across(rng), across(rng), 1240.0f);
        float distance = 0;
        ASSERT_TRUE(mesh->IntersectRay(origin, {0, 0, -1}, distance)) << origin.x << " " << origin.y;
        // 1240 - 1234.5 = 5.5, and both heights are exact in float.
        EXPECT_FLOAT_EQ(distance, 5.5f);
        EXPECT_TRUE(mesh->TestSphere(origin - glm::vec3(0, 0, 5.5f), 0.001f));
        // The box spans z from 1234.4 to 1234.6, straddling the ground, so false (touched) is
        // expected.
        EXPECT_FALSE(mesh->TestBox(origin - glm::vec3(0.01f, 0.01f, 5.6f), origin - glm::vec3(0, 0, 5.4f)));
    }
}

// One thread queries the near mesh and the other the far one, with identical spheres, while both
// also query the same box mesh. Mixed-up caches would show as wrong answers.
TEST(CollisionMesh, ThreadsQueryingDifferentMeshesDoNotShareCaches)
{
    auto near = MakeMesh(SmallTriangleAt({0.03f, -0.1f, -0.1f}));
    auto far = MakeMesh(SmallTriangleAt({0.3f, -0.1f, -0.1f}));
    auto box = MakeMesh(BoxMesh(glm::vec3(0), glm::vec3(1)));
    // Atomic because both threads add to it; the total is read after both joins. Each comparison
    // below adds 1 for a wrong answer and 0 for a right one.
    std::atomic<int> wrong{0};
    auto work = [&](const SB::CollisionMesh& mesh, bool touching)
    {
        for (int i = 0; i < 2000; ++i)
        {
            wrong += mesh.TestSphere({0, 0, 0}, 0.05f) != touching;
            // TestBox returns true for clear, so equality with touching is the error. The box
            // covers x from -0.01 to 0.06, which includes the triangle at 0.03 but not the one at
            // 0.3.
            wrong += mesh.TestBox({-0.01f, -0.01f, -0.01f}, {0.06f, 0.01f, 0.01f}) == touching;
            float distance = 0;
            wrong += !box->IntersectRay({0.5f, 0.5f, -1}, {0, 0, 1}, distance) || distance != 1.0f;
        }
    };
    // std::thread copies its arguments, so std::cref passes the meshes themselves. The joins below
    // keep the meshes and the captured locals alive for as long as the threads use them.
    std::thread a(work, std::cref(*near), true), b(work, std::cref(*far), false);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}
