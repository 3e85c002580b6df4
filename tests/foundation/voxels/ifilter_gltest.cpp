// The GPU filters and climbs of automatic counting under Mesa, against scipy and skimage on
// Gaussian blobs written by blob_fixtures.py: the thresholded convolution, the distance field
// against scipy's Euclidean distance transform, and the object count of both climbs against the
// blob count and skimage's peak_local_max.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/imageprocessing/filters/climber.h"
#include "foundation/voxels/imageprocessing/filters/ifilter.h"
#include "projectfileio/conversiontestutil.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
const glm::ivec3 kSize(64, 64, 32);
// The cut lies midway between the 8-bit values 49 and 50, so a voxel of 50 passes and one of 49
// does not. The Scipy test relies on this when it expects v >= 50 to survive.
constexpr float kThreshold = 49.5f / 255.0f;

// Holds one run of the fixture script: the temporary folder with its files, the two rasters read
// from them and the two counts the script printed. The counts start at 0, so a run that printed
// nothing cannot pass for 12 blobs.
struct Blobs
{
    TestUtil::TempDir dir;
    Raster volume;
    Raster edt;
    int blobs = 0;
    int skimage = 0;
};

// Reads a headerless file of one byte per voxel, x running fastest, then y, then z. A file of the
// wrong length is reported without ending the test, and the raster comes back as constructed; 64 x
// 64 x 32 voxels need exactly 131072 bytes.
Raster ReadRaw8(const std::filesystem::path& path, glm::ivec3 size)
{
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    const size_t row = size_t(size.x);
    if (bytes.size() != row * size_t(size.y) * size_t(size.z))
    {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes";
        return raster;
    }
    // Rows are copied one at a time through the scan line pointer because the file is packed while
    // raster rows may be padded. Row y = 2 of plane z = 1 starts at byte (1 * 64 + 2) * 64 = 4224
    // of the file.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memcpy(raster.GetScanLinePtr(y, z), bytes.data() + (size_t(z) * size.y + y) * row, row);
    return raster;
}

// Runs the script on the first call and hands the same static object to later callers, so the
// tests that use the blobs share one set of files and counts.
const Blobs& GetBlobs()
{
    static Blobs blobs;
    static bool made = false;
    if (!made)
    {
        // Set before the script runs: after a failure, later calls return the same incomplete
        // object instead of running the script again.
        made = true;
        std::string output;
        const std::string base = (blobs.dir / "blobs").string();
        EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/blob_fixtures.py",
                                            {base, std::to_string(kSize.x), std::to_string(kSize.y),
                                             std::to_string(kSize.z), "12", "5"},
                                            &output),
                  0)
            << output;
        std::istringstream in(output);
        // The output is read as label, number, label, number; the labels are skipped, so the order
        // of the two counts matters.
        std::string word;
        in >> word >> blobs.blobs >> word >> blobs.skimage;
        blobs.volume = ReadRaw8(base + ".raw", kSize);
        blobs.edt = ReadRaw8(base + ".edt.raw", kSize);
    }
    return blobs;
}

// Indexes the row by bytes, so it is valid for single-channel 8-bit rasters and for coordinates
// inside the raster.
uint8_t At(const Raster& r, int x, int y, int z)
{
    return r.GetScanLinePtr(y, z)[x];
}

class ImageFilterGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        // A fatal assertion in the base SetUp ends that function but not this one, so the check is
        // needed before going on. m_debug then stays null, which TearDown allows for.
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
    }
    void TearDown() override
    {
        // The captured errors are checked and the capture released before the base fixture is torn
        // down. An OpenGL error raised anywhere in the test body therefore fails that test, even
        // if its values came out right.
        if (m_debug)
        {
            EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        }
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // Convolution (kernel in voxels) and distance field of the blobs; the field texture in output.
    std::shared_ptr<Raster> Field(const glm::vec3& kernel, std::shared_ptr<VolumeTexture>& output,
                                  std::shared_ptr<Raster>* convolved = nullptr)
    {
        VolumeTexture block;
        EXPECT_TRUE(block.Upload(GetBlobs().volume));
        ConvolutionFilter convolution(glm::vec3(kSize), glm::vec3(1.0f), kThreshold);
        convolution.SetKernelSize(kernel);
        convolution.SetRegion(glm::ivec3(0), kSize, glm::vec3(1.0f));
        // The filter gets the address of a local texture, so block has to outlive Run; both stay
        // within this function.
        convolution.SetInput(&block);
        output = std::make_shared<VolumeTexture>();
        convolution.SetOutput(output);
        std::shared_ptr<Raster> result = convolution.Run();
        if (!result)
            return nullptr;
        // The copy is taken before the distance field runs, since that filter is given the same
        // raster and writes its distances into it. A copy made afterwards would hold the field
        // instead of the convolution.
        if (convolved)
            *convolved = std::make_shared<Raster>(result->Crop(glm::ivec3(0), kSize));
        DistanceFieldFilter field(glm::vec3(1.0f), kThreshold);
        // The convolution's output texture and raster become the field's input and are reused for
        // its result, which is why the caller's output ends up holding the field.
        field.SetVolume(output);
        field.SetRaster(result);
        return field.Run();
    }

    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};
} // namespace

// Covers the smallest volumes, where the number of flooding passes is easy to check: one pass for
// a side of two voxels, none for a single voxel.
TEST_F(ImageFilterGL, DistanceFieldPassesOfTinyVolumes)
{
    Raster two = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 1, 1));
    // 200 / 255 is about 0.78, above the threshold of 0.1, so voxel 1 is foreground and the
    // untouched voxel 0 is its background.
    two.GetScanLinePtr(0, 0)[1] = 200;
    auto volume = std::make_shared<VolumeTexture>();
    ASSERT_TRUE(volume->Upload(two));
    auto raster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 1, 1)));
    DistanceFieldFilter field(glm::vec3(1.0f), 0.1f);
    field.SetVolume(volume);
    field.SetRaster(raster);
    ASSERT_TRUE(field.Run());
    EXPECT_EQ(field.GetLastPassCount(), 1);
    EXPECT_EQ(At(*raster, 0, 0, 0), 0);   // background
    EXPECT_EQ(At(*raster, 1, 0, 0), 128); // one texel from it

    Raster one = Raster::ConstructEmpty(Raster::R8, glm::ivec3(1));
    one.GetScanLinePtr(0, 0)[0] = 90;
    // The filter still shares this texture, so uploading the smaller volume changes its input
    // without another SetVolume. The raster does have to be replaced, as its size must follow the
    // volume.
    ASSERT_TRUE(volume->Upload(one));
    raster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R8, glm::ivec3(1)));
    field.SetRaster(raster);
    ASSERT_TRUE(field.Run());
    EXPECT_EQ(field.GetLastPassCount(), 0);
    EXPECT_EQ(At(*raster, 0, 0, 0), 255); // no background anywhere
    // Without a raster nothing runs.
    field.ClearIO();
    TestUtil::LogCapture log;
    EXPECT_FALSE(field.Run());
    EXPECT_TRUE(log.Contains("Distance field not run")) << log.Text();
}

TEST_F(ImageFilterGL, ConvolutionAndDistanceFieldAgreeWithScipy)
{
    const Blobs& blobs = GetBlobs();
    std::shared_ptr<VolumeTexture> output;
    std::shared_ptr<Raster> convolved;
    // Kernel 1: the convolution is the thresholded channel itself.
    std::shared_ptr<Raster> field = Field(glm::vec3(1.0f), output, &convolved);
    ASSERT_TRUE(field && convolved);
    int mismatches = 0, far = 0, foreground = 0;
    for (int z = 0; z < kSize.z; ++z)
        for (int y = 0; y < kSize.y; ++y)
            for (int x = 0; x < kSize.x; ++x)
            {
                const int v = At(blobs.volume, x, y, z);
                ASSERT_EQ(At(*convolved, x, y, z), v >= 50 ? v : 0) << x << " " << y << " " << z;
                // Both fields are compared as 8-bit values, so a difference of 1 is the smallest
                // step that can show.
                const int expected = At(blobs.edt, x, y, z), got = At(*field, x, y, z);
                foreground += expected != 0;
                mismatches += got != expected;
                far += std::abs(got - expected) > 1;
                // Foreground and background must agree exactly; the tolerance for small
                // differences applies to distances inside the blobs alone.
                ASSERT_EQ(got == 0, expected == 0) << x << " " << y << " " << z;
            }
    // Keeps the comparison from passing on an almost empty volume and gives the bound below some
    // room: 1001 foreground voxels would allow up to 19 mismatches, as 1001 / 50 is 20 in
    // integers.
    ASSERT_GT(foreground, 1000);
    // Jump flooding is exact but for rare voxels, off by a rounding step at most.
    EXPECT_EQ(far, 0);
    EXPECT_LT(mismatches, foreground / 50) << mismatches << " of " << foreground;
}

TEST_F(ImageFilterGL, ClimbsCountTheBlobsAsSkimageDoes)
{
    const Blobs& blobs = GetBlobs();
    // Stops here if the script failed, since the count would still be 0 and the comparisons below
    // would mean nothing.
    ASSERT_EQ(blobs.blobs, 12);
    std::shared_ptr<VolumeTexture> output;
    std::shared_ptr<Raster> field = Field(glm::vec3(3.0f), output);
    ASSERT_TRUE(field);
    const glm::vec3 center(0.0f);
    Climber cpu(glm::vec3(1.0f), glm::vec3(3.0f), true);
    const std::vector<glm::vec3> seeds = cpu.ClimbCPU(*field, center, glm::vec3(1.0f));
    // The CPU path takes two steps, a climb that yields seeds and a filter that reduces them to
    // objects. ClimbGPU gives its final points in one call, so it is cpuPoints, not seeds, that
    // compares with it.
    const std::vector<glm::vec3> cpuPoints = cpu.FilterPoints(seeds);
    EXPECT_FLOAT_EQ(cpu.GetProgress(), 1.0f);
    Climber gpu(glm::vec3(1.0f), glm::vec3(3.0f), false);
    // The GPU climb takes the field both as texture and as raster, and both come from the same
    // Field call.
    gpu.SetInput(output, field, center, glm::vec3(1.0f));
    const std::vector<glm::vec3> gpuPoints = gpu.ClimbGPU();
    // Band: within one object of the blob count and of skimage's count.
    for (const auto* points : {&cpuPoints, &gpuPoints})
    {
        EXPECT_NEAR(int(points->size()), blobs.blobs, 1) << (points == &cpuPoints ? "CPU" : "GPU");
        EXPECT_NEAR(int(points->size()), blobs.skimage, 1) << (points == &cpuPoints ? "CPU" : "GPU");
        // Every point lies on a blob: its voxel is bright.
        for (const glm::vec3& p : *points)
        {
            // Points are relative to the volume's centre, so half the size (32, 32, 16) is added
            // to get voxel indices. A point at x = -32 falls in voxel 0; one at x = 32 would give
            // 64 and is clamped to 63.
            const glm::ivec3 v = glm::clamp(glm::ivec3(glm::floor(p + glm::vec3(kSize) / 2.0f)), glm::ivec3(0),
                                            kSize - 1);
            EXPECT_GE(At(blobs.volume, v.x, v.y, v.z), 100) << p.x << " " << p.y << " " << p.z;
        }
    }
}
