// The meshing mask under Mesa against numpy's classification (mask_fixtures.py): a two-channel
// block classified on channel 1 within a voxel range and a native threshold, and a label block
// cut to the voxel range.
#include <gtest/gtest.h>

#include <cstring>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "foundation/voxels/marchingcubes/meshingregion.h"
#include "projectfileio/conversiontestutil.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
// Three different extents, so that swapped axes show up as differences. They must agree with the
// raw files the script writes.
const glm::ivec3 kSize(13, 10, 7);

Raster ReadRaw(const std::filesystem::path& path, Raster::DataType type)
{
    Raster raster = Raster::ConstructEmpty(type, kSize);
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    // The file is read as tightly packed rows, x fastest, then y, then z. For RG8 a row is 13 * 2
    // = 26 bytes, so row y = 2 of slice z = 1 starts at (1 * 10 + 2) * 26 = 312. A file of the
    // wrong length fails the test and is not copied, which keeps memcpy within the buffer.
    const size_t row = size_t(kSize.x) * raster.GetBytesPerVoxel();
    EXPECT_EQ(bytes.size(), row * kSize.y * kSize.z) << path;
    if (bytes.size() == row * kSize.y * kSize.z)
        for (int z = 0; z < kSize.z; ++z)
            for (int y = 0; y < kSize.y; ++y)
                std::memcpy(raster.GetScanLinePtr(y, z), bytes.data() + (size_t(z) * kSize.y + y) * row, row);
    return raster;
}

// Voxels (x, y, z) whose bytes differ; "" when none.
std::string Differences(const Raster& got, const Raster& expected)
{
    // Checked first because the loops below use one voxel size and one set of coordinates for both
    // rasters.
    if (got.GetSize() != expected.GetSize() || got.GetDataType() != expected.GetDataType())
        return "another size or type";
    std::string text;
    int count = 0;
    const size_t bpv = got.GetBytesPerVoxel();
    // The count goes up only when the bytes differ, and text is added only while it was below 5.
    // Eight differing voxels thus give a total of 8 but list the first five.
    for (int z = 0; z < kSize.z; ++z)
        for (int y = 0; y < kSize.y; ++y)
            for (int x = 0; x < kSize.x; ++x)
                if (std::memcmp(got.GetScanLinePtr(y, z) + x * bpv, expected.GetScanLinePtr(y, z) + x * bpv, bpv) &&
                    count++ < 5)
                    text += "(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ") ";
    return count ? std::to_string(count) + " voxels differ: " + text : "";
}

class MeshingMaskGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before anything touches GL.
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        // The base path must be in place before the compute shader is requested below.
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        // The setting is global, so it is fixed here rather than left to whatever ran earlier.
        ConfigManager::SetBoolVariable("positiveMask", false);
        std::string output;
        // Writes the inputs and expected results into the temporary directory, from which the
        // tests read them.
        ASSERT_EQ(ConversionTest::RunScript("tests/foundation/voxels/marchingcubes/mask_fixtures.py", {m_dir.Str()},
                                            &output),
                  0)
            << output;
        m_shader = SB::ShaderManager::Instance()->GetComputeShader("Mask.cs");
        ASSERT_TRUE(m_shader && m_shader->IsUsable());
        // glUniform2f acts on the program in use, so the shader has to be bound before its
        // threshold is set.
        SB::UseProgram(m_shader->GetProgramID());
        glUniform2f(m_shader->GetUniform("u_nativeThreshold").location, 0.3f, 0.7f);
        // The mask texture starts out at 8 voxels a side, which differs from the 13 x 10 x 7
        // blocks the tests pass in.
        ASSERT_TRUE(m_mask.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(8))));
        // Created last, so that the check in TearDown covers the test body and not the setup
        // above.
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, in which case there is no capture
        // to check.
        if (m_debug)
        {
            EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        }
        // Released before the base class tears down its part, instead of waiting for the fixture's
        // destructor.
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    TestUtil::TempDir m_dir;
    // Borrowed from the shader manager; the fixture never deletes it.
    SB::Shader* m_shader = nullptr;
    VolumeTexture m_mask;
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};
} // namespace

TEST_F(MeshingMaskGL, ByteMaskEqualsNumpy)
{
    Raster block = ReadRaw(m_dir / "block.raw", Raster::RG8);
    const Raster expected = ReadRaw(m_dir / "mask.raw", Raster::RG8);
    const NormalisedBox whole;
    // The block is both input and output: after the call the same raster holds the mask that is
    // compared with numpy's.
    ASSERT_TRUE(BuildMeshingMask(block, m_shader, &m_mask, glm::ivec3(2, -1, 1), glm::ivec3(10, -1, -1), whole, whole,
                                 1, 1, false, false));
    EXPECT_EQ(block.GetDataType(), Raster::RG8);
    EXPECT_EQ(Differences(block, expected), "");
}

TEST_F(MeshingMaskGL, LabelsCutToTheRangeEqualNumpy)
{
    Raster labels = ReadRaw(m_dir / "labels.raw", Raster::R16);
    const Raster expected = ReadRaw(m_dir / "cut.raw", Raster::R16);
    const NormalisedBox whole;
    // Here too the labels are replaced in place, so the comparison below reads the raster that was
    // passed in.
    ASSERT_TRUE(BuildMeshingMask(labels, m_shader, &m_mask, glm::ivec3(2, -1, 1), glm::ivec3(10, -1, -1), whole,
                                 whole, 0, 2, true, true));
    EXPECT_EQ(labels.GetDataType(), Raster::R16);
    EXPECT_EQ(Differences(labels, expected), "");
    // A half-float block becomes 16-bit labels of its size.
    Raster half = Raster::ConstructEmpty(Raster::RHF, kSize);
    ASSERT_TRUE(BuildMeshingMask(half, m_shader, &m_mask, glm::ivec3(-1), glm::ivec3(-1), whole, whole, 0, 2, true,
                                 true));
    EXPECT_EQ(half.GetDataType(), Raster::R16);
    EXPECT_EQ(half.GetSize(), kSize);
}

TEST_F(MeshingMaskGL, RefusesWhatItCannotClassify)
{
    TestUtil::LogCapture log;
    Raster empty;
    // The two calls break one precondition each: first a raster without voxels and a usable
    // shader, then a proper R8 raster and no shader.
    EXPECT_FALSE(BuildMeshingMask(empty, m_shader, &m_mask, glm::ivec3(-1), glm::ivec3(-1), {}, {}, 0, 1, false, false));
    Raster block = Raster::ConstructEmpty(Raster::R8, kSize);
    EXPECT_FALSE(BuildMeshingMask(block, nullptr, &m_mask, glm::ivec3(-1), glm::ivec3(-1), {}, {}, 0, 1, false, false));
    EXPECT_TRUE(log.Contains("Meshing mask not built")) << log.Text();
}
