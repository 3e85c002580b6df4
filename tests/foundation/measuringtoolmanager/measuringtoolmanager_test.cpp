// Measurements on a real metadata store: the stored records byte by byte, the demo and session
// write rules, loading (short measurements, missing anchors, older keys, damaged counts), the
// edits with label handles in the core's object scene, anchor hits that outlive list changes,
// the session and shared-state rules, and the drawing read from the renderer's vertex lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactivepointdualtransformation.h"
#include "interactiveobject/objectscene.h"
#include "projectfileio/dbaccessor.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Anchor = MeasuringToolManager::Anchor;

std::string Floats(std::initializer_list<float> values)
{
    std::string bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}

std::string Int(int32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    void UpdateLengthMeasurements(const std::vector<std::vector<Anchor>>& l) override { lengths.push_back(l); }
    void UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>& a) override
    {
        angles.push_back(a);
    }
    int state = 0;
    std::vector<std::vector<std::vector<Anchor>>> lengths;
    std::vector<std::vector<MeasuringToolManager::AngleAnchor>> angles;
};

struct Measurements : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("scaleBar", true);
        ASSERT_TRUE(db.Open(dir.Str(), true, false));
        db.Put("voxelSize", Floats({2, 2, 4}));
    }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        return db.Get(db.FullKey(name).c_str(), bytes) ? bytes : "<absent>";
    }
    void PutRaw(const std::string& name, const std::string& bytes) { db.Put(db.FullKey(name).c_str(), bytes); }
};

// A core with graphics (object scene, world state) but no GL context, with a session client.
struct MeasurementsInCore : Measurements
{
    std::unique_ptr<Core> core;
    SessionClient* client = nullptr;
    void SetUp() override
    {
        Measurements::SetUp();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<SessionClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
    }
    size_t SceneHandles() const
    {
        size_t n = 0;
        for (const auto& object : core->GetObjectScene()->GetObjects())
            n += dynamic_cast<InteractivePointDualTransformation*>(object.get()) != nullptr;
        return n;
    }
};

void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
} // namespace

// The voxel-size example: (10, 10, 10) is stored as (5, 5, 2.5) and reads back as (10, 10, 10);
// lengths are recomputed at load; the angle record holds the angle of the divided points.
TEST_F(Measurements, StoredRecordsByteExact)
{
    MeasuringToolManager m;
    m.InjectDB(db);
    EXPECT_EQ(Raw("numberOfMeasurements"), "<absent>"); // a new project stores nothing at load
    m.AddMeasurement({{10, 10, 10}, {10, 10, 14}}, {0, 4});
    EXPECT_EQ(Raw("distanceMeasurements::1::1"), Floats({5, 5, 2.5f, 0, 0}));
    EXPECT_EQ(Raw("distanceMeasurements::1::2"), Floats({5, 5, 3.5f, 4, 4}));
    EXPECT_EQ(Raw("numberOfMeasurements"), Int(1));
    // A right angle in project space; divided by (2, 2, 4) the legs are (2, 0, 0) and (0, 0, 1):
    // still 90 degrees. A leg along x and one along x + z differ after division.
    m.AddAngle({12, 10, 10}, {10, 10, 10}, {10, 10, 12});
    EXPECT_NEAR(m.GetAngles()[0].angle, 90.0f, 1e-4f);
    m.AddAngle({14, 10, 10}, {10, 10, 10}, {14, 10, 14});
    EXPECT_NEAR(m.GetAngles()[1].angle, 45.0f, 1e-4f);
    const std::string second = Raw("angleMeasurements::2");
    ASSERT_EQ(second.size(), 40u);
    EXPECT_EQ(second.substr(0, 36), Floats({5, 5, 2.5f, 7, 5, 2.5f, 7, 5, 3.5f}));
    float stored = 0;
    std::memcpy(&stored, second.data() + 36, 4);
    EXPECT_NEAR(stored, 26.565051f, 1e-4f); // atan(1 / 2): the divided points' angle
    EXPECT_EQ(Raw("numberOfAngles"), Int(2));

    MeasuringToolManager again;
    again.InjectDB(db);
    ASSERT_EQ(again.GetMeasurements().size(), 1u);
    ExpectVec(again.GetMeasurements()[0][0].position, {10, 10, 10});
    ExpectVec(again.GetMeasurements()[0][1].position, {10, 10, 14});
    EXPECT_EQ(again.GetMeasurements()[0][1].totalLength, 4.0f);
    ASSERT_EQ(again.GetAngles().size(), 2u);
    EXPECT_NEAR(again.GetAngles()[1].angle, 45.0f, 1e-4f); // recomputed in project space
    EXPECT_TRUE(std::isnan(MeasuringToolManager::ComputeAngle({1, 1, 1}, {1, 1, 1}, {2, 1, 1})));
}

// Demo mode writes nothing; a connected session stores no addition while undo and clear still
// write; undo on an empty list stores 0; the shared state gets every list.
TEST_F(MeasurementsInCore, DemoAndSessionWriteRules)
{
    MeasuringToolManager m;
    m.InjectCore(core.get());
    m.InjectDB(db);
    ConfigManager::SetBoolVariable("demoMode", true);
    m.AddMeasurement({{0, 0, 0}, {2, 0, 0}}, {0, 2});
    m.AddAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    m.UndoMeasurement();
    m.ClearAngles();
    EXPECT_EQ(Raw("numberOfMeasurements"), "<absent>");
    EXPECT_EQ(Raw("numberOfAngles"), "<absent>");
    EXPECT_EQ(Raw("distanceMeasurements::1::1"), "<absent>");
    EXPECT_EQ(client->lengths.size(), 1u);
    EXPECT_EQ(client->angles.size(), 1u);

    ConfigManager::SetBoolVariable("demoMode", false);
    client->state = 2;
    m.AddMeasurement({{0, 0, 0}, {2, 0, 0}}, {0, 2});
    m.RewriteStoredMeasurements();
    EXPECT_EQ(Raw("distanceMeasurements::1::1"), "<absent>");
    m.AddLabelHandle({1, 0, 0});
    EXPECT_TRUE(m.GetLabelHandles().empty()); // no handle during a session
    m.UndoMeasurement();
    EXPECT_EQ(Raw("numberOfMeasurements"), Int(0));
    EXPECT_TRUE(m.GetMeasurements().empty());
    PutRaw("numberOfMeasurements", Int(7));
    m.UndoMeasurement(); // empty list: the count becomes 0, nothing else
    EXPECT_EQ(Raw("numberOfMeasurements"), Int(0));
    ASSERT_FALSE(client->lengths.empty());
    EXPECT_EQ(client->lengths.back().size(), 1u); // the rewrite shared the list
}

// Loading: a single-anchor measurement is dropped, a missing anchor 3 loads at the origin, the
// older keys are migrated and deleted, and a damaged count does not fill memory.
TEST_F(Measurements, LoadingRules)
{
    db.Put("voxelSize", Floats({2, 2, 2}));
    PutRaw("numberOfMeasurements", Int(3));
    // Measurement 1: older form, (4, 4, 4) to (6, 4, 4) in project space.
    PutRaw("measurements::1::1", Floats({4, 4, 4, 0, 0}));
    PutRaw("measurements::1::2", Floats({6, 4, 4, 9, 9}));
    // Measurement 2: one anchor. Measurement 3: anchors 1, 2 and 4.
    PutRaw("distanceMeasurements::2::1", Floats({1, 1, 1, 0, 0}));
    PutRaw("distanceMeasurements::3::1", Floats({3, 0, 0, 0, 0}));
    PutRaw("distanceMeasurements::3::2", Floats({3, 4, 0, 0, 0}));
    PutRaw("distanceMeasurements::3::4", Floats({9, 9, 9, 0, 0}));
    PutRaw("numberOfAngles", Int(2000000000));
    PutRaw("angles::1", Floats({2, 2, 2, 4, 2, 2, 2, 4, 2, 33}));

    MeasuringToolManager m;
    m.InjectDB(db);
    ASSERT_EQ(m.GetMeasurements().size(), 2u);
    const auto& first = m.GetMeasurements()[0];
    ASSERT_EQ(first.size(), 2u);
    ExpectVec(first[0].position, {4, 4, 4});
    ExpectVec(first[1].position, {6, 4, 4});
    EXPECT_EQ(first[1].totalLength, 2.0f);
    EXPECT_EQ(Raw("distanceMeasurements::1::1"), Floats({2, 2, 2, 0, 0}));
    EXPECT_EQ(Raw("distanceMeasurements::1::2"), Floats({3, 2, 2, 9, 9}));
    EXPECT_EQ(Raw("measurements::1::1"), "<absent>");
    const auto& third = m.GetMeasurements()[1];
    ASSERT_EQ(third.size(), 3u);
    ExpectVec(third[1].position, {6, 8, 0});
    ExpectVec(third[2].position, {0, 0, 0});
    EXPECT_FLOAT_EQ(third[1].segmentLength, 8.0f);
    EXPECT_FLOAT_EQ(third[2].totalLength, 18.0f); // 8 + |(6, 8, 0)|
    // The older angle moved with its angle kept; the count is cut at the highest record.
    ASSERT_EQ(m.GetAngles().size(), 1u);
    EXPECT_EQ(Raw("angleMeasurements::1"), Floats({1, 1, 1, 2, 1, 1, 1, 2, 1, 33}));
    EXPECT_EQ(Raw("angles::1"), "<absent>");
    ExpectVec(m.GetAngles()[0].ref1, {4, 2, 2});
    EXPECT_NEAR(m.GetAngles()[0].angle, 90.0f, 1e-4f);
}

// Undo of the only angle deletes exactly its key: a stored angle 10 stays.
TEST_F(Measurements, UndoAngleDeletesItsExactKey)
{
    MeasuringToolManager m;
    m.InjectDB(db);
    m.AddAngle({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    const std::string ten = Floats({1, 1, 1, 2, 2, 2, 3, 3, 3, 10});
    PutRaw("angleMeasurements::10", ten);
    m.UndoAngle();
    EXPECT_EQ(Raw("angleMeasurements::1"), "<absent>");
    EXPECT_EQ(Raw("angleMeasurements::10"), ten);
    EXPECT_EQ(Raw("numberOfAngles"), Int(0));
}

// Three measurements with label handles; deleting the second renumbers the measurements, the
// handles and their label keys; releasing the former third handle stores label 2.
TEST_F(MeasurementsInCore, DeleteSecondOfThreeRenumbers)
{
    MeasuringToolManager m;
    m.InjectCore(core.get());
    m.InjectDB(db);
    for (int i = 0; i < 3; ++i)
    {
        const float x = 10.0f * float(i);
        m.AddMeasurement({{x, 0, 0}, {x + 2, 0, 0}}, {0, 2});
        m.AddLabelHandle({x + 1, 0, 0});
        m.AddLabelHandle({x + 1, 0, 0}); // a second call for the same measurement: no handle
    }
    ASSERT_EQ(m.GetLabelHandles().size(), 3u);
    EXPECT_EQ(SceneHandles(), 3u);
    // Without a current project the world is project space: 0.012 below the segment's midpoint.
    ExpectVec(m.GetLabelHandles()[2]->m_position, {21, 0, -0.012f});
    EXPECT_EQ(Raw("measurementsLabelPos::3"), Floats({10.5f, 0, -0.003f}));
    const std::string thirdLabel = Raw("measurementsLabelPos::3");

    const auto hit = m.GetNearestAnchor({12.004f, 0, 0}, nullptr, 0);
    ASSERT_EQ(hit.kind, 1);
    EXPECT_EQ(hit.measurement, 1);
    auto formerThird = m.GetLabelHandles()[2];
    m.DeleteMeasurement(0);
    ASSERT_EQ(m.GetMeasurements().size(), 2u);
    EXPECT_EQ(m.GetHoveredAnchor(0).kind, 0); // the list changed: the hit is gone
    EXPECT_EQ(SceneHandles(), 2u);
    EXPECT_EQ(m.GetLabelHandles()[1], formerThird);
    EXPECT_EQ(formerThird->m_id, 2);
    EXPECT_EQ(Raw("distanceMeasurements::2::1"), Floats({10, 0, 0, 0, 0}));
    EXPECT_EQ(Raw("distanceMeasurements::3::1"), "<absent>");
    EXPECT_EQ(Raw("numberOfMeasurements"), Int(2));
    EXPECT_EQ(Raw("measurementsLabelPos::2"), thirdLabel);
    EXPECT_EQ(Raw("measurementsLabelPos::3"), "<absent>");

    // The tool moves the handle (the follow callback) and lets it go (the store callback).
    glm::mat4 moved(1.0f);
    moved[3] = glm::vec4(30, 2, 0, 1);
    formerThird->SetTransformation(moved);
    ExpectVec(formerThird->m_secondPosition, {30, 2, 0});
    formerThird->m_onRelease();
    EXPECT_EQ(Raw("measurementsLabelPos::2"), Floats({15, 1, 0}));

    // Reloading puts the handle back where it was released.
    MeasuringToolManager again;
    again.InjectCore(core.get());
    again.InjectDB(db);
    ASSERT_EQ(again.GetLabelHandles().size(), 2u);
    ExpectVec(again.GetLabelHandles()[1]->m_secondPosition, {30, 2, 0});
    // Deleting the last one removes its handle as well; undo removes the other.
    again.GetNearestAnchor({20, 0, 0}, nullptr, 1);
    again.DeleteMeasurement(1);
    again.UndoMeasurement();
    EXPECT_TRUE(again.GetLabelHandles().empty());
    m.ClearMeasurements();
    EXPECT_EQ(SceneHandles(), 0u);
    EXPECT_EQ(Raw("measurementsLabelPos::1"), "<absent>");
}

// Hits are indices: after any list change the old hit names nothing, and following it (editing
// in place, deleting, drawing the glow) reads no freed memory.
TEST_F(Measurements, HitsAfterListChanges)
{
    MeasuringToolManager m;
    m.InjectDB(db);
    m.AddMeasurement({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    m.AddAngle({1, 1, 0}, {0, 1, 0}, {0, 2, 0});
    // 0.005 and 0.004 away: the nearer one is touched; 0.01 touches nothing.
    auto hit = m.GetNearestAnchor({1.0f, 1.004f, 0}, nullptr, 0);
    EXPECT_EQ(hit.kind, 2);
    EXPECT_EQ(hit.point, 2);
    hit = m.GetNearestAnchor({0.5f, 0.0f, 0.0f}, nullptr, 1);
    EXPECT_EQ(hit.kind, 0);
    hit = m.GetNearestAnchor({0.995f, 0.0f, 0.0f}, nullptr, 0);
    ASSERT_EQ(hit.kind, 1);
    EXPECT_NE(m.GetHitAnchor(hit), nullptr);
    EXPECT_EQ(m.GetNearestAnchor({0, 1, 0.01f}, nullptr, 1).kind, 0); // exactly 0.01 away

    for (int i = 0; i < 40; ++i) // the list reallocates
        m.AddMeasurement({{float(i), 5, 5}, {float(i), 6, 5}}, {0, 1});
    EXPECT_EQ(m.GetHoveredAnchor(0).kind, 0);
    m.DeleteMeasurement(0);
    EXPECT_EQ(m.GetMeasurements().size(), 41u);
    hit = m.GetNearestAnchor({39, 6, 5}, nullptr, 0);
    ASSERT_EQ(hit.kind, 1);
    m.UndoMeasurement();
    EXPECT_EQ(m.GetHitAnchor(hit), nullptr); // a saved hit past the list
    GeometryRenderer r(0);
    m.Update(&r, nullptr, nullptr);
    hit = m.GetNearestAnchor({0, 2, 0}, nullptr, 1);
    ASSERT_EQ(hit.kind, 2);
    m.ClearAngles();
    EXPECT_EQ(m.GetHitAngle(hit), nullptr);
    m.DeleteMeasurement(1);
    m.Update(&r, nullptr, nullptr);
}

// Leaving a session throws away what it added and reloads the store; a shared state in use
// replaces the lists (bounded by the item's bytes) and takes the handles away.
TEST_F(MeasurementsInCore, SessionEndAndSharedState)
{
    MeasuringToolManager m;
    m.InjectCore(core.get());
    m.InjectDB(db);
    m.AddMeasurement({{0, 0, 0}, {2, 0, 0}}, {0, 2});
    m.AddLabelHandle({1, 0, 0});
    GeometryRenderer r(0);
    client->state = 2;
    m.Update(&r, nullptr, nullptr);
    m.AddMeasurement({{5, 0, 0}, {6, 0, 0}}, {0, 1});
    EXPECT_EQ(m.GetMeasurements().size(), 2u);
    client->state = 0;
    m.Update(&r, nullptr, nullptr);
    ASSERT_EQ(m.GetMeasurements().size(), 1u);
    EXPECT_EQ(m.GetLabelHandles().size(), 1u);

    StateSync::WorldState* world = core->GetWorldState();
    std::vector<std::vector<Anchor>> shared = {{{{1, 2, 3}, 0, 0}, {{1, 2, 5}, 2, 2}}, {{{7, 7, 7}, 0, 0}}};
    world->m_items.WriteState(StateSync::Item::LengthMeasurements, shared);
    world->m_changed = true;
    m.Update(&r, nullptr, nullptr);
    ASSERT_EQ(m.GetMeasurements().size(), 2u);
    ExpectVec(m.GetMeasurements()[0][1].position, {1, 2, 5});
    EXPECT_TRUE(m.GetLabelHandles().empty());
    EXPECT_EQ(SceneHandles(), 0u);
    // A list whose count claims more anchors than the item holds reads as nothing.
    std::string damaged = Int(1) + Int(100000000) + Floats({1, 2, 3, 0, 0});
    world->m_items.m_file = SB::FileHandle(new SB::MemoryFileAppenable(), "");
    world->m_items.m_file.Write(damaged.data(), damaged.size());
    for (int i = 0; i < StateSync::WorldState::ITEM_COUNT; ++i)
        world->m_items.m_offsets[size_t(i)] = i <= StateSync::Item::LengthMeasurements ? 0 : damaged.size();
    m.Update(&r, nullptr, nullptr);
    EXPECT_TRUE(m.GetMeasurements().empty());
    // While the tool drags, the shared state is not followed.
    world->m_changed = false;
    m.SetFollowSharedState(false);
    m.AddMeasurement({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    world->m_changed = true;
    m.Update(&r, nullptr, nullptr);
    EXPECT_EQ(m.GetMeasurements().size(), 1u);
}

// Drawing, read from the vertex lists: dashes of a 2.5 D segment, the label below the last
// anchor, the scale bar's points, axes and label, and the rules that switch parts off.
TEST_F(Measurements, DrawingFromTheVertexLists)
{
    MeasuringToolManager m;
    m.InjectDB(db);
    // Without a project the label offset is (0, 0, -0.012): D = 0.024; 2.5 D = 0.06.
    m.AddMeasurement({{0, 0, 0}, {0.06f, 0, 0}}, {0, 0.06f});
    ConfigManager::SetBoolVariable("scaleBar", false);
    GeometryRenderer r(0);
    m.Update(&r, nullptr, nullptr);
    const auto& v = r.GetVertices();
    ASSERT_EQ(v.size(), 7u); // two anchors, two dashes, the label
    ExpectVec(v[2].position, {0, 0, 0});
    ExpectVec(v[3].position, {0.024f, 0, 0});
    ExpectVec(v[4].position, {0.048f, 0, 0});
    ExpectVec(v[5].position, {0.06f, 0, 0});
    EXPECT_EQ(r.GetGlowLineIndices(), (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_FLOAT_EQ(v[2].size, 0.001f);
    EXPECT_EQ(v[0].color[0], 255); // colour 0 of the indexed table: white
    ExpectVec(v[6].position, {0.06f, 0, -0.012f});
    ASSERT_EQ(r.GetBillboards().size(), 1u);
    EXPECT_EQ(r.GetBillboards()[0].rectangle, glm::ivec4(75, 15, 37, 7));
    EXPECT_EQ(MeasuringToolManager::LengthLabelText(10.0f, "um"), "10.00 um");
    EXPECT_EQ(MeasuringToolManager::AngleLabelText(90.0f), "90.00\xC2\xB0");

    // A segment shorter than D is one dash; a touched anchor at the origin gets no glow.
    MeasuringToolManager single; // no store: nothing loaded, nothing stored
    single.AddMeasurement({{0, 0, 0}, {0.01f, 0, 0}}, {0, 0.01f});
    single.GetNearestAnchor({0, 0, 0}, nullptr, 0);
    GeometryRenderer s(0);
    single.Update(&s, nullptr, nullptr);
    EXPECT_EQ(s.GetGlowLineIndices().size(), 2u);
    EXPECT_EQ(s.GetVertices().size(), 5u);
    single.GetNearestAnchor({0.01f, 0, 0}, nullptr, 0);
    GeometryRenderer glow(0);
    single.Update(&glow, nullptr, nullptr);
    EXPECT_FLOAT_EQ(glow.GetVertices()[0].size, 0.006f);
    EXPECT_EQ(glow.GetVertices()[0].color[1], 60);

    // The scale bar stands 2 beyond the volume's far corner on every axis, its length 0.4 x the
    // middle one of the three extents, cut toward zero to a whole number (worked by hand):
    const struct
    {
        glm::vec3 extent;
        glm::vec3 position;
        float length;
    } placements[] = {
        {{100, 300, 200}, {-102, -302, -202}, 80},    // middle 200: 80
        {{1024, 512, 100}, {-1026, -514, -102}, 204}, // middle 512: 204.8 -> 204
        {{7, 10, 3}, {-9, -12, -5}, 2},               // middle 7 (the first): 2.8 -> 2
        {{30, 5, 20}, {-32, -7, -22}, 8},             // middle 20 (the last): 8
        {{0.3f, 0.7f, 1.9f}, {-2.3f, -2.7f, -3.9f}, 0}, // middle 0.7: 0.28 -> 0
    };
    for (const auto& p : placements)
    {
        m.PlaceScaleBar(p.extent);
        EXPECT_EQ(m.GetScaleBarLength(), p.length) << p.extent.x << " " << p.extent.y << " " << p.extent.z;
        ExpectVec(m.GetScaleBarPosition(), p.position);
    }

    // Drawn for (1024, 512, 100): S = (-1026, -514, -102), l = 204. Four points (S in yellow, then
    // S + l along x, y and z in red, green and blue), three axes from S, and the label's vertex
    // at (S.x, S.y - 12, S.z - 12).
    m.PlaceScaleBar({1024, 512, 100});
    ConfigManager::SetBoolVariable("scaleBar", true);
    m.SetShowMeasurements(false);
    GeometryRenderer bar(0);
    m.Update(&bar, nullptr, nullptr);
    const glm::ivec4 yellow(255, 240, 0, 255), red(255, 0, 0, 255), green(0, 255, 0, 255), blue(0, 0, 255, 255);
    const struct
    {
        glm::vec3 position;
        float size;
        glm::ivec4 colour;
    } expected[] = {
        {{-1026, -514, -102}, 0.004f, yellow}, {{-822, -514, -102}, 0.004f, red},
        {{-1026, -310, -102}, 0.004f, green},  {{-1026, -514, 102}, 0.004f, blue},
        {{-1026, -514, -102}, 0.002f, red},    {{-822, -514, -102}, 0.002f, red},
        {{-1026, -514, -102}, 0.002f, green},  {{-1026, -310, -102}, 0.002f, green},
        {{-1026, -514, -102}, 0.002f, blue},   {{-1026, -514, 102}, 0.002f, blue},
        {{-1026, -526, -114}, 0.0012f, red},
    };
    const auto& b = bar.GetVertices();
    ASSERT_EQ(b.size(), std::size(expected));
    for (size_t i = 0; i < b.size(); ++i)
    {
        SCOPED_TRACE("scale-bar vertex " + std::to_string(i));
        ExpectVec(b[i].position, expected[i].position);
        EXPECT_FLOAT_EQ(b[i].size, expected[i].size);
        EXPECT_EQ(glm::ivec4(b[i].color[0], b[i].color[1], b[i].color[2], b[i].color[3]), expected[i].colour);
    }
    EXPECT_EQ(bar.GetGlowPointIndices(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(bar.GetGlowCylinderIndices(), (std::vector<uint32_t>{4, 5, 6, 7, 8, 9}));
    ASSERT_EQ(bar.GetBillboards().size(), 1u);
    EXPECT_EQ(bar.GetBillboards()[0].rectangle, glm::ivec4(59, 15, 29, 7));
    EXPECT_EQ(bar.GetBillboards()[0].vertexIndex, 10);
    // Touched, the first point grows to 0.008 and turns red.
    m.SetIsScaleBarHovered(true);
    GeometryRenderer hovered(0);
    m.Update(&hovered, nullptr, nullptr);
    EXPECT_FLOAT_EQ(hovered.GetVertices()[0].size, 0.008f);
    EXPECT_EQ(hovered.GetVertices()[0].color[0], 255);
    EXPECT_EQ(hovered.GetVertices()[0].color[1], 0);
}
