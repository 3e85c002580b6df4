// The VR world transform: mapping between tracking space and the scene, and the timed
// transitions with their shared clock.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbvrworldtransform.h"

namespace
{
::testing::AssertionResult VectorsNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance)
{
    if (glm::length(actual - expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// A frame of 16.7 ms, which the shared clock counts as 16.
constexpr float kFrame = 0.0167f;

TEST(VRWorldTransform, MapsTrackedPointsAndPosesIntoTheScene)
{
    SB::VRWorldTransform world;
    world.SetRotation(glm::half_pi<float>());
    world.SetTranslation(glm::vec3(1.0f, 0.0f, 0.0f));
    // A quarter turn takes x to y, then the translation applies.
    EXPECT_TRUE(VectorsNear(world.LocalToWorld(glm::vec3(1.0f, 0.0f, 0.0f)), glm::vec3(1.0f, 1.0f, 0.0f), 1e-6f));

    const glm::vec3 points[] = {{0, 0, 0}, {1, 2, 3}, {-4.5f, 0.25f, 1.7f}};
    for (float angle : {0.0f, 0.3f, -2.0f, 3.1f})
    {
        world.SetRotation(angle);
        world.SetTranslation(glm::vec3(0.0f, -1.5f, 1.5f));
        for (const glm::vec3& p : points)
        {
            EXPECT_TRUE(VectorsNear(world.WorldToLocal(world.LocalToWorld(p)), p, 1e-5f)) << "angle " << angle;
            // The rotation keeps heights: it turns about the vertical axis only.
            EXPECT_NEAR(world.LocalToWorld(p).z, p.z + 1.5f, 1e-5f);
        }
        // A pose: orientation m at position p, as a scene matrix.
        const glm::mat4 m = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1.0f, 0.0f, 0.0f));
        const glm::vec3 p(0.5f, -0.2f, 1.6f);
        const glm::mat4 pose = world.PoseToWorld(m, p);
        EXPECT_TRUE(VectorsNear(glm::vec3(pose[3]), world.LocalToWorld(p), 1e-5f));
        EXPECT_TRUE(VectorsNear(glm::vec3(pose[1]), glm::vec3(world.ApplyToMatrix(m)[1]), 1e-6f));
        const glm::mat4 back = world.ApplyInverseToMatrix(world.ApplyToMatrix(m));
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(VectorsNear(glm::vec3(back[c]), glm::vec3(m[c]), 1e-6f));
    }

    // The eye and head helpers map the stored tracking-space poses.
    world.SetRotation(glm::half_pi<float>());
    world.SetTranslation(glm::vec3(2.0f, 0.0f, 0.0f));
    world.SetEyePosition(glm::vec3(1.0f, 0.0f, 1.6f));
    world.SetHeadPosition(glm::vec3(0.0f, 1.0f, 1.7f));
    world.SetEyeMatrix(glm::mat4(1.0f));
    EXPECT_TRUE(VectorsNear(world.GetWorldEyePosition(), glm::vec3(2.0f, 1.0f, 1.6f), 1e-6f));
    EXPECT_TRUE(VectorsNear(world.GetWorldHeadPosition(), glm::vec3(1.0f, 0.0f, 1.7f), 1e-6f));
    // The eye's orientation turns with the world; its translation is not applied.
    const glm::mat4 worldEye = world.GetWorldEyeMatrix();
    EXPECT_TRUE(VectorsNear(glm::vec3(worldEye[0]), glm::vec3(0.0f, 1.0f, 0.0f), 1e-6f));
    EXPECT_TRUE(VectorsNear(glm::vec3(worldEye[3]), glm::vec3(0.0f), 0.0f));
}

TEST(VRWorldTransform, TranslationTransitionIsLinearInWholeMillisecondsAndEndsAbove100)
{
    SB::VRWorldTransform world;
    world.SetTranslation(glm::vec3(0.0f));
    world.StartTranslationTransition(glm::vec3(1.0f, -2.0f, 0.5f));
    for (int frame = 1; frame <= 6; ++frame)
    {
        world.Update(kFrame);
        const float t = 16.0f * frame / 100.0f;
        EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(1.0f, -2.0f, 0.5f) * t, 1e-6f)) << "frame " << frame;
        EXPECT_TRUE(world.IsTranslating()) << "frame " << frame;
    }
    // 112 ms: clamped to the end, and over.
    world.Update(kFrame);
    EXPECT_FALSE(world.IsTranslating());
    EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(1.0f, -2.0f, 0.5f), 0.0f));
    world.Update(kFrame);
    EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(1.0f, -2.0f, 0.5f), 0.0f));
}

TEST(VRWorldTransform, RotationTransitionTurnsTheShortWayAcrossPi)
{
    SB::VRWorldTransform world;
    world.SetRotation(3.0f);
    world.StartRotationTransition(-3.0f);
    float maxStep = 0.0f;
    float previous = 3.0f;
    int frames = 0;
    while (world.IsRotating() && frames < 20)
    {
        world.Update(kFrame);
        ++frames;
        const float angle = world.GetRotationAngle();
        // Every intermediate angle lies on the short arc through pi, never near 0.
        EXPECT_GT(std::fabs(angle), 2.99f) << "frame " << frames;
        // Step measured on the circle.
        const float step = std::fabs(std::remainder(angle - previous, 2.0f * glm::pi<float>()));
        maxStep = std::max(maxStep, step);
        previous = angle;
    }
    EXPECT_EQ(frames, 7);
    EXPECT_NEAR(world.GetRotationAngle(), -3.0f, 1e-6f);
    // The whole turn is 2 pi - 6, about 0.283 radians, spread over the frames.
    EXPECT_LT(maxStep, 0.1f);
    // The matrices follow the angle.
    EXPECT_TRUE(VectorsNear(world.LocalToWorld(glm::vec3(1.0f, 0.0f, 0.0f)),
                            glm::vec3(std::cos(-3.0f), std::sin(-3.0f), 0.0f), 1e-6f));
}

TEST(VRWorldTransform, TransitionsShareOneClock)
{
    SB::VRWorldTransform world;
    world.SetRotation(0.0f);
    world.StartRotationTransition(1.0f);
    world.Update(0.05f); // 50 ms: half way, by the sine and cosine interpolation
    const float halfway = std::atan2(0.5f * std::sin(1.0f), 1.0f + 0.5f * (std::cos(1.0f) - 1.0f));
    EXPECT_NEAR(world.GetRotationAngle(), halfway, 1e-6f);

    // A translation start restarts the shared clock: the rotation starts over from its
    // recorded start angle, so the next frame turns back towards it.
    world.StartTranslationTransition(glm::vec3(0.0f, 0.0f, 1.0f));
    world.Update(0.01f);
    const float tenth = std::atan2(0.1f * std::sin(1.0f), 1.0f + 0.1f * (std::cos(1.0f) - 1.0f));
    EXPECT_NEAR(world.GetRotationAngle(), tenth, 1e-6f);
    EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(0.0f, 0.0f, 0.1f), 1e-6f));

    // Stopping leaves both where they are.
    world.StopTransitions();
    world.Update(0.05f);
    EXPECT_NEAR(world.GetRotationAngle(), tenth, 1e-6f);
    EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(0.0f, 0.0f, 0.1f), 1e-6f));
    EXPECT_FALSE(world.IsRotating());
    EXPECT_FALSE(world.IsTranslating());
}

TEST(VRWorldTransform, OddFrameTimesNeitherBreakNorRushATransition)
{
    SB::VRWorldTransform world;
    world.StartTranslationTransition(glm::vec3(4.0f, 0.0f, 0.0f));
    for (float dt : {-0.5f, std::nanf(""), INFINITY, 0.0f})
    {
        world.Update(dt);
        EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(0.0f), 0.0f)) << dt;
        EXPECT_TRUE(world.IsTranslating()) << dt;
    }
    // A very long frame (a debugger stop) simply ends it.
    world.Update(1.0e9f);
    EXPECT_FALSE(world.IsTranslating());
    EXPECT_TRUE(VectorsNear(world.GetTranslation(), glm::vec3(4.0f, 0.0f, 0.0f), 0.0f));
}
} // namespace
