// The voxel project's life cycle on a GL context, with projects converted by the conversion
// driver from TIFF files that tifffile wrote: opening binds the octree driver, the placement,
// the channel colours, the render options and the stored cut planes; the first frame streams
// into the driver's textures; paths that are not projects fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "labviewfacade.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

const glm::ivec3 kVolume(40, 30, 20);


// Converts the TIFF of that channel count into dir/name and returns the path of its ".vxg".
// edit runs on the converted project (its metadata store) before the handle goes.
std::string ConvertedProject(const TestUtil::TempDir& dir, const std::string& name, int channels,
                             const std::function<void(ProjectIO::Project&)>& edit = nullptr)
{
    return ConvertedVolumes::Convert(ConvertedVolumes::Tiff(kVolume, channels), dir, name, 1, edit);
}

void StorePlanes(ProjectIO::Project& project, const std::vector<glm::vec4>& planes)
{
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(db.Put<std::vector<glm::vec4>>(db.FullKey("cutPlaneList").c_str(), planes));
}

class VoxelProjectGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("forceIsotropicity", false);
        ConfigManager::SetBoolVariable("showBoundingBox", true);
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
    }
    void TearDown() override
    {
        project.reset(); // textures and programs go while the context is current
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    VoxelProject& Open(const std::string& path, bool share = true)
    {
        project = std::make_unique<VoxelProject>(nullptr, false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, share)) << path;
        return *project;
    }

    std::unique_ptr<VoxelProject> project;
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};
} // namespace

// The main road: a one-channel project opens white with only channel 0 on, its box centred on
// the origin with the project's dimensions, placed one unit wide at (0, 0, 1.2); the first
// frame streams the root block into the octree driver's texture, byte for byte the file's.
TEST_F(VoxelProjectGL, OpensAConvertedTiffAndStreamsItsFirstFrame)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedProject(dir, "one", 1);
    VoxelProject& p = Open(path);
    ASSERT_TRUE(p.IsOpen());
    EXPECT_EQ(p.GetType(), BaseProject::TYPE_VOXEL);
    EXPECT_EQ(p.ToVoxelProject(), &p);
    EXPECT_EQ(p.GetChannelCount(), 1);
    EXPECT_EQ(p.GetFrameCount(), 1);
    EXPECT_EQ(p.GetProjectName(), "one");
    EXPECT_EQ(p.GetCurrentExperiment(), "default");
    EXPECT_FALSE(p.GetIsPlaying()) << "one frame: nothing to play";

    // Channels: white, only switch 0 on; the renderer's matrix has the other columns zeroed.
    EXPECT_EQ(p.GetColorIdForChannel(0), VoxelProject::WHITE);
    EXPECT_EQ(p.GetColorForChannel(0), glm::vec3(1.0f));
    EXPECT_EQ(p.GetChannelSwitches(), glm::bvec4(true, false, false, false));
    auto dvr = p.GetDVR().lock();
    ASSERT_TRUE(dvr);
    glm::mat4 shown(0.0f);
    shown[0] = glm::vec4(1.0f);
    EXPECT_EQ(dvr->GetColorMatrix(), shown);
    // One channel: the colour option stays off.
    for (int index : {0, 1, 3})
    {
        RenderSchemes::Render* render = p.GetRenderSchemes()->GetRender(index);
        ASSERT_NE(render, nullptr);
        EXPECT_FALSE(render->IsOptionEnabled("COLORRGB")) << index;
    }

    // Placement.
    ProjectIO::Project file = p.GetProjectFile();
    const glm::vec3 dims = file.GetProjectDimensions();
    const ITransformation::BoundingBox box = p.GetTransformation()->GetBoundingBox();
    EXPECT_EQ(box.min, -dims * 0.5f);
    EXPECT_EQ(box.max, dims * 0.5f);
    EXPECT_EQ(p.GetStackSize(), dims);
    EXPECT_FLOAT_EQ(p.GetTransformation()->GetScale(), 1.0f / std::max({dims.x, dims.y, dims.z}));
    const glm::vec3 centre = p.GetTransformation()->VoxelToWorld(glm::vec3(0.0f));
    EXPECT_NEAR(glm::length(centre - glm::vec3(0.0f, 0.0f, 1.2f)), 0.0f, 1e-6f);
    EXPECT_TRUE(p.GetIsTransformationDirty());

    // The octree driver is bound to the project and to the placement.
    OctreeDriver* octree = p.GetOctree();
    ASSERT_TRUE(octree->IsBound());
    EXPECT_EQ(octree->GetBlockSize(), file.GetBlockSize());
    EXPECT_EQ(octree->GetPlaneCount(), 0);

    // The first frame: busy until the driver has uploaded what it wants.
    EXPECT_TRUE(p.IsBusy());
    p.LoadFirstFrame();
    EXPECT_EQ(p.GetCurrentFrameId(), 0);
    EXPECT_EQ(p.GetFrameLoadState(), VoxelProject::FRAME_LOADING);
    for (int i = 0; i < 40 && p.IsBusy(); ++i)
    {
        p.Update(0.016f);
        file.Wait();
    }
    ASSERT_FALSE(p.IsBusy());
    EXPECT_EQ(octree->GetRootBox().min, box.min);
    const VolumeTexture& root = octree->GetBlockTexture(0).texture;
    ASSERT_TRUE(root.IsLoaded());
    const Raster block = file.GetBlockSynchronous(0, 0, MemoryReservation(), false);
    ASSERT_TRUE(block.Valid());
    const glm::ivec3 size = block.GetSize();
    std::vector<uint16_t> texels(size_t(size.x) * size.y * size.z);
    glGetTextureImage(root.GetTextureID(), 0, GL_RED, GL_UNSIGNED_SHORT, GLsizei(texels.size() * 2), texels.data());
    size_t differing = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            differing += std::memcmp(block.GetScanLinePtr(y, z), &texels[(size_t(z) * size.y + y) * size.x],
                                     size_t(size.x) * 2) != 0;
    EXPECT_EQ(differing, 0u) << "rows of the root texture unlike the file's block";

    // The gray-level estimate was stored at open: the sum of the root block's voxels.
    uint64_t sum = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                sum += row[x];
        }
    EXPECT_EQ(file.GetTotalGrayLevelEstimate(0), sum);
}

// A two-channel project opens red and green with switches 0 and 1 on, and the multi-channel
// renders show the channels in colour.
TEST_F(VoxelProjectGL, TwoChannelsOpenRedAndGreen)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "two", 2));
    EXPECT_EQ(p.GetChannelCount(), 2);
    EXPECT_EQ(p.GetColorIds(), glm::ivec4(VoxelProject::RED, VoxelProject::GREEN, VoxelProject::BLUE,
                                          VoxelProject::VIOLET));
    EXPECT_EQ(p.GetColorForChannel(0), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(p.GetColorForChannel(1), glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(p.GetChannelSwitches(), glm::bvec4(true, true, false, false));
    glm::mat4 shown(0.0f);
    shown[0] = glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    shown[1] = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(p.GetDVR().lock()->GetColorMatrix(), shown);
    for (int index : {0, 1, 3})
        EXPECT_TRUE(p.GetRenderSchemes()->GetRender(index)->IsOptionEnabled("COLORRGB")) << index;
}

// Stored cut planes are re-applied in their order at indices 0, 1, ...; the current index is
// left on the last stored plane, and with ten planes it wraps to 0 and stays there. A stored
// plane makes the current render switch its plane option on at the next update.
TEST_F(VoxelProjectGL, StoredCutPlanesAreReappliedInOrder)
{
    struct Case
    {
        const char* name;
        int count;
        int current;
    };
    const Case cases[] = {{"none", 0, 0}, {"three", 3, 2}, {"ten", 10, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<glm::vec4> planes;
        for (int i = 0; i < c.count; ++i)
            planes.emplace_back(float(i + 1), 0.5f, -0.25f * float(i), float(10 * i));
        TestUtil::TempDir dir;
        VoxelProject& p =
            Open(ConvertedProject(dir, "planes", 1, [&](ProjectIO::Project& file) { StorePlanes(file, planes); }));
        OctreeDriver* octree = p.GetOctree();
        EXPECT_EQ(octree->GetPlaneCount(), c.count);
        EXPECT_EQ(octree->GetCurrentPlaneIndex(), c.current);
        std::vector<glm::vec4> expected = planes;
        expected.resize(OctreeDriver::kMaxPlanes, glm::vec4(0.0f));
        EXPECT_EQ(octree->GetPlaneList(), expected);

        p.Update(0.0f);
        EXPECT_EQ(p.GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"), c.count > 0);
    }
}

// With "forceIsotropicity" on, voxel size (1, 1, 4) becomes the voxel scale of equal mean
// inverse squares, about (1.2060, 1.2060, 0.3015); off, it is (1, 1, 1).
TEST_F(VoxelProjectGL, IsotropyScalesTheVoxels)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "iso", 1, [](ProjectIO::Project& file)
                                            { file.SetVoxelSize(glm::vec3(1.0f, 1.0f, 4.0f)); }));
    ConfigManager::SetBoolVariable("forceIsotropicity", true);
    p.Update(0.0f);
    const glm::vec3 scale = p.GetTransformation()->GetVoxelScale();
    EXPECT_NEAR(scale.x, 1.2060f, 1e-4f);
    EXPECT_NEAR(scale.y, 1.2060f, 1e-4f);
    EXPECT_NEAR(scale.z, 0.3015f, 1e-4f);
    ConfigManager::SetBoolVariable("forceIsotropicity", false);
    p.Update(0.0f);
    EXPECT_EQ(p.GetTransformation()->GetVoxelScale(), glm::vec3(1.0f));
}

// Paths that do not name a showable project fail with a reason in the log and leave the
// project closed (no octree binding, no channels), still usable: a later open of a real
// project works on the same object. Opening before Init fails the same way.
TEST_F(VoxelProjectGL, WhatIsNotAProjectFailsCleanly)
{
    TestUtil::TempDir dir;
    const std::string real = ConvertedProject(dir, "real", 2);
    std::filesystem::create_directories(dir.Path() / "empty");
    {
        std::ofstream(dir.Path() / "text.vxg") << "not a project file";
    }
    // A project still being converted (the handle that converts it is alive).
    ProjectIO::Project converting = ProjectIO::CreateProject(dir.Str(), "converting");
    converting.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 0);
    struct Case
    {
        const char* name;
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", (dir.Path() / "missing.vxg").string(), "not a project file"},
        {"folder without a project", (dir.Path() / "empty").string(), "not a project file"},
        {"text file", (dir.Path() / "text.vxg").string(), "not a project file"},
        {"conversion under way", (dir.Path() / "converting").string(), "still being converted"},
        {"empty path", "", "no path"},
    };
    project = std::make_unique<VoxelProject>(nullptr, false);
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(project->OpenProjectFile(real.c_str(), false, true));
        EXPECT_TRUE(log.Contains("not initialised")) << log.Text();
    }
    project->Init();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        EXPECT_FALSE(project->OpenProjectFile(c.path.c_str(), false, true));
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
        EXPECT_FALSE(project->IsOpen());
        EXPECT_EQ(project->GetChannelCount(), 0);
        EXPECT_FALSE(project->GetOctree()->IsBound());
        EXPECT_EQ(project->GetTransformation()->GetBoundingBox().max, glm::vec3(1.0f));
        project->Update(0.016f);
        project->LoadFirstFrame();
        EXPECT_EQ(project->GetCurrentFrameId(), -1);
    }
    EXPECT_FALSE(project->OpenProjectFile(nullptr, false, true));
    // Nothing was made beside what is not a project.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{"converting", "empty", "real", "text.vxg"}));
    EXPECT_TRUE(project->OpenProjectFile(real.c_str(), false, true));
    EXPECT_EQ(project->GetChannelCount(), 2);
    EXPECT_TRUE(project->GetOctree()->IsBound());
}

// A project of two frames starts playing; a live directory stored in the project file is
// reported but not followed (a shared file does not choose what this machine reads), so it
// plays as well. Opened without sharing, the placement is left as it was.
TEST_F(VoxelProjectGL, FramesPlayAndAStoredLiveDirectoryIsNotFollowed)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedProject(dir, "movie", 1);
    {
        ProjectIO::Project file = ProjectIO::OpenProject(path);
        ASSERT_EQ(file.GetStatus(), ProjectIO::PS_VALID);
        ConversionDriver driver;
        driver.SetInput(OpenTIFF(ConvertedVolumes::Tiff(kVolume, 1)));
        driver.SetOutput(file);
        driver.AddTimepoint();
        ASSERT_EQ(file.GetFrameCount(), 2);
        ASSERT_TRUE(file.GetDBAccessor().Put<std::string>("liveDirectory", dir.Str()));
    }
    TestUtil::LogCapture log;
    VoxelProject& p = Open(path, false);
    EXPECT_EQ(p.GetFrameCount(), 2);
    EXPECT_TRUE(p.GetIsPlaying());
    EXPECT_EQ(p.GetStoredLiveDirectory(), dir.Str());
    EXPECT_TRUE(log.Contains("names the live directory")) << log.Text();
    EXPECT_FALSE(p.GetIsTransformationDirty());
    EXPECT_FLOAT_EQ(p.GetTransformation()->GetScale(), 1.0f) << "not placed in the room";

    // Frames: the second one streams; out-of-range frames are ignored.
    p.LoadFrame(1);
    EXPECT_EQ(p.GetOctree()->GetFrame(), 1);
    p.LoadFrame(2);
    p.LoadFrame(-1);
    EXPECT_EQ(p.GetCurrentFrameId(), 1);
    ProjectIO::Project file = p.GetProjectFile();
    for (int i = 0; i < 40 && p.IsBusy(); ++i)
    {
        p.Update(0.016f);
        file.Wait();
    }
    EXPECT_FALSE(p.IsBusy());
}

// A project destroyed while its first blocks are still being read leaves nothing behind that
// uses it (the sanitizers watch): the reads hold no reference to the project or its driver.
TEST_F(VoxelProjectGL, DestroyedWhileBlocksAreRead)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedProject(dir, "early", 2);
    for (int round = 0; round < 3; ++round)
    {
        VoxelProject& p = Open(path);
        p.LoadFirstFrame();
        p.Update(0.016f); // the root block's read is queued
        project.reset();
    }
    ProjectIO::Project file = ProjectIO::OpenProject(path);
    file.Wait();
    EXPECT_EQ(file.GetStatus(), ProjectIO::PS_VALID);
}

// Colours at open: stored colour ids of preset 0 replace the defaults (ids outside the table
// are ignored), colour-blind mode overrides both, and lists that older versions kept under
// "colorMatrix" move to the key that the same preset now reads ("colorSwitch::" without as
// many leading characters as the preset number), a one-channel project's first colour white.
TEST_F(VoxelProjectGL, StoredAndColourBlindColours)
{
    using V = VoxelProject;
    using Lists = std::vector<std::pair<std::string, std::vector<int32_t>>>;
    struct Case
    {
        const char* name;
        int channels;
        bool colourBlind;
        Lists stored;
        glm::ivec4 ids;
        Lists after; // expected lists by key after the open; an empty list: key absent
    };
    const Case cases[] = {
        {"defaults", 2, false, {}, {V::RED, V::GREEN, V::BLUE, V::VIOLET}, {}},
        {"stored", 2, false, {{"colorSwitch::", {V::BLUE, V::ORANGE}}}, {V::BLUE, V::ORANGE, V::BLUE, V::VIOLET}, {}},
        {"stored id outside the table", 2, false, {{"colorSwitch::", {42, V::GREY, -1}}},
         {V::RED, V::GREY, V::BLUE, V::VIOLET}, {}},
        {"colour-blind", 2, true, {{"colorSwitch::", {V::BLUE, V::ORANGE}}},
         {V::VIOLET, V::YELLOW, V::BLUE, V::VIOLET}, {}},
        {"legacy lists", 1, false,
         {{"colorMatrix", {V::RED, V::GREEN, V::BLUE, V::VIOLET}}, {"olorMatrix", {V::GREY, V::RED}}},
         {V::WHITE, V::GREEN, V::BLUE, V::VIOLET},
         {{"colorSwitch::", {V::WHITE, V::GREEN, V::BLUE, V::VIOLET}},
          {"olorSwitch::", {V::WHITE, V::RED}},
          {"colorMatrix", {}},
          {"olorMatrix", {}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("useColorBlindMode", c.colourBlind);
        TestUtil::TempDir dir;
        const std::string path = ConvertedProject(dir, "colours", c.channels,
                                                  [&](ProjectIO::Project& file)
                                                  {
                                                      ProjectIO::DBAccessor db = file.GetDBAccessor();
                                                      for (const auto& [key, list] : c.stored)
                                                          ASSERT_TRUE(db.Put<std::vector<int32_t>>(
                                                              db.FullKey(key).c_str(), list));
                                                  });
        VoxelProject& p = Open(path);
        EXPECT_EQ(p.GetColorIds(), c.ids);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p.GetColorForChannel(i), VoxelProject::GetColorValue(c.ids[i])) << i;
        ProjectIO::DBAccessor db = p.GetProjectFile().GetDBAccessor();
        for (const auto& [key, list] : c.after)
        {
            std::vector<int32_t> found;
            EXPECT_EQ(db.Get<std::vector<int32_t>>(db.FullKey(key).c_str(), found), !list.empty()) << key;
            EXPECT_EQ(found, list) << key;
        }
        project.reset();
    }
    ConfigManager::SetBoolVariable("useColorBlindMode", false);
}
