#include <gtest/gtest.h>

#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/interactivepointdualtransformation.h"
#include "interactiveobject/objectscene.h"

namespace
{
std::shared_ptr<InteractivePoint> PointAt(const glm::vec3& position, float radius)
{
    auto point = std::make_shared<InteractivePoint>();
    point->m_position = position;
    point->SetRadius(radius);
    return point;
}

std::shared_ptr<InteractiveBox> UnitBoxAt(const glm::vec3& position)
{
    auto box = std::make_shared<InteractiveBox>();
    box->m_position = position;
    box->SetSize(glm::vec3(1.0f));
    return box;
}
} // namespace

TEST(InteractiveObjectTest, KindsAndDefaults)
{
    InteractivePoint point;
    FixedInteractivePoint fixed;
    InteractiveBox box;
    EXPECT_FLOAT_EQ(point.GetRadius(), 0.1f);
    EXPECT_TRUE(point.m_enabled);
    EXPECT_FALSE(point.m_grabbed);
    EXPECT_FALSE(point.m_grabStarted);
    EXPECT_FALSE(point.m_onGrab);
    EXPECT_EQ(point.m_rotation, glm::mat4(1.0f));
    EXPECT_EQ(box.GetSize(), glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(box.GetScale(), 1.0f);

    EXPECT_TRUE(point.IsMovable());
    EXPECT_FALSE(point.IsScalable());
    EXPECT_FALSE(fixed.IsMovable());
    EXPECT_FALSE(fixed.IsScalable());
    EXPECT_TRUE(box.IsMovable());
    EXPECT_TRUE(box.IsScalable());
    // A fixed point still intersects like a point.
    fixed.SetRadius(0.045f);
    EXPECT_TRUE(fixed.IsIntersecting(glm::vec3(0.04f, 0.0f, 0.0f), 0.0f));
    EXPECT_FALSE(fixed.IsIntersecting(glm::vec3(0.05f, 0.0f, 0.0f), 0.0f));

    int grabs = 0;
    point.SetOnGrabCallback([&] { ++grabs; });
    point.m_onGrab();
    EXPECT_EQ(grabs, 1);
}

TEST(InteractiveObjectTest, PointIntersectionIsStrict)
{
    // Query point 0.5 away, r 0.25 + radius 0.25 = 0.5 exactly: no hit; a little closer hits.
    auto point = PointAt(glm::vec3(1.0f, 2.0f, 3.0f), 0.25f);
    EXPECT_FALSE(point->IsIntersecting(glm::vec3(1.5f, 2.0f, 3.0f), 0.25f));
    EXPECT_TRUE(point->IsIntersecting(glm::vec3(1.49f, 2.0f, 3.0f), 0.25f));
    point->m_enabled = false;
    EXPECT_FALSE(point->IsIntersecting(glm::vec3(1.0f, 2.0f, 3.0f), 1.0f));
}

TEST(InteractiveObjectTest, BoxIntersectionTable)
{
    struct Case
    {
        glm::vec3 size;
        float scale;
        glm::vec3 p;
        float r;
        bool hit;
    };
    const Case cases[] = {
        {{1, 1, 1}, 1.0f, {1.04f, 0.5f, 0.5f}, 0.0f, true},   // 0.04 outside the +x face
        {{1, 1, 1}, 1.0f, {1.06f, 0.5f, 0.5f}, 0.0f, false},  // 0.06 outside
        {{1, 1, 1}, 1.0f, {0.5f, -0.04f, 0.5f}, 0.0f, true},  // 0.04 below the -y face
        {{1, 1, 1}, 1.0f, {0.5f, -0.06f, 0.5f}, 0.0f, false}, // 0.06 below
        {{1, 1, 1}, 1.0f, {1.3f, 0.5f, 0.5f}, 0.3f, true},    // the radius widens the slack
        {{2, 2, 2}, 1.0f, {1, 1, 1}, 0.0f, true},             // centre
        {{2, 2, 2}, 1.0f, {-0.5f, 1, 1}, 0.0f, false},        // 0.5 before the -x face
        // Scale 2: the box spans [0, 2] in the world, distances measured unscaled (0.1 world =
        // 0.05 box units, still inside the slack).
        {{1, 1, 1}, 2.0f, {1.9f, 1.0f, 1.0f}, 0.0f, true},
        {{1, 1, 1}, 2.0f, {2.08f, 1.0f, 1.0f}, 0.0f, true},
        {{1, 1, 1}, 2.0f, {2.2f, 1.0f, 1.0f}, 0.0f, false},
    };
    for (const Case& c : cases)
    {
        InteractiveBox box;
        box.SetSize(c.size);
        box.SetTransformation(glm::scale(glm::mat4(1.0f), glm::vec3(c.scale)));
        EXPECT_EQ(box.IsIntersecting(c.p, c.r), c.hit)
            << "size " << c.size.x << " scale " << c.scale << " p (" << c.p.x << ", " << c.p.y << ", " << c.p.z
            << ") r " << c.r;
    }
}

TEST(InteractiveObjectTest, TransformationsRoundTrip)
{
    // A box given a rotation scaled by 2 gives the same matrix back, with scale 2.
    InteractiveBox box;
    glm::mat4 m = glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
    m = glm::scale(m, glm::vec3(2.0f));
    m[3] = glm::vec4(4.0f, -1.0f, 0.5f, 1.0f);
    box.SetTransformation(m);
    EXPECT_NEAR(box.GetScale(), 2.0f, 1e-6f);
    const glm::mat4 back = box.GetTransformation();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(back[c][r], m[c][r], 1e-5f) << c << "," << r;
    EXPECT_EQ(box.m_position, glm::vec3(4.0f, -1.0f, 0.5f));

    // Uneven scales reduce to the mean column length: (1 + 2 + 3) / 3 = 2.
    box.SetTransformation(glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)));
    EXPECT_NEAR(box.GetScale(), 2.0f, 1e-6f);
    EXPECT_NEAR(box.m_rotation[0][0], 0.5f, 1e-6f);
    EXPECT_NEAR(box.m_rotation[2][2], 1.5f, 1e-6f);

    // A point takes column 3's x, y, z as its position; its rotation keeps (0, 0, 0, 1) there.
    InteractivePoint point;
    glm::mat4 p(1.0f);
    p[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    p[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);
    p[3] = glm::vec4(5.0f, 6.0f, 7.0f, 2.0f);
    point.SetTransformation(p);
    EXPECT_EQ(point.m_position, glm::vec3(5.0f, 6.0f, 7.0f));
    EXPECT_EQ(point.m_rotation[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(point.m_rotation[0], glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    const glm::mat4 t = point.GetTransformation();
    EXPECT_EQ(t[3], glm::vec4(5.0f, 6.0f, 7.0f, 1.0f));
    EXPECT_EQ(t[1], glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f));

    // A rotation whose [3][3] is not 1 is reported and kept.
    glm::mat4 odd(1.0f);
    odd[3][3] = 2.0f;
    point.SetRotationAndPosition(glm::vec3(1.0f), odd);
    EXPECT_EQ(point.m_rotation[3][3], 2.0f);
    EXPECT_EQ(point.m_position, glm::vec3(1.0f));

    // The position-and-rotation form stores both as given; the point then stands at
    // T(position) x rotation.
    const glm::mat4 quarter = glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(0.0f, 0.0f, 1.0f));
    point.SetTransformation(glm::vec3(1.0f, 2.0f, 3.0f), quarter);
    EXPECT_EQ(point.m_rotation, quarter);
    const glm::vec4 moved = point.GetTransformation() * glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(moved.x, 1.0f, 1e-6f);
    EXPECT_NEAR(moved.y, 3.0f, 1e-6f);
    EXPECT_NEAR(moved.z, 3.0f, 1e-6f);
}

// The label handle kind: a point that is never scaled, calls its callback after every
// SetTransformation (none set: nothing), and keeps a second position and rotation as given.
TEST(InteractiveObjectTest, DualTransformationPoint)
{
    InteractivePointDualTransformation handle(4);
    EXPECT_EQ(handle.m_id, 4);
    EXPECT_EQ(handle.m_radius, 0.1f);
    EXPECT_FALSE(handle.IsScalable());
    EXPECT_TRUE(handle.IsMovable());
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    handle.SetTransformation(m); // no callback yet
    int calls = 0;
    handle.SetTransformationCallback([&] { calls += handle.m_position == glm::vec3(4.0f, 5.0f, 6.0f) ? 1 : 100; });
    m[3] = glm::vec4(4.0f, 5.0f, 6.0f, 1.0f);
    handle.SetTransformation(m);
    EXPECT_EQ(calls, 1); // after the position was taken
    glm::mat4 odd(1.0f);
    odd[3][3] = 3.0f;
    handle.SetSecondTransformation(glm::vec3(7.0f), odd); // reported, kept
    EXPECT_EQ(handle.m_secondPosition, glm::vec3(7.0f));
    EXPECT_EQ(handle.m_secondRotation[3][3], 3.0f);
}

TEST(ObjectSceneTest, ClosestIntersectingObject)
{
    ObjectScene scene;
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(0.0f), 1.0f), nullptr);

    auto a = PointAt(glm::vec3(1.0f, 0.0f, 0.0f), 0.5f);
    auto b = PointAt(glm::vec3(-1.0f, 0.0f, 0.0f), 0.5f); // as far as a
    auto c = PointAt(glm::vec3(0.0f, 3.0f, 0.0f), 0.5f);  // too far
    scene.AddObject(a);
    scene.AddObject(b);
    scene.AddObject(c);
    scene.AddObject(nullptr);
    EXPECT_EQ(scene.GetObjects().size(), 3u);
    // Equal distances: the earlier registered wins.
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(0.0f), 0.6f), a);
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(-0.1f, 0.0f, 0.0f), 0.6f), b);
    a->m_enabled = false;
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(0.0f), 0.6f), b);

    // A disabled box is never returned, even around the query point; the distance to a box is
    // taken to its corner, so a nearer point beats a box that contains the query point.
    auto box = UnitBoxAt(glm::vec3(5.0f, 0.0f, 0.0f));
    scene.AddObject(box);
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(5.5f, 0.5f, 0.5f), 0.0f), box);
    auto nearPoint = PointAt(glm::vec3(5.5f, 0.5f, 0.9f), 0.5f); // 0.4 away; box corner 0.87
    scene.AddObject(nearPoint);
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(5.5f, 0.5f, 0.5f), 0.0f), nearPoint);
    nearPoint->m_enabled = false;
    box->m_enabled = false;
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(5.5f, 0.5f, 0.5f), 0.0f), nullptr);
}

TEST(ObjectSceneTest, RemovalKeepsOrderAndDropsReleasedObjects)
{
    ObjectScene scene;
    auto a = PointAt(glm::vec3(0.0f), 0.1f);
    auto b = PointAt(glm::vec3(1.0f), 0.1f);
    auto c = PointAt(glm::vec3(2.0f), 0.1f);
    scene.AddObject(a);
    scene.AddObject(b);
    scene.AddObject(c);
    EXPECT_TRUE(scene.RemoveObject(a));
    ASSERT_EQ(scene.GetObjects().size(), 2u);
    EXPECT_EQ(scene.GetObjects()[0], b);
    EXPECT_EQ(scene.GetObjects()[1], c);
    EXPECT_FALSE(scene.RemoveObject(a));
    EXPECT_EQ(scene.GetObjects().size(), 2u);

    // Registered twice: one removal takes the first entry only.
    scene.AddObject(b);
    EXPECT_TRUE(scene.RemoveObject(b));
    ASSERT_EQ(scene.GetObjects().size(), 2u);
    EXPECT_EQ(scene.GetObjects()[0], c);
    EXPECT_EQ(scene.GetObjects()[1], b);

    // Released by its owner: dropped; still held: stays. The last entry takes a dropped one's place.
    auto d = PointAt(glm::vec3(3.0f), 0.1f);
    auto e = PointAt(glm::vec3(4.0f), 0.1f);
    scene.AddObject(d);
    scene.AddObject(e);
    c.reset();
    d.reset();
    scene.RemoveUnreferencedObjects();
    ASSERT_EQ(scene.GetObjects().size(), 2u);
    EXPECT_EQ(scene.GetObjects()[0], e);
    EXPECT_EQ(scene.GetObjects()[1], b);
}
