// The tablet's arithmetic without GL: where a pointer ray hits the screen and which hand it
// names, the measurement texts, the channel arguments of its actions and the whiteboard's
// mapping of screen positions to texture pixels. Expected values are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "tablet/tablet.h"

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(TabletScreen, RayHitsOnTheScreenFaceOfTheGrabBox)
{
    // The box at the origin, unrotated, scale 1: the screen lies in the plane y = 0 from
    // x = 0.0225 to 0.4375 (width 0.415) and z = 0.01 to 0.31 (height 0.3); rays run along +y.
    const glm::mat4 identity(1.0f);
    struct Row
    {
        glm::vec3 origin;
        glm::vec3 direction;
        bool right;
        float distance;
        glm::vec2 position;
        int id;
    } rows[] = {
        // Screen centre from 0.5 m in front: t 0.5, position (0, 0).
        {{0.23f, -0.5f, 0.16f}, {0, 1, 0}, true, 0.5f, {0.0f, 0.0f}, 0},
        // The same ray from the left hand: id 1.
        {{0.23f, -0.5f, 0.16f}, {0, 1, 0}, false, 0.5f, {0.0f, 0.0f}, 1},
        // The screen's lower left corner region: lx 0.0415, lz 0.03 -> (-0.8, -0.8).
        {{0.064f, -1.0f, 0.04f}, {0, 1, 0}, true, 1.0f, {-0.8f, -0.8f}, 0},
        // A direction twice as long halves t.
        {{0.23f, -0.5f, 0.16f}, {0, 2, 0}, true, 0.25f, {0.0f, 0.0f}, 0},
        // Inside the 0.01125 margin left of the screen: x = 0.0125, lx -0.01 -> -1.0482 (a hit).
        {{0.0125f, -0.2f, 0.16f}, {0, 1, 0}, true, 0.2f, {-1.0481928f, 0.0f}, 0},
        // Beyond the margin (lx -0.0125): a miss.
        {{0.01f, -0.2f, 0.16f}, {0, 1, 0}, true, 0.0f, {0.0f, 0.0f}, 0},
        // Above the screen's top (lz 0.301): a miss.
        {{0.23f, -0.2f, 0.311f}, {0, 1, 0}, true, 0.0f, {0.0f, 0.0f}, 0},
        // Parallel to the screen: a miss.
        {{0.23f, -0.2f, 0.16f}, {1, 0, 0}, true, 0.0f, {0.0f, 0.0f}, 0},
        // Pointing away from the screen (the plane behind the controller): a miss.
        {{0.23f, -0.2f, 0.16f}, {0, -1, 0}, true, 0.0f, {0.0f, 0.0f}, 0},
        // From behind the screen along +y, the plane lies behind: t < 0, a miss.
        {{0.23f, 0.2f, 0.16f}, {0, 1, 0}, true, 0.0f, {0.0f, 0.0f}, 0},
        // Not a number: a miss.
        {{kNaN, -0.2f, 0.16f}, {0, 1, 0}, true, 0.0f, {0.0f, 0.0f}, 0},
    };
    for (const Row& r : rows)
    {
        const MenuViewIntersection hit =
            Tablet::IntersectScreen(r.origin, r.direction, identity, glm::vec3(0.0f), 1.0f, r.right);
        SCOPED_TRACE(testing::Message() << "origin " << r.origin.x << "," << r.origin.y << "," << r.origin.z);
        EXPECT_NEAR(hit.distance, r.distance, 1e-5f);
        EXPECT_NEAR(hit.normalizedPosition.x, r.position.x, 1e-4f);
        EXPECT_NEAR(hit.normalizedPosition.y, r.position.y, 1e-4f);
        EXPECT_EQ(hit.view, r.distance > 0.0f ? 9 : 0);
        EXPECT_EQ(hit.id, r.distance > 0.0f ? r.id : 0);
    }
}

TEST(TabletScreen, BoxRotationPositionAndScaleMoveTheScreen)
{
    // The box turned 90 degrees about z (its x along world y, its y along world -x), at
    // (1, 2, 3), scale 2: the screen plane is world x = 1, its x axis world +y, z up. A ray along
    // world -x hits it; the point 0.23 x 2 along the box's x and 0.16 x 2 up is the centre.
    const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    const glm::vec3 position(1.0f, 2.0f, 3.0f);
    const MenuViewIntersection hit = Tablet::IntersectScreen(glm::vec3(2.5f, 2.46f, 3.32f), glm::vec3(-1, 0, 0),
                                                             rotation, position, 2.0f, false);
    EXPECT_NEAR(hit.distance, 1.5f, 1e-5f);
    EXPECT_NEAR(hit.normalizedPosition.x, 0.0f, 1e-4f);
    EXPECT_NEAR(hit.normalizedPosition.y, 0.0f, 1e-4f);
    EXPECT_EQ(hit.view, 9);
    EXPECT_EQ(hit.id, 1);
    // A rotation matrix scaled by 3 gives the same axes once normalised.
    const MenuViewIntersection scaled = Tablet::IntersectScreen(glm::vec3(2.5f, 2.46f, 3.32f), glm::vec3(-1, 0, 0),
                                                                rotation * 3.0f, position, 2.0f, false);
    EXPECT_NEAR(scaled.distance, 1.5f, 1e-5f);
}

TEST(TabletTexts, MeasurementTexts)
{
    const std::string label = "<b><c#3C3C3C46>POROSITY </c></b> ";
    EXPECT_EQ(Tablet::PorosityText(0.05f), label + "5.000%");
    EXPECT_EQ(Tablet::PorosityText(0.1234f), label + "12.34%");
    EXPECT_EQ(Tablet::PorosityText(1.0f), label + "100.0%");
    EXPECT_EQ(Tablet::PorosityText(0.0f), label + "0.000%");
    EXPECT_EQ(Tablet::PorosityText(kNaN), label);

    // Colour (1, 0.5, 0.25, 1): 255, 127.5 -> 127, 63.75 -> 63, 255.
    const glm::vec4 colour(1.0f, 0.5f, 0.25f, 1.0f);
    EXPECT_EQ(Tablet::AverageIntensityText(123.456789f, colour), "<c#ff7f3fff>\u25A0</c>123.45");
    EXPECT_EQ(Tablet::AverageIntensityText(0.0f, glm::vec4(0.0f)), "<c#00000000>\u25A0</c>0.0000");
    EXPECT_EQ(Tablet::AverageIntensityText(-1.0f, colour), "");
    EXPECT_EQ(Tablet::AverageIntensityText(kNaN, colour), "");
    // Components outside 0..1 are held at the ends.
    EXPECT_EQ(Tablet::AverageIntensityText(5.0f, glm::vec4(2.0f, -1.0f, kNaN, 1.0f)), "<c#ff0000ff>\u25A0</c>5.0000");

    EXPECT_EQ(Tablet::ColocalizationText(1, 0.4567f), "<b><c#e89c38ff>45.67%</c></b> of the 1st channel's volume");
    EXPECT_EQ(Tablet::ColocalizationText(2, 1.0f), "<b><c#e89c38ff>100.00%</c></b> of the 2nd channel's volume");
}

TEST(TabletActions, ChannelArgumentsAreDecimalDigitsBelowTheChannelCount)
{
    struct Row
    {
        const char* argument;
        int channels;
        int channel; // -1: refused
    } rows[] = {
        {"0", 2, 0},  {"1", 2, 1},   {"3", 4, 3},   {"3", 2, -1},  {"2", 2, -1}, {"01", 4, 1},
        {"", 4, -1},  {"-1", 4, -1}, {"+1", 4, -1}, {" 1", 4, -1}, {"1 ", 4, -1}, {"1x", 4, -1},
        {"0x1", 4, -1}, {"1.0", 4, -1}, {"4294967297", 4, -1}, {"0", 0, -1},
    };
    for (const Row& r : rows)
    {
        int channel = 77;
        const bool accepted = Tablet::ParseChannel(r.argument, r.channels, channel);
        EXPECT_EQ(accepted, r.channel >= 0) << '"' << r.argument << "\" of " << r.channels;
        EXPECT_EQ(channel, r.channel >= 0 ? r.channel : 77) << '"' << r.argument << '"';
    }
}

TEST(TabletWhiteboard, ScreenPositionsMapToTexturePixels)
{
    // A 736 x 444 texture shown over the middle 94.5 % of a 520-pixel-high screen's width, below
    // its 75-pixel tab bar. A pointer at screen share f = (nx + 1) / 2 lies over texture share
    // (f - 0.0275) / 0.945: x = int(736 (f - 0.0275) / 0.945), y = int(444 (1 - 520 / 445 (ny + 1) / 2)).
    const glm::ivec2 size(736, 444);
    struct Row
    {
        glm::vec2 normalized;
        glm::ivec2 pixel;
    } rows[] = {
        {{0.0f, 0.0f}, {368, 184}},     // 444 x 0.41573 = 184.58
        {{-1.0f, -1.0f}, {-21, 444}},   // the screen's left edge lies left of the board: 736 x -0.0291 = -21.4
        {{1.0f, -1.0f}, {757, 444}},    // 736 x 1.0291 = 757.4
        {{-0.945f, 0.0f}, {0, 184}},    // the board's left edge: texture column 0
        {{0.945f, 0.0f}, {735, 184}},   // just inside the board's right edge (0.945f < 0.945): the last column
        {{0.5f, 0.5f}, {562, 54}},      // 736 x 0.76455 = 562.71; 444 (1 - 0.876404) = 54.88
        {{0.0f, 1.0f}, {368, -74}},     // the top of the tab bar: 444 x -0.168539 = -74.83
        {{0.0f, 0.8f}, {368, -22}},     // inside the tab bar: 444 (1 - 520 / 445 x 0.9) = -22.95
    };
    for (const Row& r : rows)
        EXPECT_EQ(Tablet::WhiteboardPixel(r.normalized, size, 520), r.pixel)
            << r.normalized.x << "," << r.normalized.y;
    // The first row below the tab bar: ny = 1 - 2 x 75 / 520 maps to y 0.
    EXPECT_EQ(Tablet::WhiteboardPixel(glm::vec2(0.0f, 1.0f - 150.0f / 520.0f), size, 520).y, 0);
    // Far outside the screen the pixel stays a finite int.
    const glm::ivec2 far = Tablet::WhiteboardPixel(glm::vec2(1e30f, -1e30f), size, 520);
    EXPECT_EQ(far, glm::ivec2(1 << 30, 1 << 30));
}
} // namespace
