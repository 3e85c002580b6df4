// The teleport and its ballistic arc: the landing point against the closed form of a throw, the
// dash pattern, the press timing (80 vs 150 ms), the jump on each runtime, seats (0.35 vs 0.45),
// the colours, the walking area, the drawing, haptic ticks through the scripted OpenVR runtime,
// and the safe forms: no jump to a stale target, a timer that never overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "presentations/roommanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/components/ballisticarc.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/components/teleportcomponent.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "tutorial/tutorial.h"
#include "vrselector/vrselector.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

constexpr float kGravity = 9.8f;
constexpr float kSpeed = 6.0f;
// The horizontal flight of one integration sub-step (0.03 s / 5): the arc's error bound.
constexpr float kSubStepTravel = kSpeed * 0.03f / 5.0f;

// An orientation whose pointing axis (-z) points along +x.
glm::mat4 PointingAlongX()
{
    return glm::rotate(glm::mat4(1.0f), -1.5707964f, glm::vec3(0.0f, 1.0f, 0.0f));
}

// A GUI colour on the 0..255 scale, as the display code converts it.
glm::ivec3 Colour(const char* name)
{
    const glm::vec4 c = GUILoader::GetInstance()->GetColorVariable(name);
    return glm::ivec3(int(c.r * 255.0f), int(c.g * 255.0f), int(c.b * 255.0f));
}

glm::ivec3 ColourOf(const GeometryRenderer::Vertex& vertex)
{
    return glm::ivec3(vertex.color[0], vertex.color[1], vertex.color[2]);
}
} // namespace

// A throw from 1.5 above the floor, level along +x at 6 units per second: the closed form lands
// after sqrt(2 x 1.5 / 9.8) = 0.553 s, 3.32 ahead of the launch point; the integrated arc lands
// there within one sub-step's flight, on the floor, on the line of the throw.
TEST(BallisticArc, ALevelThrowLandsWhereTheClosedFormSays)
{
    const float time = std::sqrt(2.0f * 1.5f / kGravity);
    EXPECT_NEAR(time, 0.553f, 0.001f);
    EXPECT_NEAR(kSpeed * time, 3.32f, 0.005f);
    for (float phase : {0.0f, 0.02f, 0.045f})
    {
        SCOPED_TRACE(phase);
        BallisticArc arc;
        GeometryRenderer renderer(0);
        arc.Init(glm::vec3(1.0f, 2.0f, 1.5f), glm::vec3(3.0f, 0.0f, 0.0f));
        BallisticArc::SetDashPhase(phase);
        EXPECT_TRUE(arc.Draw(renderer, 0.0f));
        const glm::vec3 landing = arc.GetLandingPoint();
        EXPECT_NEAR(landing.x - 1.0f, kSpeed * time, kSubStepTravel);
        EXPECT_FLOAT_EQ(landing.y, 2.0f);
        EXPECT_NEAR(landing.z, 0.0f, 1e-6f);
    }
}

// Step: velocity first, then position, in n sub-steps; only a step that starts above the floor
// and ends on or below it moves the landing point, to where its chord crosses z = 0.
TEST(BallisticArc, StepsIntegrateAndLandOnTheirChord)
{
    BallisticArc arc;
    glm::vec3 position(0.0f, 0.0f, 1.0f), velocity(1.0f, 0.0f, 0.0f);
    arc.Step(position, velocity, 0.1f, 2);
    // Two sub-steps of 0.05 s: v.z -0.49 then -0.98; z 1 - 0.0245 - 0.049.
    EXPECT_NEAR(velocity.z, -0.98f, 1e-6f);
    EXPECT_NEAR(position.z, 1.0f - 0.0245f - 0.049f, 1e-6f);
    EXPECT_NEAR(position.x, 0.1f, 1e-6f);
    EXPECT_EQ(arc.GetLandingPoint(), glm::vec3(0.0f));

    glm::vec3 p(0.0f, 0.0f, 0.1f), v(2.0f, 0.0f, -1.0f);
    arc.Step(p, v, 0.2f, 1);
    // One sub-step: v.z = -1 - 1.96 = -2.96; z = 0.1 - 0.592 = -0.492; chord from (0, 0.1) to
    // (0.4, -0.492) crosses at 0.1 / 0.592 of the way.
    const float f = 0.1f / 0.592f;
    EXPECT_NEAR(arc.GetLandingPoint().x, 0.4f * f, 1e-5f);
    EXPECT_NEAR(arc.GetLandingPoint().z, 0.0f, 1e-6f);
    // Starting on or below the floor: no landing.
    const glm::vec3 kept = arc.GetLandingPoint();
    glm::vec3 below(5.0f, 0.0f, -0.1f), down(0.0f, 0.0f, -1.0f);
    arc.Step(below, down, 0.2f, 5);
    EXPECT_EQ(arc.GetLandingPoint(), kept);
    arc.Step(below, down, 0.2f, 0);
    EXPECT_NEAR(below.z, -0.1f - 0.2f - 9.8f * 0.04f * 0.04f * 15.0f, 1e-5f);
}

// The dash phase advances 0.1 x the frame time: a 0.5 s frame takes it from 0 to 0.05, which
// draws one leading dash of 0.02 s of flight (0.12 along the throw) before the regular dashes;
// the next such frame wraps it to 0 and draws no leading dash. At most 30 dashes a frame.
TEST(BallisticArc, DashesFlowAwayFromTheController)
{
    GeometryRenderer renderer(0);
    BallisticArc arc;
    arc.SetColor(glm::ivec3(9, 8, 7));
    const glm::vec3 start(0.0f, 0.0f, 1.5f);
    arc.Init(start, glm::vec3(1.0f, 0.0f, 0.0f));
    BallisticArc::SetDashPhase(0.0f);
    arc.Draw(renderer, 0.5f);
    EXPECT_NEAR(BallisticArc::GetDashPhase(), 0.05f, 1e-7f);
    const auto& vertices = renderer.GetVertices();
    ASSERT_GE(vertices.size(), 4u);
    EXPECT_EQ(vertices[0].position, start);
    EXPECT_NEAR(vertices[1].position.x, kSpeed * 0.02f, 1e-5f);
    EXPECT_NEAR(vertices[1].position.z, start.z - 0.5f * kGravity * 0.02f * 0.02f, 1e-3f);
    // The first regular dash covers 0.05 .. 0.08 s.
    EXPECT_NEAR(vertices[2].position.x, kSpeed * 0.05f, 1e-5f);
    EXPECT_NEAR(vertices[3].position.x, kSpeed * 0.08f, 1e-5f);
    EXPECT_EQ(vertices[0].size, 0.005f);
    EXPECT_EQ(ColourOf(vertices[3]), glm::ivec3(9, 8, 7));
    EXPECT_EQ(vertices[3].color[3], 255);
    // Dashes start every 0.06 s until one would end below the floor (at 0.553 s): 0.05 .. 0.47.
    EXPECT_EQ(vertices.size(), 2u + 2u * 8u);
    EXPECT_EQ(renderer.GetGlowLineIndices().size(), vertices.size());

    renderer.Clear(false);
    arc.Draw(renderer, 0.5f);
    EXPECT_EQ(BallisticArc::GetDashPhase(), 0.0f);
    EXPECT_EQ(renderer.GetVertices()[0].position, start);
    EXPECT_NEAR(renderer.GetVertices()[1].position.x, kSpeed * 0.03f, 1e-5f);

    // Thrown upward from high up: 30 dashes, no landing.
    renderer.Clear(false);
    BallisticArc high;
    high.Init(glm::vec3(0.0f, 0.0f, 100.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_FALSE(high.Draw(renderer, 0.0f));
    EXPECT_EQ(renderer.GetVertices().size(), 60u);
    EXPECT_EQ(high.GetLandingPoint(), glm::vec3(0.0f));
}

namespace
{
class TeleportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vr = std::make_unique<TestUtil::HeadsetCore>();
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        core = vr->core.get();
        toolchain = vr->toolchain.get();
        selector = vr->selector;
        world = vr->world;
        world->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.7f));
        room = core->GetRoom();
        room->SetWalkingArea(glm::vec3(-3.0f, -3.0f, 0.0f), glm::vec3(3.0f, 3.0f, 0.0f));
        renderer = core->GetGeometryRenderer();
        tool = std::make_unique<Tool>(core, "transformTool");
        tool->SetHand(true);
        teleport = tool->AddComponent<TeleportComponent>();
        controller = std::make_shared<SB::VR::VRController>("hand", 1, true);
        tool->SetController(controller);
        Aim(glm::vec3(1.0f, 2.0f, 1.5f));
    }
    void TearDown() override
    {
        Tutorial::GetInstance()->ReleaseCore(core);
        tool.reset();
        vr.reset();
    }
    // The controller at position, pointing straight down: the arc falls onto (x, y, 0).
    void Aim(const glm::vec3& position, const glm::mat4& orientation = glm::mat4(1.0f))
    {
        controller->SetPosition(position);
        controller->SetTransform(orientation);
    }
    // Frames of 10 ms.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            renderer->Clear(false);
            teleport->Update(0.01f);
        }
    }
    // Press, hold for ms, release, then 150 ms more; returns how far the world moved.
    glm::vec3 Teleport(int ms)
    {
        const glm::vec3 before = world->GetTranslation();
        teleport->Press();
        Frames(ms / 10);
        teleport->Unpress();
        Frames(15);
        world->Update(0.5f);
        return world->GetTranslation() - before;
    }

    std::unique_ptr<TestUtil::HeadsetCore> vr;
    Core* core = nullptr;
    Toolchain* toolchain = nullptr;
    VRSelector* selector = nullptr;
    SB::VRWorldTransform* world = nullptr;
    RoomManager* room = nullptr;
    GeometryRenderer* renderer = nullptr;
    std::unique_ptr<Tool> tool;
    TeleportComponent* teleport = nullptr;
    std::shared_ptr<SB::VR::VRController> controller;
};

void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}
} // namespace

// A release after 80 ms cancels; after 150 ms the jump comes more than 100 ms after the release:
// the head moves above the target (1, 2, 0), on the desktop, the OpenVR runtime and the Oculus
// runtime alike (the target lies on the floor).
TEST_F(TeleportTest, ALongPressJumpsAShortOneCancels)
{
    EXPECT_EQ(Teleport(80), glm::vec3(0.0f));
    EXPECT_FALSE(teleport->IsPressed());

    const glm::vec3 before = world->GetTranslation();
    teleport->Press();
    Frames(15);
    EXPECT_TRUE(teleport->IsValid());
    ExpectNear(teleport->GetTarget(), glm::vec3(1.0f, 2.0f, 0.0f), 1e-5f);
    teleport->Unpress();
    EXPECT_TRUE(teleport->IsPending());
    Frames(10);
    EXPECT_FALSE(world->IsTranslating()) << "100 ms after the release is not yet more than 100 ms";
    Frames(1);
    EXPECT_TRUE(world->IsTranslating());
    EXPECT_FALSE(teleport->IsPressed());
    EXPECT_FALSE(teleport->IsPending());
    world->Update(0.5f);
    ExpectNear(world->GetTranslation() - before, glm::vec3(1.0f, 2.0f, 0.0f));

    vr->headsets.SetPresent(true, false);
    ASSERT_TRUE(selector->TrySetState(3));
    world->SetTranslation(glm::vec3(0.0f));
    ExpectNear(Teleport(150), glm::vec3(1.0f, 2.0f, 0.0f));
    vr->headsets.SetPresent(false, true);
    ASSERT_TRUE(selector->TrySetState(2));
    world->SetTranslation(glm::vec3(0.0f));
    ExpectNear(Teleport(150), glm::vec3(1.0f, 2.0f, 0.0f));
}

// Aimed level from 1.5 above the floor, the target lies where the throw lands: 0.05 ahead of the
// controller plus 3.32 (within one sub-step's flight), on the line of the aim.
TEST_F(TeleportTest, ALevelAimTargetsTheLandingOfTheThrow)
{
    room->SetWalkingArea(glm::vec3(-5.0f, -5.0f, 0.0f), glm::vec3(5.0f, 5.0f, 0.0f));
    Aim(glm::vec3(0.0f, 0.5f, 1.5f), PointingAlongX());
    teleport->Press();
    Frames(1);
    const float time = std::sqrt(2.0f * 1.5f / kGravity);
    EXPECT_NEAR(teleport->GetTarget().x, 0.05f + kSpeed * time, kSubStepTravel);
    EXPECT_NEAR(teleport->GetTarget().y, 0.5f, 1e-5f);
    EXPECT_EQ(teleport->GetTarget().z, 0.0f);
    EXPECT_TRUE(teleport->IsValid());
}

// A second press while aiming only clears a jump that is due; Reset goes back to idle at once;
// in demo mode Press and Unpress do nothing.
TEST_F(TeleportTest, PressesWhileAimingAndDemoMode)
{
    teleport->Press();
    Frames(15);
    teleport->Unpress();
    teleport->Press();
    EXPECT_FALSE(teleport->IsPending());
    EXPECT_TRUE(teleport->IsPressed());
    Frames(30);
    EXPECT_FALSE(world->IsTranslating());
    teleport->Unpress();
    Frames(15);
    EXPECT_TRUE(world->IsTranslating());
    world->Update(0.5f);

    teleport->Press();
    Frames(15);
    teleport->Reset();
    EXPECT_FALSE(teleport->IsPressed());
    EXPECT_EQ(teleport->GetPressMs(), 0);

    ConfigManager::SetBoolVariable("demoMode", true);
    teleport->Press();
    EXPECT_FALSE(teleport->IsPressed());
    ConfigManager::SetBoolVariable("demoMode", false);
    teleport->Press();
    Frames(15);
    ConfigManager::SetBoolVariable("demoMode", true);
    teleport->Unpress();
    EXPECT_FALSE(teleport->IsPending());
    EXPECT_TRUE(teleport->IsPressed());
    ConfigManager::SetBoolVariable("demoMode", false);
}

// In table mode a target 0.35 from a seat snaps to it (the snap colour, the seat highlighted);
// the jump seats the user: the head 1.2 above the seat, the seat selected. At 0.45 nothing snaps.
TEST_F(TeleportTest, TargetsNearASeatSnapToIt)
{
    room->SetTableSeating(1);
    room->SetChairCount(2);
    room->UpdateChairLayout();
    ASSERT_EQ(room->GetChairTransforms().size(), 2u);
    const glm::vec3 seat(room->GetChairTransforms()[0][3]);
    ExpectNear(seat, glm::vec3(-2.0f, -1.0f, 0.0f));

    Aim(seat + glm::vec3(0.45f, 0.0f, 1.5f));
    teleport->Press();
    Frames(2);
    EXPECT_FALSE(teleport->IsSnapped());
    ExpectNear(teleport->GetTarget(), seat + glm::vec3(0.45f, 0.0f, 0.0f), 1e-5f);
    EXPECT_EQ(teleport->GetArc().GetColor(), Colour("Accent"));
    EXPECT_FALSE(room->GetIsHighlightedChairShown());

    Aim(seat + glm::vec3(0.35f, 0.0f, 1.5f));
    Frames(2);
    EXPECT_TRUE(teleport->IsSnapped());
    ExpectNear(teleport->GetTarget(), seat);
    EXPECT_EQ(teleport->GetArc().GetColor(), Colour("GreenTeleport"));
    EXPECT_NE(Colour("GreenTeleport"), Colour("Accent"));
    EXPECT_TRUE(room->GetIsHighlightedChairShown());
    EXPECT_EQ(room->GetHighlightedChairs().size(), 1u);
    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    Frames(1);
    EXPECT_EQ(teleport->GetArc().GetColor(), Colour("Accent"));
    ConfigManager::SetBoolVariable("useColorBlindMode", false);

    const glm::vec3 before = world->GetTranslation();
    Frames(15);
    teleport->Unpress();
    Frames(15);
    world->Update(0.5f);
    ExpectNear(world->GetTranslation() - before, glm::vec3(-2.0f, -1.0f, 0.0f - 1.7f + 1.2f));
    EXPECT_TRUE(room->IsSelectedChairValid());
    EXPECT_EQ(room->GetSelectedChairTransform(), room->GetChairTransforms()[0]);

    // A seat held from the last jump does not stay once the table is gone.
    room->SetTableSeating(0);
    world->SetTranslation(glm::vec3(0.0f));
    world->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.7f));
    Aim(glm::vec3(1.0f, 2.0f, 1.5f));
    ExpectNear(Teleport(150), glm::vec3(1.0f, 2.0f, 0.0f));
}

// In a shared scene's mirror mode a jump onto a seat places the bound project one unit in front
// of the seat, facing the table: for the seat at (-2, -1, 0) turned a quarter back, the frame
// (-2, 0, 0) without rotation.
TEST_F(TeleportTest, MirrorModePlacesTheProjectInFrontOfTheSeat)
{
    auto* project = new VoxelProject(core, false);
    project->Init();
    core->SetProject(project);
    core->GetWorldState()->SetBlockValue<bool>(StateSync::StateBlock::kIsMirrorModeEnabled, true);
    room->SetTableSeating(1);
    room->SetChairCount(1);
    room->UpdateChairLayout();
    Aim(glm::vec3(-1.8f, -1.1f, 1.5f));
    Teleport(150);
    ITransformation* placement = project->GetTransformation();
    ExpectNear(placement->GetCoordinateFrameOrigin(), glm::vec3(-2.0f, 0.0f, 0.0f));
    const glm::mat4 rotation = placement->GetCoordinateFrameRotation();
    for (int c = 0; c < 3; ++c)
        ExpectNear(glm::vec3(rotation[c]), glm::vec3(glm::mat4(1.0f)[c]));
}

// A target outside the walking area (x below its minimum) shows the invalid colour and is not
// jumped to; so is a target of an arc that stopped landing (the controller below the floor):
// the target of an earlier frame is never used.
TEST_F(TeleportTest, InvalidAndStaleTargetsAreNotJumpedTo)
{
    Aim(glm::vec3(-3.5f, 0.0f, 1.5f));
    EXPECT_EQ(Teleport(150), glm::vec3(0.0f));
    teleport->Press();
    Frames(2);
    EXPECT_FALSE(teleport->IsValid());
    EXPECT_EQ(teleport->GetArc().GetColor(), TeleportComponent::kInvalidColour);
    teleport->Reset();

    Aim(glm::vec3(1.0f, 2.0f, 1.5f));
    teleport->Press();
    Frames(15);
    EXPECT_TRUE(teleport->IsValid());
    Aim(glm::vec3(1.0f, 2.0f, -0.5f));
    Frames(1);
    EXPECT_FALSE(teleport->IsValid());
    EXPECT_EQ(teleport->GetArc().GetColor(), TeleportComponent::kInvalidColour);
    teleport->Unpress();
    Frames(15);
    world->Update(0.5f);
    EXPECT_EQ(world->GetTranslation(), glm::vec3(0.0f));

    // No controller: no aim, nothing valid.
    tool->SetController(nullptr);
    teleport->Press();
    Frames(15);
    EXPECT_FALSE(teleport->IsValid());
    EXPECT_TRUE(renderer->GetVertices().empty());
}

// The press timer counts only while aiming or while a jump is due, and stops at its ceiling
// instead of overflowing.
TEST_F(TeleportTest, ThePressTimerRunsOnlyWhilePressed)
{
    teleport->Update(5.0f);
    EXPECT_EQ(teleport->GetPressMs(), 0);
    teleport->Press();
    teleport->Update(0.0456f);
    EXPECT_EQ(teleport->GetPressMs(), 45);
    teleport->Update(1e9f);
    EXPECT_EQ(teleport->GetPressMs(), TeleportComponent::kMaxPressMs);
    teleport->Update(1e9f);
    EXPECT_EQ(teleport->GetPressMs(), TeleportComponent::kMaxPressMs);
    teleport->Update(std::nanf(""));
    EXPECT_EQ(teleport->GetPressMs(), TeleportComponent::kMaxPressMs);
    teleport->Unpress();
    EXPECT_TRUE(teleport->IsPending());
    teleport->Initialize(pugi::xml_node());
    EXPECT_FALSE(teleport->IsPressed());
    EXPECT_EQ(teleport->GetPressMs(), 0);
}

// One aiming frame over a walking area of (-1, -1) .. (1, 1): the arc, then the cross at the
// target (two cylinder strips of size 0.05, alpha 200, raised 0.05), the outline (five vertices,
// "Accent", raised 0.01) and the floor grid (marks every 0.4 from 0.2 inside: 5 x 5 crosses of
// two segments, size 0.003).
TEST_F(TeleportTest, AimingDrawsTheCrossTheAreaAndTheGrid)
{
    room->SetWalkingArea(glm::vec3(-1.0f, -1.0f, 0.0f), glm::vec3(1.0f, 1.0f, 0.0f));
    Aim(glm::vec3(0.5f, -0.25f, 1.5f));
    teleport->Press();
    renderer->Clear(false);
    teleport->Update(0.01f);
    const auto& v = renderer->GetVertices();
    ASSERT_GT(v.size(), 109u);
    const size_t grid = v.size() - 100, outline = grid - 5, cross = outline - 4;
    const glm::ivec3 accent = Colour("Accent");
    const glm::vec3 crossCorners[4] = {{0.7f, -0.05f, 0.05f}, {0.3f, -0.45f, 0.05f}, {0.7f, -0.45f, 0.05f},
                                       {0.3f, -0.05f, 0.05f}};
    for (size_t i = 0; i < 4; ++i)
    {
        ExpectNear(v[cross + i].position, crossCorners[i], 1e-5f);
        EXPECT_EQ(v[cross + i].size, 0.05f);
        EXPECT_EQ(v[cross + i].color[3], 200);
        EXPECT_EQ(ColourOf(v[cross + i]), accent);
    }
    EXPECT_EQ(renderer->GetGlowCylinderIndices(),
              (std::vector<uint32_t>{uint32_t(cross), uint32_t(cross + 1), uint32_t(cross + 2), uint32_t(cross + 3)}));
    const glm::vec3 corners[5] = {{1, 1, 0.01f}, {1, -1, 0.01f}, {-1, -1, 0.01f}, {-1, 1, 0.01f}, {1, 1, 0.01f}};
    for (size_t i = 0; i < 5; ++i)
    {
        ExpectNear(v[outline + i].position, corners[i], 1e-6f);
        EXPECT_EQ(ColourOf(v[outline + i]), accent);
        EXPECT_EQ(v[outline + i].color[3], 255);
    }
    std::set<int> xs, ys;
    for (size_t i = grid; i < v.size(); i += 4)
    {
        EXPECT_EQ(v[i].size, 0.003f);
        EXPECT_NEAR(v[i].position.z, 0.01f, 1e-7f);
        EXPECT_NEAR(v[i].position.x - v[i + 1].position.x, 0.03f, 1e-6f);
        EXPECT_NEAR(v[i + 2].position.y - v[i + 3].position.y, 0.03f, 1e-6f);
        xs.insert(int(std::lround(v[i + 2].position.x * 10.0f)));
        ys.insert(int(std::lround(v[i].position.y * 10.0f)));
    }
    EXPECT_EQ(xs, (std::set<int>{-8, -4, 0, 4, 8}));
    EXPECT_EQ(ys, (std::set<int>{-8, -4, 0, 4, 8}));

    // A walking area too large for a room draws a bounded grid.
    room->SetWalkingArea(glm::vec3(-1e30f, -1e30f, 0.0f), glm::vec3(1e30f, 1e30f, 0.0f));
    renderer->Clear(false);
    teleport->Update(0.01f);
    EXPECT_LE(renderer->GetVertices().size(), size_t(250 * 250 * 4 + 200));
}

// Haptic ticks through the scripted OpenVR runtime: the first target of a press always ticks
// (0.5 ms), then one tick for every 0.3 units the target moves.
TEST_F(TeleportTest, HapticTicksMarkTheTargetsWay)
{
    ASSERT_TRUE(vr->EnterOpenVR("HTC"));
    auto& runtime = vr->headsets.OpenVR();
    runtime.devices[2].pose.deviceToAbsoluteTracking.m[1][3] = 1.5f;
    const std::shared_ptr<SB::VR::IVR> device = selector->GetVR();
    tool->SetController(toolchain->GetRightController());
    room->SetWalkingArea(glm::vec3(-20.0f), glm::vec3(20.0f));

    auto frame = [&](float x)
    {
        runtime.devices[2].pose.deviceToAbsoluteTracking.m[0][3] = x;
        device->Update(0.011f);
        renderer->Clear(false);
        teleport->Update(0.011f);
        device->Update(0.011f);
        return runtime.pulses.size();
    };
    teleport->Press();
    EXPECT_EQ(frame(0.0f), 1u);
    EXPECT_TRUE(teleport->IsValid());
    EXPECT_EQ(runtime.pulses[0].microseconds, 500);
    EXPECT_EQ(runtime.pulses[0].axis, 0u);
    EXPECT_EQ(frame(0.2f), 1u);
    EXPECT_EQ(frame(0.4f), 2u);
    EXPECT_EQ(frame(0.6f), 2u);
    EXPECT_EQ(frame(0.05f), 3u);
    // A new press ticks at once again.
    teleport->Reset();
    teleport->Press();
    EXPECT_EQ(frame(0.05f), 4u);
}

// The tutorial's teleport steps end with the press and with the release.
TEST_F(TeleportTest, TheTutorialHearsPressAndRelease)
{
    Tutorial* tutorial = Tutorial::GetInstance();
    tutorial->Init(core);
    tutorial->Start();
    tutorial->Update(7.0f);
    ASSERT_EQ(tutorial->GetSteps()[size_t(tutorial->GetCurrentStep())].endevent, "TeleportPress");
    teleport->Press();
    EXPECT_EQ(tutorial->GetSteps()[size_t(tutorial->GetCurrentStep())].endevent, "TeleportUnpress");
    Frames(15);
    teleport->Unpress();
    EXPECT_EQ(tutorial->GetSteps()[size_t(tutorial->GetCurrentStep())].name, "grab");
}
