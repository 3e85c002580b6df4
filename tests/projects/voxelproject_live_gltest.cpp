// The live project's figures among the room's text lines, pushed by the voxel project's update:
// the share of dropped time points and the latency of the last one; and an empty live project,
// which its first stack gives a size: the volume is bound, boxed and placed anew, and drawn.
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
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projectfileio/project.h"
#include "sbframework/sbfbo.h"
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
    // The project's update with fresh text lines; returns the live project's lines it pushed
    // (the lines about the project that every update pushes after them left aside).
    std::vector<std::string> Lines()
    {
        RoomManager* room = core->GetRoom();
        room->ClearTextlines();
        project->Update(0.0f);
        std::vector<std::string> live;
        for (const std::string& line : room->GetTextlines())
            if (line.rfind("<c#ff7777ff>", 0) == 0)
                live.push_back(line);
        return live;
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


namespace
{
// Lit pixels of an RGBA picture (any colour channel above 20).
size_t LitPixels(const std::vector<uint8_t>& rgba)
{
    size_t lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
        lit += rgba[i] > 20 || rgba[i + 1] > 20 || rgba[i + 2] > 20;
    return lit;
}
} // namespace

// An empty project made for a live acquisition opens with no size and shows nothing. Its first
// stack (24 x 20 x 6 voxels, written by tifffile) gives it a size: the box becomes the stack's,
// centred, its outline is drawn there, the project is placed anew in the room (a move made
// before is undone) and the volume is drawn where nothing was drawn before.
TEST_F(VoxelProjectLiveGL, AnEmptyLiveProjectTakesTheSizeOfItsFirstStack)
{
    TestUtil::TempDir dir, folder, pictures;
    ProjectIO::Project empty = ProjectIO::CreateProject(dir.Str(), "grows");
    ASSERT_EQ(empty.GetStatus(), ProjectIO::PS_INVALID);
    EXPECT_TRUE(ProjectIO::AwaitsFirstImage((dir.Path() / "grows").string()));
    project = std::make_unique<VoxelProject>(core.get(), false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile((dir.Path() / "grows").c_str(), false, true));
    EXPECT_EQ(project->GetStackSize(), glm::vec3(0.0f));
    EXPECT_EQ(project->GetFrameCount(), 0);
    EXPECT_FALSE(project->GetOctree()->IsBound());
    ASSERT_TRUE(project->MakeLiveProject(folder.Str(), 1));
    project->Update(0.0f);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, -2.0f, 1.0f));
    project->GetTransformation()->SetTransform(moved);
    const glm::mat4 view = glm::lookAt(glm::vec3(0.0f, -1.5f, 1.2f), glm::vec3(0.0f, 0.0f, 1.2f), glm::vec3(0, 0, 1));
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.01f, 20.0f);
    EXPECT_EQ(project->GetOctree()->RenderOffscreen(view, projection, true), nullptr) << "nothing to draw yet";

    // A bright slab in the lower half of x, empty above.
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "v = np.zeros((6, 20, 24), np.uint16)\n"
                                  "v[:, :, :12] = 60000\n"
                                  "tifffile.imwrite(sys.argv[1], v, photometric='minisblack')\n",
                                  {(folder.Path() / "first.tif").string()}, &output),
              0)
        << output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           !(project->GetFrameCount() == 1 && project->GetCurrentFrameId() == 0 && !project->IsBusy()))
    {
        TaskManager::GetInstance()->WaitForAll();
        project->Update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(project->GetFrameCount(), 1);
    ASSERT_EQ(project->GetCurrentFrameId(), 0);
    // The block is the stack's size with each side a multiple of 4; no voxel size: 1 x 1 x 1.
    const glm::vec3 size(24.0f, 20.0f, 8.0f);
    EXPECT_EQ(project->GetStackSize(), size);
    EXPECT_EQ(project->GetChannelCount(), 1);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::WHITE) << "the one-channel default";
    const ITransformation::BoundingBox box = project->GetTransformation()->GetBoundingBox();
    EXPECT_EQ(box.min, -size * 0.5f);
    EXPECT_EQ(box.max, size * 0.5f);
    ASSERT_TRUE(project->GetOctree()->IsBound());
    EXPECT_EQ(project->GetOctree()->GetRootBox().max - project->GetOctree()->GetRootBox().min, size);
    const glm::mat4 placed = project->GetTransformation()->GetTransform();
    EXPECT_NE(placed, moved) << "placed anew in the room";
    project->ResetPositionInRoom();
    EXPECT_EQ(project->GetTransformation()->GetTransform(), placed) << "where a reset places it";

    // The outline of the box, drawn into the front geometry buffer in voxel space, spans the new
    // box.
    project->FadeBoundingBox();
    project->GetGrFront()->Clear(false);
    project->Update(0.0f);
    glm::vec3 lo(1e9f), hi(-1e9f);
    int outline = 0;
    for (const GeometryRenderer::Vertex& v : project->GetGrFront()->GetVertices())
        if (glm::ivec3(v.color[0], v.color[1], v.color[2]) == glm::ivec3(BaseProject::kBoundingBoxColor))
        {
            lo = glm::min(lo, v.position);
            hi = glm::max(hi, v.position);
            ++outline;
        }
    ASSERT_GT(outline, 0) << "the box's outline is drawn";
    EXPECT_LT(glm::length(lo - box.min), 1e-3f) << lo.x << " " << lo.y << " " << lo.z;
    EXPECT_LT(glm::length(hi - box.max), 1e-3f) << hi.x << " " << hi.y << " " << hi.z;

    // The volume is drawn now: a picture of its place in the room is lit where the first one
    // was not drawn at all.
    const glm::vec3 centre = project->GetTransformation()->GetPosition();
    const glm::mat4 look = glm::lookAt(centre + glm::vec3(0.0f, -1.5f, 0.0f), centre, glm::vec3(0, 0, 1));
    SB::FBO* target = project->GetOctree()->RenderOffscreen(look, projection, true);
    ASSERT_NE(target, nullptr);
    target->BindRead();
    const std::vector<uint8_t> picture = TestUtil::ReadPixelsRGBA(0, 0, 512, 512);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    TestUtil::SavePicture(TestUtil::PictureFolder(pictures) / "live-first-stack.png", picture, 512, 512);
    EXPECT_GT(LitPixels(picture), 1000u);
    TaskManager::GetInstance()->WaitForAll();
}
