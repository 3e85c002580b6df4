// The live project's figures among the room's text lines, pushed by the voxel project's update:
// the share of dropped time points and the latency of the last one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "crosshair/crosshair.h"
#include "foundation/voxels/raster.h"
#include "geometryrenderer/geometryrenderer.h"
#include "presentations/roommanager.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "taskmanager/taskmanager.h"
#include "vxapplication.h"

namespace fs = std::filesystem;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Writes 16-bit stacks of 24 x 20 x 6 voxels (the geometry of the converted project) with
// tifffile, one file per name.
void WriteStacks(const fs::path& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> args = {folder.string()};
    args.insert(args.end(), names.begin(), names.end());
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "for i, name in enumerate(sys.argv[2:]):\n"
                                  "    v = np.full((6, 20, 24), 1000 * (i + 1), np.uint16)\n"
                                  "    tifffile.imwrite(sys.argv[1] + '/' + name, v, photometric='minisblack')\n",
                                  args, &output),
              0)
        << output;
}

class VoxelProjectLiveGL : public TestUtil::GLTest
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
    }
    void TearDown() override
    {
        project.reset();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    // The project's update with fresh text lines; returns the lines it pushed.
    std::vector<std::string> Lines()
    {
        RoomManager* room = core->GetRoom();
        room->ClearTextlines();
        project->Update(0.0f);
        return room->GetTextlines();
    }

    std::unique_ptr<Core> core;
    std::unique_ptr<VoxelProject> project;
};
} // namespace

// A project of one time point made live: the share of dropped time points is shown at once (0 of
// 1), the latency only once a conversion has finished. The folder's images are the time points in
// turn, the first standing for the one the project has. Four images arriving together put the
// builder behind: the second and third become copies of the time point before them and the fourth
// is converted, so 2 of the 4 time points are dropped (50 %) and the last one's latency is shown.
TEST_F(VoxelProjectLiveGL, LiveProjectFiguresAmongTheRoomsTextLines)
{
    TestUtil::TempDir dir, folder;
    const std::string path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 20, 6), 1), dir, "live");
    project = std::make_unique<VoxelProject>(core.get(), false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true));
    const std::vector<std::string> before = Lines();
    EXPECT_TRUE(before.empty()) << before.size() << " lines without a live builder";

    ASSERT_TRUE(project->MakeLiveProject(folder.Str(), 1));
    EXPECT_EQ(Lines(), std::vector<std::string>{"<c#ff7777ff>Live Project Frames Dropped:<b> 0%</b></c>"});

    WriteStacks(folder.Path(), {"a.tif", "b.tif", "c.tif", "d.tif"});
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        TaskManager::GetInstance()->WaitForAll();
        lines = Lines();
        if (project->GetFrameCount() == 4 && lines.size() == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(project->GetFrameCount(), 4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<c#ff7777ff>Live Project Frames Dropped:<b> 50%</b></c>");
    double latency = -1.0;
    char tail[64] = "";
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "<c#ff7777ff>Latency for Last Frame:<b> %lf seconds%63s", &latency,
                          tail),
              2)
        << lines[1];
    EXPECT_EQ(std::string(tail), "</b></c>");
    EXPECT_GE(latency, 0.0);
    EXPECT_LT(latency, 60.0);
}

