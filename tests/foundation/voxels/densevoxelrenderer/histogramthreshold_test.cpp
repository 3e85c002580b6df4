// The automatic histogram threshold: fixed cases, a vectorised numpy formulation of the same
// score on random histograms, and the split of strongly bimodal histograms against
// skimage's Otsu threshold.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/testutil.h"
#include "foundation/voxels/densevoxelrenderer/gpucounting.h"

// The returned index names the last bin of the lower side, so a result of t puts bins 0 to t below
// the split and the rest above. Eight equal bins therefore give 3, which leaves four bins on each
// side.
TEST(FindHistogramThreshold, FixedCases)
{
    struct Case
    {
        const char* name;
        std::vector<double> histogram;
        int threshold;
    };
    // In the first case splits 2 to 6 differ only in how they share out empty bins, so both sides
    // keep the same counts. In the all-zero case no split beats another and the first index, 0,
    // comes back. One bin leaves nothing to split, and two bins leave only split 0.
    const Case cases[] = {
        // Splits 2 to 6 score the same; the first wins.
        {"two modes with a gap", {10, 20, 10, 0, 0, 0, 0, 10, 20, 10}, 2},
        {"eight equal bins", {1, 1, 1, 1, 1, 1, 1, 1}, 3},
        {"all zero", std::vector<double>(255, 0.0), 0},
        {"one bin", {42}, 0},
        {"two bins", {5, 5}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindHistogramThreshold(c.histogram), c.threshold) << c.name;
}

TEST(FindHistogramThreshold, EmptyHistogramIsReportedNotRead)
{
    // The capture has to exist before the call, since the error line is part of what is checked
    // along with the returned 0.
    TestUtil::LogCapture log;
    EXPECT_EQ(FindHistogramThreshold({}), 0);
    EXPECT_TRUE(log.Contains("E: FindHistogramThreshold needs at least one bin")) << log.Text();
}

namespace
{
// Writes one histogram per line with commas between the bins, the layout both scripts split on.
std::string Join(const std::vector<std::vector<double>>& histograms)
{
    std::ostringstream text;
    // Seventeen significant digits carry a double through text and back without change, so the
    // script scores exactly the same counts.
    text.precision(17);
    for (const auto& h : histograms)
    {
        for (size_t i = 0; i < h.size(); ++i)
            text << (i ? "," : "") << h[i];
        text << "\n";
    }
    return text.str();
}

// The script gets the path of the joined histograms as sys.argv[1] and prints one integer per
// line. A failing script is recorded but does not stop the test here, so callers must compare the
// number of answers with the number of histograms before they index them.
std::vector<int> RunOracle(const std::string& script, const std::vector<std::vector<double>>& histograms)
{
    TestUtil::TempDir dir;
    const std::string text = Join(histograms);
    TestUtil::WriteBytes(dir / "h.csv", text.data(), text.size());
    std::string out;
    EXPECT_EQ(TestUtil::RunPython(script, {(dir / "h.csv").string()}, &out), 0) << out;
    std::vector<int> answers;
    std::istringstream lines(out);
    int v = 0;
    // Reading stops at the first token that is not an integer, so stray output shortens the result
    // and shows up in the caller's size check.
    while (lines >> v)
        answers.push_back(v);
    return answers;
}
} // namespace

// The score written with numpy's cumulative sums over whole arrays, with the first of equal
// maxima: the same indices on random histograms of 255 bins (the octree driver's use) and of
// other lengths.
TEST(FindHistogramThreshold, AgreesWithNumpyFormulation)
{
    std::mt19937 random(99);
    std::vector<std::vector<double>> histograms;
    for (int n = 0; n < 60; ++n)
    {
        // The first 40 histograms have 255 bins, the other 20 have 2 to 41. Two is the minimum,
        // because the script drops the last cumulative sum and argmax fails on an empty array.
        const size_t bins = n < 40 ? 255 : 2 + random() % 40;
        std::vector<double> h(bins);
        // Every third histogram draws counts from 0 to 4, so empty bins are common. Splits on
        // either side of an empty bin score the same, which tests the first-of-equals rule. The
        // others draw from 0 to 99999.
        for (double& v : h)
            v = static_cast<double>(random() % (n % 3 == 0 ? 5u : 100000u));
        histograms.push_back(h);
    }
    // Element t of csum covers bins 0 to t, and element t of dsum covers bins t + 1 to the end:
    // for [1, 2, 3] they are [1, 3] and [5, 3]. The clip to FLT_MIN keeps the logarithms and
    // divisions defined when one side is empty.
    const std::string script = R"(
import sys, numpy as np
FLT_MIN = float(np.finfo(np.float32).tiny)
FLT_MAX = float(np.finfo(np.float32).max)
for line in open(sys.argv[1]):
    n = np.array([float(v) for v in line.split(',')])
    x = np.arange(len(n), dtype=np.float64)
    N = n.sum()
    nu, kw, tau2 = FLT_MAX + N, FLT_MIN + N, 22.0 ** 2
    clip = lambda z: np.maximum(z, FLT_MIN)
    csum = lambda z: np.cumsum(z)[:-1]
    dsum = lambda z: np.cumsum(z[::-1])[-2::-1]
    w0, w1 = clip(csum(n)), clip(dsum(n))
    p0, p1 = w0 / (w0 + w1), w1 / (w0 + w1)
    mu0, mu1 = csum(n * x) / w0, dsum(n * x) / w1
    d0, d1 = csum(n * x * x) - w0 * mu0 ** 2, dsum(n * x * x) - w1 * mu1 ** 2
    v0 = clip((nu * p0 * tau2 + d0) / (w0 + nu * p0))
    v1 = clip((nu * p1 * tau2 + d1) / (nu * p1 + w1))
    f0 = np.log(w0) * (2 * w0 + kw) - (np.log(v0) * w0 + d0 / v0)
    f1 = np.log(w1) * (2 * w1 + kw) - (np.log(v1) * w1 + d1 / v1)
    print(int(np.argmax(f0 + f1)))
)";
    std::vector<int> want = RunOracle(script, histograms);
    ASSERT_EQ(want.size(), histograms.size());
    for (size_t i = 0; i < histograms.size(); ++i)
        EXPECT_EQ(FindHistogramThreshold(histograms[i]), want[i]) << "histogram " << i;
}

// On strongly bimodal histograms (two narrow Gaussian modes, well apart) the split lies
// between the modes, as does skimage's Otsu threshold over the same histogram.
TEST(FindHistogramThreshold, BimodalSplitLiesBetweenTheModesLikeOtsu)
{
    std::mt19937 random(7);
    std::vector<std::vector<double>> histograms;
    std::vector<std::pair<int, int>> modes;
    for (int n = 0; n < 12; ++n)
    {
        const int a = 20 + static_cast<int>(random() % 60);
        const int b = a + 80 + static_cast<int>(random() % 100);
        // The second mode is 0.3 to 1.0 times as high as the first, so the split is also tried on
        // unequal modes.
        const double weightB = 0.3 + 0.1 * (random() % 8);
        std::vector<double> h(255, 0.0);
        // The modes have standard deviations of 6 and 7 bins, and their centres are at least 80
        // bins apart. Rounding to whole counts turns the tails to zero: at the closest spacing and
        // full weight, bins a + 26 to b - 31 are empty.
        for (int i = 0; i < 255; ++i)
            h[static_cast<size_t>(i)] =
                std::round(5000.0 * std::exp(-0.5 * (i - a) * (i - a) / 36.0) +
                           5000.0 * weightB * std::exp(-0.5 * (i - b) * (i - b) / 49.0));
        histograms.push_back(h);
        modes.emplace_back(a, b);
    }
    // The bin indices are passed as bin centres, so Otsu's answer is a bin index that compares
    // directly with a and b.
    const std::string script = R"(
import sys, numpy as np
from skimage.filters import threshold_otsu
for line in open(sys.argv[1]):
    n = np.array([float(v) for v in line.split(',')])
    print(int(threshold_otsu(hist=(n, np.arange(len(n))))))
)";
    std::vector<int> otsu = RunOracle(script, histograms);
    ASSERT_EQ(otsu.size(), histograms.size());
    for (size_t i = 0; i < histograms.size(); ++i)
    {
        const auto [a, b] = modes[i];
        const int t = FindHistogramThreshold(histograms[i]);
        SCOPED_TRACE("modes " + std::to_string(a) + " and " + std::to_string(b));
        // The reference is checked first and with an assertion, so a histogram that Otsu itself
        // cannot split is told apart from a wrong FindHistogramThreshold. The two thresholds need
        // not be equal, only both strictly between the modes.
        ASSERT_TRUE(otsu[i] > a && otsu[i] < b) << "otsu " << otsu[i];
        EXPECT_GT(t, a);
        EXPECT_LT(t, b);
    }
}
