// The head slab's two planes, worked out by hand for a few placements.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/headslabmanager/headslabmanager.h"
#include "projects/baseproject.h"

namespace
{
void ExpectPlane(const glm::vec4& actual, const glm::vec4& expected)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
}
} // namespace

TEST(HeadSlabManagerTest, PlanesFaceEachOtherAcrossTheSlab)
{
    struct Case
    {
        const char* name;
        glm::vec3 eye, forward;
        float width;
        glm::mat4 worldToVoxel, worldToModel;
        glm::vec3 voxelScale;
        glm::vec4 a, b;
    };
    const float s = 1.0f / std::sqrt(5.0f);
    const Case cases[] = {
        // Eye at the origin looking along -z: planes at z = -0.4 and z = -0.6.
        {"identity", {0, 0, 0}, {0, 0, -1}, 0.2f, glm::mat4(1.0f), glm::mat4(1.0f), {1, 1, 1},
         {0, 0, -1, -0.4f}, {0, 0, 1, 0.6f}},
        // The volume 10 further along z in voxels: planes at z = 9.6 and 9.4.
        {"shifted", {0, 0, 0}, {0, 0, -1}, 0.2f, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 10)),
         glm::mat4(1.0f), {1, 1, 1}, {0, 0, -1, 9.6f}, {0, 0, 1, -9.4f}},
        // Eye at (1, 0, 0) looking along +x, voxels twice as dense: p = 1.4 -> 2.8, q = 1.9 -> 3.8.
        {"scaled", {1, 0, 0}, {1, 0, 0}, 0.5f, glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), glm::mat4(1.0f),
         {1, 1, 1}, {1, 0, 0, -2.8f}, {-1, 0, 0, 3.8f}},
        // Uneven voxel scale turns the normal: (1, 1, 0) scaled by (1, 2, 1) is (1, 2, 0) / sqrt 5;
        // p = 0.4 (1, 1, 0) / sqrt 2, q = 0.6 (1, 1, 0) / sqrt 2.
        {"uneven", {0, 0, 0}, glm::normalize(glm::vec3(1, 1, 0)), 0.2f, glm::mat4(1.0f), glm::mat4(1.0f), {1, 2, 1},
         {s, 2 * s, 0, -3 * s * 0.4f / std::sqrt(2.0f)}, {-s, -2 * s, 0, 3 * s * 0.6f / std::sqrt(2.0f)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        glm::vec4 a, b;
        HeadSlabManager::ComputeSlab(c.eye, c.forward, c.width, c.worldToVoxel, c.worldToModel, c.voxelScale, a, b);
        ExpectPlane(a, c.a);
        ExpectPlane(b, c.b);
    }
}

TEST(HeadSlabManagerTest, StartsDisabledWithTheLeftHand)
{
    HeadSlabManager slab;
    EXPECT_FALSE(slab.GetEnabled());
    EXPECT_FALSE(slab.GetRightHand());
    // Nothing to do without a view or a project, enabled or not.
    slab.Update(nullptr, nullptr);
    slab.SetEnabled(true);
    slab.Update(nullptr, nullptr);
    slab.SetRightHand(true);
    EXPECT_TRUE(slab.GetRightHand());
}
