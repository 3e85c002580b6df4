// The key-frame manager with a converted project opened in a core: the user's key frames are
// stored in the project's metadata store and come back equal when it is opened again; a camera
// track's value read with python3-plyvel and decoded with struct gives the starts and durations
// written; closing the project keeps its stored key frames; the rotation pivot handle follows
// the shared pivot, is published once after a release and records one key frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/idlemultiplayerclient.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "keyframes/cameratrack.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

namespace Block = StateSync::StateBlock;

class PivotClient : public TestUtil::IdleMultiplayerClient
{
public:
    void UpdateRotationPoint(const glm::vec3& p) override { points.push_back(p); }
    void UpdateRotationDirection(const glm::vec3& d) override { directions.push_back(d); }
    std::vector<glm::vec3> points, directions;
};

class KeyFramesGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        keyFrames = core->GetKeyFrameManager();
        path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 12, 8), 1), dir, "frames");
        Open();
    }
    void TearDown() override
    {
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    void Open()
    {
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true));
    }
    std::shared_ptr<WorldStateTrack> Track()
    {
        return std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1));
    }

    TestUtil::TempDir dir;
    std::string path;
    std::unique_ptr<Core> core;
    KeyFrameManager* keyFrames = nullptr;
    VoxelProject* project = nullptr;
};

void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
} // namespace

TEST_F(KeyFramesGL, StoredKeyFramesReopenEqualAndPlyvelReadsTheCameraTrack)
{
    StateSync::WorldState* world = core->GetWorldState();
    world->SetBlockValue(Block::kSurfaceGlobalOpacity, 0.25f);
    world->m_items.WriteState(StateSync::Item::ShaderUniforms, std::string(R"({"u":"1 2"})"));
    keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(0, 500, false);
    world->SetBlockValue(Block::kSurfaceGlobalOpacity, 0.75f);
    world->SetBlockValue(Block::kRotationCount, int32_t(3));
    keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(2000, 0, false);
    std::map<int, std::vector<char>> blocks;
    for (const auto& [start, keyFrame] : Track()->GetKeyFrames())
        blocks[start].assign(keyFrame.state.GetBlock(), keyFrame.state.GetBlock() + Block::kSize);

    // A camera track given the project's store by hand (the manager keeps its own in memory).
    {
        CameraTrack camera(core.get());
        camera.InjectDB(project->GetProjectFile().GetDBAccessor());
        camera.AddKeyFrame(0, 0, glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)));
        camera.AddKeyFrame(1500, 250, glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0, 0, 1)));
    }

    // Closing the project empties the track but keeps the stored key frames.
    core->CloseProjects();
    project = nullptr;
    EXPECT_TRUE(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes().empty());
    EXPECT_EQ(keyFrames->GetTotalTime(), 10000);

    const std::string store = (dir.Path() / "frames" / ".frames_meta").string();
    const std::string script = R"(
import struct, sys
import plyvel
db = plyvel.DB(sys.argv[1])
value = db.get(b"default::cameraValueTrack")
count, = struct.unpack_from("<i", value)
assert len(value) == 4 + 72 * count, len(value)
frames = []
for i in range(count):
    fields = struct.unpack_from("<i8f8fi", value, 4 + 72 * i)
    frames.append((fields[0], fields[-1], fields[1:4]))
assert db.get(b"default::cameraTrack") is None
states = db.get(b"default::worldStateTrack")
print("ok", count, " ".join("%d:%d" % (s, d) for s, d, _ in frames), "%g %g %g" % frames[0][2],
      struct.unpack_from("<i", states)[0])
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {store}, &output), 0) << output;
    EXPECT_EQ(output, "ok 2 0:0 1500:250 1 2 3 2\n");

    Open();
    EXPECT_EQ(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes(), (std::map<int, int>{{0, 500}, {2000, 0}}));
    for (const auto& [start, keyFrame] : Track()->GetKeyFrames())
    {
        SCOPED_TRACE(start);
        EXPECT_EQ(std::memcmp(keyFrame.state.GetBlock(), blocks[start].data(), Block::kSize), 0);
    }
    std::string uniforms;
    Track()->GetKeyFrames().at(0).state.GetItemFile().ReadState(StateSync::Item::ShaderUniforms, uniforms);
    EXPECT_EQ(uniforms, R"({"u":"1 2"})");
    EXPECT_TRUE(Track()->HasRotationAt(2000));
    EXPECT_FALSE(Track()->HasRotationAt(100));

    // A drag and a delete are stored too: each comes back when the project is opened again.
    keyFrames->SetTime(0, false);
    keyFrames->SetTimeAndMoveKeyFrame(1, 1000);
    core->CloseProjects();
    Open();
    EXPECT_EQ(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes(), (std::map<int, int>{{1000, 500}, {3000, 0}}));
    keyFrames->SetTime(3000, false);
    keyFrames->DeleteCurrentKeyFrame(1);
    core->CloseProjects();
    Open();
    EXPECT_EQ(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes(), (std::map<int, int>{{1000, 500}}));
}

// The hidden handle follows the shared pivot and axis (voxel coordinates) every frame and cannot
// be grabbed; held, it is not moved by the shared state; after the release the new pivot and
// axis are sent once and one key frame of duration 0 is added at the current time.
TEST_F(KeyFramesGL, PivotHandle)
{
    auto owned = std::make_unique<PivotClient>();
    PivotClient* client = owned.get();
    core->SetMultiplayerClient(std::move(owned));
    StateSync::WorldState* world = core->GetWorldState();
    ITransformation* t = project->GetTransformation();
    const std::shared_ptr<InteractivePoint>& handle = keyFrames->GetPivotPoint();
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->m_enabled);

    const glm::vec3 point(2.0f, -1.0f, 0.5f);
    world->SetBlockValue(Block::kRotationPoint, point);
    world->SetBlockValue(Block::kRotationDirection, glm::vec3(0.0f, 1.0f, 0.0f));
    keyFrames->Update(0.0f);
    ExpectVec(handle->m_position, t->VoxelToWorld(point));
    const glm::vec3 axis = glm::normalize(glm::vec3(t->GetCorrectedTransform() * glm::vec4(0, 1, 0, 0)));
    ExpectVec(glm::vec3(handle->m_rotation[2]), axis);
    ExpectVec(keyFrames->GetRotationDirection(), glm::vec3(0.0f, 1.0f, 0.0f));

    // An axis of (0, 0, 0) and one opposite to (0, 0, 1) give no NaN.
    for (const glm::vec3& direction : {glm::vec3(0.0f), glm::vec3(t->GetInverseCorrectedTransform() * glm::vec4(0, 0, -1, 0))})
    {
        world->SetBlockValue(Block::kRotationDirection, direction);
        keyFrames->Update(0.0f);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_FALSE(std::isnan(handle->m_rotation[c][r]));
    }

    keyFrames->SetShowRotationHandle(true);
    EXPECT_TRUE(handle->m_enabled);
    keyFrames->SetTime(700, false);
    handle->m_grabbed = true;
    const glm::vec3 moved = t->VoxelToWorld(glm::vec3(1.0f, 1.0f, 1.0f));
    handle->SetTransformation(glm::translate(glm::mat4(1.0f), moved));
    keyFrames->Update(0.0f);
    keyFrames->Update(0.0f);
    ExpectVec(handle->m_position, moved);
    EXPECT_TRUE(client->points.empty());
    EXPECT_TRUE(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes().empty());

    handle->m_grabbed = false;
    keyFrames->Update(0.0f);
    ASSERT_EQ(client->points.size(), 1u);
    ExpectVec(client->points[0], glm::vec3(1.0f, 1.0f, 1.0f));
    ASSERT_EQ(client->directions.size(), 1u);
    ExpectVec(client->directions[0], glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes(), (std::map<int, int>{{700, 0}}));
    keyFrames->Update(0.0f);
    EXPECT_EQ(client->points.size(), 1u) << "sent once";
    EXPECT_EQ(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes().size(), 1u);

    keyFrames->SetShowRotationHandle(false);
    EXPECT_FALSE(handle->m_enabled);
}

// The camera indicators: per key frame a short frustum of the bound project's projection (13
// vertices in five line strips) and its label " n " as one billboard; the pose at the time in red
// without a label. The near rectangle's corners map back through the projection's inverse onto
// the corners (-1, -1, -1), (1, -1, -1), (1, 1, -1) and (-1, 1, -1) of the clip cube.
TEST_F(KeyFramesGL, CameraIndicators)
{
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    renderer->Clear(false);
    CameraTrack track(core.get());
    track.Update(0);
    EXPECT_TRUE(renderer->GetVertices().empty()) << "no key frames: nothing drawn";
    const glm::vec3 position(0.5f, -2.0f, 1.0f);
    track.AddKeyFrame(0, 0, glm::translate(glm::mat4(1.0f), position));
    track.AddKeyFrame(1000, 0, glm::translate(glm::mat4(1.0f), position + glm::vec3(1.0f, 0.0f, 0.0f)));
    track.Update(500);
    const std::vector<GeometryRenderer::Vertex>& vertices = renderer->GetVertices();
    ASSERT_EQ(vertices.size(), 2u * 14 + 13);
    EXPECT_EQ(renderer->GetBillboards().size(), 2u);
    // The first key frame's near rectangle: corners 0, 1, 3, 2, 0 of the cube.
    const glm::mat4 frustum = glm::inverse(project->GetProjection());
    const glm::vec3 expected[] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const glm::vec4 back = frustum * glm::vec4(vertices[size_t(i)].position - position, 1.0f);
        ExpectVec(glm::vec3(back) / back.w, expected[i], 1e-3f);
        const uint8_t* c = vertices[size_t(i)].color;
        EXPECT_EQ(glm::ivec4(c[0], c[1], c[2], c[3]), glm::ivec4(255, 255, 255, 75));
    }
    // The current pose, half way, in red.
    const GeometryRenderer::Vertex& current = vertices[28];
    const glm::vec4 back = frustum * glm::vec4(current.position - position - glm::vec3(0.5f, 0.0f, 0.0f), 1.0f);
    ExpectVec(glm::vec3(back) / back.w, glm::vec3(-1, -1, -1), 1e-3f);
    EXPECT_EQ(glm::ivec4(current.color[0], current.color[1], current.color[2], current.color[3]),
              glm::ivec4(200, 0, 0, 75));
    renderer->Clear(false);
}
