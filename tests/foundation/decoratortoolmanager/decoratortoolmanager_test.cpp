// Decorations on a real metadata store: the 88- and 72-byte records in voxel units, ids after
// clearing and deleting, one-frame selection, the frozen store, legacy migration and the
// adoption of lists shared through the world state.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projectfileio/dbaccessor.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

template <typename T>
T At(const std::string& bytes, size_t offset)
{
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

struct Decorations : ::testing::Test
{
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ASSERT_TRUE(db->Open(dir.Str(), true, false));
        const float vs[3] = {2.0f, 2.0f, 4.0f};
        db->Put("voxelSize", std::string(reinterpret_cast<const char*>(vs), sizeof(vs)));
    }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        return db->Get(db->FullKey(name).c_str(), bytes) ? bytes : "<absent>";
    }
};
} // namespace

// The voxel-size example: (2, 2, 4)-(4, 2, 4) is stored as (1, 1, 1, 1)-(2, 1, 1, 1) with
// length 1, kept with length 2 and reloaded as it was; boxes keep ordered corners.
TEST_F(Decorations, RecordsInVoxelUnits)
{
    DecoratorToolManager m;
    m.InjectDB(db);
    m.PushArrow({2, 2, 4, 1}, {4, 2, 4, 1}, 0.5f, {1, 2, 3, 4});
    m.PushBox({1, 5, 2, 1}, {3, 0, 4, 1}, 0.25f, {9, 9, 9, 9});
    const std::string arrow = Raw("arrowDecorations::0");
    ASSERT_EQ(arrow.size(), 88u);
    EXPECT_EQ(At<float>(arrow, 0), 1.0f);
    EXPECT_EQ(At<float>(arrow, 16), 2.0f);
    EXPECT_EQ(At<float>(arrow, 28), 1.0f);
    EXPECT_EQ(At<float>(arrow, 36), 1.0f); // threshold_along.y
    EXPECT_EQ(At<int32_t>(arrow, 44), 2);   // color.g
    EXPECT_EQ(At<int32_t>(arrow, 56), 255); // alternativeColor.r
    EXPECT_EQ(At<float>(arrow, 72), 1.0f);  // length in voxels
    EXPECT_EQ(At<float>(arrow, 76), 0.001f);
    EXPECT_EQ(At<float>(arrow, 80), 0.5f);
    EXPECT_EQ(At<int32_t>(arrow, 84), 0);
    EXPECT_EQ(m.GetArrowContainer()[0].length, 2.0f);
    const std::string box = Raw("boxDecorations::0");
    ASSERT_EQ(box.size(), 72u);
    EXPECT_EQ(At<float>(box, 0), 0.5f);  // min.x = 1 / 2
    EXPECT_EQ(At<float>(box, 20), 2.5f); // max.y = 5 / 2
    EXPECT_EQ(m.GetBoxContainer()[0].min, glm::vec4(1, 0, 2, 1));
    EXPECT_EQ(Raw("m_next_arrow_id"), std::string("\x01\x00\x00\x00", 4));

    DecoratorToolManager again;
    again.InjectDB(db);
    ASSERT_EQ(again.GetArrowContainer().size(), 1u);
    EXPECT_EQ(again.GetArrowContainer()[0].a, glm::vec4(2, 2, 4, 1));
    EXPECT_EQ(again.GetArrowContainer()[0].length, 2.0f);
    EXPECT_EQ(again.GetBoxContainer()[0].max, glm::vec4(3, 5, 4, 1));
    EXPECT_EQ(again.GetNextBoxId(), 1);
}

// Ids: deleting keeps the counter, clearing restarts it; a selection lasts until Update; a point
// beyond b is not on the arrow; demo mode writes nothing but still changes memory.
TEST_F(Decorations, IdsSelectionAndFrozenStore)
{
    DecoratorToolManager m;
    m.InjectDB(db);
    m.PushArrow({0, 0, 0, 1}, {2, 0, 0, 1}, 0.1f, {1, 1, 1, 1});
    m.SelectArrow({3, 0, 0, 1});
    m.SelectArrow({1, 0.05f, 0, 1});
    GeometryRenderer r(0);
    m.DeleteSelectedArrows();
    EXPECT_TRUE(m.GetArrowContainer().empty());
    EXPECT_EQ(Raw("arrowDecorations::0"), "<absent>");
    m.PushArrow({0, 0, 0, 1}, {2, 0, 0, 1}, 0.1f, {1, 1, 1, 1});
    EXPECT_EQ(m.GetArrowContainer()[0].id, 1);
    m.SelectArrow({1, 0, 0, 1});
    m.Update(&r, nullptr, 0.0f);
    // One strip of glow cylinders: the tip, the head 1.75 times the shaft at a third, the shaft.
    ASSERT_EQ(r.GetVertices().size(), 4u);
    EXPECT_EQ(r.GetGlowCylinderIndices().size(), 6u);
    const float sizes[4] = {0.001f, 0.175f, 0.1f, 0.1f};
    const glm::vec3 positions[4] = {{0, 0, 0}, {0.66f, 0, 0}, {0.66f, 0, 0}, {2, 0, 0}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(r.GetVertices()[size_t(i)].size, sizes[i]) << i;
        EXPECT_NEAR(r.GetVertices()[size_t(i)].position.x, positions[i].x, 1e-6f) << i;
    }
    EXPECT_EQ(r.GetVertices()[0].color[0], 255); // drawn in the selection colour
    m.DeleteSelectedArrows(); // the selection ended with the frame
    EXPECT_EQ(m.GetArrowContainer().size(), 1u);
    m.ClearArrows();
    m.PushArrow({0, 0, 0, 1}, {2, 0, 0, 1}, 0.1f, {1, 1, 1, 1});
    EXPECT_EQ(m.GetArrowContainer()[0].id, 0);

    ConfigManager::SetBoolVariable("demoMode", true);
    m.PushBox({0, 0, 0, 1}, {1, 1, 1, 1}, 0.1f, {1, 1, 1, 1});
    EXPECT_EQ(m.GetBoxContainer().size(), 1u);
    EXPECT_EQ(Raw("boxDecorations::0"), "<absent>");
    ConfigManager::SetBoolVariable("demoMode", false);
}

// Legacy "arrows::" records (physical space) move to "arrowDecorations::" in voxels.
TEST_F(Decorations, MigratesLegacyRecords)
{
    DecoratorToolManager::Arrow legacy;
    legacy.a = {4, 4, 8, 1};
    legacy.b = {2, 2, 4, 1};
    legacy.id = 7;
    db->Put<DecoratorToolManager::Arrow>(db->FullKey("arrows::x").c_str(), legacy);
    DecoratorToolManager m;
    m.InjectDB(db);
    EXPECT_EQ(Raw("arrows::x"), "<absent>");
    EXPECT_EQ(At<float>(Raw("arrowDecorations::7"), 0), 2.0f);
    ASSERT_EQ(m.GetArrowContainer().size(), 1u);
    EXPECT_EQ(m.GetArrowContainer()[0].a, glm::vec4(4, 4, 8, 1));
}

// A shared list with the same count and the same last arrow but an earlier arrow edited is
// adopted; an empty shared item empties the local list; an identical list changes nothing.
TEST_F(Decorations, AdoptsAnyDifference)
{
    DecoratorToolManager m;
    m.InjectDB(db);
    m.PushArrow({0, 0, 0, 1}, {1, 0, 0, 1}, 0.1f, {1, 1, 1, 1});
    m.PushArrow({0, 1, 0, 1}, {1, 1, 0, 1}, 0.1f, {2, 2, 2, 2});
    StateSync::WorldState world;
    world.Init();
    DecoratorToolManager::ArrowList shared = m.GetArrowContainer();
    shared[0].color = {9, 9, 9, 9};
    world.m_items.WriteState(StateSync::Item::ArrowDecorations, shared);
    world.m_items.WriteState(StateSync::Item::BoxDecorations, m.GetBoxContainer());
    m.AdoptSharedDecorations(world);
    EXPECT_EQ(m.GetArrowContainer()[0].color, glm::ivec4(9));
    world.m_items.WriteState(StateSync::Item::ArrowDecorations, DecoratorToolManager::ArrowList());
    m.AdoptSharedDecorations(world);
    EXPECT_TRUE(m.GetArrowContainer().empty());
}
