// Registration with ITK and Debian's elastix program, on volumes written with tifffile: a volume
// moved by scipy.ndimage.shift registers back (residual shift below a voxel by skimage's phase
// correlation), the outputs are uint16 spanning 0..65535, a signed fixed image is offset into
// 0..65535, and bad input ends visibly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/testutil.h"
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"
#include "projectfileio/conversiontestutil.h"

namespace
{
// Polls every 20 ms until the progress leaves the range from 0 up to but not including 1: 1 is a
// finished run, a negative value a failed one. After five minutes it gives up and returns the last
// fraction, say 0.4, so a stuck run fails the caller's comparison with 1.0f instead of hanging the
// test program.
float WaitForEnd(ElastixRegistration& registration)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    float progress = registration.GetProgress();
    while ((progress >= 0.0f && progress < 1.0f) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        progress = registration.GetProgress();
    }
    return progress;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failing script is
// therefore recorded, but the test goes on and its first AddImageSeries meets the absent files.
std::string Made(const TestUtil::TempDir& dir)
{
    std::string output;
    EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/registration_fixtures.py", {"make", dir.Str()},
                                        &output),
              0)
        << output;
    return dir.Str();
}
} // namespace

TEST(ElastixRegistration, AShiftedVolumeRegistersBack)
{
    TestUtil::TempDir dir;
    const std::string d = Made(dir);
    ElastixRegistration registration;
    ASSERT_TRUE(registration.AddImageSeries({d + "/fixed.tif"}));
    ASSERT_TRUE(registration.AddImageSeries({d + "/moving.tif"}));
    TestUtil::LogCapture log;
    // Three targets for two images are refused by the return value, and the same object must still
    // accept the matching call below.
    EXPECT_FALSE(registration.WriteRegisteredFiles({d + "/t0.tif", d + "/t1.tif", d + "/t2.tif"}));
    EXPECT_TRUE(log.Contains("Number of target paths given for registration must match")) << log.Text();
    ASSERT_TRUE(registration.WriteRegisteredFiles({d + "/t0.tif", d + "/t1.tif"}));
    ASSERT_EQ(WaitForEnd(registration), 1.0f) << log.Text();
    std::string output;
    ASSERT_EQ(ConversionTest::RunScript("tests/foundation/voxels/registration_fixtures.py",
                                        {"check", d, d + "/t0.tif", d + "/t1.tif"}, &output),
              0)
        << output;
    std::istringstream in(output);
    std::string dtype;
    // These starting values fail the checks below, so output that ends early cannot pass.
    int lo = -1, hi = -1;
    double shift = 99.0;
    in >> dtype >> lo >> hi >> shift;
    EXPECT_EQ(dtype, "uint16") << output;
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 65535);
    EXPECT_LT(shift, 1.0) << output;
}

TEST(ElastixRegistration, SignedFixedImageIsOffsetOnce)
{
    TestUtil::TempDir dir;
    const std::string d = Made(dir);
    ElastixRegistration registration;
    ASSERT_TRUE(registration.AddImageSeries({d + "/signed.tif"}));
    ASSERT_TRUE(registration.AddImageSeries({d + "/signed.tif"}));
    // The second run reuses the object and its loaded images and writes to the same targets. An
    // offset added again to an already shifted image would change the three values compared below.
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_TRUE(registration.WriteRegisteredFiles({d + "/s0.tif", d + "/s1.tif"}));
        // The end value is only reported, not checked, but the wait keeps the next run from
        // starting while this one is still going.
        const float end = WaitForEnd(registration);
        std::string output;
        ASSERT_EQ(TestUtil::RunPython("import tifffile,sys;a=tifffile.imread(sys.argv[1]);print(a.dtype,*a.flat[:3])",
                                      {d + "/s0.tif"}, &output),
                  0)
            << output;
        // The fixed image is written before the registration of the tiny moving one ends.
        EXPECT_EQ(output, "uint16 0 32768 65535\n") << "run " << run << ", progress " << end;
    }
}

TEST(ElastixRegistration, LimitsAndBadInput)
{
    TestUtil::TempDir dir;
    const std::string d = Made(dir);
    ElastixRegistration registration;
    TestUtil::LogCapture log;
    EXPECT_FALSE(registration.AddImageSeries({d + "/missing.tif"}));
    EXPECT_FALSE(registration.AddImageSeries({}));
    // The two refused calls above must not use up places: four images still fit, and the fifth is
    // the first one over the limit.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(registration.AddImageSeries({d + "/fixed.tif"}));
    EXPECT_FALSE(registration.AddImageSeries({d + "/fixed.tif"}));
    EXPECT_TRUE(log.Contains("Cannot register more than four images.")) << log.Text();

    // One image: nothing to register, the progress is 1 at once.
    ElastixRegistration one;
    ASSERT_TRUE(one.AddImageSeries({d + "/fixed.tif"}));
    ASSERT_TRUE(one.WriteRegisteredFiles({d + "/only.tif"}));
    EXPECT_EQ(WaitForEnd(one), 1.0f);

    // A target that cannot be written ends the run at -1, logged.
    ElastixRegistration bad;
    ASSERT_TRUE(bad.AddImageSeries({d + "/fixed.tif"}));
    ASSERT_TRUE(bad.AddImageSeries({d + "/moving.tif"}));
    // The start succeeds although the first target's folder does not exist. The failure shows only
    // in the progress, so a caller has to poll for it.
    ASSERT_TRUE(bad.WriteRegisteredFiles({d + "/no/such/folder/t0.tif", d + "/t1.tif"}));
    EXPECT_EQ(WaitForEnd(bad), -1.0f);
    EXPECT_TRUE(log.Contains("Registration failed")) << log.Text();
}
