// Point traces: the frame 10 / 20 position and bound tables, the nearest point, the stored
// records byte by byte (voxel units, demo mode, migration, names outside the seven), and the CSV
// and JSON files with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "geometryrenderer/geometryrenderer.h"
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

std::string Record(const std::string& name, std::initializer_list<std::pair<uint32_t, std::string>> points)
{
    std::string bytes = Int(int32_t(name.size())) + name + Int(int32_t(points.size()));
    for (const auto& [frame, xyz] : points)
        bytes += std::string(reinterpret_cast<const char*>(&frame), 4) + xyz;
    return bytes;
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

struct Traces : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ASSERT_TRUE(db.Open((dir / "store").string(), true, false));
        db.Put("voxelSize", Floats({2, 2, 4}));
    }
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        return db.Get(db.FullKey(name).c_str(), bytes) ? bytes : "<absent>";
    }
    void PutRaw(const std::string& name, const std::string& bytes) { db.Put(db.FullKey(name).c_str(), bytes); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
};

void ExpectResult(std::pair<bool, glm::vec3> actual, bool held, glm::vec3 expected, const char* what)
{
    EXPECT_EQ(actual.first, held) << what;
    EXPECT_NEAR(actual.second.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.second.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.second.z, expected.z, 1e-5f) << what;
}
} // namespace

// A trace with points at frames 10 (a) and 20 (b).
TEST_F(Traces, PositionAndBoundTables)
{
    PointTraceManager m;
    ASSERT_EQ(m.GetTraces().size(), 7u);
    EXPECT_EQ(m.GetTraces()[0].name, "Red");
    EXPECT_EQ(m.GetTraces()[6].name, "Violet");
    const glm::vec3 a(1, 2, 3), b(3, 6, 11);
    m.InsertPoint(2, 10, a);
    m.InsertPoint(2, 20, b);
    const glm::vec3 zero(0.0f);
    ExpectResult(m.GetPositionAtFrame(2, 15), false, {2, 4, 7}, "at 15");
    ExpectResult(m.GetPositionAtFrame(2, 10), true, a, "at 10");
    ExpectResult(m.GetPositionAtFrame(2, 5), true, a, "at 5");
    ExpectResult(m.GetPositionAtFrame(2, 25), true, b, "at 25");
    ExpectResult(m.GetPositionLowerBoundAtFrame(2, 15), true, a, "lower 15");
    ExpectResult(m.GetPositionLowerBoundAtFrame(2, 20), true, a, "lower 20");
    ExpectResult(m.GetPositionLowerBoundAtFrame(2, 10), false, zero, "lower 10");
    ExpectResult(m.GetPositionLowerBoundAtFrame(2, 5), true, a, "lower 5");
    ExpectResult(m.GetPositionUpperBoundAtFrame(2, 15), true, b, "upper 15");
    ExpectResult(m.GetPositionUpperBoundAtFrame(2, 20), false, zero, "upper 20");
    ExpectResult(m.GetPositionUpperBoundAtFrame(2, 5), true, a, "upper 5");
    ExpectResult(m.GetPositionAtFrame(3, 15), false, zero, "empty trace");
    ExpectResult(m.GetPositionAtFrame(7, 15), false, zero, "index 7");
    ExpectResult(m.GetPositionAtFrame(-1, 15), false, zero, "index -1");
    m.InsertPoint(-1, 1, a);
    m.InsertPoint(7, 1, a);
    m.ErasePoint(-3, 10);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(m.GetTraces()[size_t(i)].pointMap.size(), i == 2 ? 2u : 0u) << i;

    // Colour tables.
    EXPECT_STREQ(PointTraceManager::GetColorNameByID(8), "Error");
    EXPECT_STREQ(PointTraceManager::GetColorNameByID(7), "Eraser");
    EXPECT_EQ(PointTraceManager::GetIDNameByColor("Eraser"), 7);
    EXPECT_EQ(PointTraceManager::GetIDNameByColor("red"), -1);
    EXPECT_EQ(PointTraceManager::GetColorByID(6), glm::ivec3(139, 0, 139));
}

// No points: frame 0xFFFFFFFF, trace 7; equal distances: the lower trace index, then the lower
// frame.
TEST_F(Traces, NearestPoint)
{
    PointTraceManager m;
    const auto none = m.GetNearestPoint({1, 1, 1});
    EXPECT_EQ(none.frame, 0xFFFFFFFFu);
    EXPECT_EQ(none.trace, 7);
    m.InsertPoint(4, 3, {1, 0, 0});
    m.InsertPoint(1, 9, {-1, 0, 0});
    m.InsertPoint(1, 8, {0, 1, 0});
    m.InsertPoint(1, 2, {0, 5, 0});
    auto hit = m.GetNearestPoint({0, 0, 0});
    EXPECT_EQ(hit.trace, 1);
    EXPECT_EQ(hit.frame, 8u);
    EXPECT_EQ(hit.position, glm::vec3(0, 1, 0));
    hit = m.GetNearestPoint({0, 4.9f, 0});
    EXPECT_EQ(hit.frame, 2u);
}

// Records in voxel units, read back in project space; demo mode changes memory only; a cleared
// manager gets its points back from the store; older records migrate; records named outside the
// seven are skipped.
TEST_F(Traces, StoredRecords)
{
    PointTraceManager m;
    m.InjectDB(db);
    m.InsertPoint(0, 4, {2, 4, 8});
    EXPECT_EQ(Raw("tracking::Red"), Record("Red", {{4, Floats({1, 2, 2})}}));
    ConfigManager::SetBoolVariable("demoMode", true);
    m.InsertPoint(0, 5, {2, 4, 8});
    m.ErasePoint(0, 4);
    ConfigManager::SetBoolVariable("demoMode", false);
    EXPECT_EQ(Raw("tracking::Red"), Record("Red", {{4, Floats({1, 2, 2})}}));
    m.ClearAllTrace();
    m.InjectDB(db);
    ASSERT_EQ(m.GetTraces()[0].pointMap.size(), 1u);
    EXPECT_EQ(m.GetTraces()[0].pointMap.at(4), glm::vec3(2, 4, 8));

    PutRaw("traces::Blue", Record("Blue", {{1, Floats({4, 4, 4})}}));
    PutRaw("tracking::Eraser", Record("Eraser", {{1, Floats({1, 1, 1})}}));
    PutRaw("tracking::Pink", Record("Pink", {{1, Floats({1, 1, 1})}}));
    PutRaw("tracking::Green", Record("Nonsense", {{1, Floats({1, 1, 1})}}));
    PutRaw("tracking::Cyan", "\x05\x00\x00\x00Cy"); // shorter than its name length
    PointTraceManager again;
    again.InjectDB(db);
    EXPECT_EQ(Raw("traces::Blue"), "<absent>");
    EXPECT_EQ(Raw("tracking::Blue"), Record("Blue", {{1, Floats({2, 2, 1})}}));
    EXPECT_EQ(again.GetTraces()[5].pointMap.at(1), glm::vec3(4, 4, 4));
    size_t points = 0;
    for (const auto& trace : again.GetTraces())
        points += trace.pointMap.size();
    EXPECT_EQ(points, 2u); // red and blue only
    EXPECT_EQ(again.GetTraces()[3].name, "Green");

    // Without frames the points are glow points alone.
    GeometryRenderer r(0);
    ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
    again.Update(&r, nullptr);
    ASSERT_EQ(r.GetVertices().size(), 2u);
    EXPECT_FLOAT_EQ(r.GetVertices()[0].size, 0.002f);
    EXPECT_EQ(r.GetGlowPointIndices().size(), 2u);
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
}

// Files: an empty manager exports the header alone and seven empty arrays; a CSV and a JSON
// export in origin mode 1 with voxel units read back to the same stored records; refusals
// leave the store as it was.
TEST_F(Traces, Files)
{
    ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 4), glm::vec3(10, 10, 10));
    frame.SetOrigin(1);
    frame.SetUnits(0);
    PointTraceManager empty;
    empty.InjectDB(db);
    ASSERT_TRUE(empty.DumpCSV(Path("empty.csv"), frame));
    EXPECT_EQ(ReadText(Path("empty.csv")), "series,frame,x,y,z\n");
    ASSERT_TRUE(empty.DumpJSON(Path("empty.json"), frame));
    const std::string json = ReadText(Path("empty.json"));
    for (const char* name : {"\"Red\" : []", "\"Violet\" : []", "\"traceList\""})
        EXPECT_NE(json.find(name), std::string::npos) << name << "\n" << json;
    EXPECT_FALSE(empty.DumpCSV(Path("empty.csv") + "/under-a-file.csv", frame));

    PointTraceManager m;
    m.InjectDB(db);
    m.InsertPoint(1, 3, {2, 4, 8});
    m.InsertPoint(1, 7, {4, 4, 8});
    m.InsertPoint(6, 0, {0, 0, 0});
    const std::string stored = Raw("tracking::Orange");
    ASSERT_TRUE(m.DumpCSV(Path("t.csv"), frame));
    // (2, 4, 8) is (1, 2, 2) voxels, (6, 7, 7) in origin mode 1 (half the 10-voxel extent added).
    EXPECT_EQ(ReadText(Path("t.csv")), "series,frame,x,y,z\nOrange,3,6.000000,7.000000,7.000000\n"
                                       "Orange,7,7.000000,7.000000,7.000000\nViolet,0,5.000000,5.000000,5.000000\n");
    db.DeleteWithPrefix("tracking::");
    ASSERT_TRUE(m.IngestCSV(Path("t.csv"), frame));
    EXPECT_EQ(Raw("tracking::Orange"), stored);
    EXPECT_EQ(Raw("tracking::Red"), Record("Red", {})); // the seven are written, empty ones too
    ASSERT_TRUE(m.DumpJSON(Path("t.json"), frame));
    db.DeleteWithPrefix("tracking::");
    ASSERT_TRUE(m.IngestJSON(Path("t.json"), frame));
    EXPECT_EQ(Raw("tracking::Orange"), stored);

    // The series as the header names it, by number (1 Orange), and blank lines between points.
    WriteText(Path("numbers.csv"), "series,frame,x,y,z\n1,3,6,7,7\n\n 1 ,7,7,7,7\n6,0,5,5,5\n\n");
    db.DeleteWithPrefix("tracking::");
    ASSERT_TRUE(m.IngestCSV(Path("numbers.csv"), frame));
    EXPECT_EQ(Raw("tracking::Orange"), stored);

    // Refused, naming the line, with the store unchanged: a name outside the seven, a value that
    // is no finite number, a frame below 0, a line of other than five fields, a JSON member named
    // outside the seven, a wrong JSON type.
    const std::string before = Raw("tracking::Orange");
    const std::pair<const char*, const char*> bad[] = {
        {"eraser.csv", "series,frame,x,y,z\nEraser,1,1,1,1\n"},
        {"pink.csv", "series,frame,x,y,z\nPink,1,1,1,1\n"},
        {"seven.csv", "series,frame,x,y,z\n7,1,1,1,1\n"},
        {"number.csv", "series,frame,x,y,z\nRed,one,1,1,1\n"},
        {"negative.csv", "series,frame,x,y,z\nRed,-1,1,1,1\n"},
        {"nan.csv", "series,frame,x,y,z\nRed,1,nan,1,1\n"},
        {"inf.csv", "series,frame,x,y,z\nRed,1,1,inf,1\n"},
        {"text.csv", "series,frame,x,y,z\nRed,1,1,1,1z\n"},
        {"short.csv", "series,frame,x,y,z\nRed,1,1,1\n"},
        {"long.csv", "series,frame,x,y,z\nRed,1,1,1,1\nRed,2,1,1,1,1\n"},
    };
    for (const auto& [name, text] : bad)
    {
        WriteText(Path(name), text);
        TestUtil::LogCapture log;
        EXPECT_FALSE(m.IngestCSV(Path(name), frame)) << name;
        EXPECT_EQ(Raw("tracking::Orange"), before) << name;
        EXPECT_TRUE(log.Contains(Path(name) + ": line " + (std::string(name) == "long.csv" ? "3" : "2")))
            << log.Text();
    }
    const std::pair<const char*, const char*> badJson[] = {
        {"eraser.json", R"({"traceList": {"Eraser": [{"frame": 1, "x": 1, "y": 1, "z": 1}]}})"},
        {"type.json", R"({"traceList": {"Red": [{"frame": "one", "x": 1, "y": 1, "z": 1}]}})"},
        {"array.json", R"({"traceList": {"Red": {"frame": 1}}})"},
        {"list.json", R"({"traceList": [1, 2]})"},
        {"text.json", "not json"},
    };
    for (const auto& [name, text] : badJson)
    {
        WriteText(Path(name), text);
        EXPECT_FALSE(m.IngestJSON(Path(name), frame)) << name;
        EXPECT_EQ(Raw("tracking::Orange"), before) << name;
    }
    EXPECT_FALSE(m.IngestCSV(Path("absent.csv"), frame));
    // A header alone writes seven empty records; a document without "traceList" none.
    WriteText(Path("header.csv"), "series,frame,x,y,z");
    ASSERT_TRUE(m.IngestCSV(Path("header.csv"), frame));
    EXPECT_EQ(Raw("tracking::Orange"), Record("Orange", {}));
    WriteText(Path("none.json"), "{}");
    ASSERT_TRUE(m.IngestJSON(Path("none.json"), frame));
    EXPECT_EQ(Raw("tracking::Orange"), "<absent>");
    EXPECT_EQ(Raw("tracking::Red"), "<absent>");
}
