// The tracked-device base's smoothed pose setters, the placeholder controller, the null device's
// one controller report and the tool chain's marking of the hands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "toolchain/toolchain.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

class PlainDevice : public SB::VR::TrackedDevice
{
public:
    PlainDevice() : TrackedDevice("plain", 3) {}
};

glm::mat4 RotationZ(float degrees)
{
    const float c = std::cos(glm::radians(degrees)), s = std::sin(glm::radians(degrees));
    glm::mat4 m(1.0f);
    m[0][0] = c;
    m[0][1] = s;
    m[1][0] = -s;
    m[1][1] = c;
    return m;
}

void ExpectMat(const glm::mat4& actual, const glm::mat4& expected, const char* what)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << what << " [" << c << "][" << r << "]";
}

class Listener : public SB::VR::IControllerListener
{
public:
    void OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int) override {}
    void OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int) override {}
    void OnButtonTouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int) override {}
    void OnButtonUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int) override {}
    void SetControllers(const SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                        SB::VR::IControllerPtr right) override
    {
        ++calls;
        lastCount = devices.size();
        hadLeft = left != nullptr;
        hadRight = right != nullptr;
    }
    int calls = 0;
    size_t lastCount = 99;
    bool hadLeft = true;
    bool hadRight = true;
};

class TrackedDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::LoadConfig(); }
    void TearDown() override { ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f); }
};
} // namespace

// With smoothing 4 the first pose is taken whole, each later one moves a quarter of the way
// (positions component by component, rotations along the arc: 90 -> 0 degrees about Z gives 67.5).
TEST_F(TrackedDeviceTest, SmoothingFourMovesAQuarterOfTheWayAfterTheFirstPose)
{
    ConfigManager::SetFloatVariable("controllerSmoothing", 4.0f);
    PlainDevice device;
    device.SetPosition(glm::vec3(4.0f, 0.0f, -2.0f));
    EXPECT_EQ(device.GetStoredPosition(), glm::vec3(4.0f, 0.0f, -2.0f));
    device.SetPosition(glm::vec3(8.0f, 8.0f, 2.0f));
    EXPECT_EQ(device.GetStoredPosition(), glm::vec3(5.0f, 2.0f, -1.0f));

    device.SetTransform(RotationZ(90.0f));
    ExpectMat(device.GetStoredTransform(), RotationZ(90.0f), "first rotation");
    device.SetTransform(glm::mat4(1.0f));
    glm::mat4 expected(1.0f);
    expected[0][0] = 0.38268343f; // cos 67.5
    expected[0][1] = 0.92387953f; // sin 67.5
    expected[1][0] = -0.92387953f;
    expected[1][1] = 0.38268343f;
    ExpectMat(device.GetStoredTransform(), expected, "a quarter of the way back");
}

// Smoothing 1 follows every pose exactly; values below 1 and NaN act as 1 (no overshoot, no
// division by zero).
TEST_F(TrackedDeviceTest, SmoothingOneAndInvalidValuesFollowExactly)
{
    for (float value : {1.0f, 0.5f, 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        ConfigManager::SetFloatVariable("controllerSmoothing", value);
        PlainDevice device;
        device.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
        device.SetPosition(glm::vec3(-1.0f, 0.5f, 7.0f));
        EXPECT_EQ(device.GetStoredPosition(), glm::vec3(-1.0f, 0.5f, 7.0f)) << value;
        device.SetTransform(RotationZ(30.0f));
        device.SetTransform(RotationZ(-50.0f));
        ExpectMat(device.GetStoredTransform(), RotationZ(-50.0f), "exact");
    }
}

// The placeholder stores poses unsmoothed and reports two zero axes and five released buttons.
TEST_F(TrackedDeviceTest, PlaceholderControllerReportsZerosAndStoresPosesWhole)
{
    ConfigManager::SetFloatVariable("controllerSmoothing", 4.0f);
    SB::VR::VRController right("right", 1, true);
    EXPECT_EQ(right.GetDeviceType(), SB::VR::DEVICE_CONTROLLER);
    EXPECT_TRUE(right.IsRight());
    EXPECT_EQ(right.GetAxes(), std::vector<glm::vec2>(2, glm::vec2(0.0f)));
    EXPECT_EQ(right.GetButtons(), std::vector<int>(5, 0));
    right.SetPosition(glm::vec3(1.0f));
    right.SetPosition(glm::vec3(5.0f));
    EXPECT_EQ(right.GetPosition(), glm::vec3(5.0f));
    right.TriggerHapticPulse(10.0f, 0);
    EXPECT_EQ(right.GetButtons(), std::vector<int>(5, 0));
}

// The null device reports its empty list and no controllers once, and again after Init.
TEST_F(TrackedDeviceTest, NullDeviceSendsControllersOncePerInit)
{
    SB::VR::NullVR device;
    device.Init(0, 0);
    Listener listener;
    device.PollEvents(listener);
    device.PollEvents(listener);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.lastCount, 0u);
    EXPECT_FALSE(listener.hadLeft);
    EXPECT_FALSE(listener.hadRight);
    EXPECT_TRUE(device.GetControllers().empty());
    device.Init(0, 0);
    device.PollEvents(listener);
    EXPECT_EQ(listener.calls, 2);
}

// The tool chain marks the right controller right and the left one left, whatever they said.
TEST_F(TrackedDeviceTest, ToolchainMarksTheHands)
{
    Toolchain chain(nullptr);
    auto left = std::make_shared<SB::VR::VRController>("a", 0, true);
    auto right = std::make_shared<SB::VR::VRController>("b", 1, false);
    chain.SetControllers({left, right}, left, right);
    EXPECT_FALSE(left->IsRight());
    EXPECT_TRUE(right->IsRight());
    EXPECT_EQ(chain.GetLeftController(), left);
    EXPECT_EQ(chain.GetMultiplayerFakeController()->GetName(), "multiplayerFakeController");
    EXPECT_EQ(chain.GetMultiplayerFakeController()->GetDeviceIndex(), -1);
}
