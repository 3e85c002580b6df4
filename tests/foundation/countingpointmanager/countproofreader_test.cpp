// The count proofreader's region grid, strides, random start, statistics and stored session,
// and the counting-point files (CSV, JSON, Vaa3D markers) on a real metadata store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Cell centres of an nx x ny x nz grid over the box 0..size.
std::vector<glm::vec3> Grid(int nx, int ny, int nz, glm::vec3 size)
{
    std::vector<glm::vec3> points;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                points.push_back(glm::vec3((i + 0.5f) / nx, (j + 0.5f) / ny, (k + 0.5f) / nz) * size);
    return points;
}

std::vector<glm::vec3> Diagonal(int n, float size)
{
    std::vector<glm::vec3> points;
    for (int i = 0; i < n; ++i)
        points.push_back(glm::vec3((i + 0.5f) * size / float(n)));
    return points;
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// Grids: 100 points one region; 101 and 150 refine from one to two per axis; 800 make 2 per axis
// and 2800 4 per axis; a box thin in z is cut in x and y only; 500 points at one place stop
// at the refinement cap.
TEST(CountProofreader, Grids)
{
    struct Case
    {
        const char* name;
        std::vector<glm::vec3> points;
        glm::vec3 box;
        int regions;
        glm::vec3 regionSize;
    };
    const std::vector<Case> cases{
        {"100 points", Diagonal(100, 10), glm::vec3(10), 1, glm::vec3(10)},
        {"101 points", Diagonal(101, 10), glm::vec3(10), 8, glm::vec3(5)},
        {"150 points", Diagonal(150, 10), glm::vec3(10), 8, glm::vec3(5)},
        {"800 points", Grid(10, 10, 8, glm::vec3(10)), glm::vec3(10), 8, glm::vec3(5)},
        {"2800 points", Grid(14, 20, 10, glm::vec3(10)), glm::vec3(10), 64, glm::vec3(2.5f)},
        {"thin box", Grid(15, 10, 1, glm::vec3(10, 10, 2)), glm::vec3(10, 10, 2), 4, glm::vec3(5, 5, 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CountProofreader p;
        p.SetBox(glm::vec3(0.0f), c.box);
        p.Setup(c.points);
        EXPECT_EQ(p.GetTotalRegions(), c.regions);
        EXPECT_EQ(int(p.GetRegionOrigins().size()), c.regions);
        EXPECT_EQ(p.GetRegionSize(), c.regionSize);
        EXPECT_EQ(p.GetOriginalCount(), int(c.points.size()));
        for (const auto& [region, count] : p.GetRegionCounts())
            EXPECT_LE(count, 100) << region;
        // The last origin is the far corner's region.
        EXPECT_EQ(p.GetRegionOrigins().back() + c.regionSize, c.box);
    }
    TestUtil::LogCapture log;
    CountProofreader stuck;
    stuck.SetBox(glm::vec3(0.0f), glm::vec3(10.0f));
    stuck.Setup(std::vector<glm::vec3>(500, glm::vec3(3.0f)));
    EXPECT_GT(stuck.GetTotalRegions(), 1);
    EXPECT_TRUE(log.Contains("Proofreading grid kept at"));
}

// Stride table of 8 regions of an eighth of the box each: ceil(8 / s) x 12.5 %; an empty table
// gives a largest stride of 2 and one entry 100 % for any stride; strides below 1 become 1.
TEST(CountProofreader, StridesAndStarts)
{
    CountProofreader p;
    EXPECT_EQ(p.GetMaxStride(), 2);
    EXPECT_EQ(p.GetStridePercentage(4), 100.0f);
    p.SetBox(glm::vec3(0.0f), glm::vec3(10.0f));
    p.Setup(Grid(10, 10, 8, glm::vec3(10)));
    EXPECT_EQ(p.GetMaxStride(), 6);
    EXPECT_FLOAT_EQ(p.GetStridePercentage(1), 100.0f);
    EXPECT_FLOAT_EQ(p.GetStridePercentage(2), 50.0f);
    EXPECT_FLOAT_EQ(p.GetStridePercentage(3), 37.5f);
    EXPECT_FLOAT_EQ(p.GetStridePercentage(6), 25.0f);
    EXPECT_EQ(p.GetStridePercentage(7), 0.0f);
    p.SetStride(-3);
    EXPECT_EQ(p.GetStride(), 1);

    for (unsigned seed = 1; seed < 40; ++seed)
    {
        for (int stride : {1, 2, 5})
        {
            CountProofreader q;
            q.SetBox(glm::vec3(0.0f), glm::vec3(10.0f));
            q.Setup(Grid(10, 10, 8, glm::vec3(10)));
            q.SetStride(stride);
            // After the constructor, which seeds rand() with the time: the starts of these seeds.
            std::srand(seed);
            q.StartSession();
            const int start = q.GetCurrentRegion();
            if (stride <= 2)
                EXPECT_EQ(start, 0);
            else
                EXPECT_TRUE(start >= 0 && start <= 3) << start;
        }
    }
}

// Two regions sampled, 100 and 102 points after two additions: mean 101, population deviation
// 1, margin sqrt(6/7) x 1 / sqrt(2) x 1.96 = 1.2831212 (numpy: np.std([100, 102]) = 1.0). The
// finished session stores and reads back field by field; an unvisited region is not sampled.
TEST(CountProofreader, StatisticsAndStoredSession)
{
    TestUtil::TempDir dir;
    auto db = std::make_shared<ProjectIO::DBAccessor>();
    ASSERT_TRUE(db->Open(dir.Str(), true, false));
    CountProofreader p;
    p.InjectDB(db);
    p.SetBox(glm::vec3(0.0f), glm::vec3(10.0f));
    p.Setup(Grid(10, 10, 8, glm::vec3(10)));
    p.StartSession();
    p.Update(2.0f, nullptr, nullptr, nullptr);
    EXPECT_TRUE(p.NextRegion());
    EXPECT_EQ(p.GetRegionsProofed(), 2);
    EXPECT_FLOAT_EQ(p.GetPercentProofed(), 25.0f);
    p.RecordAddition(true);
    p.RecordAddition(true);
    p.RecordDeletion(true);
    p.RecordDeletion(false); // withdrawn
    p.Update(1.5f, nullptr, nullptr, nullptr);
    const CountProofreader::Statistics s = p.ComputeStatistics();
    EXPECT_FLOAT_EQ(s.mean, 101.0f);
    EXPECT_FLOAT_EQ(s.standardDeviation, 1.0f);
    EXPECT_NEAR(s.margin, 1.2831212f, 1e-6f);
    p.PreviousRegion();
    EXPECT_EQ(p.GetCurrentRegion(), 0);
    p.PreviousRegion();
    EXPECT_EQ(p.GetCurrentRegion(), 0);

    p.FinishSession();
    const CountProofreader::ProofSession session = p.GetSession();
    EXPECT_EQ(session.finalCount, 802);
    EXPECT_FLOAT_EQ(session.predictedCount, 808.0f);
    EXPECT_FLOAT_EQ(session.proofreadTime, 3.5f);
    EXPECT_FALSE(p.HasRegions());
    ASSERT_TRUE(db->Put<CountProofreader::ProofSession>(db->FullKey("proofSession").c_str(), session));
    std::string bytes;
    ASSERT_TRUE(db->Get(db->FullKey("proofSession").c_str(), bytes));
    // 8 ints, 15 floats, 2 visited, 8 origins, 8 times, 8 counts.
    EXPECT_EQ(bytes.size(), size_t(32 + 60 + 4 + 8 + 4 + 96 + 4 + 64 + 4 + 64));
    CountProofreader reread;
    reread.InjectDB(db);
    const CountProofreader::ProofSession back = reread.GetSession();
    EXPECT_EQ(back.regionCounts, session.regionCounts);
    EXPECT_EQ(back.visitedRegions, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(back.margin, session.margin);
    reread.ResumeSession();
    EXPECT_EQ(reread.GetCurrentRegion(), 0); // where PreviousRegion left it
    EXPECT_EQ(reread.GetTotalRegions(), 8);
    reread.ClearStoredSession();
    EXPECT_FALSE(db->Get(db->FullKey("proofSession").c_str(), bytes));
}

namespace
{
struct Files : ::testing::Test
{
    TestUtil::TempDir dir;
    std::shared_ptr<ProjectIO::DBAccessor> db = std::make_shared<ProjectIO::DBAccessor>();
    ProjectIO::CoordinateFrame frame;
    void SetUp() override { ASSERT_TRUE(db->Open((dir.Path() / "meta").string(), true, false)); }
    std::vector<CountingPointManager::ColorPoint> Load()
    {
        CountingPointManager m;
        m.InjectDB(db);
        return m.GetCountPointList();
    }
    boost::filesystem::path File(const std::string& name, const std::string& text)
    {
        WriteText(dir.Path() / name, text);
        return (dir.Path() / name).string();
    }
};
} // namespace

// The first line is a header unless it reads as a point; later headers, "#" lines and blank
// lines are skipped; "Green" and "3" are one colour. Every other line must be a colour and three
// finite numbers: a line of 3 or 5 fields, an empty field, NaN or an infinity, a colour number
// outside the table refuse the file, naming the line, and leave the store as it was.
TEST_F(Files, CsvImportRules)
{
    CountingPointManager m;
    m.InjectDB(db);
    ASSERT_TRUE(m.IngestCSV(File("a.csv", "Red,9,9,9\r\nGreen,1,2,3\ncolor,x,y,z\n# note,1,2,3\n\n3,4,5,6\n"
                                          " Violet , 1 ,2, 3\n"),
                            frame));
    auto points = Load();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].color, 0);
    EXPECT_EQ(points[0].position, glm::vec3(9, 9, 9));
    EXPECT_EQ(points[1].color, 3);
    EXPECT_EQ(points[2].color, 3);
    EXPECT_EQ(points[3].color, 6);
    EXPECT_EQ(points[3].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(m.GetTotalCount(), 4);
    std::string counter;
    ASSERT_TRUE(db->Get(db->FullKey("countUniqueID").c_str(), counter));
    EXPECT_EQ(counter, std::string("\x04\x00\x00\x00", 4));
    // A header of another wording is no point.
    ASSERT_TRUE(m.IngestCSV(File("b.csv", "Colour,X,Y,Z\nBlue,1,2,3\n"), frame));
    EXPECT_EQ(Load().size(), 1u);

    const std::pair<const char*, const char*> refused[] = {
        {"color,x,y,z\nRed,1,2,3\nBlue,1,2\n", "line 3 has 3 fields, not the four of color,x,y,z"},
        {"color,x,y,z\nBlue,1,2,3,4\n", "line 2 has 5 fields, not the four of color,x,y,z"},
        {"color,x,y,z\nViolet,1,,2,3\n", "line 2 has 5 fields"},
        {"color,x,y,z\nViolet,1,,2\n", "line 2 holds a coordinate that is not a finite number"},
        {"color,x,y,z\nRed,nan,1,1\n", "line 2 holds a coordinate that is not a finite number"},
        {"color,x,y,z\nRed,1,-inf,1\n", "line 2 holds a coordinate that is not a finite number"},
        {"color,x,y,z\nRed,1,1,1e13\n", "line 2 holds a coordinate that is not a finite number within +-2^40"},
        {"color,x,y,z\n8,1,1,1\n", "line 2 names the colour \"8\", which is none of Red..Eraser or 0..7"},
        {"color,x,y,z\n0.5,1,1,1\n", "names the colour \"0.5\""},
    };
    for (const auto& [text, why] : refused)
    {
        SCOPED_TRACE(text);
        TestUtil::LogCapture log;
        EXPECT_FALSE(m.IngestCSV(File("r.csv", text), frame));
        EXPECT_TRUE(log.Contains(why)) << log.Text();
        EXPECT_TRUE(log.Contains("r.csv")) << log.Text();
        EXPECT_EQ(Load().size(), 1u);
    }
}

// A bad number or an unknown colour name leaves the stored points as they were; Vaa3D markers
// move the origin to the centre and flip y; an empty JSON list clears the points.
TEST_F(Files, FailuresKeepTheStoreAndVaa3D)
{
    CountingPointManager m;
    m.InjectDB(db);
    ASSERT_TRUE(m.IngestCSV(File("good.csv", "color,x,y,z\nRed,1,2,3\n"), frame));
    TestUtil::LogCapture log;
    EXPECT_FALSE(m.IngestCSV(File("bad.csv", "color,x,y,z\nRed,4,5,6\nRed,x,1,1\n"), frame));
    EXPECT_FALSE(m.IngestCSV(File("name.csv", "color,x,y,z\ngreen,4,5,6\n"), frame));
    EXPECT_FALSE(m.IngestCSV(File("big.csv", "color,x,y,z\n99999999999,4,5,6\n"), frame));
    EXPECT_FALSE(m.IngestJSON(File("broken.json", "{\"countingPoints\": ["), frame));
    EXPECT_TRUE(log.Contains("Error parsing json file"));
    EXPECT_FALSE(m.IngestJSON(File("shape.json", "{\"countingPoints\": [{\"color\": \"Red\", \"x\": \"a\"}]}"), frame));
    EXPECT_FALSE(m.IngestCSV((dir.Path() / "missing.csv").string(), frame));
    auto points = Load();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].position, glm::vec3(1, 2, 3));

    ASSERT_TRUE(m.IngestCSVFromVaa3D(File("m.marker", "##x,y,z,radius,shape,name,comment, color_r,color_g,color_b\n"
                                                      "10,20,30,0,1,,,255,0,0\n"),
                                     glm::vec3(100.0f)));
    points = Load();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].position, glm::vec3(-40, 30, -20));
    EXPECT_EQ(points[0].color, 0);

    ASSERT_TRUE(m.IngestJSON(File("empty.json", "{\"countingPoints\": []}"), frame));
    EXPECT_TRUE(Load().empty());
}

// Export then import gives the points back, with and without a statistics block (whose first
// line is the dropped first line); the JSON export carries its block as a comment.
TEST_F(Files, RoundTripsWithStatistics)
{
    CountingPointManager m;
    m.InjectDB(db);
    m.InsertPoint({1.5f, -2.25f, 3.0f}, 2);
    m.InsertPoint({0.0f, 0.0f, 7.0f}, 6);
    const auto csv = dir.Path() / "out.csv";
    ASSERT_TRUE(m.DumpCSV(csv.string(), frame));
    EXPECT_EQ(ReadText(csv), "color,x,y,z\nYellow,1.500000,-2.250000,3.000000\nViolet,0.000000,0.000000,7.000000\n");
    // The JSON export read by Python's json: the count of each colour and the points.
    const auto plain = dir.Path() / "plain.json";
    ASSERT_TRUE(m.DumpJSON(plain.string(), frame));
    const std::string reader = R"(
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
if text.startswith("/**"):
    # The statistics block: a comment before the document, which strict JSON has no room for.
    try:
        json.loads(text)
        print("strict JSON")
    except ValueError:
        pass
    text = text[text.index("**/\n") + 4:]
doc = json.loads(text)
print(" ".join("%s=%d" % (e["color"], e["count"]) for e in doc["countingList"]))
for p in doc["countingPoints"]:
    print(p["color"], p["x"], p["y"], p["z"])
)";
    const std::string exported = "Yellow=1 Violet=1\nYellow 1.5 -2.25 3.0\nViolet 0.0 0.0 7.0\n";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(reader, {plain.string()}, &output), 0) << output;
    EXPECT_EQ(output, exported);

    CountProofreader::ProofSession session;
    session.proofreadTime = 12.5f;
    session.regionsProofed = 2;
    session.totalRegions = 8;
    session.margin = 0.5f;
    db->Put<CountProofreader::ProofSession>(db->FullKey("proofSession").c_str(), session);
    ASSERT_TRUE(m.DumpCSV(csv.string(), frame));
    const std::string text = ReadText(csv);
    EXPECT_EQ(text.rfind("/###\n# Proofreading Statistics\n# 2 of 8 Regions Proofed\n", 0), 0u) << text;
    EXPECT_NE(text.find("# Sampling Error: 1.000000\n"), std::string::npos);
    EXPECT_NE(text.find("# 0.000000 +/- 4.000000 points predicted"), std::string::npos);
    const auto json = dir.Path() / "out.json";
    ASSERT_TRUE(m.DumpJSON(json.string(), frame));
    EXPECT_EQ(ReadText(json).rfind("/**\n* Proofreading Statistics\n", 0), 0u);
    // With its statistics the file is not strict JSON: the document follows the comment whole.
    ASSERT_EQ(TestUtil::RunPython(reader, {json.string()}, &output), 0) << output;
    EXPECT_EQ(output, exported);

    CountingPointManager other;
    other.InjectDB(db);
    ASSERT_TRUE(other.IngestCSV(csv.string(), frame));
    auto points = Load();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].position, glm::vec3(1.5f, -2.25f, 3.0f));
    ASSERT_TRUE(other.IngestJSON(json.string(), frame));
    points = Load();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].color, 6);
    EXPECT_FALSE(m.DumpJSON((dir.Path() / "no" / "such" / "\0x").string() + "/", frame));
}
