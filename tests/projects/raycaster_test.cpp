// The ray caster without the GPU: plane resolution bounds, the hand-over of cast results (gaps,
// the profile texture), surface detection on slab profiles and its rerun with other distance
// thresholds, and the per-frame step's launch check.
#include <gtest/gtest.h>

#include <memory>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "projects/raycaster/raycaster.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Table = std::vector<std::vector<float>>;

glm::mat4 BoxOfWidth(float width)
{
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(width / 2.0f, 0.0f, 0.0f, 0.0f);
    return m;
}

TEST(RayCaster, FreshState)
{
    RayCaster caster(nullptr);
    EXPECT_EQ(caster.GetPlaneResolution(), glm::vec2(3.0f, 3.0f));
    EXPECT_EQ(caster.GetRayTransform(), glm::mat4(0.0f));
    EXPECT_FALSE(caster.IsRayColorMapActive());
    EXPECT_FALSE(caster.HasCastResult());
    EXPECT_EQ(caster.GetProfileTexture(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
    EXPECT_EQ(caster.GetDistanceThresholds(), glm::vec2(0.0f, 1.0f));
}

// About 0.8 rays per voxel across the box's x extent, 1 to 256.
TEST(RayCaster, PlaneResolutionBounds)
{
    struct Case
    {
        float width;
        glm::vec3 voxel;
        float expected;
    };
    const Case cases[] = {
        {0.1f, glm::vec3(1.0f), 1.0f},     {0.0f, glm::vec3(1.0f), 1.0f},
        {100.0f, glm::vec3(1.0f), 80.0f},  {100.0f, glm::vec3(2.0f), 40.0f},
        {320.0f, glm::vec3(1.0f), 256.0f}, {1000.0f, glm::vec3(1.0f), 256.0f},
        {319.0f, glm::vec3(1.0f), 255.0f},
    };
    for (const Case& c : cases)
    {
        RayCaster caster(nullptr);
        caster.SetRayTransform(BoxOfWidth(c.width));
        caster.ComputePlaneResolution(c.voxel);
        EXPECT_EQ(caster.GetPlaneResolution(), glm::vec2(c.expected)) << "width " << c.width;
    }
}

// A weight of 0 at sample 0 keeps the raw sum; later it repeats the previous profile value.
TEST(RayCaster, CastResultsGapsAndProfileTexture)
{
    RayCaster caster(nullptr);
    caster.SetCastResults({}, {}, {});
    caster.SetCastResults({{}}, {{}}, {{}});
    EXPECT_FALSE(caster.HasCastResult()) << "no rays, or rays without samples, change nothing";

    const Table sums = {{5, 6, 0, 8}}, weights = {{0, 2, 0, 4}};
    caster.SetCastResults(sums, sums, weights);
    ASSERT_TRUE(caster.HasCastResult());
    EXPECT_TRUE(caster.IsAnalysisPending());
    EXPECT_EQ(caster.GetSamplesPerRay(), 4);
    EXPECT_EQ(caster.GetRayProfiles(), (Table{{5, 3, 3, 2}}));
    EXPECT_EQ(caster.GetMeanProfile(), (std::vector<float>{0, 3, 0, 2}));
    // Sample s lands on entry roundf(s * 255 / 4): 0, 64, 128, 191; normalised by the largest mean.
    const std::vector<glm::vec4> texture = caster.GetProfileTexture();
    EXPECT_EQ(texture[0], glm::vec4(0.0f));
    EXPECT_EQ(texture[64], glm::vec4(1.0f));
    EXPECT_EQ(texture[128], glm::vec4(0.0f));
    EXPECT_FLOAT_EQ(texture[191].x, 2.0f / 3.0f);
    EXPECT_EQ(texture[100], glm::vec4(0.0f));
    EXPECT_EQ(caster.GetPlaneCoords(), std::vector<glm::vec2>{glm::vec2(0.0f)});

    caster.Reset();
    EXPECT_FALSE(caster.HasCastResult());
    EXPECT_EQ(caster.GetRayTransform(), glm::mat4(0.0f));
    EXPECT_EQ(caster.GetProfileTexture(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
}

// Four rays of 20 samples: three cross a slab at samples 5..14, one sees nothing. Fronts and
// backs are the slab's sample centres in box depth; the empty ray's front is 1 + 1/N; other
// distance thresholds (near = far among them) detect again on the same profiles.
TEST(RayCaster, SlabProfilesGiveFrontAndBackDepths)
{
    const int n = 20;
    std::vector<float> slab(n, 0.0f), empty(n, 0.0f), ones(n, 1.0f);
    for (int s = 5; s <= 14; ++s)
        slab[size_t(s)] = 10.0f;
    const Table sums = {slab, slab, empty, slab}, weights = {ones, ones, ones, ones};
    RayCaster caster(nullptr);
    caster.SetCastResults(sums, sums, weights);
    EXPECT_EQ(caster.GetPlaneCoords(),
              (std::vector<glm::vec2>{{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}}));
    const float front = 1.0f - (2.0f / n) * 5.5f, back = 1.0f - (2.0f * 14 / n + 1.0f / n);
    for (const glm::vec2 thresholds :
         {glm::vec2(0.0f, 1.0f), glm::vec2(0.5f, 0.5f), glm::vec2(0.1f, 0.1f), glm::vec2(0.3f, 0.6f)})
    {
        SCOPED_TRACE(thresholds.x);
        caster.SetDistanceThresholds(thresholds);
        EXPECT_TRUE(caster.IsAnalysisPending());
        caster.DetectSurfaces();
        EXPECT_FALSE(caster.IsAnalysisPending());
        const std::vector<glm::vec3>& results = caster.GetRayResults();
        ASSERT_EQ(results.size(), 4u);
        for (int ray : {0, 1, 3})
        {
            EXPECT_FLOAT_EQ(results[size_t(ray)].x, front);
            EXPECT_FLOAT_EQ(results[size_t(ray)].y, back);
        }
        EXPECT_FLOAT_EQ(results[2].x, 1.0f + 1.0f / n);
        EXPECT_FLOAT_EQ(caster.GetLargestDepthSpan(), front - back);
    }
}

// A front without a back puts both depths at the middle of the threshold window.
TEST(RayCaster, FrontWithoutBackLandsMidWindow)
{
    const int n = 10;
    // The mean profile rises to 100 at the end: the back level is 100, the front level 1.
    std::vector<float> bright(n, 1.0f), dim(n, 0.0f), ones(n, 1.0f);
    bright[9] = 100.0f;
    dim[2] = 5.0f; // above a tenth of the front level, never above a tenth of the back level
    RayCaster caster(nullptr);
    caster.SetCastResults({bright, dim}, {bright, dim}, {ones, ones});
    caster.DetectSurfaces();
    const std::vector<glm::vec3>& results = caster.GetRayResults();
    ASSERT_EQ(results.size(), 2u);
    const int middle = (0 + 9) / 2;
    EXPECT_FLOAT_EQ(results[1].x, 1.0f - (2.0f / n) * (middle + 0.5f));
    EXPECT_FLOAT_EQ(results[1].y, 1.0f - (2.0f * middle / n + 1.0f / n));
}

// The launch check: without the setting it marks itself done at once; with it, it waits for a
// current project instead of casting into none; a held result without a project is dropped.
TEST(RayCaster, LaunchCheckWaitsForAProject)
{
    Core core;
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    RayCaster off(&core);
    off.Update(0.016f);
    EXPECT_TRUE(off.IsLaunchCastDone());
    ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
    off.Update(0.016f);
    EXPECT_FALSE(off.IsSiteActive()) << "turning the setting on later casts nothing";

    RayCaster on(&core);
    for (int frame = 0; frame < 3; ++frame)
        on.Update(0.016f);
    EXPECT_FALSE(on.IsLaunchCastDone());
    EXPECT_FALSE(on.IsSiteActive());
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);

    const std::vector<float> one(4, 1.0f);
    on.SetCastResults({one}, {one}, {one});
    ASSERT_TRUE(on.HasCastResult());
    on.Update(0.016f);
    EXPECT_FALSE(on.HasCastResult());
}
} // namespace
