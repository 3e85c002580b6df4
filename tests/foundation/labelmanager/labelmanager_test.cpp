// Text labels on a real metadata store: the stored key and value of a placement (the Soma
// example, read byte by byte), reopening, line breaks, legacy migration, keys that would collide,
// exact deletion, refusals, the index cycling table, the nearest-instance query and the
// billboards drawn into a geometry buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/defaulttransformation.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

std::string Floats(std::initializer_list<float> values)
{
    std::string bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}

std::string Text(const std::string& text)
{
    const int32_t n = int32_t(text.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + text;
}

struct Labels : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("showLabels", true);
        ASSERT_TRUE(db.Open(dir.Str(), true, false));
        db.SetCurrentExperiment("default");
    }
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }
    void AddLabel(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(db.Put<std::string>(db.FullKey("labels:: " + name).c_str(), text));
    }
    void SetVoxelSize(float x, float y, float z) { ASSERT_TRUE(db.Put("voxelSize", Floats({x, y, z}))); }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        return db.Get(db.FullKey(name).c_str(), bytes) ? bytes : "<absent>";
    }
    std::vector<std::string> Keys(const std::string& prefix) const
    {
        std::vector<std::pair<std::string, std::string>> all;
        db.GetAllRawWithPrefix(db.FullKey(prefix), all);
        std::vector<std::string> keys;
        for (const auto& entry : all)
            keys.push_back(entry.first.substr(std::string("default::").size()));
        return keys;
    }
    std::unique_ptr<LabelManager> Open()
    {
        auto m = std::make_unique<LabelManager>();
        m->InjectDB(db, nullptr);
        return m;
    }
};

// A project whose placement the test sets; no core.
class PlacedProject : public BaseProject
{
public:
    PlacedProject() : BaseProject(nullptr, false) { m_transformation = &placement; }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    DefaultTransformation placement;
};
} // namespace

// The example of the format: Soma at (12.5, 3, 40) with voxel size (0.5, 0.5, 2) and scale 0.01
// is stored at (25, 6, 20) under its documented key, and shows where it was after reopening.
TEST_F(Labels, SomaKeyValueAndReopening)
{
    SetVoxelSize(0.5f, 0.5f, 2.0f);
    AddLabel("Soma", "Soma");
    auto m = Open();
    ASSERT_EQ(m->GetLabels(), std::vector<std::string>{"Soma"});
    m->AddLabelInstance(0, glm::vec3(12.5f, 3.0f, 40.0f), 0.01f);
    EXPECT_EQ(Keys("labelInstancesScaled::"),
              std::vector<std::string>{"labelInstancesScaled::Soma25.000000_6.000000_20.000000_scale:0.010000"});
    EXPECT_EQ(Raw("labelInstancesScaled::Soma25.000000_6.000000_20.000000_scale:0.010000"),
              Floats({25, 6, 20}) + Text("Soma") + Floats({0.01f}));

    auto again = Open();
    ASSERT_EQ(again->GetInstances().size(), 1u);
    EXPECT_EQ(again->GetInstances()[0].position, glm::vec3(12.5f, 3.0f, 40.0f));
    EXPECT_EQ(again->GetInstances()[0].text, "Soma");
    EXPECT_EQ(again->GetInstances()[0].scale, 0.01f);
}

// A text with CR LF is listed with the break written "<n>" and no carriage return; two equal
// texts give two entries and one texture entry.
TEST_F(Labels, LineBreaksAndDuplicateTexts)
{
    AddLabel("1", "a\r\nb");
    AddLabel("2", "same");
    AddLabel("3", "same");
    auto m = Open();
    EXPECT_EQ(m->GetLabels(), (std::vector<std::string>{"a<n>b", "same", "same"}));
    EXPECT_EQ(m->GetTextures().size(), 2u);
    EXPECT_EQ(m->GetTextures().count("a<n>b"), 1u);
}

// A legacy record of an existing label is rewritten under the scaled key with scale 0.0005 and
// its old key goes; one of a vanished label only goes.
TEST_F(Labels, LegacyMigration)
{
    AddLabel("Soma", "Soma");
    ASSERT_TRUE(db.Put(db.FullKey("labelInstances::Soma1.000000_2.000000_3.000000").c_str(),
                       Floats({1, 2, 3}) + Text("Soma")));
    ASSERT_TRUE(db.Put(db.FullKey("labelInstances::Gone4.000000_5.000000_6.000000").c_str(),
                       Floats({4, 5, 6}) + Text("Gone")));
    auto m = Open();
    EXPECT_TRUE(Keys("labelInstances::").empty());
    EXPECT_EQ(Keys("labelInstancesScaled::"),
              std::vector<std::string>{"labelInstancesScaled::Soma1.000000_2.000000_3.000000_scale:0.000500"});
    EXPECT_EQ(Raw("labelInstancesScaled::Soma1.000000_2.000000_3.000000_scale:0.000500"),
              Floats({1, 2, 3}) + Text("Soma") + Floats({0.0005f}));
    ASSERT_EQ(m->GetInstances().size(), 1u);
    EXPECT_EQ(m->GetInstances()[0].scale, 0.0005f);
}

// A stored instance whose text is no longer a label is deleted at load and never shown.
TEST_F(Labels, InstancesOfVanishedLabelsAreDeleted)
{
    AddLabel("A", "A");
    ASSERT_TRUE(db.Put(db.FullKey("labelInstancesScaled::B1.000000_1.000000_1.000000_scale:1.000000").c_str(),
                       Floats({1, 1, 1}) + Text("B") + Floats({1})));
    auto m = Open();
    EXPECT_TRUE(m->GetInstances().empty());
    EXPECT_TRUE(Keys("labelInstancesScaled::").empty());
}

// "A" at x 25 and "A2" at x 5 form the same key: the second is kept under the key with "#1", both
// survive reopening with their own texts and positions, and deleting one removes only its key.
TEST_F(Labels, CollidingKeysBothSurvive)
{
    AddLabel("1", "A");
    AddLabel("2", "A2");
    auto m = Open();
    m->AddLabelInstance(0, glm::vec3(25, 0, 0), 1.0f);
    m->AddLabelInstance(1, glm::vec3(5, 0, 0), 1.0f);
    const std::string key = "labelInstancesScaled::A25.000000_0.000000_0.000000_scale:1.000000";
    EXPECT_EQ(Keys("labelInstancesScaled::"), (std::vector<std::string>{key, key + "#1"}));

    auto again = Open();
    ASSERT_EQ(again->GetInstances().size(), 2u);
    EXPECT_EQ(again->GetInstances()[0].text, "A");
    EXPECT_EQ(again->GetInstances()[0].position, glm::vec3(25, 0, 0));
    EXPECT_EQ(again->GetInstances()[1].text, "A2");
    EXPECT_EQ(again->GetInstances()[1].position, glm::vec3(5, 0, 0));

    // A third placement of the same form finds both keys taken.
    again->AddLabelInstance(0, glm::vec3(25, 0, 0), 1.0f);
    EXPECT_EQ(Keys("labelInstancesScaled::").size(), 3u);

    LabelManager::LabelInstance a2;
    a2.position = glm::vec3(5, 0, 0);
    again->DeleteLabelInstance(a2);
    EXPECT_EQ(Keys("labelInstancesScaled::"), (std::vector<std::string>{key, key + "#2"}));
    auto third = Open();
    ASSERT_EQ(third->GetInstances().size(), 2u);
    EXPECT_EQ(third->GetInstances()[0].text, "A");
    EXPECT_EQ(third->GetInstances()[1].text, "A");
}

// Deletion compares positions exactly: no match changes nothing, two matches remove the first.
TEST_F(Labels, DeleteRemovesTheFirstExactMatch)
{
    AddLabel("1", "x");
    AddLabel("2", "y");
    auto m = Open();
    m->AddLabelInstance(0, glm::vec3(1, 2, 3), 0.5f);
    m->AddLabelInstance(1, glm::vec3(1, 2, 3), 0.5f);
    LabelManager::LabelInstance probe;
    probe.position = glm::vec3(1, 2, 3.0001f);
    m->DeleteLabelInstance(probe);
    EXPECT_EQ(m->GetInstances().size(), 2u);
    EXPECT_EQ(Keys("labelInstancesScaled::").size(), 2u);
    probe.position = glm::vec3(1, 2, 3);
    m->DeleteLabelInstance(probe);
    ASSERT_EQ(m->GetInstances().size(), 1u);
    EXPECT_EQ(m->GetInstances()[0].text, "y");
    EXPECT_EQ(Keys("labelInstancesScaled::"),
              std::vector<std::string>{"labelInstancesScaled::y1.000000_2.000000_3.000000_scale:0.500000"});
}

// Demo mode places and deletes in the scene only; a key beyond the store's key buffer and an
// index outside the list are refused; without labels nothing is placed.
TEST_F(Labels, RefusalsAndDemoMode)
{
    auto none = Open();
    none->AddLabelInstance(0, glm::vec3(1), 1.0f);
    EXPECT_TRUE(none->GetInstances().empty());

    AddLabel("1", "short");
    AddLabel("2", std::string(1000, 'L'));
    auto m = Open();
    ConfigManager::SetBoolVariable("demoMode", true);
    m->AddLabelInstance(0, glm::vec3(1), 1.0f);
    EXPECT_EQ(m->GetInstances().size(), 1u);
    EXPECT_TRUE(Keys("labelInstancesScaled::").empty());
    ConfigManager::SetBoolVariable("demoMode", false);
    m->AddLabelInstance(0, glm::vec3(2), 1.0f);
    ASSERT_EQ(Keys("labelInstancesScaled::").size(), 1u);
    ConfigManager::SetBoolVariable("demoMode", true);
    LabelManager::LabelInstance probe;
    probe.position = glm::vec3(2);
    m->DeleteLabelInstance(probe);
    EXPECT_EQ(m->GetInstances().size(), 1u);
    EXPECT_EQ(Keys("labelInstancesScaled::").size(), 1u);
    ConfigManager::SetBoolVariable("demoMode", false);

    m->AddLabelInstance(1, glm::vec3(3), 1.0f); // a key of over 1024 bytes
    m->AddLabelInstance(2, glm::vec3(3), 1.0f);
    m->AddLabelInstance(-1, glm::vec3(3), 1.0f);
    EXPECT_EQ(m->GetInstances().size(), 1u);
    EXPECT_EQ(Keys("labelInstancesScaled::").size(), 1u);
}

TEST_F(Labels, NextAndPreviousIndices)
{
    auto none = Open();
    EXPECT_EQ(none->GetNextLabelIndex(0), 0);
    EXPECT_EQ(none->GetPreviousLabelIndex(0), 0);
    AddLabel("1", "a");
    AddLabel("2", "b");
    AddLabel("3", "c");
    auto m = Open();
    const struct
    {
        int i, next, previous;
    } table[] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& row : table)
    {
        EXPECT_EQ(m->GetNextLabelIndex(row.i), row.next) << row.i;
        EXPECT_EQ(m->GetPreviousLabelIndex(row.i), row.previous) << row.i;
    }
}

// The nearest instance closer than 0.1 in the world (positions through the placement): ties keep
// the earlier one, and nothing within 0.1 gives an empty instance.
TEST_F(Labels, NearestWithinOneTenth)
{
    AddLabel("1", "a");
    AddLabel("2", "b");
    AddLabel("3", "c");
    auto m = Open();
    m->AddLabelInstance(0, glm::vec3(0, 0, 0), 1.0f);
    m->AddLabelInstance(1, glm::vec3(6, 0, 0), 1.0f);
    m->AddLabelInstance(2, glm::vec3(-6, 0, 0), 1.0f);
    DefaultTransformation placement;
    placement.SetScale(0.015625f); // binary fractions, so that the tie below is exact
    placement.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::vec3 origin(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(m->GetNearestLabelInstance(origin + glm::vec3(0.0625f, 0, 0), placement).text, "b");
    EXPECT_EQ(m->GetNearestLabelInstance(origin + glm::vec3(-0.03125f, 0, 0), placement).text, "a");
    EXPECT_EQ(m->GetNearestLabelInstance(origin + glm::vec3(0.046875f, 0, 0), placement).text, "a"); // tie
    EXPECT_EQ(m->GetNearestLabelInstance(origin + glm::vec3(0, 0.09375f, 0), placement).text, "a");
    const LabelManager::LabelInstance far = m->GetNearestLabelInstance(origin + glm::vec3(0, 0.125f, 0), placement);
    EXPECT_EQ(far.text, "");
    EXPECT_EQ(far.position, glm::vec3(0.0f));
}

// One billboard per instance at its position with size scale / normalisation x its scale, the
// texture rectangle of its text; nothing with "showLabels" off (placements still stored).
TEST_F(Labels, BillboardsAndTheShowSetting)
{
    AddLabel("1", "a");
    auto m = Open();
    PlacedProject project;
    project.placement.SetBoundingBox({glm::vec3(-50.0f), glm::vec3(50.0f)}); // normalisation 1/100
    project.placement.SetScale(2.0f);
    m->AddLabelInstance(0, glm::vec3(1, 2, 3), 0.01f);
    m->AddLabelInstance(0, glm::vec3(4, 5, 6), 0.02f);
    GeometryRenderer renderer(0);
    m->Update(&project, &renderer, nullptr);
    ASSERT_EQ(renderer.GetBillboards().size(), 2u);
    ASSERT_EQ(renderer.GetVertices().size(), 2u);
    EXPECT_EQ(renderer.GetVertices()[0].position, glm::vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(renderer.GetVertices()[0].size, 2.0f);  // 2 / 0.01 x 0.01
    EXPECT_FLOAT_EQ(renderer.GetVertices()[1].size, 4.0f);
    EXPECT_EQ(renderer.GetVertices()[1].color[3], 255);

    ConfigManager::SetBoolVariable("showLabels", false);
    GeometryRenderer hidden(0);
    m->Update(&project, &hidden, nullptr);
    m->AddLabelInstance(0, glm::vec3(7, 8, 9), 0.02f);
    ConfigManager::SetBoolVariable("showLabels", true);
    EXPECT_TRUE(hidden.GetVertices().empty());
    EXPECT_EQ(Keys("labelInstancesScaled::").size(), 3u);
}
