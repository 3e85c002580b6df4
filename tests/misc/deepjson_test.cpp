// JSON nested far past the JSON library's own limit (which made the library throw, and nothing
// above caught it) reaching every reader of outside JSON: each refuses it with its usual failure
// value, the file readers with a line naming the file, and nothing throws or stores anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <json/json.h>

#include "aboutjsonparser.h"
#include "cards/cardrecord.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/worldstatetrack.h"
#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectimplmouselight.h"

namespace
{
// 50,000 arrays in one another: fifty times the library's limit.
const std::string& Deep()
{
    static const std::string text = std::string(50000, '[') + std::string(50000, ']');
    return text;
}

// An object holding the deep arrays, for readers that look for an object first.
const std::string& DeepObject()
{
    static const std::string text = "{\"a\": " + Deep() + "}";
    return text;
}
} // namespace

TEST(DeepJSON, TextsHandedOverAreRefused)
{
    TestUtil::LogCapture log;
    CardRecord card;
    card.m_user_position = glm::vec3(1, 2, 3);
    EXPECT_FALSE(card.PoseFromJson(Json::Value(Deep())));
    card.ScenePoseFromJson(Json::Value(DeepObject()));
    EXPECT_EQ(card.m_user_position, glm::vec3(1, 2, 3)) << "a pose that does not parse changes nothing";
    EXPECT_TRUE(log.Contains("Card: a pose text does not parse")) << log.Text().substr(0, 500);
    // Render settings that do not parse travel as the text they are.
    card.m_shaderSettings = DeepObject();
    EXPECT_EQ(card.ToJson()["satelliteData"].asString(), DeepObject());

    AboutJSONParser about;
    EXPECT_FALSE(about.ParseText(DeepObject()));
    EXPECT_TRUE(log.Contains("Failed to parse licenses.json: ")) << log.Text().substr(0, 500);

    // Key-frame shader uniforms: a side that does not parse gives way to the other.
    EXPECT_EQ(WorldStateTrack::BlendShaderUniforms(DeepObject(), R"({"u":"1"})", 0, 10, 5), R"({"u":"1"})");
    EXPECT_EQ(WorldStateTrack::BlendShaderUniforms(DeepObject(), DeepObject(), 0, 10, 5), "");

    RenderSchemes schemes;
    schemes.Deserialize(Json::Value(DeepObject()));
    EXPECT_TRUE(log.Contains("Render settings are not JSON text; ignored")) << log.Text().substr(0, 500);
}

TEST(DeepJSON, StoredValuesAreRefused)
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(db.Open(dir.Str(), true, false));
    // A stored JSON value: the int32 length and the text.
    std::string value(4, '\0');
    const uint32_t size = uint32_t(Deep().size());
    for (int i = 0; i < 4; ++i)
        value[size_t(i)] = char((size >> (8 * i)) & 0xFF);
    ASSERT_TRUE(db.Put("review", value + Deep()));
    Json::Value out("untouched");
    TestUtil::LogCapture log;
    EXPECT_FALSE(db.Get<Json::Value>("review", out));
    EXPECT_EQ(out.asString(), "untouched");
    EXPECT_TRUE(log.Contains("Metadata value review does not have the expected form")) << log.Text();
}

// Files a user imports: refused with a line naming the file, the store as it was.
TEST(DeepJSON, ImportedFilesAreRefusedByName)
{
    ConfigManager::SetBoolVariable("demoMode", false);
    TestUtil::TempDir dir;
    const std::filesystem::path file = dir / "deep.json";
    TestUtil::WriteBytes(file, DeepObject().data(), DeepObject().size());
    ProjectIO::DBAccessor db;
    ASSERT_TRUE(db.Open((dir / "store").string(), true, false));
    const ProjectIO::CoordinateFrame frame(glm::vec3(2.0f, 2.0f, 4.0f), glm::vec3(64.0f, 48.0f, 16.0f));

    TestUtil::LogCapture log;
    MeasuringToolManager measurements;
    measurements.InjectDB(db);
    EXPECT_FALSE(measurements.IngestJSON(file.string(), frame));
    EXPECT_TRUE(log.Contains("Measurements not imported from " + file.string())) << log.Text().substr(0, 500);

    CountingPointManager points;
    points.InjectDB(std::make_shared<ProjectIO::DBAccessor>(db));
    EXPECT_FALSE(points.IngestJSON(file.string(), frame));
    EXPECT_TRUE(log.Contains("Counting points not imported from " + file.string())) << log.Text().substr(0, 500);

    PointTraceManager traces;
    traces.InjectDB(db);
    EXPECT_FALSE(traces.IngestJSON(file.string(), frame));
    EXPECT_TRUE(log.Contains("Point traces not imported from " + file.string())) << log.Text().substr(0, 500);

    const auto mouselight = ProjectIO::ProjectImplMouselight::Create();
    EXPECT_FALSE(mouselight->OpenDescription(boost::filesystem::path(file.string())));
    EXPECT_TRUE(log.Contains("Error parsing json file")) << log.Text().substr(0, 500);
    EXPECT_TRUE(log.Contains(file.string() + ": ")) << log.Text().substr(0, 500);
}
