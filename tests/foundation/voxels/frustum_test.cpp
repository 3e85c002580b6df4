// The culling frustum against an independent reference: a point is inside the view volume
// exactly when its clip coordinates satisfy -w <= x, y, z <= w. A box with any such point must
// never be culled; boxes far outside are.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/voxels/frustum.h"

namespace
{
bool InsideClip(const glm::mat4& m, const glm::vec3& p)
{
    const glm::vec4 c = m * glm::vec4(p, 1.0f);
    return c.w > 0.0f && std::abs(c.x) <= c.w && std::abs(c.y) <= c.w && std::abs(c.z) <= c.w;
}

TEST(Frustum, IdentityIsTheClipCube)
{
    const Frustum f{glm::mat4(1.0f)};
    for (const glm::vec3& corner : f.GetCorners())
        EXPECT_EQ(glm::abs(corner), glm::vec3(1.0f));
    struct Case
    {
        glm::vec3 min, max;
        bool intersects;
    };
    const Case cases[] = {
        {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true},
        {{0.9f, 0.9f, 0.9f}, {3, 3, 3}, true},
        {{1.5f, -1, -1}, {2, 1, 1}, false},
        {{-1, -3, -1}, {1, -1.01f, 1}, false},
        {{-5, -5, -5}, {5, 5, 5}, true}, // encloses the whole volume
        {{-1, -1, 1.01f}, {1, 1, 2}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.IntersectsBox(c.min, c.max), c.intersects) << c.min.x << " " << c.min.y << " " << c.min.z;
}

TEST(Frustum, NeverCullsABoxWithAVisiblePoint)
{
    const glm::mat4 m = glm::frustum(-0.1f, 0.1f, -0.12f, 0.09f, 0.1f, 50.0f) *
                        glm::lookAt(glm::vec3(3, -20, 4), glm::vec3(0, 0, 1), glm::vec3(0, 0, 1)) *
                        glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    const Frustum f(m);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> position(-60.0f, 60.0f), size(0.5f, 20.0f);
    int visible = 0, culled = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const glm::vec3 min(position(random), position(random), position(random));
        const glm::vec3 max = min + glm::vec3(size(random), size(random), size(random));
        bool anyInside = false;
        for (int s = 0; s <= 6 && !anyInside; ++s)
            for (int t = 0; t <= 6 && !anyInside; ++t)
                for (int u = 0; u <= 6 && !anyInside; ++u)
                    anyInside = InsideClip(m, min + (max - min) * glm::vec3(s, t, u) / 6.0f);
        const bool intersects = f.IntersectsBox(min, max);
        if (anyInside)
        {
            EXPECT_TRUE(intersects) << i;
            ++visible;
        }
        culled += !intersects;
    }
    // Both kinds occur, so the comparison means something.
    EXPECT_GT(visible, 100);
    EXPECT_GT(culled, 1000);
    // A box behind the eye is outside.
    EXPECT_FALSE(f.IntersectsBox(glm::vec3(4, -50, 6), glm::vec3(8, -45, 10)));
}

TEST(Frustum, BrokenMatricesCullEverything)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    glm::mat4 zero(0.0f);
    for (const glm::mat4& m : {glm::mat4(nan), zero})
    {
        const Frustum f(m);
        EXPECT_FALSE(f.IntersectsBox(glm::vec3(-1.0f), glm::vec3(1.0f)));
        EXPECT_FALSE(f.IntersectsBox(glm::vec3(-1e6f), glm::vec3(1e6f)));
    }
}
} // namespace
