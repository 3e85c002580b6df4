// The confetti: bursts and their particles, the celebration, the removal rule, the local stream
// through the VR world transform, and the shared items of the core's world state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "confettimanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "misc/indexedcolortable.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{
using Burst = ConfettiManager::ConfettiBurst;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shared items the confetti follows, written into a world state at their block offsets.
struct SharedItems
{
    StateSync::WorldState& state;

    void SetUpdated(bool updated) { state.m_changed = updated; }
    void SetPartyMode(double time) { state.SetBlockValue(StateSync::StateBlock::kPartyMode, time); }
    void SetConfetti(int slot, std::pair<double, bool> item)
    {
        const size_t record = StateSync::StateBlock::kConfettiBuffer + size_t(slot) * 16;
        state.SetBlockValue(record, item.first);
        state.SetBlockValue(record + 8, item.second);
    }
    void SetHandle(int handle, int slot, const glm::mat4& m)
    {
        const size_t base = handle == 0 ? StateSync::StateBlock::kHandleTransforms
                                        : StateSync::StateBlock::kSecondHandleTransforms;
        state.SetBlockValue(base + size_t(slot) * 64, m);
    }
};

class FakeClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    int GetUserId() const override { return userId; }
    void UpdateColorMatrix(const glm::ivec4&) override {}
    void UpdateAttachedColorMatrix(const glm::ivec4&) override {}
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}

    int state = 0;
    int userId = -1;
};

class FakeTarget : public ConfettiManager::SharedTarget
{
public:
    glm::mat4 GetPoseMatrix() const override { return pose; }
    glm::vec3 GetPosition() const override { return position; }

    glm::mat4 pose{1.0f};
    glm::vec3 position{0.0f};
};

// A handle at a position, pointing along -direction (column 2 is the pointing axis).
glm::mat4 Handle(const glm::vec3& position, const glm::vec3& column2)
{
    glm::mat4 m(1.0f);
    m[2] = glm::vec4(column2, 0.0f);
    m[3] = glm::vec4(position, 1.0f);
    return m;
}

// A core with graphics (so with a world transform and a world state) and a fake client.
struct Scene
{
    Scene()
    {
        auto clientOwned = std::make_unique<FakeClient>();
        client = clientOwned.get();
        core.SetMultiplayerClient(std::move(clientOwned));
    }

    Core core{glm::ivec2(96, 96), true};
    SharedItems state{*core.GetWorldState()};
    FakeClient* client;
    ConfettiManager confetti{&core};
};

// The age at which the steepest particle of a burst launched straight up from height 0
// (vertical speed 1 + 0.25) first reaches the floor at -0.5: where
// 0.2 t (5 * 1.25 (100^(1 - 2t) + 10) - 29.4 t) = -0.5, solved numerically by hand.
constexpr double kFallTime = 0.50117;

TEST(ConfettiBurst, OffsetsDirectionAndTheSteepestParticle)
{
    std::srand(11);
    for (int n = 0; n < 200; ++n)
    {
        const Burst burst(glm::vec3(1, 2, 3), glm::vec3(0.0f, 3.0f, 4.0f));
        EXPECT_NEAR(burst.GetDirection().y, 0.6f, 1e-6f);
        EXPECT_NEAR(burst.GetDirection().z, 0.8f, 1e-6f);
        ASSERT_EQ(burst.GetOffsets().size(), 20u);
        for (const glm::vec3& offset : burst.GetOffsets())
        {
            for (int c = 0; c < 3; ++c)
            {
                EXPECT_GE(offset[c], -0.25f);
                EXPECT_LE(offset[c], 0.25f);
            }
        }
        EXPECT_EQ(burst.GetOffsets()[19].z, 0.25f);
        EXPECT_EQ(burst.GetTime(), 0.0f);
    }
    // The offsets spread over their whole range (a generator reduced to 15 bits, not cut off).
    std::set<int> tenths;
    for (int n = 0; n < 50; ++n)
    {
        const Burst burst(glm::vec3(0), glm::vec3(0, 0, 1));
        for (const glm::vec3& offset : burst.GetOffsets())
            tenths.insert(static_cast<int>(std::floor(offset.x * 20.0f)));
    }
    EXPECT_EQ(tenths, (std::set<int>{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}));
}

// Particle positions follow the closed form of the launch: horizontally 5 b s v, vertically
// b (5 s vz + 15 g), with b = 0.2 t, g = -49 b, s = 100^(1 - 2t) + 10; the burst ages by a tenth
// of the frame time.
TEST(ConfettiBurst, ParticlesFollowTheClosedForm)
{
    struct Step
    {
        float dt;
        // The age after the update and, at that age, the factors 5 b s and 15 b g (by hand).
        double age, spread, drop;
    };
    const Step steps[] = {
        {0.0f, 0.0, 0.0, 0.0},
        {0.5f, 0.05, 3.6547867, -0.0735},
        {1.0f, 0.15, 5.2678296, -0.6615},
        {2.5f, 0.4, 5.0047546, -4.704},
    };
    std::srand(3);
    Burst burst(glm::vec3(0.5f, -1.0f, 1.5f), glm::vec3(1.0f, 0.0f, 1.0f));
    EXPECT_NEAR(burst.GetDirection().x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(burst.GetDirection().z, 0.70710678f, 1e-6f);
    for (const Step& step : steps)
    {
        burst.Update(nullptr, step.dt);
        ASSERT_NEAR(burst.GetTime(), step.age, 1e-6) << "after dt " << step.dt;
        for (int j = 0; j < 20; ++j)
        {
            const glm::vec3 v = (burst.GetOffsets()[j] + burst.GetDirection());
            const glm::vec3 p = burst.GetParticlePosition(j);
            EXPECT_NEAR(p.x, 0.5 + step.spread * v.x, 1e-3) << "t " << step.age << " particle " << j;
            EXPECT_NEAR(p.y, -1.0 + step.spread * v.y, 1e-3) << "t " << step.age << " particle " << j;
            EXPECT_NEAR(p.z, 1.5 + step.spread * v.z + step.drop, 1e-3) << "t " << step.age << " particle " << j;
        }
    }
}

// A burst ends in the update in which its last particle is at or below -0.5, whatever the others.
TEST(ConfettiBurst, EndsWhenTheLastParticleFalls)
{
    std::srand(5);
    Burst burst(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    int updates = 0;
    bool finished = false;
    while (!finished && updates < 100000)
    {
        finished = burst.Update(nullptr, 0.01f);
        ++updates;
        if (!finished)
        {
            EXPECT_GT(burst.GetParticlePosition(19).z, -0.5f);
        }
    }
    ASSERT_TRUE(finished);
    EXPECT_LE(burst.GetParticlePosition(19).z, -0.5f);
    EXPECT_NEAR(burst.GetTime(), kFallTime, 0.002);
    // At age 0 every particle is at the origin: a burst above the floor lives, one below it ends
    // at once; so does a burst without a direction (its particles are not numbers).
    EXPECT_FALSE(Burst(glm::vec3(0, 0, -0.45f), glm::vec3(0, 0, -1)).Update(nullptr, 0.0f));
    EXPECT_TRUE(Burst(glm::vec3(0, 0, -0.6f), glm::vec3(0, 0, 1)).Update(nullptr, 0.0f));
    EXPECT_TRUE(Burst(glm::vec3(0, 0, 1), glm::vec3(0, 0, 0)).Update(nullptr, 0.1f));
}

TEST(ConfettiManager, BurstMakes48BurstsOnTheBorderOfTheGrid)
{
    Scene scene;
    scene.confetti.Burst();
    const auto& bursts = scene.confetti.GetBursts();
    ASSERT_EQ(bursts.size(), 48u);
    // The grid's lines (by hand: x = -2 + i * 0.6666667, y = -2 + j * 0.67).
    const float gridX[] = {-2.0f, -1.3333333f, -0.6666666f, 0.0f, 0.6666667f, 1.3333334f, 2.0f};
    const float gridY[] = {-2.0f, -1.33f, -0.66f, 0.01f, 0.68f, 1.35f, 2.02f};
    auto line = [](const float* grid, float v)
    {
        for (int k = 0; k < 7; ++k)
            if (std::abs(grid[k] - v) < 1e-5f)
                return k;
        return -1;
    };
    std::map<std::pair<int, int>, int> cells;
    for (size_t k = 0; k < bursts.size(); ++k)
    {
        const glm::vec3 origin = bursts[k].GetOrigin();
        const int i = line(gridX, origin.x);
        const int j = line(gridY, origin.y);
        ASSERT_GE(i, 0) << origin.x;
        ASSERT_GE(j, 0) << origin.y;
        EXPECT_EQ(origin.z, 0.0f);
        EXPECT_TRUE(i == 0 || i == 6 || j == 0 || j == 6) << i << ", " << j;
        EXPECT_EQ(bursts[k].GetDirection(), glm::vec3(0, 0, 1));
        EXPECT_EQ(bursts[k].GetTime(), 0.0f);
        ++cells[{i, j}];
        // Two per cell, one after the other, each with its own offsets; i outer, j inner.
        if (k % 2 == 1)
        {
            EXPECT_EQ(bursts[k].GetOrigin(), bursts[k - 1].GetOrigin());
            EXPECT_NE(bursts[k].GetOffsets(), bursts[k - 1].GetOffsets());
        }
    }
    EXPECT_EQ(cells.size(), 24u);
    for (const auto& [cell, count] : cells)
        EXPECT_EQ(count, 2);
    EXPECT_NEAR(bursts.front().GetOrigin().x, -2.0f, 1e-6f);
    EXPECT_NEAR(bursts.back().GetOrigin().x, 2.0f, 1e-5f);
    EXPECT_NEAR(bursts.back().GetOrigin().y, 2.02f, 1e-5f);

    // All of them fall together and are gone after the fall time.
    int frames = 0;
    while (!scene.confetti.GetBursts().empty() && frames < 10000)
    {
        scene.confetti.Update(0.1f);
        ++frames;
    }
    EXPECT_TRUE(scene.confetti.GetBursts().empty());
    EXPECT_NEAR(frames * 0.01, kFallTime, 0.02);
}

// The local stream: one burst per frame from the target, through the VR world transform.
TEST(ConfettiManager, LocalStreamFromTheSharedTarget)
{
    Scene scene;
    auto target = std::make_shared<FakeTarget>();
    target->position = glm::vec3(1.0f, 0.0f, 1.2f);
    target->pose = Handle(glm::vec3(0.0f), glm::vec3(0.0f, -1.0f, 0.0f)); // points along +y
    SB::VRWorldTransform* world = scene.core.GetVRWorldTransform();
    world->SetRotation(static_cast<float>(M_PI / 2)); // +y in tracking space is -x in the scene
    world->SetTranslation(glm::vec3(10.0f, 0.0f, 0.0f));
    scene.confetti.SetSharedTarget(target);
    EXPECT_EQ(scene.confetti.GetSharedTarget(), target);

    scene.confetti.Update(0.01f);
    scene.confetti.Update(0.01f);
    ASSERT_EQ(scene.confetti.GetBursts().size(), 2u);
    const Burst& newest = scene.confetti.GetBursts().back();
    EXPECT_NEAR(newest.GetOrigin().x, 10.0f, 1e-5f);
    EXPECT_NEAR(newest.GetOrigin().y, 1.0f, 1e-5f);
    EXPECT_NEAR(newest.GetOrigin().z, 1.2f, 1e-5f);
    EXPECT_NEAR(newest.GetDirection().x, -1.0f, 1e-5f);
    EXPECT_NEAR(newest.GetDirection().y, 0.0f, 1e-5f);
    // Made this frame: drawn at age 0, then aged by this frame's advance.
    EXPECT_NEAR(newest.GetTime(), 0.001f, 1e-7f);
    EXPECT_NEAR(scene.confetti.GetBursts().front().GetTime(), 0.002f, 1e-7f);

    scene.confetti.SetSharedTarget(nullptr);
    EXPECT_EQ(target.use_count(), 1);
    scene.confetti.Update(0.01f);
    EXPECT_EQ(scene.confetti.GetBursts().size(), 2u);
}

// The ConfettiBuffer items: the flag of the handle an item names follows its time (non-zero
// starts, zero stops, NaN changes nothing); a stream makes one burst per frame from the second
// handle when both flags are set.
TEST(ConfettiManager, SharedConfettiBufferFlags)
{
    Scene scene;
    SharedItems& state = scene.state;
    state.SetUpdated(true);
    state.SetHandle(0, 3, Handle(glm::vec3(1, 1, 1), glm::vec3(0, 0, -1)));
    state.SetHandle(1, 3, Handle(glm::vec3(2, 2, 2), glm::vec3(0, 0, -1)));

    struct Step
    {
        const char* what;
        std::pair<double, bool> item;
        bool first, second;
        int handleUsed; // -1: no burst from slot 3
    };
    const Step steps[] = {
        {"start from the second handle", {5.0, true}, false, true, 1},
        {"the same time again changes nothing", {5.0, true}, false, true, 1},
        {"a stop naming the first handle leaves the second streaming", {0.0, false}, false, true, 1},
        {"start from the first handle too: the second still wins", {6.0, false}, true, true, 1},
        {"a time that is not a number changes nothing", {kNaN, true}, true, true, 1},
        {"stop the second handle", {0.0, true}, true, false, 0},
        {"a zero after a zero is no change: the first handle goes on", {0.0, false}, true, false, 0},
        {"a new start of the first handle", {7.0, false}, true, false, 0},
        {"stop the first handle", {0.0, false}, false, false, -1},
    };
    for (const Step& step : steps)
    {
        state.SetConfetti(3, step.item);
        const size_t before = scene.confetti.GetBursts().size();
        scene.confetti.Update(0.0f);
        EXPECT_EQ(scene.confetti.IsUserEmittingFirst(3), step.first) << step.what;
        EXPECT_EQ(scene.confetti.IsUserEmittingSecond(3), step.second) << step.what;
        const auto& bursts = scene.confetti.GetBursts();
        if (step.handleUsed < 0)
        {
            EXPECT_EQ(bursts.size(), before) << step.what;
            continue;
        }
        ASSERT_EQ(bursts.size(), before + 1) << step.what;
        EXPECT_EQ(bursts.back().GetOrigin(), step.handleUsed == 1 ? glm::vec3(2, 2, 2) : glm::vec3(1, 1, 1))
            << step.what;
        EXPECT_EQ(bursts.back().GetDirection(), glm::vec3(0, 0, 1)) << step.what;
    }
}

// Shared items are read only in frames with a server state; while connected the own slot makes
// no bursts, while not connected every slot does.
TEST(ConfettiManager, SharedItemsNeedAServerStateAndSkipTheOwnSlotWhenConnected)
{
    Scene scene;
    SharedItems& state = scene.state;
    for (int slot : {0, 4})
    {
        state.SetHandle(0, slot, Handle(glm::vec3(slot, 0, 1), glm::vec3(0, 0, -1)));
        state.SetConfetti(slot, {1.5, false});
    }
    state.SetUpdated(false);
    scene.confetti.Update(0.0f);
    EXPECT_FALSE(scene.confetti.IsUserEmittingFirst(0));
    EXPECT_TRUE(scene.confetti.GetBursts().empty());

    struct Case
    {
        int clientState;
        int userId;
        std::set<float> origins; // x of the bursts made
    };
    const Case cases[] = {
        {MultiplayerClient::STATE_CONNECTED, 4, {0.0f}},
        {MultiplayerClient::STATE_CONNECTED, 0, {4.0f}},
        {MultiplayerClient::STATE_PAUSED, 4, {0.0f, 4.0f}},
        {0, -1, {0.0f, 4.0f}},
    };
    state.SetUpdated(true);
    for (const Case& c : cases)
    {
        scene.client->state = c.clientState;
        scene.client->userId = c.userId;
        const size_t before = scene.confetti.GetBursts().size();
        scene.confetti.Update(0.0f);
        std::set<float> origins;
        for (size_t i = before; i < scene.confetti.GetBursts().size(); ++i)
            origins.insert(scene.confetti.GetBursts()[i].GetOrigin().x);
        EXPECT_EQ(origins, c.origins) << "state " << c.clientState << ", user " << c.userId;
        // The own slot's flag still follows its item.
        EXPECT_TRUE(scene.confetti.IsUserEmittingFirst(4));
    }

    // Without a server state the flags keep their values but no user bursts are made.
    state.SetUpdated(false);
    state.SetConfetti(0, {0.0, false});
    const size_t before = scene.confetti.GetBursts().size();
    scene.confetti.Update(0.0f);
    EXPECT_EQ(scene.confetti.GetBursts().size(), before);
    EXPECT_TRUE(scene.confetti.IsUserEmittingFirst(0));
}

TEST(ConfettiManager, PartyModeStartsOneCelebrationPerNewTime)
{
    Scene scene;
    SharedItems& state = scene.state;
    state.SetUpdated(true);
    struct Step
    {
        double partyMode;
        size_t newBursts;
    };
    const Step steps[] = {{0.0, 0}, {12.5, 48}, {12.5, 0}, {kNaN, 0}, {12.5, 0}, {0.0, 0}, {12.5, 0}, {13.0, 48}};
    for (const Step& step : steps)
    {
        state.SetPartyMode(step.partyMode);
        const size_t before = scene.confetti.GetBursts().size();
        scene.confetti.Update(0.0f);
        EXPECT_EQ(scene.confetti.GetBursts().size() - before, step.newBursts) << "party mode " << step.partyMode;
    }
}

// A peer's stream that starts far above the floor keeps its bursts alive for long: the live
// bursts are capped and new ones dropped at the cap. The renderer is cleared every frame, as a
// frame does, so it holds one frame's points: each live burst's visible particles once.
TEST(ConfettiManager, LiveBurstsAreCapped)
{
    Scene scene;
    GeometryRenderer* renderer = scene.core.GetGeometryRenderer();
    ASSERT_NE(renderer, nullptr);
    // Up to the cap in one frame: celebrations, each burst drawn once at age 0.
    const size_t celebrations = ConfettiManager::kMaxBursts / 48 + 1;
    for (size_t i = 0; i < celebrations; ++i)
        scene.confetti.Burst();
    ASSERT_EQ(scene.confetti.GetBursts().size(), ConfettiManager::kMaxBursts);
    EXPECT_EQ(renderer->GetVertices().size(), ConfettiManager::kMaxBursts * 20);

    // Every peer streams from high above the floor: nothing more is added.
    SharedItems& state = scene.state;
    state.SetUpdated(true);
    for (int slot = 0; slot < 32; ++slot)
    {
        state.SetHandle(1, slot, Handle(glm::vec3(0, 0, 1e6f), glm::vec3(0, 0, -1)));
        state.SetConfetti(slot, {1.0, true});
    }
    for (int frame = 0; frame < 3; ++frame)
    {
        renderer->Clear(false);
        scene.confetti.Update(0.011f);
        ASSERT_EQ(scene.confetti.GetBursts().size(), ConfettiManager::kMaxBursts) << "frame " << frame;
        // Early in their flight every particle of every burst is above the floor.
        EXPECT_EQ(renderer->GetVertices().size(), ConfettiManager::kMaxBursts * 20) << "frame " << frame;
        EXPECT_EQ(renderer->GetGlowPointIndices().size(), ConfettiManager::kMaxBursts * 20) << "frame " << frame;
    }
    EXPECT_TRUE(scene.confetti.IsUserEmittingSecond(5));
}

// Each update adds one batch of glow points per burst to the core's geometry renderer: the
// particles above the floor, half side 0.005, each in its colour of the indexed colour table
// with alpha 255.
TEST(ConfettiManager, BurstsDrawTheirVisibleParticlesAsGlowPoints)
{
    Scene scene;
    GeometryRenderer* renderer = scene.core.GetGeometryRenderer();
    ASSERT_NE(renderer, nullptr);
    // Launched sideways just above the floor: the particles with a downward offset soon fall
    // below it while the last one (the steepest) still rises.
    std::srand(17);
    auto target = std::make_shared<FakeTarget>();
    target->position = glm::vec3(0.0f, 0.0f, -0.3f);
    target->pose = Handle(glm::vec3(0.0f), glm::vec3(-1.0f, 0.0f, 0.0f)); // launches along +x
    scene.confetti.SetSharedTarget(target);
    scene.confetti.Update(0.0f);
    scene.confetti.SetSharedTarget(nullptr);
    ASSERT_EQ(scene.confetti.GetBursts().size(), 1u);
    // Made this frame: drawn at age 0 (all 20 at the origin), then after the aging (age 0 again).
    EXPECT_EQ(renderer->GetVertices().size(), 40u);
    EXPECT_EQ(renderer->GetGlowPointIndices().size(), 40u);

    const ConfettiManager::ConfettiBurst& burst = scene.confetti.GetBursts().front();
    int hiddenSeen = 0;
    for (int frame = 0; frame < 6; ++frame)
    {
        renderer->Clear(false);
        scene.confetti.Update(0.05f);
        ASSERT_EQ(scene.confetti.GetBursts().size(), 1u);
        std::vector<std::pair<glm::vec3, int>> expected; // position, particle
        for (int j = 0; j < 20; ++j)
        {
            const glm::vec3 p = burst.GetParticlePosition(j);
            if (p.z > -0.5f)
                expected.emplace_back(p, j);
        }
        hiddenSeen = std::max(hiddenSeen, 20 - static_cast<int>(expected.size()));
        const auto& vertices = renderer->GetVertices();
        ASSERT_EQ(vertices.size(), expected.size()) << "frame " << frame;
        EXPECT_EQ(renderer->GetGlowPointIndices().size(), expected.size()) << "frame " << frame;
        for (size_t k = 0; k < expected.size(); ++k)
        {
            const auto& [p, j] = expected[k];
            const glm::vec3 colour = GetIndexedColorVec3(j);
            EXPECT_EQ(vertices[k].position, p) << "frame " << frame << " particle " << j;
            EXPECT_EQ(vertices[k].size, 0.005f);
            EXPECT_EQ(vertices[k].color[0], static_cast<uint8_t>(static_cast<int>(colour.r))) << j;
            EXPECT_EQ(vertices[k].color[1], static_cast<uint8_t>(static_cast<int>(colour.g))) << j;
            EXPECT_EQ(vertices[k].color[2], static_cast<uint8_t>(static_cast<int>(colour.b))) << j;
            EXPECT_EQ(vertices[k].color[3], 255);
        }
    }
    // The frames above covered particles below the floor (left out) beside visible ones.
    EXPECT_GT(hiddenSeen, 0);
    EXPECT_LT(hiddenSeen, 20);
}

TEST(ConfettiManager, TheCoreOwnsOneWithGraphicsOnly)
{
    Core withGraphics(glm::ivec2(96, 96), true);
    Core without;
    ASSERT_NE(withGraphics.GetConfettiManager(), nullptr);
    EXPECT_EQ(without.GetConfettiManager(), nullptr);
    EXPECT_EQ(without.GetWorldState(), nullptr);
    // With a fresh world state (no change received) only the local stream and the aging run.
    withGraphics.GetConfettiManager()->Burst();
    withGraphics.GetConfettiManager()->Update(0.01f);
    EXPECT_EQ(withGraphics.GetConfettiManager()->GetBursts().size(), 48u);
}
} // namespace
