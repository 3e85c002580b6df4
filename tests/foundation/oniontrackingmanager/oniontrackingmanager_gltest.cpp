// The onion series of a voxel project opened in a core with a GL context, read from the front
// renderer's vertex lists: a point of the current frame in full colour, a held one dimmed to a
// fifth; a held handle moves its point and stores it; a changed shared map replaces the series
// unless a handle is dragged, and a damaged map item reads as no series.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class OnionGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("showOnionTrails", true);
        ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
        ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 16, 8), 1), dir, "onion");
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true));
        m = project->GetOnionTrackingManager();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    // The shared map and hash text as another user's client left them in the world state.
    void Share(const std::string& itemBytes, const std::string& hash)
    {
        StateSync::WorldState* world = core->GetWorldState();
        StateSync::WorldState::ItemFile& items = world->m_items;
        items.m_file = SB::FileHandle(new SB::MemoryFileAppenable(), "");
        items.m_file.Write(itemBytes.data(), itemBytes.size());
        for (int i = 0; i < StateSync::WorldState::ITEM_COUNT; ++i)
            items.m_offsets[size_t(i)] = i <= StateSync::Item::MultiTrackingSeries ? 0 : itemBytes.size();
        char text[StateSync::StateBlock::kMultiTrackingHashSize] = {};
        std::memcpy(text, hash.data(), std::min(hash.size(), sizeof(text) - 1));
        std::memcpy(world->GetBlock() + StateSync::StateBlock::kMultiTrackingHash, text, sizeof(text));
        world->m_changed = true;
    }

    TestUtil::TempDir dir;
    std::string path;
    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    OnionTrackingManager* m = nullptr;
};
} // namespace

TEST_F(OnionGL, DrawingDraggingAndSharedSeries)
{
    // The frame shown (-1 until the project's first update picks one): any frame index works.
    const int f = project->GetCurrentFrameId();
    m->CreatePointSeries(f, {1, 2, 3}, {240, 0, 15});
    m->CreatePointSeries(f + 3, {4, 5, 6}, {0, 0, 255});
    GeometryRenderer r(0);
    m->Update(project, &r, nullptr);
    ASSERT_EQ(r.GetVertices().size(), 2u); // no earlier point: no fading segment, no trail
    EXPECT_EQ(r.GetVertices()[0].position, glm::vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(r.GetVertices()[0].size, 0.003f);
    EXPECT_EQ(r.GetVertices()[0].color[0], 240);
    EXPECT_EQ(r.GetVertices()[1].position, glm::vec3(4, 5, 6)); // the first point, held
    EXPECT_EQ(r.GetVertices()[1].color[2], 51);                 // 255 / 5
    EXPECT_EQ(r.GetGlowPointIndices().size(), 2u);

    // The held handle of series 1 carries its point to where the hand is, and the point is stored.
    auto handle = m->GetSeries().at(1).m_grabHandle;
    handle->m_grabbed = true;
    handle->m_position = glm::vec3(7, 7, 7);
    GeometryRenderer held(0);
    m->Update(project, &held, nullptr);
    EXPECT_EQ(m->GetSeries().at(1).m_framePositions.at(f), glm::vec3(7, 7, 7));
    handle->m_grabbed = false;

    // Another user's map: taken over, with new handles of radius 0.1 in place of the old ones,
    // but not while a handle is dragged.
    OnionTrackingManager::MultiTrackingPoints shared;
    shared[9].m_color = {0, 255, 255};
    shared[9].m_framePositions = {{f, glm::vec3(2, 2, 2)}};
    const std::string bytes = OnionTrackingManager::SerialiseSeries(shared);
    Share(bytes, std::string(64, 'a'));
    m->SetIsDragging(true, false);
    m->Update(project, &held, nullptr);
    EXPECT_EQ(m->GetSeries().size(), 2u);
    m->SetIsDragging(false, false);
    GeometryRenderer after(0);
    m->Update(project, &after, nullptr);
    ASSERT_EQ(m->GetSeries().size(), 1u);
    EXPECT_EQ(m->GetSeriesHash(), std::string(64, 'a'));
    const auto& series = m->GetSeries().at(9);
    ASSERT_TRUE(series.m_grabHandle);
    EXPECT_EQ(series.m_grabHandle->m_radius, 0.1f);
    EXPECT_EQ(series.m_grabHandle->m_position, glm::vec3(2, 2, 2));
    EXPECT_EQ(m->GetObjectScene()->GetObjects().size(), 1u);
    ASSERT_EQ(after.GetVertices().size(), 1u);
    EXPECT_EQ(after.GetVertices()[0].color[1], 255);

    // A map whose count claims more series than its bytes hold reads as none.
    const std::string damaged = std::string("\xff\xff\xff\x0f", 4) + bytes.substr(4);
    Share(damaged, std::string(64, 'b'));
    GeometryRenderer none(0);
    m->Update(project, &none, nullptr);
    EXPECT_TRUE(m->GetSeries().empty());
    EXPECT_TRUE(none.GetVertices().empty());
}
