// Swipe control with the scripted OpenVR and Oculus runtimes: which variant each headset and
// controller gets, touch-pad swipes by duration, length and direction, thumbstick flicks and
// their re-arming, blocks, the radial menu, the setting, and the world operations themselves
// (45 degrees about the head, height steps clamped to -0.75 .. 3.0).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

constexpr float kQuarterPi = 0.7853982f;

// What one gesture did to the world transform.
enum Effect
{
    None,
    TurnRight,
    TurnLeft,
    Up,
    Down
};

const char* Name(Effect effect)
{
    const char* names[] = {"none", "turn right", "turn left", "up", "down"};
    return names[effect];
}

class SwipeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vr = std::make_unique<TestUtil::HeadsetCore>();
        ConfigManager::SetBoolVariable("swipeToRotate", true);
        core = vr->core.get();
        toolchain = vr->toolchain.get();
        selector = vr->selector;
        world = vr->world;
        tool = std::make_unique<Tool>(core, "t");
        tool->SetHand(true);
        swipe = tool->AddComponent<SwipeControlComponent>();
    }
    void TearDown() override
    {
        tool.reset();
        vr.reset();
    }
    // State 3 with the right controller in the tool.
    void EnterOpenVR(const std::string& manufacturer, const std::string& model = "knuckles")
    {
        ASSERT_TRUE(vr->EnterOpenVR(manufacturer, model));
        tool->SetController(toolchain->GetRightController());
    }
    OpenVR::ControllerState& Right() { return vr->RightState(); }
    // The world's angle and translation, and what changed since the last call once the
    // transitions have run out.
    Effect Observe()
    {
        world->Update(0.5f);
        const float angle = world->GetRotationAngle();
        const float z = world->GetTranslation().z;
        Effect effect = None;
        if (std::fabs(angle - m_angle) > 1e-4f)
            effect = angle < m_angle ? TurnRight : TurnLeft;
        else if (std::fabs(z - m_z) > 1e-5f)
            effect = z > m_z ? Up : Down;
        m_angle = angle;
        m_z = z;
        return effect;
    }
    // One touch of the pad: from start to end, held for the frames, then lifted.
    Effect Swipe(glm::vec2 start, glm::vec2 end, int frames, float dt, bool click = false)
    {
        Observe();
        auto& state = Right();
        const uint64_t pad = 1ull << OpenVR::ButtonId_Axis0;
        state.axis[0] = {start.x, start.y};
        state.buttonTouched = pad;
        swipe->OnTouch(tool->GetController(), nullptr, 3);
        state.axis[0] = {end.x, end.y};
        for (int i = 0; i < frames; ++i)
        {
            state.buttonPressed = click && i == frames / 2 ? pad : 0;
            tool->GetComponent<SwipeControlComponent>()->Update(dt);
        }
        state.buttonPressed = 0;
        state.buttonTouched = 0;
        EXPECT_FALSE(swipe->OnUntouch(tool->GetController(), nullptr, 3));
        return Observe();
    }
    // One frame with the stick at (x, y).
    Effect Stick(float x, float y)
    {
        Observe();
        Right().axis[0] = {x, y};
        swipe->Update(0.011f);
        return Observe();
    }

    std::unique_ptr<TestUtil::HeadsetCore> vr;
    Core* core = nullptr;
    Toolchain* toolchain = nullptr;
    VRSelector* selector = nullptr;
    SB::VRWorldTransform* world = nullptr;
    std::unique_ptr<Tool> tool;
    SwipeControlComponent* swipe = nullptr;
    float m_angle = 0.0f;
    float m_z = 0.0f;
};
} // namespace

// Outside VR no variant is chosen: touches are not forwarded and blocks do nothing. In VR the
// Oculus headset and the Windows Mixed Reality thumbstick controllers get the thumbstick, every
// other controller the touch pad; the choice is made again only when the headset kind changes.
TEST_F(SwipeTest, TheVariantFollowsTheHeadsetAndTheController)
{
    swipe->Update(0.1f);
    EXPECT_EQ(swipe->GetActiveDevice(), nullptr);
    EXPECT_FALSE(swipe->OnTouch(nullptr, nullptr, 3));
    swipe->BlockSwipe();

    const struct
    {
        const char* manufacturer;
        const char* model;
        bool thumbstick;
    } cases[] = {
        {"HTC", "knuckles", false},
        {"Oculus", "knuckles", true},
        {"WindowsMR", "WindowsMR: 0x045E/0x066A/0/1", true},
        {"WindowsMR", "WindowsMR: 0x045E/0x066A/0/2", true},
        {"WindowsMR", "WindowsMR: 0x045E/0x066A/0/3", false},
        {"Valve", "WindowsMR: 0x045E/0x066A/0/1", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.manufacturer) + " " + c.model);
        tool = std::make_unique<Tool>(core, "t");
        tool->SetHand(true);
        swipe = tool->AddComponent<SwipeControlComponent>();
        EnterOpenVR(c.manufacturer, c.model);
        swipe->Update(0.01f);
        EXPECT_EQ(swipe->GetActiveDevice(), c.thumbstick ? static_cast<SwipeControlDevice*>(swipe->GetThumbstick())
                                                         : static_cast<SwipeControlDevice*>(swipe->GetTouchpad()));
    }
    // HTC first: the touch pad; another controller model alone changes nothing; an Oculus
    // headset does.
    tool = std::make_unique<Tool>(core, "t");
    swipe = tool->AddComponent<SwipeControlComponent>();
    EnterOpenVR("HTC");
    swipe->Update(0.01f);
    EXPECT_EQ(swipe->GetActiveDevice(), swipe->GetTouchpad());
    vr->headsets.OpenVR().devices[2].strings[OpenVR::Prop_ModelNumber_String] = "WindowsMR: 0x045E/0x066A/0/1";
    vr->headsets.OpenVR().devices[1].strings[OpenVR::Prop_ModelNumber_String] = "WindowsMR: 0x045E/0x066A/0/1";
    swipe->Update(0.01f);
    EXPECT_EQ(swipe->GetActiveDevice(), swipe->GetTouchpad());
    vr->headsets.OpenVR().devices[0].strings[OpenVR::Prop_ManufacturerName_String] = "Oculus";
    swipe->Update(0.01f);
    EXPECT_EQ(swipe->GetActiveDevice(), swipe->GetThumbstick());
    // The Oculus runtime.
    tool = std::make_unique<Tool>(core, "t");
    swipe = tool->AddComponent<SwipeControlComponent>();
    vr->headsets.SetPresent(false, true);
    ASSERT_TRUE(selector->TrySetState(2));
    swipe->Update(0.01f);
    EXPECT_EQ(swipe->GetActiveDevice(), swipe->GetThumbstick());
}

// Touch-pad swipes: more than 0.05 s and less than 0.35 s, longer than 0.4, within 30 degrees of
// an axis.
TEST_F(SwipeTest, TouchpadSwipesNeedTheirDurationLengthAndDirection)
{
    EnterOpenVR("HTC");
    swipe->Update(0.0f);
    ASSERT_EQ(swipe->GetActiveDevice(), swipe->GetTouchpad());
    const struct
    {
        const char* name;
        glm::vec2 start, end;
        int frames;
        float dt;
        Effect effect;
    } cases[] = {
        {"right in 0.2 s (length 0.608, cosine 0.986)", {-0.3f, 0.0f}, {0.3f, 0.1f}, 4, 0.05f, TurnRight},
        {"the same in 0.4 s", {-0.3f, 0.0f}, {0.3f, 0.1f}, 8, 0.05f, None},
        {"the same in 0.03 s", {-0.3f, 0.0f}, {0.3f, 0.1f}, 1, 0.03f, None},
        {"left", {0.3f, 0.0f}, {-0.3f, 0.0f}, 4, 0.05f, TurnLeft},
        {"up", {0.0f, -0.3f}, {0.05f, 0.3f}, 4, 0.05f, Up},
        {"down", {0.0f, 0.3f}, {0.0f, -0.3f}, 4, 0.05f, Down},
        {"too short (length 0.3)", {0.0f, 0.0f}, {0.0f, 0.3f}, 4, 0.05f, None},
        {"diagonal", {0.0f, 0.0f}, {0.4f, 0.4f}, 4, 0.05f, None},
        {"no movement", {0.2f, 0.2f}, {0.2f, 0.2f}, 4, 0.05f, None},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(Name(Swipe(c.start, c.end, c.frames, c.dt)), Name(c.effect));
        EXPECT_EQ(swipe->GetTouchpad()->GetElapsed(), 0.0f);
        EXPECT_EQ(swipe->GetTouchpad()->GetStart(), glm::vec2(0.0f));
    }
    // A click of the pad during the touch spoils the swipe.
    EXPECT_STREQ(Name(Swipe({-0.3f, 0.0f}, {0.3f, 0.1f}, 4, 0.05f, true)), Name(None));
}

// A block lasts until the next touch; the radial menu of the tool's hand stops swipes; with the
// setting off nothing moves; outside VR the timing is dropped.
TEST_F(SwipeTest, TouchpadSwipesStopForBlocksMenusAndTheSetting)
{
    EnterOpenVR("HTC");
    swipe->Update(0.0f);
    const glm::vec2 from(-0.3f, 0.0f), to(0.3f, 0.1f);
    // Blocked after the touch: no step; the next touch lifts the block.
    {
        Observe();
        auto& state = Right();
        state.axis[0] = {from.x, from.y};
        state.buttonTouched = 1ull << OpenVR::ButtonId_Axis0;
        swipe->OnTouch(tool->GetController(), nullptr, 3);
        swipe->BlockSwipe();
        state.axis[0] = {to.x, to.y};
        for (int i = 0; i < 4; ++i)
            swipe->Update(0.05f);
        state.buttonTouched = 0;
        swipe->OnUntouch(tool->GetController(), nullptr, 3);
        EXPECT_EQ(Observe(), None);
    }
    EXPECT_EQ(Swipe(from, to, 4, 0.05f), TurnRight);

    // The right hand's radial menu (view 5) shown.
    VirtualDisplay* display = core->GetVirtualDisplay();
    display->SetControllers(toolchain->GetRightController(), toolchain->GetLeftController());
    display->SetViewVisible(5, true);
    ASSERT_TRUE(display->IsViewVisible(5));
    EXPECT_EQ(Swipe(from, to, 4, 0.05f), None);
    // A left-hand tool looks at view 4.
    display->SetViewVisible(4, false);
    tool->SetHand(false);
    EXPECT_EQ(Swipe(from, to, 4, 0.05f), TurnRight);
    tool->SetHand(true);
    display->SetViewVisible(5, false);

    ConfigManager::SetBoolVariable("swipeToRotate", false);
    EXPECT_EQ(Swipe(from, to, 4, 0.05f), None);
    ConfigManager::SetBoolVariable("swipeToRotate", true);

    // Outside VR the variant's own update drops the timing.
    SwipeControlTouchpad* pad = swipe->GetTouchpad();
    Right().buttonTouched = 1ull << OpenVR::ButtonId_Axis0;
    pad->OnTouch(tool->GetController(), nullptr, 3);
    pad->Update(0.1f);
    EXPECT_FLOAT_EQ(pad->GetElapsed(), 0.1f);
    ASSERT_TRUE(selector->TrySetState(0));
    pad->Update(0.1f);
    EXPECT_EQ(pad->GetElapsed(), 0.0f);
    EXPECT_EQ(pad->GetStart(), glm::vec2(0.0f));
}

// Thumbstick flicks: one step per flick past 0.85, re-armed only back within 0.2 of the centre;
// (0.6, 0.6) passes neither threshold and keeps the stick armed; a block lasts until an untouch,
// which also disarms.
TEST_F(SwipeTest, ThumbstickFlicksStepOncePerReturnToTheCentre)
{
    EnterOpenVR("Oculus");
    // The stick is pushed before its first update: it was never seen at its centre.
    Right().axis[0] = {0.95f, 0.0f};
    swipe->Update(0.0f);
    ASSERT_EQ(swipe->GetActiveDevice(), swipe->GetThumbstick());
    EXPECT_FALSE(swipe->GetThumbstick()->IsArmed());
    const struct
    {
        float x, y;
        Effect effect;
    } frames[] = {
        {0.95f, 0.0f, None},   // never centred yet
        {0.0f, 0.0f, None},    // arms
        {0.9f, 0.1f, TurnRight}, {0.9f, 0.1f, None}, {0.95f, 0.0f, None},
        {0.1f, 0.0f, None},    // arms again
        {0.6f, 0.6f, None},    {0.0f, 0.9f, Up},
        {0.05f, 0.05f, None},  {-0.9f, 0.0f, TurnLeft},
        {0.1f, 0.1f, None},    {0.0f, -0.9f, Down},
        {0.0f, 0.0f, None},    {0.9f, 0.9f, TurnRight}, // x is tested first
    };
    for (size_t i = 0; i < std::size(frames); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(Name(Stick(frames[i].x, frames[i].y)), Name(frames[i].effect));
    }
    SwipeControlThumbstick* stick = swipe->GetThumbstick();
    EXPECT_FALSE(stick->IsArmed());
    Stick(0.0f, 0.0f);
    EXPECT_TRUE(stick->IsArmed());
    swipe->BlockSwipe();
    EXPECT_EQ(Stick(0.9f, 0.0f), None);
    EXPECT_FALSE(swipe->OnUntouch(tool->GetController(), nullptr, 4));
    EXPECT_FALSE(stick->IsBlocked());
    EXPECT_FALSE(stick->IsArmed());
    EXPECT_EQ(Stick(0.9f, 0.0f), None);
    EXPECT_EQ(Stick(0.0f, 0.0f), None);
    EXPECT_EQ(Stick(0.9f, 0.0f), TurnRight);
    // A tool without a controller does nothing.
    tool->SetController(nullptr);
    Stick(0.0f, 0.0f);
    EXPECT_EQ(Stick(0.9f, 0.0f), None);
}

// A turn keeps the head where it is in the scene while the world turns 45 degrees; the height
// steps by 0.25 and stops at 3.0 and -0.75.
TEST_F(SwipeTest, TurnsKeepTheHeadAndHeightsAreClamped)
{
    SwipeControlTouchpad* device = swipe->GetTouchpad();
    world->SetHeadPosition(glm::vec3(0.3f, 0.4f, 1.6f));
    world->SetRotation(0.2f);
    world->SetTranslation(glm::vec3(1.0f, 2.0f, 0.5f));
    const glm::vec3 head = world->GetWorldHeadPosition();
    device->Turn(true);
    world->Update(0.5f);
    EXPECT_NEAR(world->GetRotationAngle(), 0.2f - kQuarterPi, 1e-5f);
    const glm::vec3 after = world->GetWorldHeadPosition();
    EXPECT_NEAR(after.x, head.x, 1e-5f);
    EXPECT_NEAR(after.y, head.y, 1e-5f);
    EXPECT_NEAR(after.z, head.z, 1e-5f);
    for (int i = 0; i < 2; ++i)
    {
        device->Turn(false);
        world->Update(0.5f);
    }
    EXPECT_NEAR(world->GetRotationAngle(), 0.2f + kQuarterPi, 1e-4f);

    const struct
    {
        float from;
        bool up;
        float to;
    } heights[] = {{2.9f, true, 3.0f}, {3.0f, true, 3.0f}, {-0.6f, false, -0.75f}, {0.0f, true, 0.25f},
                   {0.0f, false, -0.25f}};
    for (const auto& h : heights)
    {
        SCOPED_TRACE(h.from);
        world->SetTranslation(glm::vec3(1.0f, 2.0f, h.from));
        device->ShiftHeight(h.up);
        world->Update(0.5f);
        EXPECT_NEAR(world->GetTranslation().z, h.to, 1e-6f);
        EXPECT_EQ(world->GetTranslation().x, 1.0f);
        EXPECT_EQ(world->GetTranslation().y, 2.0f);
    }
    ConfigManager::SetBoolVariable("swipeToRotate", false);
    world->SetTranslation(glm::vec3(0.0f));
    device->ShiftHeight(true);
    device->Turn(true);
    world->Update(0.5f);
    EXPECT_EQ(world->GetTranslation(), glm::vec3(0.0f));
}
