// The key frame tool's logic as a user holds it: the trigger records the shared scene as a key
// frame (rotation items cleared, a covering key frame keeps its time and hold), the refusals
// (no project, capturing, other buttons), copying the previous key frame, the radial entries,
// and sliding along the timeline while "Increase" or "Decrease" is held.
#include "toolchain/components/keyframetool/keyframetoollogic.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "toolchain/components/keyframetool/keyframerig.h"
#include "configsettings/configmanager.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "multiplayer/multiplayerclient.h"
#include "statesync/worldstate.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class KeyFrameLogic : public KeyFrameRig
{
protected:
    void SetUp() override
    {
        KeyFrameRig::SetUp();
        if (HasFatalFailure())
            return;
        logic = tool->GetComponent<KeyFrameToolLogic>();
        ASSERT_NE(logic, nullptr);
    }
    bool Trigger(unsigned button = kTrigger)
    {
        return logic->OnButtonPress(Controller(kRight), Controller(kLeft), button);
    }
    // The rotation items of the shared state.
    void SetRotation(int count, const glm::vec3& direction, const glm::vec3& point)
    {
        MultiplayerClient* client = core->GetMultiplayerClient();
        client->UpdateRotationCount(count);
        client->UpdateRotationDirection(direction);
        client->UpdateRotationPoint(point);
    }
    int RotationCount() const
    {
        return core->GetWorldState()->GetBlockValue<int32_t>(StateSync::StateBlock::kRotationCount);
    }
    glm::vec3 RotationVector(size_t offset) const { return core->GetWorldState()->GetBlockValue<glm::vec3>(offset); }

    KeyFrameToolLogic* logic = nullptr;
};

// A press inside a key frame's hold takes the current state into that key frame; the rotation
// the state carried is cleared first, so the key frame spins nothing; its time and hold stay.
TEST_F(KeyFrameLogic, TriggerRecapturesTheCoveringKeyFrameWithoutRotation)
{
    SetRotation(1, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(2000, 1000, true);
    ASSERT_TRUE(track->HasRotationAt(2000));
    manager->SetTime(2500, false);
    manager->SetAreMenusDirty(false, false);
    EXPECT_TRUE(Trigger());
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {2000, 1000}}));
    EXPECT_FALSE(track->HasRotationAt(2000));
    EXPECT_EQ(RotationCount(), 0);
    EXPECT_EQ(RotationVector(StateSync::StateBlock::kRotationDirection), glm::vec3(0.0f));
    EXPECT_EQ(RotationVector(StateSync::StateBlock::kRotationPoint), glm::vec3(0.0f));
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(manager->GetShowIndicators());
    // Between key frames a press adds one with hold 0 at the time.
    manager->SetTime(5000, false);
    EXPECT_TRUE(Trigger());
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {2000, 1000}, {5000, 0}}));
}

// Only the trigger records, and only with a project and while no video is captured.
TEST_F(KeyFrameLogic, RefusalsRecordNothing)
{
    manager->SetTime(1000, false);
    for (unsigned button : {kMenu, 1u, kGrip, kTouchpad, 5u})
    {
        EXPECT_FALSE(Trigger(button)) << button;
        EXPECT_TRUE(track->GetKeyFrameTimes().empty()) << button;
    }
    manager->SetIsCapturing(true);
    EXPECT_FALSE(Trigger());
    manager->SetIsCapturing(false);
    EXPECT_TRUE(track->GetKeyFrameTimes().empty());
    logic->CopyPreviousKeyFrame();
    EXPECT_TRUE(track->GetKeyFrameTimes().empty()) << "copying with no key frame adds nothing";
    EXPECT_FALSE(manager->GetUsePrevCamera());
    core->CloseProjects();
    EXPECT_FALSE(Trigger());
    logic->CopyPreviousKeyFrame();
    EXPECT_TRUE(track->GetKeyFrameTimes().empty());
}

// With a key frame before the time, copying the previous key frame adds one at the time.
TEST_F(KeyFrameLogic, CopyPreviousAddsAKeyFrameAtTheTime)
{
    track->AddKeyFrame(0, 500, true);
    manager->SetTime(3000, false);
    logic->CopyPreviousKeyFrame();
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 500}, {3000, 0}}));
    EXPECT_FALSE(manager->GetUsePrevCamera()) << "the track takes the flag back";
}

// The radial entries and the indicator toggle, from both starting settings.
TEST_F(KeyFrameLogic, RadialEntriesAndTheIndicatorToggle)
{
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Copy Previous Keyframe");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left), "Decrease Place On Timeline");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Right), "Increase Place On Timeline");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Center), "Cancel");
    for (const bool hidden : {false, true})
    {
        ConfigManager::SetBoolVariable("hideKeyFrameIndicatorsByDefault", hidden);
        logic->Initialize(pugi::xml_node());
        manager->SetShowIndicators(!hidden);
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), hidden ? "Show Frames" : "Hide Frames");
        logic->ToggleFrames();
        EXPECT_EQ(manager->GetShowIndicators(), hidden);
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), hidden ? "Hide Frames" : "Show Frames");
    }
    ConfigManager::SetBoolVariable("hideKeyFrameIndicatorsByDefault", false);
}

// Holding a slide entry moves 100 ms of timeline per whole 0.05 s held (two seconds a second);
// the rest of a frame's time waits for the next frame; the time never goes below 0.
TEST_F(KeyFrameLogic, SlidingAlongTheTimeline)
{
    struct Case
    {
        const char* name;
        bool increase;
        int fromMs;
        std::vector<float> frames; // seconds
        int toMs;
    };
    const std::vector<Case> cases = {
        {"one second in sixteenths", true, 0, std::vector<float>(16, 0.0625f), 2000},
        {"0.12 s: two steps, 0.02 s kept", true, 1000, {0.12f}, 1200},
        {"the kept 0.02 s and 0.04 s make a step", true, 1000, {0.12f, 0.04f}, 1300},
        {"under one step", true, 1000, {0.03f}, 1000},
        {"back half a second", false, 3000, {0.25f, 0.25f}, 2000},
        {"back at 0 stays at 0", false, 0, {0.2f}, 0},
    };
    for (const Case& c : cases)
    {
        manager->SetTime(c.fromMs, false);
        c.increase ? logic->StartIncrease() : logic->StartDecrease();
        for (const float dt : c.frames)
            logic->Update(dt);
        logic->StopMoving();
        EXPECT_EQ(manager->GetTime(), c.toMs) << c.name;
    }
}

// With move key frame on, holding "Increase" carries the key frame under the cursor (and the
// later ones) along.
TEST_F(KeyFrameLogic, SlidingMovesTheKeyFrameInMoveMode)
{
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(1000, 500, true);
    track->AddKeyFrame(3000, 0, true);
    manager->SetTime(1000, false);
    logic->SetMoveKeyFrame(true);
    logic->StartIncrease();
    for (int i = 0; i < 8; ++i)
        logic->Update(0.0625f); // half a second: 1000 ms
    logic->StopMoving();
    EXPECT_EQ(manager->GetTime(), 2000);
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {2000, 500}, {4000, 0}}));
}

// The radial menu drives the slide: the thumb on "Increase" starts it, releasing the pad on
// the entry ends it.
TEST_F(KeyFrameLogic, TheRadialEntryStartsAndEndsTheSlide)
{
    Thumb(kRight, 0.9f, 0.0f);
    Frame();
    Press(kRight, kTouchpad);
    Frame();
    EXPECT_TRUE(logic->IsIncreasing());
    Release(kRight, kTouchpad);
    Frame();
    EXPECT_FALSE(logic->IsIncreasing());
}
} // namespace
