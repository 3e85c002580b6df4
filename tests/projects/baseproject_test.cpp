// The base project: placement in the room (in mirror mode before the taken seat), the bounding
// box fade, the view frustum and the conversions, on a minimal project kind of the test's
// (BaseProject is abstract) with the real placement.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/poolblocker.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "presentations/roommanager.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// A project kind that records the frustum lines it is asked to draw.
class TestProject : public BaseProject
{
public:
    explicit TestProject(bool attached = false, Core* core = nullptr) : BaseProject(core, attached)
    {
        m_transformation = &placement;
    }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}

    struct Frustum
    {
        std::array<glm::vec3, 8> corners;
        glm::ivec4 color;
    };
    std::vector<Frustum> frusta;
    UserCoordinateFrameTransformation placement;

protected:
    void DrawFrustumLines(const std::array<glm::vec3, 8>& corners, const glm::ivec4& color) override
    {
        frusta.push_back({corners, color});
    }
};

::testing::AssertionResult Near(const glm::vec3& a, const glm::vec3& b, float tolerance)
{
    if (glm::length(a - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") instead of (" << b.x
                                         << ", " << b.y << ", " << b.z << ")";
}

class BaseProjectTest : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::SetBoolVariable("showBoundingBox", true); }
};
} // namespace

// Without a default placement the box is normalised to one unit at (0, 0, 1.2), an attached
// project 1.42 beside it; with one, its position, rotation and scale x apply whatever the
// attached flag; the user frame returns to the identity and the placement is marked dirty.
TEST_F(BaseProjectTest, ResetPositionInRoom)
{
    struct Case
    {
        const char* name;
        bool attached;
        bool withDefault;
        glm::vec3 position;
        float scale;
    };
    const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    const Case cases[] = {
        {"reset", false, false, {-0.25f, -0.5f, 1.075f}, 0.05f},
        {"attached reset", true, false, {1.17f, -0.5f, 1.075f}, 0.05f},
        {"default placement", false, true, {1.0f, 2.0f, 3.0f}, 2.0f},
        {"attached with default placement", true, true, {1.0f, 2.0f, 3.0f}, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestProject p(c.attached);
        p.placement.SetBoundingBox({glm::vec3(0.0f), glm::vec3(10.0f, 20.0f, 5.0f)});
        p.placement.SetCoordinateFrame(glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.0f)));
        if (c.withDefault)
        {
            p.SetProjectDefaultPosition(glm::vec3(1.0f, 2.0f, 3.0f));
            p.SetProjectDefaultRotation(turn);
            p.SetProjectDefaultScale(glm::vec3(2.0f, 3.0f, 4.0f)); // only x applies
        }
        EXPECT_EQ(p.HasDefaultPlacement(), c.withDefault);
        p.ResetPositionInRoom();
        EXPECT_TRUE(Near(p.placement.GetPosition(), c.position, 1e-5f));
        EXPECT_FLOAT_EQ(p.placement.GetScale(), c.scale);
        EXPECT_TRUE(Near(p.placement.GetCoordinateFrameOrigin(), glm::vec3(0.0f), 0.0f));
        const glm::mat4 rotation = c.withDefault ? glm::mat4_cast(turn) : glm::mat4(1.0f);
        for (int col = 0; col < 3; ++col)
            EXPECT_TRUE(Near(glm::vec3(p.placement.GetRotation()[col]), glm::vec3(rotation[col]), 1e-6f));
        EXPECT_TRUE(p.GetIsTransformationDirty());
    }
}

// The fade runs 255 -> 0 in 5000 ms on the clock Update advances: about 127 at 2.5 s, drawn at
// alpha 0 in the update that reaches 5000 ms and off from then on; with the setting off the box
// neither shows nor fades while the clock goes on.
TEST_F(BaseProjectTest, BoundingBoxFade)
{
    TestProject p;
    p.FadeBoundingBox();
    EXPECT_TRUE(p.GetBoundingBoxEnabled());
    EXPECT_TRUE(p.GetBoundingBoxFading());
    struct Step
    {
        float dt;
        int32_t clock;
        int alpha;
        bool enabled;
    };
    const Step steps[] = {
        {0.0f, 0, 255, true},     {1.0f, 1000, 204, true}, {1.5f, 2500, 127, true},
        {2.4996f, 4999, 0, true}, {0.001f, 5000, 0, false}, {1.0f, 6000, 0, false},
    };
    for (const Step& s : steps)
    {
        p.Update(s.dt);
        EXPECT_EQ(p.GetFadeTimeMs(), s.clock);
        EXPECT_EQ(p.GetBoundingBoxColor().a, s.alpha) << "at " << s.clock << " ms";
        EXPECT_EQ(p.GetBoundingBoxEnabled(), s.enabled) << "at " << s.clock << " ms";
    }
    EXPECT_FALSE(p.GetBoundingBoxFading());

    // Setting off: nothing changes but the clock.
    ConfigManager::SetBoolVariable("showBoundingBox", false);
    p.FadeBoundingBox();
    p.Update(6.0f);
    EXPECT_EQ(p.GetFadeTimeMs(), 6000);
    EXPECT_TRUE(p.GetBoundingBoxEnabled());
    EXPECT_TRUE(p.GetBoundingBoxFading());
    EXPECT_EQ(p.GetBoundingBoxColor().a, 0) << "the colour of the last fade";
}

// While a fade runs, switching the box off is ignored entirely (not even the colour is taken)
// and switching it on ends the fade with the new colour; otherwise both are taken.
TEST_F(BaseProjectTest, BoundingBoxSwitchDuringAFade)
{
    const glm::ivec4 red(255, 0, 0, 255);
    TestProject p;
    p.FadeBoundingBox();
    p.Update(1.0f);
    const glm::ivec4 fading = p.GetBoundingBoxColor();
    p.SetBoundingBoxEnabled(false, red);
    EXPECT_TRUE(p.GetBoundingBoxEnabled());
    EXPECT_TRUE(p.GetBoundingBoxFading());
    EXPECT_EQ(p.GetBoundingBoxColor(), fading);

    p.SetBoundingBoxEnabled(true, red);
    EXPECT_FALSE(p.GetBoundingBoxFading());
    p.Update(10.0f);
    EXPECT_TRUE(p.GetBoundingBoxEnabled()) << "steady, not fading";
    EXPECT_EQ(p.GetBoundingBoxColor(), red);

    p.SetBoundingBoxEnabled(false);
    EXPECT_FALSE(p.GetBoundingBoxEnabled());
    EXPECT_EQ(p.GetBoundingBoxColor(), BaseProject::kBoundingBoxColor);
    p.FadeBoundingBox();
    p.StopFadingBoundingBox();
    EXPECT_FALSE(p.GetBoundingBoxEnabled());
    EXPECT_FALSE(p.GetBoundingBoxFading());
}

// The frustum is drawn in the GUI's accent colour and shares the fade clock: set long after the
// last fade it is drawn once at alpha 0 and hidden; after FadeBoundingBox it is drawn with the
// fading alpha. Its corners are the device cube through the fixed perspective, placed at the
// apex and turned by the orientation.
TEST_F(BaseProjectTest, FrustumFadesWithTheBoundingBoxClock)
{
    // "AccentSolid" of resources/Menus/_ColorVariables.xml.
    GUILoader::GetInstance()->SetSchemePath("Menus/");
    const glm::ivec3 accent(232, 156, 56);
    TestProject p;
    p.Update(6.0f);
    p.SetFrustum(glm::vec3(1.0f, 2.0f, 3.0f), glm::mat4(1.0f));
    p.Update(0.0f);
    ASSERT_EQ(p.frusta.size(), 1u);
    EXPECT_EQ(p.frusta[0].color, glm::ivec4(accent, 0));
    EXPECT_FALSE(p.GetFrustumShown());
    p.Update(0.0f);
    EXPECT_EQ(p.frusta.size(), 1u);

    // Shown with a fade: 255, then about half.
    p.frusta.clear();
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    p.SetFrustum(glm::vec3(1.0f, 2.0f, 3.0f), turn);
    p.FadeBoundingBox();
    p.Update(0.0f);
    p.Update(2.5f);
    ASSERT_EQ(p.frusta.size(), 2u);
    EXPECT_EQ(p.frusta[0].color, glm::ivec4(accent, 255));
    EXPECT_EQ(p.frusta[1].color, glm::ivec4(accent, 127));
    EXPECT_TRUE(p.GetFrustumShown());

    // Corners: the near plane at distance 0.15 and the far plane at 100 along -z (before the
    // turn), half heights tan(30 deg) x distance, half widths 1.777 x that.
    const float t = std::tan(glm::radians(30.0f));
    const auto& corners = p.frusta[1].corners;
    for (int k = 0; k < 8; ++k)
    {
        const float d = (k & 4) ? 100.0f : 0.15f;
        const glm::vec3 local((k & 1 ? 1.0f : -1.0f) * 1.777f * t * d, (k & 2 ? 1.0f : -1.0f) * t * d, -d);
        const glm::vec3 expected = glm::vec3(1.0f, 2.0f, 3.0f) + glm::vec3(turn * glm::vec4(local, 0.0f));
        EXPECT_TRUE(Near(corners[k], expected, 1e-3f * d)) << "corner " << k;
    }
}

TEST_F(BaseProjectTest, ConversionsAndDefaults)
{
    EXPECT_EQ(BaseProject::ToVoxelProject(nullptr), nullptr);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(nullptr), nullptr);
    TestProject p;
    EXPECT_EQ(BaseProject::ToVoxelProject(&p), nullptr);
    EXPECT_EQ(p.ToMeshSetProject(), nullptr);
    EXPECT_EQ(p.GetProjectUnit(), "");
    EXPECT_FALSE(p.GetBoundingBoxEnabled());
    EXPECT_EQ(p.GetBoundingBoxColor(), glm::ivec4(76, 157, 189, 100));
    EXPECT_FALSE(p.GetFrustumShown());
    EXPECT_FALSE(p.GetIsTransformationDirty());
}

// ---- Geometry buffers and the neuron-trace build ------------------------------------------------

namespace
{
// A project kind made with a core: it has the managers and the two geometry buffers.
class CoreProject : public BaseProject
{
public:
    explicit CoreProject(Core* core) : BaseProject(core, false)
    {
        m_transformation = &placement;
        placement.SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});
    }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    UserCoordinateFrameTransformation placement;
};

// A store holding a chain of count trace vertices (ids 1..count, x = id) joined by edges.
struct TraceStore
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;

    explicit TraceStore(int count)
    {
        EXPECT_TRUE(db.Open(dir.Str(), true, false));
        std::vector<std::pair<std::string, std::optional<std::string>>> batch;
        for (int64_t id = 1; id <= count; ++id)
        {
            std::string vertex(41, '\0');
            const double x = double(id);
            const float radius = 0.5f;
            std::memcpy(&vertex[0], &id, 8);
            std::memcpy(&vertex[8], &x, 8);
            std::memcpy(&vertex[32], &radius, 4);
            batch.emplace_back(db.FullKey("swcVertices::" + std::to_string(id)), vertex);
            if (id > 1)
            {
                std::string edge(16, '\0');
                const int64_t parent = id - 1;
                std::memcpy(&edge[0], &parent, 8);
                std::memcpy(&edge[8], &id, 8);
                batch.emplace_back(db.FullKey("edge::" + std::to_string(parent) + "-" + std::to_string(id)), edge);
            }
        }
        EXPECT_TRUE(db.WriteBatch(batch));
    }
};
} // namespace

// The first Update finds the ready flag set, swaps (front becomes A) and queues the trace build
// into B; the next one after the build swaps back and builds into A. The managers' buffer is the
// front one; a project without a core has neither.
TEST_F(BaseProjectTest, FirstUpdateSwapsToAAndBuildsIntoB)
{
    TestProject coreless;
    EXPECT_EQ(coreless.GetGrFront(), nullptr);
    EXPECT_EQ(coreless.GetSWCManager(), nullptr);
    coreless.Update(0.1f);

    Core core;
    TraceStore store(3);
    CoreProject p(&core);
    ASSERT_NE(p.GetSWCManager(), nullptr);
    p.GetSWCManager()->InjectDB(store.db);
    GeometryRenderer* a = p.GetGeometryRendererA();
    GeometryRenderer* b = p.GetGeometryRendererB();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p.GetGrFront(), b);
    EXPECT_TRUE(p.IsGeometryReady());

    p.Update(0.016f);
    EXPECT_EQ(p.GetGrFront(), a);
    EXPECT_EQ(p.GetGrBack(), b);
    TaskManager::GetInstance()->WaitForAll();
    ASSERT_TRUE(p.IsGeometryReady());
    EXPECT_EQ(b->GetSWCSphereIndices().size(), 3u);
    EXPECT_EQ(b->GetSWCCylinderIndices().size(), 4u);
    EXPECT_TRUE(a->GetSWCSphereIndices().empty());
    EXPECT_FLOAT_EQ(a->GetSWCAlpha(), 1.0f);

    // The box goes into the front buffer.
    p.SetBoundingBoxEnabled(true);
    p.Update(0.016f);
    EXPECT_EQ(p.GetGrFront(), b);
    EXPECT_FALSE(b->GetGlowLineIndices().empty()) << "the bounding box";
    EXPECT_EQ(b->GetSWCSphereIndices().size(), 3u) << "the last build shows";
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_EQ(a->GetSWCSphereIndices().size(), 3u);
}

// While a build is queued the front buffer is cleared every frame but keeps its traces, and a
// project destroyed before its build started neither waits for it nor is touched by it.
TEST_F(BaseProjectTest, FrontKeepsTracesWhileTheBuildWaits)
{
    // The scale bar's glow points would be drawn every frame; this test counts the frame's own.
    ConfigManager::SetBoolVariable("scaleBar", false);
    Core core;
    TraceStore store(3);
    auto p = std::make_unique<CoreProject>(&core);
    p->GetSWCManager()->InjectDB(store.db);
    p->Update(0.016f); // builds into B
    TaskManager::GetInstance()->WaitForAll();

    TestUtil::PoolBlocker blocker;
    p->Update(0.016f); // front B (with the traces), build into A queued behind the blockers
    GeometryRenderer* front = p->GetGrFront();
    EXPECT_EQ(front, p->GetGeometryRendererB());
    EXPECT_FALSE(p->IsGeometryReady());
    front->AddVertex(glm::vec3(1.0f), 0.1f, glm::ivec4(255));
    front->EndPoints();
    p->Update(0.016f);
    EXPECT_EQ(p->GetGrFront(), front) << "no swap before the build ends";
    EXPECT_TRUE(front->GetGlowPointIndices().empty());
    EXPECT_EQ(front->GetSWCSphereIndices().size(), 3u);

    p.reset(); // returns although the build has not run
    blocker.Release();
    ConfigManager::SetBoolVariable("scaleBar", true);
}

// Projects destroyed while their build runs on the pool: the destructor waits for it. Each
// round queues builds until it sees one running (a build that finishes first is followed by the
// next one) and destroys the project at once. Clean under AddressSanitizer and ThreadSanitizer.
TEST_F(BaseProjectTest, DestroyedWithATraceBuildInFlight)
{
    Core core;
    TraceStore store(6000);
    const bool cut = ConfigManager::GetBoolVariable("cutSWC");
    ConfigManager::SetBoolVariable("cutSWC", true);
    int caught = 0;
    for (int round = 0; round < 4; ++round)
    {
        auto p = std::make_unique<CoreProject>(&core);
        p->GetSWCManager()->InjectDB(store.db);
        for (int attempt = 0; attempt < 1000; ++attempt)
        {
            p->Update(0.016f);
            while (!p->IsGeometryBuildRunning() && !p->IsGeometryReady())
                std::this_thread::yield();
            if (p->IsGeometryBuildRunning())
            {
                ++caught;
                break;
            }
        }
        p.reset();
    }
    ConfigManager::SetBoolVariable("cutSWC", cut);
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_GT(caught, 0) << "no build was running when its project went";
}

// With a core that has a geometry renderer, the frustum goes there (not into the project's
// buffers): the near rectangle 0-1-3-2-0 and the four edges 0-4, 1-5, 3-7, 2-6, size 0.001.
TEST_F(BaseProjectTest, FrustumIsDrawnIntoTheCoresRenderer)
{
    Core core(glm::ivec2(96, 96), true);
    GeometryRenderer* renderer = core.GetGeometryRenderer();
    ASSERT_NE(renderer, nullptr);
    CoreProject p(&core);
    p.SetFrustum(glm::vec3(0.0f), glm::mat4(1.0f));
    p.FadeBoundingBox();
    p.StopFadingBoundingBox(); // the clock stays restarted, the box off
    p.Update(0.0f);
    const auto corners = p.GetFrustumWorldCorners();
    const auto& indices = renderer->GetGlowLineIndices();
    const auto& vertices = renderer->GetVertices();
    const int expected[][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};
    ASSERT_EQ(indices.size(), 2 * std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(vertices[indices[2 * i]].position, corners[expected[i][0]]);
        EXPECT_EQ(vertices[indices[2 * i + 1]].position, corners[expected[i][1]]);
    }
    for (const auto& v : vertices)
    {
        EXPECT_FLOAT_EQ(v.size, 0.001f);
        EXPECT_EQ(v.color[3], 255);
    }
    EXPECT_TRUE(p.GetGrFront()->GetGlowLineIndices().empty());
    TaskManager::GetInstance()->WaitForAll();
}

// In a shared scene's mirror mode the reset project stands one unit in front of the seat the
// user took, facing the table (turned a quarter further than the seat): every voxel lands where
// the seat's frame puts the place it has outside mirror mode. The seat at (3, 1, 0) turned a
// quarter about z has its -x axis along -y, so the frame stands at (3, 0, 0) turned a half
// turn. Without mirror mode the seat plays no part.
TEST_F(BaseProjectTest, InMirrorModeTheResetProjectStandsBeforeTheTakenSeat)
{
    Core core(glm::ivec2(96, 96), true);
    ASSERT_NE(core.GetRoom(), nullptr);
    ASSERT_NE(core.GetWorldState(), nullptr);
    const glm::mat4 quarter = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0.0f, 0.0f, 1.0f));
    core.GetRoom()->SetSelectedChairTransform(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 1.0f, 0.0f)) * quarter);
    const glm::mat4 beforeTheSeat =
        glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 0.0f, 0.0f)) * quarter * quarter;
    const std::vector<glm::vec3> voxels = {glm::vec3(0.0f), glm::vec3(10.0f, 20.0f, 5.0f), glm::vec3(7.0f, 1.0f, 2.0f)};
    // Where the voxels land outside mirror mode, and without a core at all.
    TestProject plain;
    plain.placement.SetBoundingBox({glm::vec3(0.0f), glm::vec3(10.0f, 20.0f, 5.0f)});
    plain.ResetPositionInRoom();
    for (const bool mirror : {true, false})
    {
        SCOPED_TRACE(mirror ? "mirror mode" : "no mirror mode");
        core.GetWorldState()->SetBlockValue<bool>(StateSync::StateBlock::kIsMirrorModeEnabled, mirror);
        TestProject p(false, &core);
        p.placement.SetBoundingBox({glm::vec3(0.0f), glm::vec3(10.0f, 20.0f, 5.0f)});
        p.placement.SetCoordinateFrame(glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.0f)));
        p.ResetPositionInRoom();
        const glm::mat4 frame = mirror ? beforeTheSeat : glm::mat4(1.0f);
        for (const glm::vec3& v : voxels)
            EXPECT_TRUE(Near(p.placement.VoxelToWorld(v), glm::vec3(frame * glm::vec4(plain.placement.VoxelToWorld(v), 1.0f)),
                             1e-5f));
        EXPECT_TRUE(p.GetIsTransformationDirty());
    }
}
