// The region of interest of a bound project read as a volume, and the source's look copied into
// the region's project: on projects converted from TIFF files that tifffile wrote (the voxels are
// the fixture formula of their position, so expected values are that formula, not the reader).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/projectextractorreader.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/dbaccessor.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class ProjectExtractorGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), false);
    }
    void TearDown() override
    {
        core.reset();
        TaskManager::GetInstance()->WaitForAll();
        TestUtil::GLTest::TearDown();
    }

    // Opens a project of a 24 x 20 x 12 TIFF of channels channels and binds it.
    VoxelProject& Bind(int channels)
    {
        const std::string path =
            ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 20, 12), channels), dir, "source");
        auto* project = new VoxelProject(core.get(), false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false));
        core->SetProject(project);
        return *project;
    }

    // The region from voxel first to voxel first + size (data space: voxels times the voxel
    // size, centred on the project's cube).
    void SetRegion(VoxelProject& project, glm::ivec3 first, glm::ivec3 size)
    {
        const glm::vec3 voxel = project.GetProjectFile().GetVoxelSize();
        const glm::vec3 half = project.GetProjectFile().GetProjectDimensions() * 0.5f;
        const glm::vec3 a = glm::vec3(first) * voxel - half;
        project.GetROIManager()->SetRoiBB(a, a + glm::vec3(size) * voxel, false);
    }

    static uint16_t Voxel(const Raster& raster, int x, int y, int z, int c, int channels)
    {
        uint16_t value = 0;
        std::memcpy(&value, raster.GetScanLinePtr(y, z) + (size_t(x) * size_t(channels) + size_t(c)) * 2, 2);
        return value;
    }

    TestUtil::TempDir dir;
    std::unique_ptr<Core> core;
};
} // namespace

// The region's box at full resolution: size from the extent (10.5 voxels round up to 11), voxels
// of the source at the region's position, channels in the selection's order.
TEST_F(ProjectExtractorGL, ReadsTheRegionWithTheChannelSelection)
{
    VoxelProject& project = Bind(3);
    SetRegion(project, glm::ivec3(2, 3, 1), glm::ivec3(5, 6, 3));
    ProjectExtractorReader whole(*core);
    ASSERT_TRUE(whole.HasProject());
    EXPECT_EQ(whole.GetSize(), glm::ivec3(5, 6, 3));
    EXPECT_EQ(whole.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(whole.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(whole.GetFrameCount(), 1);

    const Raster all = whole.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 6, 3), 0);
    ASSERT_TRUE(all.Valid());
    ASSERT_EQ(all.GetSize(), glm::ivec3(4, 6, 3));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(Voxel(all, x, y, z, c, 3), ConversionTest::Formula(3 + x, 3 + y, 1 + z, c, 0))
                        << x << " " << y << " " << z << " " << c;

    // A selection as long as the project's channel list delivers the voxels as read.
    ProjectExtractorReader same(*core);
    same.SetIncludedChannels({2, 1, 0});
    const Raster unreordered = same.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 6, 3), 0);
    ASSERT_TRUE(unreordered.Valid());
    EXPECT_EQ(Voxel(unreordered, 0, 0, 0, 0, 3), ConversionTest::Formula(3, 3, 1, 0, 0));

    ProjectExtractorReader pair(*core);
    pair.SetIncludedChannels({2, 0});
    EXPECT_EQ(pair.GetChannelsCount(), ProjectIO::TwoChannels);
    const Raster two = pair.ReadBlock(glm::ivec3(0), glm::ivec3(5, 6, 3), 0);
    ASSERT_TRUE(two.Valid());
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 5; ++x)
        {
            EXPECT_EQ(Voxel(two, x, 5, z, 0, 2), ConversionTest::Formula(2 + x, 8, 1 + z, 2, 0));
            EXPECT_EQ(Voxel(two, x, 5, z, 1, 2), ConversionTest::Formula(2 + x, 8, 1 + z, 0, 0));
        }

    ProjectExtractorReader one(*core);
    one.SetIncludedChannels({1});
    const Raster single = one.ReadBlock(glm::ivec3(0), glm::ivec3(5, 6, 3), 0);
    ASSERT_TRUE(single.Valid());
    EXPECT_EQ(single.GetDataType(), Raster::R16);
    EXPECT_EQ(Voxel(single, 4, 2, 1, 0, 1), ConversionTest::Formula(6, 5, 2, 1, 0));

    // A channel the project does not have gives nothing.
    ProjectExtractorReader wrong(*core);
    wrong.SetIncludedChannels({0, 3});
    EXPECT_FALSE(wrong.ReadBlock(glm::ivec3(0), glm::ivec3(5, 6, 3), 0).Valid());

    // Half a voxel more rounds the size up.
    const glm::vec3 voxel = project.GetProjectFile().GetVoxelSize();
    const glm::vec3 half = project.GetProjectFile().GetProjectDimensions() * 0.5f;
    project.GetROIManager()->SetRoiBB(-half, -half + glm::vec3(10.5f, 4.0f, 2.0f) * voxel, false);
    EXPECT_EQ(ProjectExtractorReader(*core).GetSize(), glm::ivec3(11, 4, 2));
}

TEST_F(ProjectExtractorGL, WithoutABoundProjectTheReaderIsEmpty)
{
    ProjectExtractorReader reader(*core);
    EXPECT_FALSE(reader.HasProject());
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_EQ(reader.GetFrameCount(), 0);
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).Valid());
}

// The keys of presets 0 and 2, one kept channel's parameters, the reorder of several, and the
// presets and channels that are refused.
TEST_F(ProjectExtractorGL, CopiesTheLookOfTheKeptChannels)
{
    VoxelProject& source = Bind(4);
    RenderSchemes::Render* render = source.GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    const auto vec4 = [&](const char* uniform, glm::vec4 value)
    {
        bool found = false;
        for (auto& parameter : render->GetVect4())
            if (parameter.uniform == uniform)
                parameter.value = value, found = true;
        ASSERT_TRUE(found) << uniform;
    };
    vec4("u_channelContrasts", glm::vec4(0.5f, 0.25f, 0.125f, 0.75f));
    vec4("u_channelThresholdsLow", glm::vec4(-1.0f, -2.0f, -3.0f, -4.0f));
    vec4("u_channelThresholdsHigh", glm::vec4(-0.5f, -0.25f, -0.125f, -0.0625f));
    for (auto& parameter : render->GetVect3())
        if (parameter.uniform == "u_intensity_rgb")
            parameter.value = glm::vec3(1.5f, 2.5f, 0.5f);
    for (auto& parameter : render->GetFloatVect())
        if (parameter.uniform == "u_intensity_alpha")
            parameter.value = 0.75f;
    const std::string name = render->GetName();

    ProjectIO::DBAccessor sourceDB = source.GetProjectFile().GetDBAccessor();
    const std::string experiment = sourceDB.GetCurrentExperiment();
    ASSERT_TRUE(sourceDB.Put<std::vector<int32_t>>((experiment + "::colorSwitch::").c_str(), {7, 3, 5, 6}));
    ASSERT_TRUE(sourceDB.Put<std::vector<int32_t>>((experiment + "::lorSwitch::").c_str(), {1, 2, 4, 0}));

    ProjectIO::Project roi = ProjectIO::CreateProject(dir.Str(), "roi");
    ProjectIO::DBAccessor roiDB = roi.GetDBAccessor();
    const std::string roiExperiment = roiDB.GetCurrentExperiment();
    const auto text = [&](const std::string& key) { return roiDB.GetStringValue((roiExperiment + "::" + key).c_str(), "absent"); };
    const auto ids = [&](const std::string& key)
    { return roiDB.Get<std::vector<int32_t>>((roiExperiment + "::" + key).c_str(), std::vector<int32_t>{-1}); };

    // Preset 0, channel 2 kept: third tokens.
    ProjectExtractorReader::CopyColorsToROIProject(&source, roi, 0, {2});
    EXPECT_EQ(ids("colorSwitch::"), std::vector<int32_t>{5});
    EXPECT_EQ(text("renders::" + name + "::u_contrast"), "0.12500");
    EXPECT_EQ(text("renders::" + name + "::u_threshold"), "-3.00000 -0.12500");
    EXPECT_EQ(text("renders::" + name + "::u_intensity"), "0.50000");
    EXPECT_EQ(text("renders::" + name + "::u_channelContrasts"), "absent");

    // Preset 2, channel 3 kept: the alpha intensity's whole text.
    ProjectExtractorReader::CopyColorsToROIProject(&source, roi, 2, {3});
    EXPECT_EQ(ids("lorSwitch::"), std::vector<int32_t>{0});
    EXPECT_EQ(text("renders2::" + name + "::u_intensity"), "0.75000");
    EXPECT_EQ(text("renders2::" + name + "::u_contrast"), "0.75000");

    // Channels 2 and 0: a b c d becomes c a c d; three tokens a b c become c a c.
    ProjectExtractorReader::CopyColorsToROIProject(&source, roi, 1, {2, 0});
    EXPECT_EQ(ids("olorSwitch::"), std::vector<int32_t>{-1}); // preset 1 has no colour switch in the source
    EXPECT_EQ(text("renders1::" + name + "::u_channelContrasts"), "0.12500 0.50000 0.12500 0.75000");
    EXPECT_EQ(text("renders1::" + name + "::u_intensity_rgb"), "0.50000 1.50000 0.50000");
    // One token is not copied.
    EXPECT_EQ(text("renders1::" + name + "::u_intensity_alpha"), "absent");

    // Refused: presets outside the key helper's range, channels the source lacks.
    ProjectExtractorReader::CopyColorsToROIProject(&source, roi, 10, {2, 0});
    ProjectExtractorReader::CopyColorsToROIProject(&source, roi, 3, {4});
    ProjectExtractorReader::CopyColorsToROIProject(&source, roi, 3, {});
    std::vector<std::pair<std::string, std::string>> written;
    roiDB.GetAllWithPrefix((roiExperiment + "::renders1").c_str(), written);
    const size_t preset1 = written.size();
    roiDB.GetAllWithPrefix((roiExperiment + "::renders3").c_str(), written);
    EXPECT_EQ(written.size(), 0u);
    roiDB.GetAllWithPrefix((roiExperiment + "::renders10").c_str(), written);
    EXPECT_EQ(written.size(), 0u);
    EXPECT_GT(preset1, 0u);
}
