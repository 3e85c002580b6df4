// The analysis passes of a voxel project opened in a core, with the project's own managers: the
// colocalisation of the channels chosen in the region-of-interest manager, over a box region
// saved and selected (and so locked) by that manager, against numpy's count over the TIFF the
// project was converted from (read back with tifffile); and meshing by intensity, which asks for
// the list of intensities present and goes on by itself once the list has been read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/idlemultiplayerclient.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "labviewfacade.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The phantom: 20 x 16 x 12 voxels of three 16-bit channels (an ImageJ hyperstack), each voxel
// of each channel either 0 or a value from 1000 to 40000, drawn by numpy from a fixed seed with
// a different share of empty voxels per channel.
const glm::ivec3 kSize(20, 16, 12);
// Voxels of uneven sides: the region's box is given in data space.
const glm::vec3 kVoxelSize(0.3f, 0.7f, 1.9f);
const char* kPhantom = R"(
import sys, numpy as np, tifffile
rng = np.random.default_rng(76)
v = rng.integers(1000, 40001, size=(12, 3, 16, 20)).astype(np.uint16)
for c, empty in enumerate((0.3, 0.5, 0.6)):
    v[:, c][rng.random((12, 16, 20)) < empty] = 0
tifffile.imwrite(sys.argv[1], v, imagej=True, metadata={'axes': 'ZCYX'})
)";

// The colocalisation sums of channels c1 and c2 (both present, c1 present, c2 present) over the
// voxels whose centres lie in the voxel box [lo, hi) (every voxel with "none"); with a mask
// size, only the voxels whose texel of a mask of that size laid over the box lies in the mask's
// lower half in x (the mask id 1 written there).
const char* kOracle = R"(
import sys, numpy as np, tifffile
a = sys.argv[1:]
v = tifffile.imread(a[0]).astype(np.int64)
c1, c2 = int(a[1]), int(a[2])
keep = np.ones(v[:, 0].shape, bool)
if a[3] != 'none':
    lo, hi = np.array([float(x) for x in a[3:6]]), np.array([float(x) for x in a[6:9]])
    z, y, x = np.indices(keep.shape)
    t = [((idx + 0.5) - lo[k]) / (hi[k] - lo[k]) for k, idx in enumerate((x, y, z))]
    for k in range(3):
        keep &= (t[k] >= 0) & (t[k] < 1)
    if len(a) > 9:
        keep &= np.floor(t[0] * int(a[9])) < int(a[9]) // 2
one, two = (v[:, c1] > 0) & keep, (v[:, c2] > 0) & keep
print((one & two).sum(), one.sum(), two.sum())
)";

class VoxelProjectAnalysisGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite() { TestUtil::UseGeneratedResources(); }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        core->SetMultiplayerClient(std::make_unique<TestUtil::IdleMultiplayerClient>());
        tiff = (dir.Path() / "phantom.tif").string();
        std::string output;
        ASSERT_EQ(TestUtil::RunPython(kPhantom, {tiff}, &output), 0) << output;
        {
            ProjectIO::Project converted = ProjectIO::CreateProject(dir.Str(), "phantom");
            ConversionDriver driver;
            driver.SetInput(OpenTIFF(tiff));
            driver.SetOutput(converted);
            driver.Start();
            ASSERT_EQ(converted.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
            converted.SetVoxelSize(kVoxelSize);
        }
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "phantom" / "phantom.vxg").c_str(), false, true));
        ASSERT_EQ(project->GetChannelCount(), 3);
        ASSERT_EQ(glm::ivec3(project->GetStackSize() / kVoxelSize + 0.5f), kSize);
        ASSERT_EQ(project->GetProjectFile().GetPyramidHeight(), 0) << "one block: the root is the phantom";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!project->GetOctree()->GetBlockTexture(0).texture.IsLoaded() &&
               std::chrono::steady_clock::now() < deadline)
        {
            project->Update(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(project->GetOctree()->GetBlockTexture(0).texture.IsLoaded());
    }
    void TearDown() override
    {
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    // The voxel box [lo, hi) in the project's data space (voxel size applied, centred).
    glm::vec3 DataPoint(glm::vec3 voxel) const { return (voxel - glm::vec3(kSize) * 0.5f) * kVoxelSize; }
    // numpy's (both, first, second) for the channels over the box (none: every voxel).
    glm::dvec3 Oracle(glm::ivec2 channels, const glm::vec3* lo, const glm::vec3* hi, int maskSizeX = 0)
    {
        std::vector<std::string> args = {tiff, std::to_string(channels.x), std::to_string(channels.y)};
        if (lo && hi)
        {
            for (const glm::vec3* corner : {lo, hi})
                for (int a = 0; a < 3; ++a)
                    args.push_back(std::to_string((*corner)[a]));
            if (maskSizeX)
                args.push_back(std::to_string(maskSizeX));
        }
        else
            args.push_back("none");
        std::string out;
        EXPECT_EQ(TestUtil::RunPython(kOracle, args, &out), 0) << out;
        glm::dvec3 e(0.0);
        std::istringstream(out) >> e.x >> e.y >> e.z;
        return e;
    }
    // The coefficients of one colocalisation pass over what the project shows (its root).
    glm::vec2 Colocalise()
    {
        OctreeDriver* octree = project->GetOctree();
        octree->RequestColocalization(true);
        octree->RunRequestedPassWithoutDrawing();
        EXPECT_TRUE(octree->IsColocalizationReady());
        octree->SetColocalizationReady(false);
        return octree->GetColocalizationCoefficients();
    }
    static void ExpectCoefficients(glm::vec2 actual, const glm::dvec3& e)
    {
        ASSERT_GT(e.y, 0.0);
        ASSERT_GT(e.z, 0.0);
        EXPECT_NEAR(actual.x, e.x / e.y, 1e-6);
        EXPECT_NEAR(actual.y, e.x / e.z, 1e-6);
    }

    TestUtil::TempDir dir;
    std::string tiff;
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
};

// A box saved and selected in the region-of-interest manager is locked: the colocalisation of
// the channels chosen there (1 and 2) counts only the voxels in the box and equals numpy's count
// over the box; with a mask in use only the voxels of the current mask id in the box count.
// Unlocked, the whole volume counts again. Before a choice both channels are channel 0, which
// colocalises with itself entirely. The current render (the first, which cannot draw a region)
// does not change what is counted.
TEST_F(VoxelProjectAnalysisGL, ColocalisationOfTheChosenChannelsInALockedBox)
{
    ROIManager* roi = project->GetROIManager();
    ASSERT_NE(roi, nullptr);
    ASSERT_EQ(roi->GetColocChannels(), glm::ivec2(0, 0));
    ASSERT_EQ(project->GetRenderSchemes()->GetCurrentRenderID(), 0);
    EXPECT_EQ(Colocalise(), glm::vec2(1.0f, 1.0f));

    roi->SetColocChannels(0, 1);
    roi->SetColocChannels(1, 2);
    const glm::vec3 lo(3.0f, 2.0f, 1.0f), hi(15.0f, 11.0f, 8.0f);
    roi->SetRoiBB(DataPoint(lo), DataPoint(hi));
    roi->SaveRoiMeta();
    const int id = roi->GetSelectedRoiID();
    ASSERT_GE(id, 1);
    roi->SelectRoiByID(id);
    ASSERT_TRUE(roi->GetLocked());
    const glm::dvec3 inBox = Oracle({1, 2}, &lo, &hi);
    const glm::dvec3 whole = Oracle({1, 2}, nullptr, nullptr);
    ASSERT_NE(inBox.x, whole.x) << "the box must make a difference";
    ExpectCoefficients(Colocalise(), inBox);

    // A mask over the box: id 1 in its lower half along x, id 2 in the upper half; the pass
    // counts mask id 1.
    const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    ASSERT_TRUE(renderer);
    renderer->ResetMask(false);
    std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    ASSERT_TRUE(mask && mask->Valid());
    const glm::ivec3 maskSize = mask->GetSize();
    for (int z = 0; z < maskSize.z; ++z)
        for (int y = 0; y < maskSize.y; ++y)
            for (int x = 0; x < maskSize.x; ++x)
            {
                const uint16_t value = x < maskSize.x / 2 ? 1 : 2;
                std::memcpy(mask->GetScanLinePtr(y, z) + x * 2, &value, 2);
            }
    renderer->SetMaskActive(true);
    renderer->ResetMask(true);
    ExpectCoefficients(Colocalise(), Oracle({1, 2}, &lo, &hi, maskSize.x));
    renderer->SetMaskActive(false);

    roi->SetLocked(false);
    ExpectCoefficients(Colocalise(), whole);
}

// Meshing by intensity first asks for the list of the intensities present; when the pass has
// read it back, the meshing starts by itself with those levels.
TEST_F(VoxelProjectAnalysisGL, MeshingByIntensityGoesOnWhenTheListIsReadBack)
{
    MeshManager* meshes = project->GetMeshManager();
    ASSERT_NE(meshes, nullptr);
    project->LoadFrame(0, false);
    OctreeDriver* octree = project->GetOctree();
    project->CreateMeshByIntensity();
    ASSERT_TRUE(octree->IsHistogramRequested());
    ASSERT_EQ(octree->GetHistogramKind(), 3);
    EXPECT_FALSE(meshes->HasPendingTasks());

    TestUtil::LogCapture log;
    octree->RunRequestedPassWithoutDrawing();
    EXPECT_FALSE(octree->IsHistogramRequested());
    EXPECT_FALSE(octree->IsIntensityListReady()) << "the meshing took the list";
    EXPECT_TRUE(log.Contains("has been pushed to queue.")) << log.Text();
    EXPECT_TRUE(meshes->HasPendingTasks());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (meshes->HasPendingTasks() && std::chrono::steady_clock::now() < deadline)
    {
        meshes->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(meshes->HasPendingTasks());
}
} // namespace
