// The cut plane tool's geometry without GL: snapping to the data axes, a world cut carried into a
// project's voxel space (voxel size not 1 x 1 x 1, turned and scaled project), the slab's two
// planes, the slab width dial, and the outline a plane draws on the data box.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "projects/usercoordinateframetransformation.h"
#include "toolchain/components/cutplanetool/cutplane.h"

namespace
{
float PlaneAt(const glm::vec4& plane, const glm::vec3& p) { return glm::dot(glm::vec3(plane), p) + plane.w; }

TEST(CutPlaneGeometry, SnapToAxisTable)
{
    const float c30 = std::cos(glm::radians(30.0f)), s30 = std::sin(glm::radians(30.0f));
    const struct
    {
        glm::vec3 v, expected;
        const char* why;
    } table[] = {
        {{c30, s30, 0.0f}, {1, 0, 0}, "30 degrees from x"},
        {{-c30, 0.0f, s30}, {-1, 0, 0}, "30 degrees from -x"},
        {{0.1f, -0.9f, 0.3f}, {0, -1, 0}, "mostly -y"},
        {{0.2f, 0.3f, 0.9f}, {0, 0, 1}, "mostly z"},
        {{1.0f, 1.0f, 0.0f}, {1, 0, 0}, "a tie keeps the first"},
        {{0.0f, -1.0f, 1.0f}, {0, -1, 0}, "a tie of y and z keeps y"},
        {{0.0f, 0.0f, 0.0f}, {-1, 0, 0}, "zero: x, negative"},
        {{0.0f, 0.0f, -0.0f}, {-1, 0, 0}, "negative zero"},
    };
    for (const auto& c : table)
        EXPECT_EQ(SnapToAxis(c.v), c.expected) << c.why;
}

// A placement with an uneven voxel size, a turn and a scale: the carried plane holds exactly the
// voxel points whose world points lie on the world plane.
TEST(CutPlaneGeometry, CarriedPlaneMatchesTheWorldPlane)
{
    UserCoordinateFrameTransformation t;
    t.SetVoxelScale({0.3f, 0.7f, 1.9f});
    t.SetScale(0.04f);
    t.SetRotation(glm::rotate(glm::mat4(1.0f), glm::radians(35.0f), glm::normalize(glm::vec3(1, 2, 3))));
    t.SetPosition({0.2f, -0.1f, 1.3f});
    const glm::vec3 position(0.25f, -0.05f, 1.2f);
    const glm::vec3 direction = glm::normalize(glm::vec3(0.3f, -0.8f, 0.5f));
    const CutPlane::VoxelCut cut = CutPlane::CarryIntoProject(t, position, direction, false);
    EXPECT_NEAR(glm::length(cut.normal), 1.0f, 1e-6f);
    const glm::vec4 plane(cut.normal, -glm::dot(cut.normal, cut.point));
    // Two directions in the world plane, and points on and off it.
    const glm::vec3 e1 = glm::normalize(glm::cross(direction, glm::vec3(0, 0, 1)));
    const glm::vec3 e2 = glm::cross(direction, e1);
    for (const float a : {-0.1f, 0.0f, 0.07f})
        for (const float b : {-0.05f, 0.12f})
        {
            const glm::vec3 world = position + a * e1 + b * e2;
            EXPECT_NEAR(PlaneAt(plane, t.WorldToVoxel(world)), 0.0f, 2e-3f) << a << " " << b;
            // The same point 0.01 along the cut direction lies on the positive side, by the
            // voxel distance of 0.01 along the carried normal.
            const glm::vec3 off = t.WorldToVoxel(world + 0.01f * direction);
            EXPECT_GT(PlaneAt(plane, off), 0.0f);
        }
    // Snapped: the nearest data axis.
    const CutPlane::VoxelCut snapped = CutPlane::CarryIntoProject(t, position, direction, true);
    EXPECT_EQ(snapped.normal, SnapToAxis(cut.normal));
}

// The slab's planes face each other w apart along the cut direction (in the world).
TEST(CutPlaneGeometry, SlabPlanesAreTheWidthApart)
{
    UserCoordinateFrameTransformation t;
    t.SetVoxelScale({0.3f, 0.7f, 1.9f});
    t.SetScale(0.05f);
    const glm::vec3 position(0.0f, 0.0f, 1.2f);
    const glm::vec3 direction = glm::normalize(glm::vec3(0.0f, -1.0f, 0.2f));
    for (const float w : {0.001f, 0.05f, 0.3f})
    {
        const CutPlane::VoxelCut cut = CutPlane::CarryIntoProject(t, position, direction, false);
        const glm::vec3 q = glm::vec3(t.GetInverseCorrectedTransform() * glm::vec4(position + w * direction, 1.0f));
        const glm::vec4 front(cut.normal, -glm::dot(cut.normal, cut.point));
        const glm::vec4 back(-cut.normal, glm::dot(cut.normal, q));
        // World points between the planes are on the kept side of both; points beyond are not.
        for (const float f : {0.1f, 0.5f, 0.9f})
        {
            const glm::vec3 inside = t.WorldToVoxel(position + f * w * direction);
            EXPECT_GT(PlaneAt(front, inside), 0.0f) << w << " " << f;
            EXPECT_GT(PlaneAt(back, inside), 0.0f) << w << " " << f;
        }
        EXPECT_LT(PlaneAt(back, t.WorldToVoxel(position + 1.2f * w * direction)), 0.0f) << w;
        EXPECT_LT(PlaneAt(front, t.WorldToVoxel(position - 0.2f * w * direction)), 0.0f) << w;
    }
}

TEST(CutPlaneGeometry, SlabWidthDialTable)
{
    const struct
    {
        float width;
        int current, previous;
        float expected;
        bool stepped;
        const char* why;
    } table[] = {
        {0.05f, 3, 2, 0.049f, true, "up narrows"},
        {0.05f, 2, 3, 0.051f, true, "down widens"},
        {0.05f, 0, 24, 0.049f, true, "24 to 0 is up"},
        {0.05f, 24, 0, 0.051f, true, "0 to 24 is down"},
        {0.05f, 9, 3, 0.049f, true, "several detents: one step"},
        {0.001f, 4, 3, 0.001f, true, "the narrowest stays"},
        {0.0015f, 4, 3, 0.0005f, true, "above the narrowest steps"},
        {0.5f, 3, 4, 0.5f, true, "the widest stays"},
        {0.4995f, 3, 4, 0.5005f, true, "below the widest steps"},
        {0.05f, 7, 7, 0.05f, false, "no turn"},
    };
    for (const auto& c : table)
    {
        bool stepped = !c.stepped;
        EXPECT_NEAR(CutPlane::StepSlabWidth(c.width, c.current, c.previous, stepped), c.expected, 1e-6f) << c.why;
        EXPECT_EQ(stepped, c.stepped) << c.why;
    }
}

// Outlines on the box (-2,-3,-4)..(2,3,4).
TEST(CutPlaneGeometry, OutlineTable)
{
    const glm::vec3 m(-2, -3, -4), M(2, 3, 4);
    // A plane through the middle parallel to the z faces: the rectangle of the four corners.
    {
        const std::vector<glm::vec3> outline = PlaneOutline({0, 0, 1, 0}, m, M, false);
        ASSERT_EQ(outline.size(), 4u);
        for (const glm::vec3& p : outline)
        {
            EXPECT_EQ(p.z, 0.0f);
            EXPECT_EQ(std::abs(p.x), 2.0f);
            EXPECT_EQ(std::abs(p.y), 3.0f);
        }
        // Neighbours share an x or a y: the polygon goes round, never across.
        for (size_t k = 0; k < 4; ++k)
        {
            const glm::vec3 a = outline[k], b = outline[(k + 1) % 4];
            EXPECT_TRUE(a.x == b.x || a.y == b.y) << k;
            EXPECT_FALSE(a.x == b.x && a.y == b.y) << k;
        }
    }
    // A plane cutting off the corner (2, 3, 4): x + y + z = 8.5 meets the three edges there.
    {
        const std::vector<glm::vec3> outline = PlaneOutline({1, 1, 1, -8.5f}, m, M, false);
        ASSERT_EQ(outline.size(), 3u);
        for (const glm::vec3& p : outline)
            EXPECT_NEAR(p.x + p.y + p.z, 8.5f, 1e-5f);
    }
    // A plane x = -2 through the minimum x face: the x edges start there (t = 0) and give
    // nothing; the y and z edges on that face lie in the plane (no crossing): nothing at all.
    EXPECT_TRUE(PlaneBoxIntersection({1, 0, 0, 2}, m, M).empty());
    // x = 2 (t = 1 at the far end of every x edge): the four corners of that face.
    EXPECT_EQ(PlaneBoxIntersection({1, 0, 0, -2}, m, M).size(), 4u);
    // Above the box, parallel to the top face: nothing, or the top face with snapping.
    EXPECT_TRUE(PlaneOutline({0, 0, 1, -6}, m, M, false).empty());
    const std::vector<glm::vec3> top = PlaneOutline({0, 0, 1, -6}, m, M, true);
    ASSERT_EQ(top.size(), 4u);
    for (const glm::vec3& p : top)
        EXPECT_EQ(p.z, 4.0f);
    // An empty slot draws nothing, with or without snapping.
    EXPECT_TRUE(PlaneOutline(glm::vec4(0.0f), m, M, true).empty());
    EXPECT_TRUE(PlaneOutline(glm::vec4(0.0f), m, M, false).empty());
    // The nearest face of a plane below the box is the bottom face, in the corner order.
    const std::vector<glm::vec3> bottom = NearestBoxFace({0, 0, 1, 9}, m, M);
    ASSERT_EQ(bottom.size(), 4u);
    EXPECT_EQ(bottom[0], glm::vec3(M.x, M.y, m.z));
    EXPECT_EQ(bottom[1], glm::vec3(m.x, M.y, m.z));
    EXPECT_EQ(bottom[2], glm::vec3(m.x, m.y, m.z));
    EXPECT_EQ(bottom[3], glm::vec3(M.x, m.y, m.z));
    // A not-a-number plane gives nothing and does not hang.
    EXPECT_TRUE(PlaneOutline({std::nanf(""), 0, 1, 0}, m, M, true).empty());
}

TEST(CutPlaneGeometry, DashesTable)
{
    // A square of side 1 with dash 0.3: per edge dashes [0,0.3], [0.6,0.9] (the gap after the
    // second ends past the edge); a dash 2 long covers an edge with one solid dash.
    const std::vector<glm::vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const auto dashes = OutlineDashes(square, 0.3f);
    ASSERT_EQ(dashes.size(), 8u);
    EXPECT_NEAR(dashes[1].first.x, 0.6f, 1e-6f);
    EXPECT_NEAR(dashes[1].second.x, 0.9f, 1e-6f);
    // The closing edge runs from the last point to the first.
    EXPECT_EQ(dashes[6].first, glm::vec3(0, 1, 0));
    // Dash 0.25: the last dash [0.5, 0.75] and then s = 1 ends the edge.
    const auto quarter = OutlineDashes(square, 0.25f);
    ASSERT_EQ(quarter.size(), 8u);
    // The last dash of an edge ends exactly at its end point (dash 0.4: [0, .4], [.8, 1]).
    const auto ends = OutlineDashes(square, 0.4f);
    ASSERT_EQ(ends.size(), 8u);
    EXPECT_EQ(ends[1].second, glm::vec3(1, 0, 0));
    const auto solid = OutlineDashes(square, 2.0f);
    ASSERT_EQ(solid.size(), 4u);
    EXPECT_EQ(solid[0].second, glm::vec3(1, 0, 0));
    for (const float bad : {0.0f, -1.0f, std::nanf(""), INFINITY})
        EXPECT_TRUE(OutlineDashes(square, bad).empty()) << bad;
}
} // namespace
