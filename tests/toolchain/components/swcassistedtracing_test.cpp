// The analysis of assisted tracing on pictures whose answers are known: a uniform disc (centre
// and the radius of the disc's second moment, worked out by hand), a saturated disc (the same
// radius), black and all-white pictures, a lone bright pixel (no ring qualifies), a padded
// row stride, and random blobs whose weighted centroid scipy computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "toolchain/components/swctool/swcassistedtracing.h"

namespace
{
constexpr int kSize = AssistedTracingAnalysis::kSize;

std::vector<uint8_t> Disc(int cx, int cy, int radius, uint8_t value, size_t stride = kSize)
{
    std::vector<uint8_t> image(stride * kSize, 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius)
                image[size_t(y) * stride + x] = value;
    return image;
}

// A uniform disc of radius 40 fills the rings 1 to 39 with its value and leaves the rest black:
// R = sqrt(2 sum j^3 / sum j) over j = 1..39 = sqrt(2 x 608400 / 780) = sqrt(1560).
const float kDiscRadius40 = std::sqrt(1560.0f);
} // namespace

TEST(AssistedTracingAnalysis, KnownPictures)
{
    AssistedTracingAnalysis analysis;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> image;
        int cx, cy;
        float radius; // NaN: no radius
        bool black;
    };
    std::vector<uint8_t> white(size_t(kSize) * kSize, 255);
    std::vector<uint8_t> dot(size_t(kSize) * kSize, 0);
    dot[100 * kSize + 50] = 200;
    const float none = std::nanf("");
    const Case cases[] = {
        {"disc of 200", Disc(300, 200, 40, 200), 300, 200, kDiscRadius40, false},
        // The median search reaches 255: a saturated fibre is measured like any other.
        {"saturated disc", Disc(300, 200, 40, 255), 300, 200, kDiscRadius40, false},
        {"dim disc", Disc(120, 400, 12, 3), 120, 400, std::sqrt(2.0f * 4356.0f / 66.0f), false},
        {"black", std::vector<uint8_t>(size_t(kSize) * kSize, 0), 256, 256, 5.0f, true},
        {"lone pixel", dot, 50, 100, none, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const AssistedTracingResult r = analysis.Analyze(c.image.data(), kSize);
        EXPECT_EQ(r.centreX, c.cx);
        EXPECT_EQ(r.centreY, c.cy);
        EXPECT_EQ(r.black, c.black);
        if (std::isnan(c.radius))
            EXPECT_TRUE(std::isnan(r.radiusPixels)) << r.radiusPixels;
        else
            EXPECT_NEAR(r.radiusPixels, c.radius, 1e-3f);
    }
    // Every pixel of an all-white picture weighs the same: the centre is the truncated mean of
    // 0..511 on both axes, and the white rings around it give a large, finite radius.
    const AssistedTracingResult r = analysis.Analyze(white.data(), kSize);
    EXPECT_EQ(r.centreX, 255);
    EXPECT_EQ(r.centreY, 255);
    EXPECT_TRUE(std::isfinite(r.radiusPixels));
    EXPECT_GT(r.radiusPixels, 200.0f);
}

// The rows of a read-back buffer may be wider than the picture: the padding is not read.
TEST(AssistedTracingAnalysis, RowStrideSkipsPadding)
{
    constexpr size_t stride = kSize + 4;
    std::vector<uint8_t> image = Disc(300, 200, 40, 200, stride);
    for (int y = 0; y < kSize; ++y)
        for (size_t x = kSize; x < stride; ++x)
            image[size_t(y) * stride + x] = 255;
    AssistedTracingAnalysis analysis;
    const AssistedTracingResult r = analysis.Analyze(image.data(), stride);
    EXPECT_EQ(r.centreX, 300);
    EXPECT_EQ(r.centreY, 200);
    EXPECT_NEAR(r.radiusPixels, kDiscRadius40, 1e-3f);
}

// Random Gaussian blobs: the centre equals scipy's centre of mass of I^4, truncated; one
// analysis object serves every picture (its buffers are reused).
TEST(AssistedTracingAnalysis, CentreMatchesScipyOnRandomBlobs)
{
    TestUtil::TempDir dir;
    std::mt19937 random(20261219);
    std::uniform_real_distribution<float> position(40.0f, 470.0f), size(4.0f, 30.0f), level(30.0f, 255.0f);
    AssistedTracingAnalysis analysis;
    std::ostringstream expected;
    std::ostringstream found;
    for (int picture = 0; picture < 6; ++picture)
    {
        std::vector<float> field(size_t(kSize) * kSize, 0.0f);
        const int blobs = 1 + picture % 4;
        for (int b = 0; b < blobs; ++b)
        {
            const float bx = position(random), by = position(random), s = size(random), peak = level(random);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                {
                    const float d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
                    field[size_t(y) * kSize + x] += peak * std::exp(-d2 / (2.0f * s * s));
                }
        }
        std::vector<uint8_t> image(field.size());
        for (size_t i = 0; i < field.size(); ++i)
            image[i] = uint8_t(std::min(255.0f, field[i]));
        const auto file = dir / ("blobs" + std::to_string(picture) + ".raw");
        TestUtil::WriteBytes(file, image.data(), image.size());
        const AssistedTracingResult r = analysis.Analyze(image.data(), kSize);
        found << r.centreX << " " << r.centreY << "\n";
    }
    const std::string script = R"(
import sys, numpy as np
from scipy import ndimage
for i in range(6):
    img = np.fromfile(f"{sys.argv[1]}/blobs{i}.raw", dtype=np.uint8).reshape(512, 512)
    cy, cx = ndimage.center_of_mass(img.astype(float) ** 4)
    print(int(cx), int(cy))
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Str()}, &output), 0) << output;
    EXPECT_EQ(found.str(), output);
}
