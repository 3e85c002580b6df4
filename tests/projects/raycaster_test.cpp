// The ray caster without the GPU: plane resolution bounds, the hand-over of cast results (gaps,
// the profile texture), surface detection on slab profiles and its rerun with other distance
// thresholds, the per-frame step's launch check, a save after the step dropped the cast, and the
// drawing of the box outline, the ray box and the rays into a geometry renderer without a GL
// context.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/raycaster/raycaster.h"
#include "projects/voxelproject/voxelproject.h"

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
// backs are the slab's sample centres in box depth; the empty ray's front is 1 + 1/N, which the
// analysis's median filter (over the whole 2 x 2 grid: the upper middle of the sorted window)
// replaces by the slab's; other distance thresholds (near = far among them) detect again on the
// same profiles.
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
        // Without a ray box (all zeros) no thickness is measured: the filtered back depths stay
        // and every ray is marked missed.
        for (int ray : {0, 1, 2, 3})
        {
            EXPECT_FLOAT_EQ(results[size_t(ray)].x, front);
            EXPECT_FLOAT_EQ(results[size_t(ray)].y, back);
            EXPECT_EQ(results[size_t(ray)].z, -1.0f);
        }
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

// The per-frame step drops a held cast when there is no current project or when an export is
// asked for, and with it the cast's box. The site stays active, but "Save Active Site" then
// stores nothing (a site of the all-zero box would draw its outline and labels at the origin)
// and says why; the next cast is saved with its own box.
TEST(RayCaster, ASaveAfterTheStepDroppedTheCastStoresNoClearedBox)
{
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    const std::vector<float> one(4, 1.0f);
    const glm::mat4 box = glm::translate(BoxOfWidth(4.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    for (const bool withProject : {false, true})
    {
        SCOPED_TRACE(withProject ? "an export of the current project" : "no current project");
        Core core(glm::ivec2(96, 96), true);
        if (withProject)
        {
            auto* project = new VoxelProject(&core, false);
            project->Init();
            core.SetProject(project);
        }
        RayCaster caster(&core);
        caster.SetRayTransform(box);
        caster.SetSiteActive(true);
        caster.SetCastResults({one}, {one}, {one});
        ASSERT_TRUE(caster.HasCastResult());
        if (withProject)
            caster.RequestExport();
        caster.Update(0.016f);
        ASSERT_FALSE(caster.HasCastResult());
        ASSERT_EQ(caster.GetRayTransform(), glm::mat4(0.0f));
        ASSERT_TRUE(caster.IsSiteActive()) << "a reset leaves the site active";

        TestUtil::LogCapture log;
        EXPECT_FALSE(caster.SaveActiveSite());
        EXPECT_TRUE(caster.GetSites().empty()) << "a site of the cleared box";
        EXPECT_FALSE(caster.IsSiteActive()) << "nothing is left to save";
        EXPECT_TRUE(log.Contains("RayCaster: the site is not saved: its cast was reset")) << log.Text();
        EXPECT_FALSE(caster.SaveActiveSite());

        caster.SetRayTransform(box);
        caster.SetSiteActive(true);
        caster.SetCastResults({one}, {one}, {one});
        EXPECT_TRUE(caster.SaveActiveSite());
        ASSERT_EQ(caster.GetSites().size(), 1u);
        EXPECT_EQ(caster.GetSites().begin()->second.boxTransform, box);
        core.CloseProjects();
    }
}

// The trigger's release casts a new box, whose result comes back some frames later. A save in
// between stores nothing (the figures held are the earlier cast's), says why and leaves the site
// active; once the result has come, the save stores the site at its box. In the other order (the
// result first) the save stores it at once. Either way the site carries the figures of its own
// cast: those of a profile that differs from the earlier cast's.
TEST(RayCaster, ASiteIsSavedOnlyWithTheResultOfItsOwnBox)
{
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    Core core(glm::ivec2(96, 96), true);
    RayCaster caster(&core);
    // A slab across the middle of the rays, thick in the first cast and thin in the others.
    auto slab = [](int from, int to)
    {
        std::vector<float> profile(64, 0.0f);
        for (int s = from; s < to; ++s)
            profile[size_t(s)] = 200.0f;
        return profile;
    };
    const std::vector<float> weights(64, 1.0f);
    const std::vector<float> thick = slab(8, 56), thin = slab(28, 36);
    const glm::mat4 first = glm::translate(BoxOfWidth(4.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    caster.SetRayTransform(first);
    caster.SetSiteActive(true);
    caster.SetCastResults({thick}, {thick}, {weights});
    ASSERT_TRUE(caster.SaveActiveSite());
    const float thickFigure = caster.GetSites().begin()->second.thickness;
    for (const bool resultFirst : {false, true})
    {
        SCOPED_TRACE(resultFirst ? "the result, then the save" : "the save, then the result");
        const glm::mat4 box = glm::translate(BoxOfWidth(2.0f), glm::vec3(resultFirst ? 5.0f : -5.0f, 0.0f, 7.0f));
        const size_t before = caster.GetSites().size();
        caster.SetRayTransform(box);
        caster.SetSiteActive(true);
        if (!resultFirst)
        {
            TestUtil::LogCapture log;
            EXPECT_FALSE(caster.SaveActiveSite());
            EXPECT_EQ(caster.GetSites().size(), before) << "a site with the earlier cast's figures";
            EXPECT_TRUE(caster.IsSiteActive());
            EXPECT_TRUE(log.Contains("RayCaster: the site is not saved yet: the cast of its box has no result yet"))
                << log.Text();
        }
        caster.SetCastResults({thin}, {thin}, {weights});
        ASSERT_TRUE(caster.SaveActiveSite());
        ASSERT_EQ(caster.GetSites().size(), before + 1);
        const RayCaster::Site& site = caster.GetSites().rbegin()->second;
        EXPECT_EQ(site.boxTransform, box);
        EXPECT_NE(site.thickness, thickFigure) << "the earlier cast's thickness";
    }
}

// Drawing into a renderer without a GL context, counted and checked vertex by vertex.
struct DrawFixture
{
    Core core{glm::ivec2(96, 96), true};
    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    // Voxel space to world: scale 2, moved.
    glm::mat4 world = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, -2.0f, 3.0f)), glm::vec3(2.0f));
    // A box of half extents (0.5, 1.5, 0.25) turned a quarter about z, centred at (4, 5, 6).
    glm::mat4 box = glm::scale(glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 5.0f, 6.0f)),
                                           glm::half_pi<float>(), glm::vec3(0.0f, 0.0f, 1.0f)),
                               glm::vec3(0.5f, 1.5f, 0.25f));
};

void ExpectNear(const glm::vec3& got, const glm::vec3& want, const std::string& what)
{
    EXPECT_LT(glm::length(got - want), 1e-4f) << what << ": (" << got.x << " " << got.y << " " << got.z << ") want ("
                                              << want.x << " " << want.y << " " << want.z << ")";
}

// The outline: two rings and four pillars, each corner coloured by which of its coordinates
// are +1, so the box's axes can be read off the colours.
TEST(RayCasterDrawing, BoxOutlineCornersColoursAndEdges)
{
    DrawFixture f;
    DrawBoxOutline(f.renderer, f.box, 0.003f);
    const glm::ivec3 corners[18] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1},
                                    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},  {-1, -1, 1},
                                    {-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}, {1, -1, 1},
                                    {1, 1, -1},   {1, 1, 1},   {-1, 1, -1}, {-1, 1, 1}};
    const auto& v = f.renderer.GetVertices();
    ASSERT_EQ(v.size(), 18u);
    for (int i = 0; i < 18; ++i)
    {
        const glm::ivec3 c = corners[i];
        ExpectNear(v[size_t(i)].position, glm::vec3(f.box * glm::vec4(glm::vec3(c), 1.0f)), std::to_string(i));
        EXPECT_FLOAT_EQ(v[size_t(i)].size, 0.003f);
        const int want[4] = {c.x > 0 ? 255 : 0, c.y > 0 ? 255 : 0, c.z > 0 ? 255 : 0, 255};
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(v[size_t(i)].color[ch], want[ch]) << i << " channel " << ch;
    }
    // Twelve segments, each joining corners that differ in one coordinate, no edge twice.
    const std::vector<uint32_t>& lines = f.renderer.GetGlowLineIndices();
    ASSERT_EQ(lines.size(), 24u);
    std::set<std::pair<int, int>> edges;
    for (size_t e = 0; e < 12; ++e)
    {
        const glm::ivec3 a = corners[lines[2 * e]], b = corners[lines[2 * e + 1]];
        EXPECT_EQ(glm::abs(a - b).x + glm::abs(a - b).y + glm::abs(a - b).z, 2) << e;
        auto key = [](glm::ivec3 p) { return (p.x + 1) * 9 + (p.y + 1) * 3 + (p.z + 1); };
        edges.insert(std::minmax(key(a), key(b)));
    }
    EXPECT_EQ(edges.size(), 12u);
    EXPECT_TRUE(f.renderer.GetGlowCylinderIndices().empty());
    EXPECT_EQ(f.renderer.GetBatchStart(), 18);
}

// The ray box in the world: its outline (width scaled with the placement), four entry cones
// along the box's y axis and eight threshold spheres at the near and far depths.
TEST(RayCasterDrawing, RayBoxConesAndThresholdMarkers)
{
    DrawFixture f;
    RayCaster caster(&f.core);
    caster.SetDistanceThresholds(glm::vec2(0.25f, 0.75f));
    caster.DrawRayBox(f.renderer, f.world, f.box);
    const glm::mat4 x = f.world * f.box;
    const auto& v = f.renderer.GetVertices();
    ASSERT_EQ(v.size(), 18u + 8u + 8u);
    for (size_t i = 0; i < 18; ++i)
        EXPECT_FLOAT_EQ(v[i].size, 0.003f * 2.0f) << i;
    ExpectNear(v[0].position, glm::vec3(x * glm::vec4(-1, -1, -1, 1)), "outline start");
    ExpectNear(v[7].position, glm::vec3(x * glm::vec4(1, 1, 1, 1)), "outline far corner");
    EXPECT_EQ(f.renderer.GetGlowLineIndices().size(), 24u);

    const glm::vec3 d = glm::normalize(glm::vec3(x[1]));
    const glm::ivec2 entries[4] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (int c = 0; c < 4; ++c)
    {
        const glm::vec3 k(x * glm::vec4(float(entries[c].x), 1.0f, float(entries[c].y), 1.0f));
        const auto& base = v[18 + 2 * size_t(c)];
        const auto& tip = v[18 + 2 * size_t(c) + 1];
        ExpectNear(base.position, k, "cone base " + std::to_string(c));
        ExpectNear(tip.position, k + 0.05f * d, "cone tip " + std::to_string(c));
        EXPECT_FLOAT_EQ(base.size, 0.0006f);
        EXPECT_FLOAT_EQ(tip.size, 0.006f);
        for (const auto* p : {&base, &tip})
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(p->color[ch], 127);
    }
    EXPECT_EQ(f.renderer.GetGlowCylinderIndices(), (std::vector<uint32_t>{18, 19, 20, 21, 22, 23, 24, 25}));

    const glm::vec3 markers[8] = {{-1, 0.5f, 1},  {-1, 0.5f, -1},  {1, 0.5f, -1},  {1, 0.5f, 1},
                                  {-1, -0.5f, 1}, {-1, -0.5f, -1}, {1, -0.5f, -1}, {1, -0.5f, 1}};
    for (int m = 0; m < 8; ++m)
    {
        ExpectNear(v[26 + size_t(m)].position, glm::vec3(x * glm::vec4(markers[m], 1.0f)), "marker " + std::to_string(m));
        EXPECT_FLOAT_EQ(v[26 + size_t(m)].size, 0.006f);
        EXPECT_EQ(v[26 + size_t(m)].color[3], 127);
    }
    EXPECT_EQ(f.renderer.GetSWCSphereIndices(), (std::vector<uint32_t>{26, 27, 28, 29, 30, 31, 32, 33}));
    EXPECT_EQ(f.renderer.GetBatchStart(), 34);
}

// One line per measured ray, from its front surface in the world; before a cast none.
TEST(RayCasterDrawing, RaysStartAtTheirFrontSurfaces)
{
    DrawFixture f;
    RayCaster caster(&f.core);
    caster.DrawRays(f.renderer, f.world);
    EXPECT_TRUE(f.renderer.GetVertices().empty()) << "no results, no rays";

    const int n = 20;
    std::vector<float> slab(n, 0.0f), empty(n, 0.0f), ones(n, 1.0f);
    for (int s = 5; s <= 14; ++s)
        slab[size_t(s)] = 10.0f;
    caster.SetRayTransform(f.box);
    caster.SetCastResults({slab, slab, empty, slab}, {slab, slab, empty, slab}, {ones, ones, ones, ones});
    caster.DetectSurfaces();
    caster.DrawRays(f.renderer, f.world);
    const auto& v = f.renderer.GetVertices();
    const std::vector<glm::vec3>& results = caster.GetRayResults();
    const std::vector<glm::vec2>& plane = caster.GetPlaneCoords();
    ASSERT_EQ(results.size(), 4u);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(f.renderer.GetGlowLineIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The analysis made the sample flat (the median filter over the 2 x 2 grid), so every ray
    // has the same thickness: normalised 1, light yellow, drawn along the mean normal.
    const glm::vec3 normal(f.world * glm::vec4(caster.GetMeanNormal(), 0.0f));
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(results[i].z, 1.0f);
        const glm::vec3 front(f.world * f.box * glm::vec4(plane[i].x, results[i].x, plane[i].y, 1.0f));
        ExpectNear(v[2 * i].position, front, "ray " + std::to_string(i));
        ExpectNear(v[2 * i + 1].position, front + results[i].y * normal, "ray end " + std::to_string(i));
        for (size_t e : {2 * i, 2 * i + 1})
        {
            EXPECT_FLOAT_EQ(v[e].size, 0.005f * 2.0f);
            EXPECT_EQ(v[e].color[0], 255);
            EXPECT_EQ(v[e].color[1], 255);
            EXPECT_EQ(v[e].color[2], 127);
            EXPECT_EQ(v[e].color[3], 255);
        }
    }
}

// Without a current project the per-frame drawing draws nothing and says so once.
TEST(RayCasterDrawing, NothingIsDrawnWithoutAProject)
{
    DrawFixture f;
    RayCaster caster(&f.core);
    TestUtil::LogCapture log;
    caster.DrawRayBox(f.box);
    caster.DrawRays();
    EXPECT_TRUE(f.renderer.GetVertices().empty());
    const std::string text = log.Text();
    const std::string warning = "the ray box and the rays are not drawn: there is no current project";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "reported once";
}
} // namespace
