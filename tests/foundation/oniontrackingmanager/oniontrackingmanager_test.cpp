// Onion tracking without a GL context: the colour tables, series ids (reused alone, per user in a
// session), the stored records and the demo and session rules, migration and damaged keys, the
// shared map's bytes and its hash checked with sha256sum, and the CSV files with their refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"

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

std::string Int(int32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return user; }
    void UpdateMultiTrackingHash(const std::string& hash) override { hashes.push_back(hash); }
    void UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>& s) override
    {
        series.push_back(s);
    }
    int state = 0;
    int user = -1;
    std::vector<std::string> hashes;
    std::vector<std::map<int, OnionTrackingManager::OnionPointSeries>> series;
};

struct Onion : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    std::unique_ptr<Core> core;
    SessionClient* client = nullptr;
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ASSERT_TRUE(db.Open((dir / "store").string(), true, false));
        db.Put("voxelSize", Floats({2, 2, 4}));
        core = std::make_unique<Core>();
        auto owned = std::make_unique<SessionClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
    }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        return db.Get(db.FullKey(name).c_str(), bytes) ? bytes : "<absent>";
    }
    void PutRaw(const std::string& name, const std::string& bytes) { db.Put(db.FullKey(name).c_str(), bytes); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::shared_ptr<InteractiveObject> Handle(const OnionTrackingManager& m, int id) const
    {
        return m.GetSeries().at(id).m_grabHandle;
    }
};
} // namespace

TEST(OnionColors, Tables)
{
    EXPECT_EQ(GetOnionColorName(8), "Unknown");
    EXPECT_EQ(GetOnionColorName(9), "");
    EXPECT_EQ(GetOnionColorName(-1), "");
    EXPECT_EQ(GetOnionColorValue(7), glm::ivec3(0));
    EXPECT_EQ(GetOnionColorValue(2), glm::ivec3(255, 240, 15));
    EXPECT_EQ(GetOnionColorByName("red"), 8);
    EXPECT_EQ(GetOnionColorByName("Violet"), 6);
    EXPECT_EQ(GetOnionColorByName("Eraser"), 7);
    EXPECT_EQ(GetOnionColorByValue({0, 240, 15}), 3);
    EXPECT_EQ(GetOnionColorByValue({10, 20, 30}), 8);
    EXPECT_EQ(GetOnionPointRadius(), 0.003f);
}

// Ids 1, 2; a deleted largest id comes back; records in voxel units; removing the only point
// deletes the series and its record; demo mode and a session store nothing; every change is
// shared with its hash.
// The record made from one point: that frame's position, the colour, the handle shared (one
// more owner) with its point radius 0, not dirty; without a handle, none.
TEST(OnionSeries, MadeFromOnePoint)
{
    auto handle = std::make_shared<InteractivePoint>();
    ASSERT_NE(handle->GetRadius(), 0.0f);
    const OnionTrackingManager::OnionPointSeries series(7, glm::vec3(1.5f, -2.0f, 0.25f), glm::ivec3(10, 200, 30),
                                                        handle);
    EXPECT_EQ(series.m_framePositions, (std::map<int, glm::vec3>{{7, glm::vec3(1.5f, -2.0f, 0.25f)}}));
    EXPECT_EQ(series.m_color, glm::ivec3(10, 200, 30));
    EXPECT_EQ(series.m_grabHandle, handle);
    EXPECT_EQ(handle.use_count(), 2);
    EXPECT_EQ(handle->GetRadius(), 0.0f);
    EXPECT_FALSE(series.m_isGrabHandleDirty);

    const OnionTrackingManager::OnionPointSeries bare(-3, glm::vec3(0.0f), glm::ivec3(0), nullptr);
    EXPECT_EQ(bare.m_framePositions.count(-3), 1u);
    EXPECT_EQ(bare.m_grabHandle, nullptr);
}

TEST_F(Onion, SeriesRecordsAndIds)
{
    OnionTrackingManager m;
    m.InjectCore(core.get());
    m.InjectDB(db);
    m.CreatePointSeries(3, {2, 4, 8}, {240, 0, 15});
    m.CreatePointSeries(-2, {4, 4, 4}, {1, 2, 3});
    ASSERT_EQ(m.GetSeries().size(), 2u);
    EXPECT_EQ(m.GetSeries().begin()->first, 1);
    EXPECT_EQ(Raw("multiTracking::1"), Int(240) + Int(0) + Int(15) + Int(1) + Int(3) + Floats({1, 2, 2}));
    EXPECT_EQ(Raw("multiTracking::2"), Int(1) + Int(2) + Int(3) + Int(1) + Int(-2) + Floats({2, 2, 1}));
    EXPECT_EQ(m.GetObjectScene()->GetObjects().size(), 2u);
    auto second = Handle(m, 2);
    m.DeleteSeries(second);
    EXPECT_FALSE(second->m_enabled);
    EXPECT_EQ(Raw("multiTracking::2"), "<absent>");
    m.CreatePointSeries(0, {0, 0, 0}, {0, 0, 255});
    EXPECT_TRUE(m.GetSeries().count(2));
    m.ChangeSeriesColor({0, 255, 255}, Handle(m, 2));
    EXPECT_EQ(Raw("multiTracking::2").substr(0, 12), Int(0) + Int(255) + Int(255));
    m.RemovePointFromSeries(5, Handle(m, 2)); // no point at 5: nothing
    EXPECT_TRUE(m.GetSeries().count(2));
    m.RemovePointFromSeries(0, Handle(m, 2));
    EXPECT_FALSE(m.GetSeries().count(2));
    EXPECT_EQ(Raw("multiTracking::2"), "<absent>");
    m.DeleteSeries(std::make_shared<InteractivePoint>()); // a handle of no series
    EXPECT_EQ(m.GetSeries().size(), 1u);
    EXPECT_EQ(client->hashes.size(), 6u);
    EXPECT_EQ(client->hashes.back(), m.GetSeriesHash());

    ConfigManager::SetBoolVariable("demoMode", true);
    m.CreatePointSeries(1, {1, 1, 1}, {0, 0, 0});
    EXPECT_EQ(Raw("multiTracking::2"), "<absent>");
    ConfigManager::SetBoolVariable("demoMode", false);
    m.DeleteSeries(Handle(m, 2));

    // In a session nothing is stored, and user 3's new series take ids of its own range.
    client->state = 2;
    client->user = 3;
    m.CreatePointSeries(1, {1, 1, 1}, {0, 0, 0});
    m.CreatePointSeries(1, {1, 1, 1}, {0, 0, 0});
    EXPECT_TRUE(m.GetSeries().count(3000001));
    EXPECT_TRUE(m.GetSeries().count(3000002));
    EXPECT_EQ(Raw("multiTracking::3000001"), "<absent>");
    client->user = 0;
    m.CreatePointSeries(1, {1, 1, 1}, {0, 0, 0});
    EXPECT_TRUE(m.GetSeries().count(2));

    // The stored series load back in project space, with dirty handles of radius 0.
    OnionTrackingManager again;
    again.InjectDB(db);
    ASSERT_EQ(again.GetSeries().size(), 1u);
    EXPECT_EQ(again.GetSeries().at(1).m_framePositions.at(3), glm::vec3(2, 4, 8));
    EXPECT_TRUE(again.GetSeries().at(1).m_isGrabHandleDirty);
    EXPECT_EQ(again.GetSeries().at(1).m_grabHandle->m_radius, 0.0f);
}

// Older records move under "multiTracking::" divided by the voxel size; records whose key does
// not end in a number are skipped without stopping the load.
TEST_F(Onion, MigrationAndDamagedKeys)
{
    const std::string old = Int(0) + Int(0) + Int(255) + Int(2) + Int(1) + Floats({2, 2, 4}) + Int(2) + Floats({4, 4, 8});
    PutRaw("onion_series::7", old);
    PutRaw("onion_series::x", old);
    PutRaw("multiTracking::abc", old);
    PutRaw("multiTracking::9", Int(1) + Int(1)); // too short for a record
    PutRaw("multiTracking:: 12", old);           // leading white space is read as the number 12
    OnionTrackingManager m;
    m.InjectDB(db);
    EXPECT_EQ(Raw("multiTracking::7"),
              Int(0) + Int(0) + Int(255) + Int(2) + Int(1) + Floats({1, 1, 1}) + Int(2) + Floats({2, 2, 2}));
    EXPECT_EQ(Raw("onion_series::7"), "<absent>");
    EXPECT_EQ(Raw("onion_series::x"), "<absent>");
    ASSERT_EQ(m.GetSeries().size(), 2u);
    EXPECT_EQ(m.GetSeries().at(7).m_framePositions.at(2), glm::vec3(4, 4, 8));
    EXPECT_TRUE(m.GetSeries().count(12));
}

// The shared map: count, then id and record per series, ascending; its hash is sha256sum of
// those bytes written to a file.
TEST_F(Onion, SharedMapAndHash)
{
    OnionTrackingManager m;
    m.InjectCore(core.get());
    m.InjectDB(db);
    m.CreatePointSeries(5, {1, 2, 3}, {0, 240, 15});
    m.CreatePointSeries(6, {4, 5, 6}, {10, 20, 30});
    const std::string bytes = OnionTrackingManager::SerialiseSeries(m.GetSeries());
    EXPECT_EQ(bytes, Int(2) + Int(1) + Int(0) + Int(240) + Int(15) + Int(1) + Int(5) + Floats({1, 2, 3}) + Int(2) +
                         Int(10) + Int(20) + Int(30) + Int(1) + Int(6) + Floats({4, 5, 6}));
    WriteText(Path("map.bin"), bytes);
    const std::string command = "sha256sum '" + Path("map.bin") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char digest[65] = {};
    ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(m.GetSeriesHash(), std::string(digest));
    ASSERT_FALSE(client->series.empty());
    EXPECT_EQ(client->series.back().size(), 2u);
}

// CSV: CR LF reads as LF; five or seven fields, a bad number: false with the store unchanged;
// "Unknown" and "Eraser" import as (0, 0, 0); one id keeps its first colour; negative frames
// go out and come back.
TEST_F(Onion, CsvFiles)
{
    ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 4), glm::vec3(10, 10, 10));
    frame.SetUnits(1);
    OnionTrackingManager m;
    m.InjectDB(db);
    m.CreatePointSeries(-3, {2, 4, 8}, {10, 20, 30});
    m.CreatePointSeries(4, {1, 1, 1}, {0, 0, 255});
    ASSERT_TRUE(m.DumpCSV(Path("o.csv"), frame));
    EXPECT_EQ(ReadText(Path("o.csv")), "SERIES,COLOR,FRAME,X,Y,Z\n1,Unknown,-3,2.000000,4.000000,8.000000\n"
                                       "2,Blue,4,1.000000,1.000000,1.000000\n");
    const std::string stored = Raw("multiTracking::2");
    db.DeleteWithPrefix("multiTracking::");
    ASSERT_TRUE(m.IngestCSV(Path("o.csv"), frame));
    EXPECT_EQ(Raw("multiTracking::2"), stored);
    EXPECT_EQ(Raw("multiTracking::1"), Int(0) + Int(0) + Int(0) + Int(1) + Int(-3) + Floats({1, 2, 2}));
    EXPECT_FALSE(m.DumpCSV(Path("o.csv") + "/below-a-file.csv", frame));

    WriteText(Path("crlf.csv"), "SERIES,COLOR,FRAME,X,Y,Z\r\n5,Green,1,2,2,4\r\n\r\n5,Red,2,4,4,8\r\n6,Eraser,0,0,0,0\r\n");
    ASSERT_TRUE(m.IngestCSV(Path("crlf.csv"), frame));
    EXPECT_EQ(Raw("multiTracking::5"),
              Int(0) + Int(240) + Int(15) + Int(2) + Int(1) + Floats({1, 1, 1}) + Int(2) + Floats({2, 2, 2}));
    EXPECT_EQ(Raw("multiTracking::6").substr(0, 12), Int(0) + Int(0) + Int(0));
    EXPECT_EQ(Raw("multiTracking::1"), "<absent>");

    const std::string before = Raw("multiTracking::5");
    for (const char* text : {"SERIES,COLOR,FRAME,X,Y,Z\n1,Red,1,2,2\n", "SERIES,COLOR,FRAME,X,Y,Z\n1,Red,1,2,2,4,9\n",
                             "SERIES,COLOR,FRAME,X,Y,Z\n1,Red,x,2,2,4\n", "SERIES,COLOR,FRAME,X,Y,Z\n1,Red,1,2,2,1e99\n",
                             "SERIES,COLOR,FRAME,X,Y,Z\n99999999999,Red,1,2,2,4\n"})
    {
        WriteText(Path("bad.csv"), text);
        EXPECT_FALSE(m.IngestCSV(Path("bad.csv"), frame)) << text;
        EXPECT_EQ(Raw("multiTracking::5"), before) << text;
    }
    EXPECT_FALSE(m.IngestCSV(Path("absent.csv"), frame));
}
