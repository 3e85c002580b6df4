// What the analysis requests compute from a render's settings: the mask program's uniforms for
// meshing a channel, and the automatic counting threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/voxelproject/voxelproject_analysis.h"

namespace
{
using Render = RenderSchemes::Render;

// A render with plain (not logarithmic) parameters and two variants, the second with COLORMAP.
Render MakeRender(bool colorMap)
{
    Render r("r", "F", "V", "");
    auto addFloat = [&](const char* name, float v)
    {
        Render::FloatParameter p;
        p.name = name;
        p.uniform = std::string("u_") + name;
        p.value = v;
        p.min = 0.0f;
        p.max = 10.0f;
        r.GetFloatVect().push_back(p);
    };
    auto addVec2 = [&](const char* name, glm::vec2 v)
    {
        Render::Vec2Parameter p;
        p.name = name;
        p.uniform = std::string("u_") + name;
        p.value = v;
        p.max = glm::vec2(1.0f);
        r.GetVect2().push_back(p);
    };
    auto addVec3 = [&](const char* name, glm::vec3 v)
    {
        Render::Vec3Parameter p;
        p.name = name;
        p.uniform = std::string("u_v3") + name;
        p.value = v;
        p.max = glm::vec3(10.0f);
        r.GetVect3().push_back(p);
    };
    auto addVec4 = [&](const char* name, glm::vec4 v)
    {
        Render::Vec4Parameter p;
        p.name = name;
        p.uniform = std::string("u_v4") + name;
        p.value = v;
        p.max = glm::vec4(10.0f);
        r.GetVect4().push_back(p);
    };
    addFloat("Contrast", 2.0f);
    addFloat("Intensity", 3.0f);
    addFloat("Intensity  Ch. 4", 0.5f);
    addVec2("Threshold", {0.2f, 0.8f});
    addVec2("Window", {0.1f, 0.9f});
    addVec3("Intensity", {1.0f, 2.0f, 4.0f});
    addVec4("Contrast", {1.0f, 0.5f, 0.25f, 2.0f});
    addVec4("RGBA Threshold Low", {0.5f, 0.1f, 0.0f, 0.0f});
    addVec4("RGBA Threshold High", {0.4f, 0.7f, 1.0f, 1.0f});
    addVec4("RGBA Window Low", {0.0f, 0.3f, 0.0f, 0.95f});
    addVec4("RGBA Window High", {1.0f, 0.6f, 1.0f, 1.0f});
    Render::Variant plain;
    Render::Variant mapped;
    Render::Option option;
    option.name = "COLORMAP";
    option.defines = "COLORMAP";
    mapped.options.emplace("COLORMAP", option);
    r.GetVariants() = {plain, mapped};
    r.SetActiveVariant(colorMap ? 1 : 0);
    return r;
}
} // namespace

TEST(MeshingUniforms, ChannelBoundsNarrowTheRender)
{
    struct Case
    {
        const char* name;
        bool colorMap;
        int channel;
        int channels;
        float contrast;
        float intensity;
        glm::vec2 threshold;
        glm::vec2 window;
    };
    const std::vector<Case> cases{
        // Threshold (0.2, 0.8) with channel bounds 0.5 and 0.4: low 0.5 is not below high 0.4.
        {"channel 0 of 2", true, 0, 2, 2.0f, 3.0f, {0.4f, 0.4f}, {0.1f, 0.9f}},
        {"channel 1 of 2", true, 1, 2, 1.0f, 6.0f, {0.2f, 0.7f}, {0.3f, 0.6f}},
        {"channel 2 of 3", true, 2, 3, 0.5f, 12.0f, {0.2f, 0.8f}, {0.1f, 0.9f}},
        {"channel 3 of 4", true, 3, 4, 4.0f, 1.5f, {0.2f, 0.8f}, {0.9f, 0.9f}},
        {"one channel: the render alone", true, 0, 1, 2.0f, 3.0f, {0.2f, 0.8f}, {0.1f, 0.9f}},
        {"channel 7 clamped to 3", true, 7, 4, 4.0f, 1.5f, {0.2f, 0.8f}, {0.9f, 0.9f}},
        {"no colour map: neutral", false, 0, 2, 1.0f, 1.0f, {0.0f, 1.0f}, {0.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Render r = MakeRender(c.colorMap);
        const ProjectAnalysis::MeshingUniforms u = ProjectAnalysis::GetMeshingUniforms(r, c.channel, c.channels, true);
        EXPECT_TRUE(u.overlapMask);
        EXPECT_EQ(u.useColorMap, c.colorMap);
        EXPECT_EQ(u.cullPaint, 0);
        EXPECT_FLOAT_EQ(u.contrast, c.contrast);
        EXPECT_FLOAT_EQ(u.intensity, c.intensity);
        EXPECT_FLOAT_EQ(u.threshold.x, c.threshold.x);
        EXPECT_FLOAT_EQ(u.threshold.y, c.threshold.y);
        EXPECT_FLOAT_EQ(u.window.x, c.window.x);
        EXPECT_FLOAT_EQ(u.window.y, c.window.y);
        EXPECT_GE(u.nativeThreshold.x, 0.0f);
        EXPECT_LE(u.nativeThreshold.y, 1.0f);
    }
}

// The counting threshold follows the channel's native low threshold (the higher of the render's
// threshold low and the point of the window where intensity * t^contrast reaches 1/65535) but
// never falls below 1/255, however low (or not a number) the render's threshold is. The render of
// MakeRender: contrast 2, intensity 3, window (0.1, 0.9); expected values worked out by hand.
TEST(AutoCountThreshold, FollowsTheNativeLowThresholdAndNeverFallsBelowOneLevelOfEight)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        float thresholdLow;
        glm::vec2 window;
        int channel;
        int channels;
        float expected;
    };
    // 0.1 + 0.8 * sqrt(1 / (65535 * 3)): where 3 t^2 reaches one 16-bit level in (0.1, 0.9).
    constexpr float kWindowPoint = 0.10180423f;
    const Case cases[] = {
        {"threshold -100: the window's point", -100.0f, {0.1f, 0.9f}, 0, 1, kWindowPoint},
        {"threshold -1", -1.0f, {0.1f, 0.9f}, 0, 1, kWindowPoint},
        {"threshold 0", 0.0f, {0.1f, 0.9f}, 0, 1, kWindowPoint},
        {"threshold 0.001", 0.001f, {0.1f, 0.9f}, 0, 1, kWindowPoint},
        {"threshold not a number", kNaN, {0.1f, 0.9f}, 0, 1, kWindowPoint},
        {"threshold 0.5 above the window's point", 0.5f, {0.1f, 0.9f}, 0, 1, 0.5f},
        {"threshold 2 clamped to 1", 2.0f, {0.1f, 0.9f}, 0, 1, 1.0f},
        // 0.9 * sqrt(1 / (65535 * 3)) = 0.00203, below 1/255.
        {"window from 0: raised to 1/255", 0.0f, {0.0f, 0.9f}, 0, 1, 0.003921569f},
        // Channel 0 of 2: its threshold (0.5, 0.4) caps the low threshold at 0.4.
        {"channel 0 of 2", 0.0f, {0.1f, 0.9f}, 0, 2, 0.4f},
        // Channel 1 of 2: window (0.3, 0.6), intensity 3 * 2, contrast 2 * 0.5:
        // 0.3 + 0.3 / (65535 * 6).
        {"channel 1 of 2", 0.0f, {0.1f, 0.9f}, 1, 2, 0.30000076f},
        // Channel 3: its window low 0.95 above the render's high 0.9 closes the window at 0.9.
        {"channel 7 taken as channel 3", 0.0f, {0.1f, 0.9f}, 7, 4, 0.9f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Render r = MakeRender(false);
        r.FindVec2Parameter("Threshold")->value = glm::vec2(c.thresholdLow, 0.9f);
        r.FindVec2Parameter("Window")->value = c.window;
        EXPECT_NEAR(ProjectAnalysis::AutoCountThreshold(r, c.channel, c.channels), c.expected, 1e-7f);
    }
}
