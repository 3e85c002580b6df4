// The procedural user head: vertex and batch counts per emotion (worked out by hand from the
// feature table), the frame alone when the face is hidden, colours, the mouth clamp, the frown
// that closes above an opening of 0.1, and the raised hand beside the head or upright above it.
#include <gtest/gtest.h>

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "geometryrenderer/geometryrenderer.h"

namespace
{
float Lowest(const GeometryRenderer& r, size_t from)
{
    float lowest = 1e9f;
    for (size_t i = from; i < r.GetVertices().size(); ++i)
        lowest = std::min(lowest, r.GetVertices()[i].position.y);
    return lowest;
}

TEST(UserHead, HiddenFaceDrawsOnlyTheFrame)
{
    for (int emotion = 0; emotion <= 6; ++emotion)
    {
        GeometryRenderer r(0);
        r.DrawUserHead(glm::ivec3(200), glm::mat4(1.0f), 0.5f, false, emotion);
        EXPECT_EQ(r.GetVertices().size(), 18u) << emotion;
        EXPECT_EQ(r.GetSWCSphereIndices().size(), 18u) << emotion;
        // 4 + 4 x 1 + 4 segments, two indices each.
        EXPECT_EQ(r.GetSWCCylinderIndices().size(), 24u) << emotion;
        EXPECT_TRUE(r.GetPlanes().empty());
    }
}

TEST(UserHead, FeaturesPerEmotion)
{
    struct Case
    {
        int emotion;
        float mouth;
        size_t vertices; // 18 frame + 3 plate + features
    };
    const Case cases[] = {
        {0, 0.0f, 21 + 2 + 5},     // dot eyes, neutral mouth
        {1, 0.0f, 21 + 2 + 7},     // dot eyes, smile
        {2, 0.1f, 21 + 2 + 4 + 4}, // brows, open frown
        {3, 0.5f, 21 + 2 + 4 + 7}, // brows, closed frown
        {4, 0.0f, 21 + 8 + 7 + 8}, // arcs, smile, arm and three fingers
        {5, 0.0f, 21 + 8 + 5},     // crosses, neutral mouth
        {9, 0.0f, 21 + 2 + 5},     // unknown: neutral
    };
    for (const Case& c : cases)
    {
        GeometryRenderer r(0);
        r.DrawUserHead(glm::ivec3(200), glm::mat4(1.0f), c.mouth, true, c.emotion);
        EXPECT_EQ(r.GetVertices().size(), c.vertices) << c.emotion;
        EXPECT_EQ(r.GetPlanes().size(), 3u) << c.emotion;
    }
}

TEST(UserHead, ColoursPlacementAndMouthClamp)
{
    GeometryRenderer r(0);
    const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    r.DrawUserHead(glm::ivec3(255, 100, 7), head, 5.0f, true, 0);
    const auto& v = r.GetVertices();
    ASSERT_GE(v.size(), 28u);
    EXPECT_EQ(v[0].position, glm::vec3(1.0f - 0.18f, 2.0f - 0.12f, 3.0f));
    EXPECT_EQ(v[0].color[0], 127);
    EXPECT_EQ(v[0].color[1], 50);
    EXPECT_EQ(v[0].color[2], 3);
    EXPECT_EQ(v[0].color[3], 255);
    // Vertex 6 is the back end of the first edge, in the rear colour.
    EXPECT_FLOAT_EQ(v[6].position.z, 3.12f);
    EXPECT_EQ(v[6].color[0], 25);
    EXPECT_EQ(v[6].color[1], 10);
    EXPECT_EQ(v[6].color[2], 0);
    // The mouth opens at most to -0.03 - 0.06.
    EXPECT_NEAR(Lowest(r, 23), 2.0f - 0.09f, 1e-6f);
    EXPECT_NEAR(v[23].position.z, 3.0f - 0.0072f, 1e-6f);

    GeometryRenderer closed(0);
    closed.DrawUserHead(glm::ivec3(255), glm::mat4(1.0f), -2.0f, true, 0);
    EXPECT_NEAR(Lowest(closed, 23), -0.03f, 1e-6f);
}

TEST(UserHead, RaisedHandBesideTheHeadOrAboveIt)
{
    GeometryRenderer r(0);
    r.DrawUserHead(glm::ivec3(255), glm::mat4(1.0f), 0.0f, true, 4);
    // The arm follows the frame (18), plate (3), arcs (8) and smile (7).
    const auto& v = r.GetVertices();
    EXPECT_NEAR(v[36].position.x, -0.19375f, 1e-6f);
    EXPECT_NEAR(v[36].position.y, 0.225f, 1e-6f);
    EXPECT_NEAR(v[37].position.x, -0.125f, 1e-6f);
    EXPECT_FLOAT_EQ(v[37].size, 0.0632f);

    GeometryRenderer hand(0);
    hand.DrawRaisedHand(glm::ivec3(255), glm::mat4(1.0f));
    ASSERT_EQ(hand.GetVertices().size(), 8u);
    EXPECT_EQ(hand.GetVertices()[0].position.x, 0.0f);
    EXPECT_EQ(hand.GetVertices()[1].position.x, 0.0f);
    EXPECT_NEAR(hand.GetVertices()[5].position.x, 0.008f, 1e-6f);
    EXPECT_NEAR(hand.GetVertices()[7].position.x, -0.02f, 1e-6f);
    // The arm is a cylinder strip without spheres: spheres only at the six finger vertices.
    EXPECT_EQ(hand.GetSWCSphereIndices().size(), 6u);
}
} // namespace
