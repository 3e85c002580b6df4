// The post-processing chain on a real context: the FXAA pass over a hard, shallow edge,
// compared with an FXAA of the same image written in numpy (bilinear sampling, clamped at the
// borders); the uniforms it sets; the switches; and the depth-write mask it restores.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "postprocessing/postprocesschain.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Side in pixels of both the frame copy and the target, so one output pixel covers one input
// texel. The edge y = 0.4x + 6 climbs from 6 at x = 0 to 18.4 at x = 31 and so crosses the whole
// width inside the picture.
constexpr int kSize = 32;

// FXAA of the input picture with the chain's constants, sampled at the output's pixel centres.
// Prints the largest difference from the drawn picture (in levels of 255), the number of
// pixels differing by more than 2, and the number of edge pixels the pass left in between
// black and white.
const char* kReference = R"(
import sys
import numpy as np
from PIL import Image

source = np.asarray(Image.open(sys.argv[1]).convert('RGBA'))[::-1].astype(np.float64) / 255  # rows bottom up
drawn = np.asarray(Image.open(sys.argv[2]).convert('RGBA'))[::-1].astype(np.float64)
h, w = source.shape[:2]
span_max, reduce_min, reduce_mul = 16.0, 1.0 / 12.0, 1.0 / 16.0
texel = np.array([1.0 / w, 1.0 / h])

def sample(uv):
    # Bilinear, clamped to the edge; uv has shape (..., 2).
    x = uv[..., 0] * w - 0.5
    y = uv[..., 1] * h - 0.5
    x0 = np.floor(x); y0 = np.floor(y)
    fx = (x - x0)[..., None]; fy = (y - y0)[..., None]
    def at(xi, yi):
        return source[np.clip(yi, 0, h - 1).astype(int), np.clip(xi, 0, w - 1).astype(int)]
    return ((at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
            (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy)

def luma(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114

j, i = np.mgrid[0:h, 0:w]
uv = np.stack([(i + 0.5) / w, (j + 0.5) / h], axis=-1)
centre = sample(uv)
nw = luma(sample(uv + np.array([-1, -1]) * texel)[..., :3])
ne = luma(sample(uv + np.array([1, -1]) * texel)[..., :3])
sw = luma(sample(uv + np.array([-1, 1]) * texel)[..., :3])
se = luma(sample(uv + np.array([1, 1]) * texel)[..., :3])
m = luma(centre[..., :3])
lo = np.minimum(m, np.minimum(np.minimum(nw, ne), np.minimum(sw, se)))
hi = np.maximum(m, np.maximum(np.maximum(nw, ne), np.maximum(sw, se)))
direction = np.stack([-((nw + ne) - (sw + se)), (nw + sw) - (ne + se)], axis=-1)
reduce = np.maximum((nw + ne + sw + se) * (0.25 * reduce_mul), reduce_min)
scale = 1.0 / (np.minimum(np.abs(direction[..., 0]), np.abs(direction[..., 1])) + reduce)
direction = np.clip(direction * scale[..., None], -span_max, span_max) * texel
narrow = 0.5 * (sample(uv + direction * (1 / 3 - 0.5))[..., :3] + sample(uv + direction * (2 / 3 - 0.5))[..., :3])
wide = narrow * 0.5 + 0.25 * (sample(uv + direction * -0.5)[..., :3] + sample(uv + direction * 0.5)[..., :3])
lw = luma(wide)
rgb = np.where(((lw < lo) | (lw > hi))[..., None], narrow, wide)
reference = np.concatenate([rgb, centre[..., 3:]], axis=-1) * 255
Image.fromarray(np.round(reference[::-1]).astype(np.uint8), 'RGBA').save(sys.argv[2].replace('.png', '-reference.png'))
difference = np.abs(drawn - reference)
between = ((drawn[..., 0] > 8) & (drawn[..., 0] < 247)).sum()
print(int(np.ceil(difference.max())), int((difference > 2).any(axis=-1).sum()), int(between))
)";

// Holds the input picture in m_frame and the drawing target in m_target. SetUp leaves the target
// bound and the input on texture unit 0, so a test only has to set up a chain and call Apply. The
// same bytes stay in m_pixels for the reference script.
class Fxaa : public TestUtil::GLTest
{
protected:
    // Runs once for the suite, before any chain compiles its shader from the base path set here.
    static void SetUpTestSuite()
    {
        ConfigManager::LoadConfig();
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
    }

    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp returns only from that function, so the check
        // after it is what keeps the GL calls below from running.
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        // The frame copy: white below a shallow line, black above; hard-edged stairs.
        ASSERT_EQ(m_frame.Init(kSize, kSize, false, true, true, false), 0);
        // Four bytes a pixel, rows from the bottom up as glTexSubImage2D reads them.
        m_pixels.assign(kSize * kSize * 4, 0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                uint8_t* p = &m_pixels[static_cast<size_t>(y * kSize + x) * 4];
                // At x = 0 rows 0 to 5 are white, at x = 5 rows 0 to 7, at x = 31 rows 0 to 18:
                // steps of two or three pixels.
                const uint8_t v = y < 0.4 * x + 6 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        // glTexSubImage2D fills whichever texture is bound, so the bind has to come first.
        m_frame.BindColorTexture(0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, false), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        // Magenta is neither black nor white, so a pixel that no pass has drawn can be told from a
        // drawn one.
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        // Bound again after the target's setup, so that the input is in place whatever that setup
        // left bound.
        m_frame.BindColorTexture(0);
        // The configuration is shared between tests and one of them turns this switch off, so it
        // is set afresh for each.
        ConfigManager::SetBoolVariable("FXAA", true);
        // Closes the count of earlier draws, so that DrawCalls reports only the test's own.
        SB::RenderStats::GetInstance().Update(0.0f);
    }
    // Puts back the binding and the depth mask while the context is still there, hence before the
    // base TearDown.
    void TearDown() override
    {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDepthMask(GL_TRUE);
        m_target.Unbind();
        TestUtil::GLTest::TearDown();
    }

    static int DrawCalls()
    {
        SB::RenderStats::GetInstance().Update(0.0f);
        return SB::RenderStats::GetInstance().GetDrawCalls();
    }

    SB::FBO m_frame;
    SB::FBO m_target;
    std::vector<uint8_t> m_pixels;
    TestUtil::TempDir m_dir;
};

// Reads one component (0 to 3) of a float uniform back from the program. The array has room for a
// vec4, since GL writes as many values as the uniform has, and its -1 entries remain if nothing is
// read, which matches no value expected here.
float Uniform(const SB::Shader& shader, const char* name, int component = 0)
{
    float values[4] = {-1, -1, -1, -1};
    glGetUniformfv(shader.GetProgramID(), shader.GetUniform(name).location, values);
    return values[component];
}
} // namespace

TEST_F(Fxaa, SmoothsAHardEdgeLikeTheReference)
{
    SB::PostProcessChain chain;
    chain.Init();
    chain.UpdateFromSettings();
    ASSERT_TRUE(chain.AnyEnabled());
    chain.SetTextureSize(glm::vec2(kSize, kSize));
    chain.Apply();
    EXPECT_EQ(DrawCalls(), 1);

    const std::filesystem::path input = m_dir / "fxaa-input.png";
    const std::filesystem::path output = m_dir / "fxaa.png";
    ASSERT_TRUE(TestUtil::SavePicture(input, m_pixels, kSize, kSize));
    ASSERT_TRUE(TestUtil::SavePicture(output, TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize), kSize, kSize));
    std::string verdict;
    ASSERT_EQ(TestUtil::RunPython(kReference, {input.string(), output.string()}, &verdict), 0) << verdict;
    // In the order the script prints them; the -1 values cannot be mistaken for results.
    int largest = -1, beyond = -1, between = -1;
    ASSERT_EQ(std::sscanf(verdict.c_str(), "%d %d %d", &largest, &beyond, &between), 3) << verdict;
    // The script rounds the largest difference up, so 2 here means no channel is off by more than
    // 2 levels. The count below must then be 0; when the check fails it tells a single stray pixel
    // from a wrong picture.
    EXPECT_LE(largest, 2) << verdict;
    EXPECT_EQ(beyond, 0) << verdict;
    // The input holds only 0 and 255, so a pass that merely copied it would count 0 here.
    EXPECT_GE(between, 20) << "the staircase is smoothed: " << verdict;

    // Far from the edge nothing changes; the pass leaves sRGB writes on.
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(kSize - 2, 1, 1, 1), (std::vector<uint8_t>{255, 255, 255, 255}));
    // At x = 1 the edge lies at 6.4, far below row 30, so this pixel is black; the one before, at
    // x = 30 and row 1, lies well under the edge at 18.
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(1, kSize - 2, 1, 1), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
}

TEST_F(Fxaa, SetsItsUniformsEveryPass)
{
    SB::PostProcessChain chain;
    chain.Init();
    ASSERT_EQ(chain.GetFilters().size(), 1u);
    ASSERT_EQ(chain.GetFilters()[0].id, SB::PostProcessChain::kFXAA);
    const SB::Shader& shader = *chain.GetFilters()[0].shader;
    ASSERT_NE(shader.GetProgramID(), 0u);
    chain.UpdateFromSettings();
    // Deliberately not the 32 x 32 of the real textures: the uniform has to follow the size given
    // here.
    chain.SetTextureSize(glm::vec2(1920.0f, 1080.0f));
    chain.Apply();
    EXPECT_EQ(Uniform(shader, "u_inverseFilterTextureSize", 0), 1.0f / 1920.0f);
    EXPECT_EQ(Uniform(shader, "u_inverseFilterTextureSize", 1), 1.0f / 1080.0f);
    EXPECT_EQ(Uniform(shader, "u_inverseFilterTextureSize", 2), 0.0f);
    EXPECT_EQ(Uniform(shader, "u_fxaaSpanMax"), 16.0f);
    EXPECT_EQ(Uniform(shader, "u_fxaaReduceMin"), 0.083333336f);
    EXPECT_EQ(Uniform(shader, "u_fxaaReduceMul"), 0.0625f);
    // Starts at -1, as a failed read would otherwise look like unit 0.
    GLint unit = -1;
    glGetUniformiv(shader.GetProgramID(), shader.GetUniform("u_filterTexture").location, &unit);
    EXPECT_EQ(unit, 0);
}

TEST_F(Fxaa, RestoresTheDepthWriteMask)
{
    SB::PostProcessChain chain;
    chain.Init();
    chain.UpdateFromSettings();
    chain.SetTextureSize(glm::vec2(kSize, kSize));
    // Both values are tried, since a pass that simply turned the mask on afterwards would pass
    // with GL_TRUE alone.
    for (GLboolean before : {GL_TRUE, GL_FALSE})
    {
        glDepthMask(before);
        chain.Apply();
        // Neither GL_TRUE nor GL_FALSE, so a query that wrote nothing fails the comparison.
        GLboolean after = 2;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &after);
        EXPECT_EQ(after, before);
    }
    // The pass itself writes no depth: the target's depth stays cleared.
    glDepthMask(GL_TRUE);
    // glClear obeys the depth mask, which the loop's last round left off; without turning it on
    // first the clear would do nothing.
    glClear(GL_DEPTH_BUFFER_BIT);
    // Depth is written only while the test is enabled, and GL_ALWAYS lets every fragment through,
    // so only the mask can hold the writes back.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    chain.Apply();
    float depth = -1.0f;
    glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);
    // TearDown does not reset the depth function or the test, so they are put back here.
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
}

TEST_F(Fxaa, SwitchesDecideWhatIsDrawn)
{
    SB::PostProcessChain chain;
    EXPECT_FALSE(chain.AnyEnabled()) << "an empty map";
    EXPECT_FALSE(chain.IsEnabled(7)) << "an id never set counts as off";
    // Asked again because looking up an unknown id must not switch anything on.
    EXPECT_FALSE(chain.AnyEnabled());
    chain.Apply(); // no filters, no quad: nothing happens
    chain.Init();

    ConfigManager::SetBoolVariable("FXAA", false);
    chain.UpdateFromSettings();
    EXPECT_FALSE(chain.AnyEnabled());
    // The quad and the filter exist now, so only the switch keeps this from drawing.
    chain.Apply();
    EXPECT_EQ(DrawCalls(), 0);
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(3, 3, 1, 1), (std::vector<uint8_t>{255, 0, 255, 255})) << "target untouched";

    // A second Init replaces the quad and appends a second FXAA entry: two passes.
    ConfigManager::SetBoolVariable("FXAA", true);
    chain.UpdateFromSettings();
    EXPECT_TRUE(chain.AnyEnabled());
    // No UpdateFromSettings follows: the switch read before this Init still holds, and both
    // entries draw under it.
    chain.Init();
    EXPECT_EQ(chain.GetFilters().size(), 2u);
    chain.Apply();
    EXPECT_EQ(DrawCalls(), 2);
}
