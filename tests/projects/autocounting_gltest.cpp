// Automatic counting of a voxel project under Mesa: a project converted from a TIFF of Gaussian
// blobs (blob_fixtures.py, tifffile) is counted asynchronously on the project's private task
// queue; the run reaches progress 1 and hands one temporary point per blob to the counting-point
// manager. Blobs on the seam between two tiles are counted once, where they are. A second
// request while a counter is held starts nothing; dropping the counter while its tiles are
// queued is safe.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/voxels/autoannotation/autocounting/autocounterdisfield.h"
#include "foundation/voxels/octreedriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class AutoCountingGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        TestUtil::UseSourceResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("forceIsotropicity", false);
        ConfigManager::SetFloatVariable("autoCountKernel", 3.0f);
        ConfigManager::SetIntVariable("autoCountChn", 0);
        ConfigManager::SetBoolVariable("autoCountUseLowRes", false);
        ConfigManager::SetBoolVariable("showLastCountResult", true);
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        // The project's managers (counting points, region of interest) come with a core.
        core = std::make_unique<Core>(glm::ivec2(96, 96), false);
    }
    void TearDown() override
    {
        project.reset();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        if (m_debug)
        {
            EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        }
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // A project of blobs whose first frame is on the GPU; the blob count in blobs.
    VoxelProject& OpenBlobs(int& blobs)
    {
        std::string output;
        const std::string base = (m_dir / "blobs").string();
        EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/blob_fixtures.py",
                                            {base, "64", "64", "32", "6", "3", "1.5", "10"}, &output),
                  0)
            << output;
        std::istringstream in(output);
        std::string word;
        in >> word >> blobs;
        return OpenConverted(base + ".tif", "blobs");
    }

    // The project converted from a TIFF, its first frame on the GPU.
    VoxelProject& OpenConverted(const std::string& tiff, const std::string& name)
    {
        const std::string path = ConvertedVolumes::Convert(tiff, m_dir, name);
        project = std::make_unique<VoxelProject>(core.get(), false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        project->LoadFirstFrame();
        ProjectIO::Project file = project->GetProjectFile();
        for (int i = 0; i < 40 && project->IsBusy(); ++i)
        {
            project->Update(0.016f);
            file.Wait();
        }
        EXPECT_FALSE(project->IsBusy());
        EXPECT_TRUE(project->GetOctree()->GetBlockTexture(0).texture.IsLoaded());
        return *project;
    }

    // A project of the seam blobs (seam_blob_fixtures.py) on the GPU; their centres in voxels.
    VoxelProject& OpenSeamBlobs(std::vector<glm::vec3>& centres)
    {
        std::string output;
        const std::string base = (m_dir / "seam").string();
        EXPECT_EQ(ConversionTest::RunScript("tests/projects/seam_blob_fixtures.py", {base}, &output), 0) << output;
        std::istringstream in(output);
        glm::vec3 c;
        while (in >> c.x >> c.y >> c.z)
            centres.push_back(c);
        return OpenConverted(base + ".tif", "seam");
    }

    // Updates the project until the counter's progress reaches 1 (at most a minute).
    bool RunToEnd(VoxelProject& p, const std::shared_ptr<AutoCounterDisField>& counter)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (counter->GetProgress() < 1.0f && std::chrono::steady_clock::now() < deadline)
        {
            p.Update(0.016f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return counter->GetProgress() >= 1.0f;
    }

    TestUtil::TempDir m_dir;
    std::unique_ptr<Core> core;
    std::unique_ptr<VoxelProject> project;
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};
} // namespace

TEST_F(AutoCountingGL, AnAsynchronousRunCountsTheBlobsAndReachesOne)
{
    int blobs = 0;
    VoxelProject& p = OpenBlobs(blobs);
    ASSERT_EQ(blobs, 6);
    EXPECT_TRUE(p.AreClimbersDone()) << "no counter";
    TestUtil::LogCapture log;
    ASSERT_TRUE(p.TiledConvolution(true));
    std::shared_ptr<AutoCounterDisField> counter = p.GetAutoCounter();
    ASSERT_TRUE(counter);
    EXPECT_GE(counter->GetQueuedTiles(), 1);
    EXPECT_LT(counter->GetProgress(), 1.0f);
    EXPECT_FALSE(p.AreClimbersDone());
    // A second request while the counter is held starts nothing.
    EXPECT_FALSE(p.TiledConvolution(true));
    EXPECT_TRUE(log.Contains("========== Auto counter running. ==========")) << log.Text();
    EXPECT_EQ(p.GetAutoCounter(), counter);

    ASSERT_TRUE(RunToEnd(p, counter)) << counter->GetProgress();
    EXPECT_TRUE(log.Contains("points after filtering")) << log.Text();
    CountingPointManager* points = p.GetCountingPointManager();
    const std::vector<glm::vec3> found = points->GetTempPoints();
    EXPECT_NEAR(int(found.size()), blobs, 1) << log.Text();
    EXPECT_TRUE(points->GetDrawTempPoints());
    EXPECT_TRUE(p.AreClimbersDone());
    // The points lie in the counting box (the whole volume).
    const glm::vec3 half = p.GetProjectFile().GetProjectDimensions() / 2.0f;
    for (const glm::vec3& q : found)
        EXPECT_TRUE(glm::all(glm::lessThanEqual(glm::abs(q), half))) << q.x << " " << q.y << " " << q.z;
    p.ResetAutoCounter();
    EXPECT_FALSE(p.GetAutoCounter());
    EXPECT_TRUE(p.AreClimbersDone());
}

// Two tiles of one block meet at x = 256; three blobs lie on that seam. Each tile's filters see
// the block around it, so each blob gets one point, at its centre, in both kinds of run.
TEST_F(AutoCountingGL, BlobsOnATileSeamAreCountedOnce)
{
    std::vector<glm::vec3> centres;
    VoxelProject& p = OpenSeamBlobs(centres);
    ASSERT_EQ(centres.size(), 5u);
    ProjectIO::Project file = p.GetProjectFile();
    ASSERT_EQ(file.GetPyramidHeight(), 0) << "one block holds the volume";
    const glm::vec3 half = file.GetProjectDimensions() / 2.0f, voxel = file.GetVoxelSize();
    for (const bool async : {true, false})
    {
        p.ResetAutoCounter();
        p.GetCountingPointManager()->ClearTempPoints(false);
        ASSERT_TRUE(p.TiledConvolution(async));
        std::shared_ptr<AutoCounterDisField> counter = p.GetAutoCounter();
        if (async)
        {
            EXPECT_EQ(counter->GetQueuedTiles(), 2);
        }
        ASSERT_TRUE(RunToEnd(p, counter));
        const std::vector<glm::vec3> found = p.GetCountingPointManager()->GetTempPoints();
        std::ostringstream text;
        for (const glm::vec3& q : found)
        {
            const glm::vec3 v = (q + half) / voxel - 0.5f; // voxel indices
            text << v.x << " " << v.y << " " << v.z << "\n";
        }
        EXPECT_EQ(found.size(), centres.size()) << (async ? "asynchronous" : "synchronous") << "\n" << text.str();
        for (const glm::vec3& c : centres)
        {
            int near = 0;
            for (const glm::vec3& q : found)
                near += glm::length((q + half) / voxel - 0.5f - c) <= 2.0f;
            EXPECT_EQ(near, 1) << "blob at " << c.x << " " << c.y << " " << c.z << "\n" << text.str();
        }
    }
}

TEST_F(AutoCountingGL, ASynchronousRunCountsAtOnce)
{
    int blobs = 0;
    VoxelProject& p = OpenBlobs(blobs);
    ASSERT_TRUE(p.TiledConvolution(false));
    EXPECT_EQ(p.GetAutoCounter()->GetProgress(), 1.0f);
    EXPECT_NEAR(int(p.GetCountingPointManager()->GetTempPoints().size()), blobs, 1);
}

TEST_F(AutoCountingGL, DroppingTheCounterMidRunIsSafe)
{
    int blobs = 0;
    VoxelProject& p = OpenBlobs(blobs);
    ASSERT_TRUE(p.TiledConvolution(true));
    std::weak_ptr<AutoCounterDisField> weak = p.GetAutoCounter();
    p.ResetAutoCounter();
    EXPECT_FALSE(weak.expired()) << "the queued tile jobs hold it";
    // A new count may start while the old one's work drains.
    ASSERT_TRUE(p.TiledConvolution(true));
    std::shared_ptr<AutoCounterDisField> second = p.GetAutoCounter();
    ASSERT_TRUE(RunToEnd(p, second));
    for (int i = 0; i < 200 && !weak.expired(); ++i)
    {
        p.Update(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(weak.expired());
}
