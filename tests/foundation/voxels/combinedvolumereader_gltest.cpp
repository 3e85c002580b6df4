// The bound and the attached project read as one resampled volume, on projects converted from
// TIFF files that tifffile wrote. The voxels are checked by tests/foundation/voxels/
// combined_oracle.py, which resamples the TIFF volumes with scipy from the projects' boxes and
// placements alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/combinedvolumereader.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Source() builds its TIFF name from these sizes again, so a size or channel count passed to
// Open() has to match the one given to Source(), or the oracle would compare against another
// volume.
const glm::ivec3 kSizeA(24, 20, 12);
const glm::ivec3 kSizeB(16, 12, 8);

// Each test gets its own Core and temporary directory. Tests either call BindBoth() for the
// standard pair or Open() projects themselves and hand them to the Core.
class CombinedVolumeGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        // A fatal failure here ends SetUp before the Core exists. GoogleTest then skips the test
        // body but still runs TearDown, where resetting the empty pointer does nothing.
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        // These settings are stored before the Core is constructed, so they are in place for it
        // and for the projects opened later.
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("forceIsotropicity", false);
        core = std::make_unique<Core>(glm::ivec2(96, 96), false);
    }
    void TearDown() override
    {
        // The Core goes first, then outstanding tasks are waited for, and only then does the base
        // fixture tear down, so no task outlives it.
        core.reset();
        TaskManager::GetInstance()->WaitForAll();
        TestUtil::GLTest::TearDown();
    }

    VoxelProject* Open(const std::string& tiff, const std::string& name, int frames, bool attached)
    {
        const std::string path = ConvertedVolumes::Convert(tiff, dir, name, frames);
        auto* project = new VoxelProject(core.get(), attached);
        project->Init();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function
        // returning void. A failed open is recorded and the project is still returned.
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false));
        return project;
    }

    // Binds A (2 channels, 10 frames) and attaches B (1 channel, 4 frames), B shifted and scaled.
    void BindBoth()
    {
        a = Open(ConvertedVolumes::Tiff(kSizeA, 2), "a", 10, false);
        b = Open(ConvertedVolumes::Tiff(kSizeB, 1), "b", 4, true);
        a->GetTransformation()->SetPosition(glm::vec3(0.0f));
        a->GetTransformation()->SetScale(1.0f);
        // The fractional shift and the scale differ from A's placement, so ignoring or swapping
        // the two transforms would move B's voxels.
        b->GetTransformation()->SetPosition(glm::vec3(13.7f, -6.3f, 4.1f));
        b->GetTransformation()->SetScale(1.3f);
        core->SetProject(a);
        core->SetAttachedProject(b);
    }

    static std::string Json(const glm::vec3& v)
    {
        std::ostringstream out;
        // Nine significant digits are enough for a 32-bit float to survive the trip through text
        // unchanged.
        out.precision(9);
        out << "[" << v.x << ", " << v.y << ", " << v.z << "]";
        return out.str();
    }
    static std::string Source(VoxelProject* p, const std::string& tiff, int channels)
    {
        const ProjectIO::Project file = p->GetProjectFile();
        ProjectIO::Project copy = file;
        const glm::vec3 voxel = copy.GetVoxelSize();
        const ITransformation::BoundingBox box = p->GetTransformation()->GetBoundingBox();
        const glm::mat4 m = p->GetTransformation()->GetCorrectedTransform();
        std::ostringstream out;
        out.precision(9);
        // D is the project's extent divided by its voxel size on each axis: an extent of 12 with
        // voxels of 0.5 is written as 24.
        out << "{\"tiff\": \"" << tiff << "\", \"channels\": " << channels << ", \"D\": "
            << Json(copy.GetProjectDimensions() / voxel) << ", \"voxelSize\": " << Json(voxel)
            << ", \"boxMin\": " << Json(box.min) << ", \"boxMax\": " << Json(box.max) << ", \"matrix\": [";
        // glm indexes the column first, so the 16 numbers are written column by column and the
        // translation lands at positions 12 to 14.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                out << (c || r ? ", " : "") << m[c][r];
        out << "]}";
        return out.str();
    }

    // Reads one component of a raster with three interleaved 16-bit channels: x = 5, c = 2 lies (5
    // * 3 + 2) * 2 = 34 bytes into the row. Channels 0 and 1 are A's, channel 2 is B's.
    static uint16_t Voxel(const Raster& raster, int x, int y, int z, int c)
    {
        uint16_t value = 0;
        std::memcpy(&value, raster.GetScanLinePtr(y, z) + (size_t(x) * 3 + size_t(c)) * 2, 2);
        return value;
    }

    // Declared before the Core, so the directory with the converted projects is removed after it.
    TestUtil::TempDir dir;
    std::unique_ptr<Core> core;
    // Set by BindBoth() only; they stay null in tests that open their own projects.
    VoxelProject* a = nullptr;
    VoxelProject* b = nullptr;
};
} // namespace

TEST_F(CombinedVolumeGL, ResamplesBothProjectsAsScipyDoes)
{
    BindBoth();
    CombinedVolumeReader reader(core.get());
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::ThreeChannels);
    // The longer project sets the frame count: A has 10 frames, B has 4.
    EXPECT_EQ(reader.GetFrameCount(), 10);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    const glm::ivec3 size = reader.GetSize();
    ASSERT_TRUE(glm::all(glm::greaterThan(size, glm::ivec3(4)))) << size.x << " " << size.y << " " << size.z;

    const Raster whole = reader.ReadBlock(glm::ivec3(0), size, 0);
    ASSERT_TRUE(whole.Valid());
    const std::string raw = (dir.Path() / "combined.raw").string();
    TestUtil::WriteBytes(raw, whole.GetData(), whole.GetDataSize());
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the script reads it.
    std::ofstream(dir.Path() / "combined.json")
        << "{\"raw\": \"" << raw << "\", \"size\": [" << size.x << ", " << size.y << ", " << size.z
        << "], \"sources\": [" << Source(a, ConvertedVolumes::Tiff(kSizeA, 2), 2) << ", "
        << Source(b, ConvertedVolumes::Tiff(kSizeB, 1), 1) << "]}";
    std::string output;
    EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/combined_oracle.py",
                                        {(dir.Path() / "combined.json").string()}, &output),
              0)
        << output;

    // Doubling the magnitude doubles the size (up to the cut fractions) and halves the spacing.
    const glm::vec3 spacing = reader.GetSpacing();
    reader.SetSampleMagnitude(2.0f * reader.GetSampleMagnitude());
    const glm::ivec3 doubled = reader.GetSize();
    for (int axis = 0; axis < 3; ++axis)
    {
        // If an axis measures 30.6 before cutting, it gives 30, and doubled 61.2 gives 61, one
        // more than 2 * 30; 30.4 gives 30 and then 60.
        EXPECT_GE(doubled[axis], 2 * size[axis]);
        EXPECT_LE(doubled[axis], 2 * size[axis] + 1);
        EXPECT_FLOAT_EQ(reader.GetSpacing()[axis], spacing[axis] * 0.5f);
    }
}

// Frames 4 to 9 of the attached project's channel repeat frame 3, for a box read at frame 3 first
// and for one that was not.
TEST_F(CombinedVolumeGL, AShorterProjectHoldsItsLastFrame)
{
    BindBoth();
    CombinedVolumeReader reader(core.get());
    ASSERT_TRUE(reader.IsValid());
    const glm::ivec3 size = reader.GetSize();
    const glm::ivec3 box(size.x, size.y, 2);
    // A slab two planes thick from the middle of the depth; the count below confirms that B has
    // voxels in it.
    const glm::ivec3 offset(0, 0, size.z / 2);
    const Raster third = reader.ReadBlock(offset, box, 3);
    ASSERT_TRUE(third.Valid());
    int attachedVoxels = 0;
    // B's last frame is 3, so 4 is the first frame past its end and 9 is the last one A has.
    for (int frame : {4, 9})
    {
        const Raster later = reader.ReadBlock(offset, box, frame);
        ASSERT_TRUE(later.Valid());
        for (int z = 0; z < box.z; ++z)
            for (int y = 0; y < box.y; ++y)
                for (int x = 0; x < box.x; ++x)
                {
                    ASSERT_EQ(Voxel(later, x, y, z, 2), Voxel(third, x, y, z, 2));
                    attachedVoxels += Voxel(later, x, y, z, 2) != 0;
                }
    }
    // Without this, the equality above would also hold if B's channel were zero throughout.
    EXPECT_GT(attachedVoxels, 0);
    // A box not read before at frame 3 reads the last frame.
    const Raster unread = reader.ReadBlock(glm::ivec3(0), box, 7);
    // Frame 7 has to be read before frame 3 here, otherwise this box would no longer be unread.
    const Raster atThree = reader.ReadBlock(glm::ivec3(0), box, 3);
    ASSERT_TRUE(unread.Valid() && atThree.Valid());
    // This compares all three channels, so A's voxels in the box must also agree between frames 7
    // and 3.
    EXPECT_EQ(std::memcmp(unread.GetData(), atThree.GetData(), unread.GetDataSize()), 0);
    // Frames past the longer project are refused.
    EXPECT_FALSE(reader.ReadBlock(offset, box, 10).Valid());
}

TEST_F(CombinedVolumeGL, WithoutAnAttachedProjectTheReaderIsEmpty)
{
    core->SetProject(Open(ConvertedVolumes::Tiff(kSizeB, 1), "alone", 1, false));
    // The provider and a reader built directly are both checked: zero size and frames from one, an
    // invalid raster from the other.
    const DataProvider provider = GetCombinedDataProvider(core.get());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(0));
    EXPECT_EQ(provider.GetFrameCount(), 0);
    CombinedVolumeReader reader(core.get());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid());
}

// Four channels and one more are refused.
TEST_F(CombinedVolumeGL, MoreThanFourChannelsAreRefused)
{
    // Three and two channels make five. Construction still completes, and the refusal shows in
    // IsValid() and the zero size.
    core->SetProject(Open(ConvertedVolumes::Tiff(kSizeB, 3), "three", 1, false));
    core->SetAttachedProject(Open(ConvertedVolumes::Tiff(kSizeB, 2), "two", 1, true));
    CombinedVolumeReader reader(core.get());
    EXPECT_FALSE(reader.IsValid());
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
}
