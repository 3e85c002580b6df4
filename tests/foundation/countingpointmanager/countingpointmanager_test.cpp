// Counting points on a real metadata store (LevelDB in a temporary folder): the stored records
// read back byte by byte here and with python3-plyvel, ids, migration, erasing, demo mode, the
// 3000-point sharing rule, voice toggles and the drawing read from a geometry renderer's lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "geometryrenderer/geometryrenderer.h"
#include "presentations/roommanager.h"
#include "projects/baseproject.h"
#include "projects/usercoordinateframetransformation.h"
#include "projectfileio/dbaccessor.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Point = CountingPointManager::ColorPoint;

template <typename T>
void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

std::string PointBytes(glm::vec3 p, int32_t color, int32_t id)
{
    std::string bytes;
    Append(bytes, p.x);
    Append(bytes, p.y);
    Append(bytes, p.z);
    Append(bytes, color);
    Append(bytes, id);
    return bytes;
}

class SharingClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    void UpdateCountingPoints(const std::vector<Point>& points) override { shared.push_back(points.size()); }
    void UpdateCountingPointColorMap(const std::map<int, int>& map) override { maps += 1; }
    void UpdateCountingPointUniqueID(int id) override { ids.push_back(id); }
    int state = 0;
    std::vector<size_t> shared;
    int maps = 0;
    std::vector<int> ids;
};

// A project kind made with a core: it has the managers (proofreader, regions of interest).
class CoreProject : public BaseProject
{
public:
    explicit CoreProject(Core* core) : BaseProject(core, false)
    {
        m_transformation = &placement;
        placement.SetBoundingBox({glm::vec3(0.0f), glm::vec3(10.0f)});
    }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    UserCoordinateFrameTransformation placement;
};

struct Fixture : ::testing::Test
{
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    std::unique_ptr<Core> core = std::make_unique<Core>();
    SharingClient* client = nullptr;

    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ASSERT_TRUE(db->Open((dir.Path() / "p_meta").string(), true, false));
        auto owned = std::make_unique<SharingClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
    }
    void VoxelSize(glm::vec3 v)
    {
        std::string bytes;
        Append(bytes, v.x);
        Append(bytes, v.y);
        Append(bytes, v.z);
        db->Put("voxelSize", bytes);
    }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        return db->Get(db->FullKey(name).c_str(), bytes) ? bytes : "<absent>";
    }
    std::unique_ptr<CountingPointManager> Manager()
    {
        auto m = std::make_unique<CountingPointManager>();
        m->InjectCore(core.get());
        m->InjectDB(db);
        return m;
    }
};
} // namespace

// A new store gives its first point id 0 and its second 1 (the stored counter then reads 2), so
// no point has the id -1 that GetNearestPoint answers for "no point"; points are stored in voxel
// coordinates under "countingPoints::<id>"; reloading gives back the physical positions;
// python3-plyvel unpacks the records with "<3f2i".
TEST_F(Fixture, FirstIdsStoredInVoxelsAndReadByPlyvel)
{
    VoxelSize({2.0f, 4.0f, 0.5f});
    auto m = Manager();
    EXPECT_EQ(m->GetNearestPoint({2.0f, 4.0f, 1.0f}).uniqueID, -1);
    m->InsertPoint({2.0f, 4.0f, 1.0f}, 3);
    m->InsertPoint({4.0f, 8.0f, 0.5f}, 0);
    EXPECT_EQ(m->GetNearestPoint({2.0f, 4.0f, 1.0f}).uniqueID, 0);
    EXPECT_EQ(Raw("countingPoints::0"), PointBytes({1.0f, 1.0f, 2.0f}, 3, 0));
    EXPECT_EQ(Raw("countingPoints::1"), PointBytes({2.0f, 2.0f, 1.0f}, 0, 1));
    EXPECT_EQ(Raw("countingPoints::-1"), "<absent>");
    std::string counter;
    Append(counter, int32_t(2));
    EXPECT_EQ(Raw("countUniqueID"), counter);
    EXPECT_EQ(m->GetTotalCount(), 2);
    EXPECT_EQ(m->GetCountMap()[3], 1);
    EXPECT_EQ(client->shared, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(m->GetAreMenusDirty(), std::make_pair(true, true));

    auto again = Manager();
    ASSERT_EQ(again->GetCountPointList().size(), 2u);
    EXPECT_EQ(again->GetCountPointList()[0].position, glm::vec3(2.0f, 4.0f, 1.0f));
    EXPECT_EQ(again->GetNextUniqueID(), 2);
    m.reset();
    again.reset();
    db->Close();

    std::string out;
    ASSERT_EQ(TestUtil::RunPython("import plyvel, struct, sys\n"
                                  "db = plyvel.DB(sys.argv[1])\n"
                                  "for k, v in db.iterator(prefix=b'default::countingPoints::'):\n"
                                  "    print(k.decode(), struct.unpack('<3f2i', v))\n",
                                  {(dir.Path() / "p_meta").string()}, &out),
              0)
        << out;
    EXPECT_EQ(out, "default::countingPoints::0 (1.0, 1.0, 2.0, 3, 0)\n"
                   "default::countingPoints::1 (2.0, 2.0, 1.0, 0, 1)\n");
}

// Stores written before the first id became 0 keep their ids: a point -1 and a point 0 with the
// counter 1 (the next point gets 1), and the same points without a counter (the next gets 1,
// after the largest); a counter below a stored id never hands that id out again.
TEST_F(Fixture, StoredIdsKept)
{
    VoxelSize({1.0f, 1.0f, 1.0f});
    const struct
    {
        const char* name;
        int32_t counter; // -2: none stored
        int expectedNext;
    } cases[] = {{"earlier counter", 1, 1}, {"no counter", -2, 1}, {"counter below the ids", 0, 1}, {"counter above", 7, 7}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        db->DeleteWithPrefix("");
        db->Put(db->FullKey("countingPoints::-1").c_str(), PointBytes({1.0f, 1.0f, 1.0f}, 2, -1));
        db->Put(db->FullKey("countingPoints::0").c_str(), PointBytes({5.0f, 5.0f, 5.0f}, 2, 0));
        if (c.counter != -2)
            db->PutInt("countUniqueID", c.counter);
        auto m = Manager();
        ASSERT_EQ(m->GetTotalCount(), 2);
        EXPECT_EQ(m->GetNextUniqueID(), c.expectedNext);
        EXPECT_EQ(m->GetNearestPoint({1.0f, 1.0f, 1.0f}).uniqueID, -1);
        m->InsertPoint({9.0f, 9.0f, 9.0f}, 2);
        EXPECT_EQ(m->GetNearestPoint({9.0f, 9.0f, 9.0f}).uniqueID, c.expectedNext);
        EXPECT_EQ(m->GetNearestPoint({5.0f, 5.0f, 5.0f}).uniqueID, 0);
    }
}

// "points::" records (physical space) move to "countingPoints::" in voxels and go; a second
// load finds nothing to migrate. Without a stored counter the next id follows the largest.
TEST_F(Fixture, MigratesEarlierRecords)
{
    VoxelSize({2.0f, 2.0f, 2.0f});
    db->Put(db->FullKey("points::a").c_str(), PointBytes({4.0f, 6.0f, 8.0f}, 1, 10));
    db->Put(db->FullKey("points::b").c_str(), PointBytes({2.0f, 2.0f, 2.0f}, 2, 2));
    auto m = Manager();
    EXPECT_EQ(Raw("points::a"), "<absent>");
    EXPECT_EQ(Raw("countingPoints::10"), PointBytes({2.0f, 3.0f, 4.0f}, 1, 10));
    EXPECT_EQ(Raw("countingPoints::2"), PointBytes({1.0f, 1.0f, 1.0f}, 2, 2));
    EXPECT_EQ(m->GetTotalCount(), 2);
    EXPECT_EQ(m->GetNextUniqueID(), 11);
    // Key order: "10" before "2".
    EXPECT_EQ(m->GetCountPointList()[0].uniqueID, 10);
    EXPECT_EQ(m->GetCountPointList()[1].position, glm::vec3(2.0f));
    auto again = Manager();
    EXPECT_EQ(again->GetTotalCount(), 2);
}

// ErasePoint counts the point off its stored colour; an id nobody has still shares and sets the
// menu flags; colour 9 does nothing at all. Demo mode and a connected client keep the store as
// it is while memory and sharing go on.
TEST_F(Fixture, ErasingAndFrozenStore)
{
    auto m = Manager();
    m->InsertPoint({1, 1, 1}, 2);
    m->InsertPoint({2, 2, 2}, 2);
    m->ErasePoint({glm::vec3(0.0f), 5, 0});
    EXPECT_EQ(m->GetCountMap()[2], 1);
    EXPECT_EQ(m->GetCountMap()[5], 0);
    EXPECT_EQ(Raw("countingPoints::0"), "<absent>");
    const size_t before = client->shared.size();
    m->SetAreMenusDirty({false, false});
    m->ErasePoint({glm::vec3(0.0f), 2, 77});
    EXPECT_EQ(client->shared.size(), before + 1);
    EXPECT_EQ(m->GetAreMenusDirty(), std::make_pair(true, true));
    m->SetAreMenusDirty({false, false});
    m->ErasePoint({glm::vec3(0.0f), 9, 0});
    EXPECT_EQ(m->GetTotalCount(), 1);
    EXPECT_EQ(m->GetAreMenusDirty(), std::make_pair(false, false));

    ConfigManager::SetBoolVariable("demoMode", true);
    m->InsertPoint({3, 3, 3}, 1);
    EXPECT_EQ(Raw("countingPoints::2"), "<absent>");
    m->ClearTempPoints(false); // the discarded list is written whatever the mode
    EXPECT_NE(Raw("lastTempPoints"), "<absent>");
    ConfigManager::SetBoolVariable("demoMode", false);
    client->state = MultiplayerClient::STATE_CONNECTED;
    m->ErasePoint({glm::vec3(0.0f), 0, 1});
    EXPECT_NE(Raw("countingPoints::1"), "<absent>");
    EXPECT_EQ(m->GetTotalCount(), 1);
}

// Accepted temporary points are stored and shared only while fewer than 3000 points exist;
// discarded ones become the last list, which can be brought back.
TEST_F(Fixture, TemporaryPointsAndTheSharingLimit)
{
    auto m = Manager();
    m->SetAutoCountColor(4);
    m->InsertTempPoints({{-5, 0.5f, 9}, {0.5f, 0.5f, 0.5f}}, {glm::vec3(0.0f), glm::vec3(1.0f)});
    EXPECT_EQ(m->GetTempPoints()[0], glm::vec3(0.0f, 0.5f, 1.0f));
    m->ClearTempPoints(false);
    EXPECT_EQ(m->GetLastTempPoints().size(), 2u);
    m->ChooseTempPointsList(false);
    EXPECT_EQ(m->GetTempPoints().size(), 2u);
    EXPECT_EQ(Raw("lastTempPoints"), "<absent>");
    client->shared.clear();
    m->ClearTempPoints(true);
    EXPECT_EQ(m->GetCountMap()[4], 2);
    EXPECT_EQ(client->shared, (std::vector<size_t>{2}));
    EXPECT_NE(Raw("countingPoints::0"), "<absent>");

    std::vector<glm::vec3> many(2997, glm::vec3(0.25f));
    m->InsertTempPoints(many, {glm::vec3(0.0f), glm::vec3(1.0f)});
    client->shared.clear();
    m->ClearTempPoints(true); // 2999 points: shared
    EXPECT_EQ(client->shared.size(), 1u);
    m->InsertTempPoints({glm::vec3(0.5f)}, {glm::vec3(0.0f), glm::vec3(1.0f)});
    m->ClearTempPoints(true); // 3000 points: not shared
    EXPECT_EQ(client->shared.size(), 1u);
    EXPECT_EQ(m->GetTotalCount(), 3000);
}

// Drawing: colour 7 is not drawn until a voice command shows it; "red" toggles red off and on;
// temporary points are magenta outside proofreading; the last list cyan; inside a session the
// points outside the region get alpha 25 only with "showAllProofPoints".
TEST_F(Fixture, DrawingAndVoiceToggles)
{
    ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
    ConfigManager::SetBoolVariable("showLastCountResult", true);
    auto m = Manager();
    m->InsertPoint({0, 0, 0}, 0);
    m->InsertPoint({1, 0, 0}, 7);
    GeometryRenderer r(0);
    m->Update(0.0f, &r, nullptr, nullptr);
    ASSERT_EQ(r.GetVertices().size(), 1u);
    EXPECT_EQ(r.GetVertices()[0].color[0], 240);
    EXPECT_FLOAT_EQ(r.GetVertices()[0].size, 0.01f);

    m->EventReceiver_OnEvent({4, {"show", "eraser"}});
    m->EventReceiver_OnEvent({4, {"hide", "red"}});
    m->EventReceiver_OnEvent({3, {"hide", "eraser"}}); // another kind: ignored
    m->EventReceiver_OnEvent({4, {"hide", "purple"}}); // no colour word: ignored
    GeometryRenderer r2(0);
    m->Update(0.0f, &r2, nullptr, nullptr);
    ASSERT_EQ(r2.GetVertices().size(), 1u);
    EXPECT_EQ(r2.GetVertices()[0].position, glm::vec3(1, 0, 0));
    EXPECT_EQ(r2.GetVertices()[0].color[3], 255);

    m->InsertTempPoints({glm::vec3(0.5f)}, {glm::vec3(0.0f), glm::vec3(1.0f)});
    m->SetDrawTempPoints(true);
    GeometryRenderer r3(0);
    m->Update(0.0f, &r3, nullptr, nullptr);
    ASSERT_EQ(r3.GetVertices().size(), 2u);
    const uint8_t* magenta = r3.GetVertices()[1].color;
    EXPECT_EQ(std::vector<int>(magenta, magenta + 4), (std::vector<int>{255, 0, 255, 255}));

    m->ClearTempPoints(false);
    m->SetDrawLastTempPoints(true);
    GeometryRenderer r4(0);
    m->Update(0.0f, &r4, nullptr, nullptr);
    ASSERT_EQ(r4.GetVertices().size(), 2u);
    const uint8_t* cyan = r4.GetVertices()[1].color;
    EXPECT_EQ(std::vector<int>(cyan, cyan + 4), (std::vector<int>{0, 255, 255, 255}));
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    ConfigManager::SetBoolVariable("showLastCountResult", false);
}

// A world state that received points replaces the list and counts, takes a larger shared id and
// sends a smaller one back.
TEST_F(Fixture, AdoptsSharedState)
{
    auto m = Manager();
    m->InsertPoint({0, 0, 0}, 0);
    m->InsertPoint({0, 0, 0}, 0);
    StateSync::WorldState world;
    world.Init();
    world.m_items.WriteState(StateSync::Item::CountingPoints, std::vector<Point>{{glm::vec3(1.0f), 5, 40}});
    world.m_items.WriteState(StateSync::Item::CountingPointColorMap, std::map<int, int>{{5, 1}});
    world.SetBlockValue(StateSync::StateBlock::kCountingPointUniqueID, int32_t(41));
    m->AdoptSharedState(world);
    EXPECT_EQ(m->GetTotalCount(), 1);
    EXPECT_EQ(m->GetCountMap(), (std::map<int, int>{{5, 1}}));
    EXPECT_EQ(m->GetNextUniqueID(), 41);
    world.SetBlockValue(StateSync::StateBlock::kCountingPointUniqueID, int32_t(3));
    m->AdoptSharedState(world);
    EXPECT_EQ(client->ids, (std::vector<int>{41}));
}

// While proofreading, points outside the current region are drawn only with "showAllProofPoints",
// and then at alpha 25; temporary points take the automatic counter's colour. The proofreader
// draws its region as twelve two-vertex strips (six green, six red) and pushes nine lines.
TEST_F(Fixture, ProofreadingDrawsTheRegion)
{
    CoreProject project(core.get());
    CountProofreader* proofreader = project.GetCountProofreader();
    ASSERT_NE(proofreader, nullptr);
    std::vector<glm::vec3> diagonal;
    for (int i = 0; i < 150; ++i)
        diagonal.push_back(glm::vec3((i + 0.5f) * 10.0f / 150.0f));
    proofreader->SetBox(glm::vec3(0.0f), glm::vec3(10.0f));
    proofreader->Setup(diagonal);
    proofreader->StartSession(); // stride 1: region 0, the box 0..5
    auto m = Manager();
    m->InsertPoint({1, 1, 1}, 2);
    m->InsertPoint({8, 8, 8}, 2);
    m->SetAutoCountColor(5);
    m->InsertTempPoints({glm::vec3(2.0f), glm::vec3(9.0f)}, {glm::vec3(0.0f), glm::vec3(10.0f)});
    m->SetDrawTempPoints(true);
    m->SetState(1);

    GeometryRenderer hidden(0);
    m->Update(0.0f, &hidden, nullptr, &project);
    ASSERT_EQ(hidden.GetVertices().size(), 2u);
    EXPECT_EQ(hidden.GetVertices()[0].position, glm::vec3(1.0f));
    EXPECT_EQ(hidden.GetVertices()[1].color[2], 255); // blue, the counter's colour

    ConfigManager::SetBoolVariable("showAllProofPoints", true);
    GeometryRenderer all(0);
    m->Update(0.0f, &all, nullptr, &project);
    ConfigManager::SetBoolVariable("showAllProofPoints", false);
    ASSERT_EQ(all.GetVertices().size(), 4u);
    EXPECT_EQ(all.GetVertices()[0].color[3], 255);
    EXPECT_EQ(all.GetVertices()[1].color[3], 25);
    EXPECT_EQ(all.GetVertices()[3].color[3], 25);

    GeometryRenderer box(0);
    RoomManager room;
    proofreader->Update(0.5f, &box, &room, &project);
    ASSERT_EQ(box.GetVertices().size(), 24u);
    int green = 0, red = 0;
    for (const GeometryRenderer::Vertex& v : box.GetVertices())
        (v.color[1] == 255 ? green : red) += 1;
    EXPECT_EQ(green, 12);
    EXPECT_EQ(red, 12);
    ASSERT_EQ(room.GetTextlines().size(), 9u);
    EXPECT_EQ(room.GetTextlines()[0], "<c#20a0d0ff>Original Count: 150</c>");
    EXPECT_EQ(room.GetTextlines()[8], "<c#20a0d0ff>Current Subregion Time: 0.500000 seconds</c>");
}

// The mask's work grid and its groups of four: 512 points fill the first axis, 513 spill into a
// second row that one group of four still covers; the region matrix scales block voxels onto
// the box.
TEST(CountingPointMaskGrid, GridGroupsAndRegionMatrix)
{
    struct Case
    {
        uint64_t points;
        glm::ivec3 grid;
        glm::uvec3 groups;
    };
    const Case cases[] = {
        {0, {0, 1, 1}, {0, 1, 1}},
        {1, {1, 1, 1}, {1, 1, 1}},
        {5, {5, 1, 1}, {2, 1, 1}},
        {512, {512, 1, 1}, {128, 1, 1}},
        {513, {512, 2, 1}, {128, 1, 1}},
        {512 * 512, {512, 512, 1}, {128, 128, 1}},
        {512 * 512 + 1, {512, 512, 2}, {128, 128, 1}},
        {512 * 512 * 9, {512, 512, 9}, {128, 128, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.points);
        const glm::ivec3 grid = CountingPointManager::MaskWorkGrid(c.points);
        EXPECT_EQ(grid, c.grid);
        EXPECT_EQ(CountingPointManager::MaskWorkGroups(grid), c.groups);
    }

    // Box (1, 2, 3)..(9, 6, 5) over blocks of 16 x 8 x 4: voxel (16, 8, 4) is the far corner,
    // voxel (8, 2, 1) lies at (1 + 4, 2 + 1, 3 + 0.5).
    const glm::mat4 m = CountingPointManager::MaskRegionMatrix({1, 2, 3}, {9, 6, 5}, {16, 8, 4});
    EXPECT_EQ(glm::vec3(m * glm::vec4(16, 8, 4, 1)), glm::vec3(9, 6, 5));
    EXPECT_EQ(glm::vec3(m * glm::vec4(8, 2, 1, 1)), glm::vec3(5, 3, 3.5f));
    EXPECT_EQ(glm::vec3(m * glm::vec4(0, 0, 0, 1)), glm::vec3(1, 2, 3));
}
