// The voxel project through the flat C API's exports alone (a host that dlopens the library and
// calls them by their C names), over a converted time series of three frames, with a GL context:
// the shorter forms pass their default flags (OpenProjectFile, LoadFrame, SetPlayState and
// SetFrameHzIndex share with the session, which the core's client, outside a session, writes into
// the core's world state; the long forms given false leave it alone), TiledConvolution's short
// form counts in steps while the long form given false counts at once, and the exports that
// return values hand out what the project holds (read back through the project's own classes).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshset.h"
#include "foundation/voxels/octreedriver.h"
#include "generated/flatapi/flatapihost.h"
#include "projectfileio/dbaccessor.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using FlatApiHost::Host;

class FlatApiVoxelProjectGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        const auto store = [](ProjectIO::Project& file) {
            const float size[3] = {0.3f, 0.7f, 1.9f};
            EXPECT_TRUE(file.GetDBAccessor().Put("voxelSize", std::string(reinterpret_cast<const char*>(size), sizeof size)));
        };
        path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 16, 8), 1), dir, "series", 3, store);
        Host::TakeReports();
        void* dpi = host.Call<void*>("CSharp_new_ivec2", 96, 96);
        core = host.Call<void*>("CSharp_new_Core__SWIG_1", dpi, 1u);
        host.Call<void>("CSharp_delete_ivec2", dpi);
        ASSERT_NE(core, nullptr);
        world = static_cast<Core*>(core)->GetWorldState();
        ASSERT_NE(world, nullptr);
    }
    void TearDown() override
    {
        if (core)
            host.Call<void>("CSharp_delete_Core", core);
        TestUtil::GLTest::TearDown();
    }
    // A new voxel project of the core, opened through the export given (its flags after the path).
    template <typename... Flags> void* Open(const char* form, Flags... flags)
    {
        void* project = host.Call<void*>("CSharp_new_VoxelProject", core, 0u);
        host.Call<void>("CSharp_VoxelProject_Init", project);
        host.Call<void>(form, project, path.c_str(), flags...);
        EXPECT_EQ(host.Call<int>("CSharp_VoxelProject_GetFrameCount", project), 3) << form;
        return project;
    }
    glm::mat4 SharedPlacement() const { return world->GetBlockValue<glm::mat4>(StateSync::StateBlock::kProjectTransformation); }

    Host host;
    TestUtil::TempDir dir;
    std::string path;
    void* core = nullptr;
    StateSync::WorldState* world = nullptr;
};
} // namespace

// The shorter forms share, the long forms given false do not: the placement of the opened
// project, the movie's play state, its frame and its rate all reach the shared scene only
// through the shorter forms.
TEST_F(FlatApiVoxelProjectGL, TheShorterFormsShareWithTheSession)
{
    // Opened without sharing: the scene's placement stays unset (zero); with the shorter form it
    // takes the project's. (A project that closes publishes its own placement: it is unset again
    // before the second opening.)
    const auto unset = [&] { world->SetBlockValue(StateSync::StateBlock::kProjectTransformation, glm::mat4(0.0f)); };
    unset();
    void* quiet = Open("CSharp_VoxelProject_OpenProjectFile__SWIG_0", 0u, 0u);
    EXPECT_EQ(SharedPlacement(), glm::mat4(0.0f));
    host.Call<void>("CSharp_delete_VoxelProject", quiet);
    unset();
    void* project = Open("CSharp_VoxelProject_OpenProjectFile__SWIG_1", 0u);
    auto* voxels = static_cast<VoxelProject*>(project);
    ASSERT_NE(voxels->GetTransformation()->GetTransform(), glm::mat4(0.0f));
    EXPECT_EQ(SharedPlacement(), voxels->GetTransformation()->GetTransform());

    // Play state: a series plays when it opens.
    host.Call<void>("CSharp_VoxelProject_SetPlayState__SWIG_0", project, 0u, 0u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_VoxelProject_GetPlayState", project), 0u);
    host.Call<void>("CSharp_VoxelProject_SetPlayState__SWIG_1", project, 1u);
    EXPECT_TRUE(world->GetIsMoviePlaying(false));
    host.Call<void>("CSharp_VoxelProject_SetPlayState__SWIG_0", project, 0u, 0u);
    EXPECT_TRUE(world->GetIsMoviePlaying(false)) << "not shared";
    EXPECT_EQ(host.Call<unsigned>("CSharp_VoxelProject_IsPlaying", project), 0u);
    host.Call<void>("CSharp_VoxelProject_SetPlayState__SWIG_1", project, 0u);
    EXPECT_FALSE(world->GetIsMoviePlaying(false));

    // Frames, while stopped.
    host.Call<void>("CSharp_VoxelProject_LoadFrame__SWIG_1", project, 1);
    EXPECT_EQ(host.Call<int>("CSharp_VoxelProject_GetCurrentFrameId", project), 1);
    EXPECT_EQ(world->GetTimepointID(false), 1);
    host.Call<void>("CSharp_VoxelProject_LoadFrame__SWIG_0", project, 2, 0u);
    EXPECT_EQ(host.Call<int>("CSharp_VoxelProject_GetCurrentFrameId", project), 2);
    EXPECT_EQ(world->GetTimepointID(false), 1) << "not shared";

    // Rates.
    const int end = host.Call<int>("CSharp_VoxelProject_GetFrameHzIndexEnd", project);
    ASSERT_GE(end, 3);
    const int first = (host.Call<int>("CSharp_VoxelProject_GetFrameHzIndex", project) + 1) % end;
    const int second = (first + 1) % end;
    host.Call<void>("CSharp_VoxelProject_SetFrameHzIndex__SWIG_1", project, first);
    EXPECT_EQ(host.Call<int>("CSharp_VoxelProject_GetFrameHzIndex", project), first);
    EXPECT_EQ(int(world->GetFrameHz(false)), first);
    host.Call<void>("CSharp_VoxelProject_SetFrameHzIndex__SWIG_0", project, second, 0u);
    EXPECT_EQ(host.Call<int>("CSharp_VoxelProject_GetFrameHzIndex", project), second);
    EXPECT_EQ(int(world->GetFrameHz(false)), first) << "not shared";

    // Counting: the shorter form runs in steps (the climbers are still out after the call), the
    // long form given false at once.
    host.Call<void>("CSharp_VoxelProject_TiledConvolution__SWIG_1", project);
    EXPECT_EQ(host.Call<unsigned>("CSharp_VoxelProject_AreClimbersDone", project), 0u);
    host.Call<void>("CSharp_VoxelProject_ResetAutoCounter", project);
    host.Call<void>("CSharp_VoxelProject_TiledConvolution__SWIG_0", project, 0u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_VoxelProject_AreClimbersDone", project), 1u);
    host.Call<void>("CSharp_VoxelProject_ResetAutoCounter", project);
    EXPECT_TRUE(Host::TakeReports().empty());
    host.Call<void>("CSharp_delete_VoxelProject", project);
}

// The exports that return values: new values the host frees (the stack size, the file's path,
// the project file sharing the project's, a channel's colour, the plane list), the borrowed
// octree and render schemes, a shared pointer holding one more reference to the mesh set, and the
// host strings of the unit.
TEST_F(FlatApiVoxelProjectGL, ValueResultsHoldWhatTheProjectHolds)
{
    void* project = Open("CSharp_VoxelProject_OpenProjectFile__SWIG_1", 0u);
    auto* voxels = static_cast<VoxelProject*>(project);

    void* stack = host.Call<void*>("CSharp_VoxelProject_GetStackSize", project);
    const glm::vec3 size(host.Call<float>("CSharp_vec3_x_get", stack), host.Call<float>("CSharp_vec3_y_get", stack),
                         host.Call<float>("CSharp_vec3_z_get", stack));
    host.Call<void>("CSharp_delete_vec3", stack);
    // 16 x 16 x 8 voxels of 0.3 x 0.7 x 1.9.
    EXPECT_LT(glm::length(size - glm::vec3(4.8f, 11.2f, 15.2f)), 1e-5f);

    void* file = host.Call<void*>("CSharp_VoxelProject_GetPathToProjectFile", project);
    const std::optional<std::string> text = Host::Str(host.Call<const char*>("CSharp_path_string_", file));
    host.Call<void>("CSharp_delete_path", file);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(std::filesystem::equivalent(*text, path)) << *text;

    void* projectFile = host.Call<void*>("CSharp_VoxelProject_GetProjectFile", project);
    EXPECT_EQ(host.Call<int>("CSharp_Project_GetFrameCount", projectFile), 3);
    host.Call<void>("CSharp_delete_Project", projectFile);

    host.Call<void>("CSharp_VoxelProject_SetColorIdForChannel", project, 0, int(VoxelProject::BLUE));
    EXPECT_EQ(host.Call<int>("CSharp_VoxelProject_GetColorIdForChannel", project, 0), int(VoxelProject::BLUE));
    void* colour = host.Call<void*>("CSharp_VoxelProject_GetColorForChannel", project, 0);
    EXPECT_EQ(glm::vec3(host.Call<float>("CSharp_vec3_x_get", colour), host.Call<float>("CSharp_vec3_y_get", colour),
                        host.Call<float>("CSharp_vec3_z_get", colour)),
              glm::vec3(0.0f, 0.0f, 1.0f));
    host.Call<void>("CSharp_delete_vec3", colour);

    // A vec4 is the address of four floats of the host's.
    const glm::vec4 plane(0.0f, 0.6f, 0.8f, -1.5f);
    host.Call<void>("CSharp_VoxelProject_SetCutPlaneObject__SWIG_0", project, &plane, 0u);
    void* planes = host.Call<void*>("CSharp_VoxelProject_GetPlaneList", project);
    const int count = host.Call<int>("CSharp_Vec4List_size", planes);
    ASSERT_EQ(count, 10);
    const int current = voxels->GetOctree()->GetCurrentPlaneIndex();
    for (int i = 0; i < count; ++i)
    {
        void* item = host.Call<void*>("CSharp_Vec4List_getitemcopy", planes, i);
        EXPECT_EQ(*static_cast<glm::vec4*>(item), i == current ? plane : glm::vec4(0.0f)) << i;
        host.Call<void>("CSharp_delete_vec4", item);
    }
    host.Call<void>("CSharp_delete_Vec4List", planes);

    EXPECT_EQ(host.Call<void*>("CSharp_VoxelProject_GetOctree", project), voxels->GetOctree());
    EXPECT_EQ(host.Call<void*>("CSharp_VoxelProject_GetRenderSchemes", project), voxels->GetRenderSchemes());
    const std::shared_ptr<MeshSet> meshes = voxels->GetMeshSetPtr();
    ASSERT_NE(meshes, nullptr);
    const long references = meshes.use_count();
    auto* held = static_cast<std::shared_ptr<MeshSet>*>(host.Call<void*>("CSharp_VoxelProject_GetMeshSetPtr", project));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->get(), meshes.get());
    EXPECT_EQ(meshes.use_count(), references + 1);
    delete held; // the flat API has no delete function for it: the host's copy goes here

    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_VoxelProject_GetProjectUnit", project)), voxels->GetProjectUnit());
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_VoxelProject_GetCitation", project)), voxels->GetCitation());
    EXPECT_TRUE(Host::TakeReports().empty()) << FlatApiHost::Describe(Host::TakeReports());
    host.Call<void>("CSharp_delete_VoxelProject", project);
}
