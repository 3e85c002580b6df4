// The Oculus client layer without a runtime, and the Oculus device on a scripted runtime without
// GL: start-up, controller upkeep, button events, haptics and the mirror's option.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/fakeoculus.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "libs/oculussdk/libovr/shim/ovr_capishim.h"
#include "sbframework/sbvr/oculusvr/oculuscontroller.h"
#include "sbframework/sbvr/oculusvr/oculusvr.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

template <typename T>
bool AllZero(const T& record)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof(T); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Records like the tool chain: marks the hands and logs the events.
class Listener : public SB::VR::IControllerListener
{
public:
    void OnButtonPress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override { Add("press", c, o, b); }
    void OnButtonUnpress(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override
    {
        Add("unpress", c, o, b);
    }
    void OnButtonTouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override { Add("touch", c, o, b); }
    void OnButtonUntouch(SB::VR::IControllerPtr c, SB::VR::IControllerPtr o, int b) override
    {
        Add("untouch", c, o, b);
    }
    void SetControllers(const SB::VR::TrackedDeviceList& list, SB::VR::IControllerPtr l,
                        SB::VR::IControllerPtr r) override
    {
        ++setCalls;
        names.clear();
        for (const auto& device : list)
            names.push_back(device->GetName());
        if (l)
            l->SetIsRight(false);
        if (r)
            r->SetIsRight(true);
        left = l;
        right = r;
    }
    void Add(const char* kind, const SB::VR::IControllerPtr& c, const SB::VR::IControllerPtr& o, int b)
    {
        events.push_back(std::string(kind) + " " + (c ? c->GetName() : "-") + " " + (o ? o->GetName() : "-") + " " +
                         std::to_string(b));
    }
    std::vector<std::string> events;
    std::vector<std::string> names;
    int setCalls = 0;
    SB::VR::IControllerPtr left, right;
};

class OculusVRTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
    }
    std::unique_ptr<SB::VR::OculusVR> Start()
    {
        runtime.Install();
        auto device = std::make_unique<SB::VR::OculusVR>();
        EXPECT_TRUE(device->Init(0, 0));
        EXPECT_TRUE(device->IsReady());
        device->CreateEyeTargets();
        return device;
    }
    void Frame(SB::VR::OculusVR& device, float dt = 0.011f)
    {
        device.Update(dt);
        device.PollEvents(listener);
    }
    TestUtil::FakeOculus runtime;
    Listener listener;
};
} // namespace

// Without a runtime every call reports "not initialised" (-1004) with zero-filled records and a
// zero clock; starting finds nothing to load; a runtime lacking an entry point is not loaded.
TEST_F(OculusVRTest, UnloadedLayerAnswersNotInitialisedWithZeroedRecords)
{
    ovrShim_InstallRuntime(nullptr);
    ovrSession session = reinterpret_cast<ovrSession>(this);
    ovrGraphicsLuid luid{};
    EXPECT_EQ(ovr_Create(&session, &luid), -1004);
    EXPECT_EQ(session, nullptr);
    EXPECT_TRUE(AllZero(ovr_GetHmdDesc(nullptr)));
    EXPECT_TRUE(AllZero(ovr_GetTrackingState(nullptr, 0.0, 1)));
    ovrInputState input;
    std::memset(&input, 0xAB, sizeof(input));
    EXPECT_EQ(ovr_GetInputState(nullptr, 1, &input), -1004);
    EXPECT_TRUE(AllZero(input));
    ovrSessionStatus status;
    std::memset(&status, 0xAB, sizeof(status));
    EXPECT_EQ(ovr_GetSessionStatus(nullptr, &status), -1004);
    EXPECT_TRUE(AllZero(status));
    EXPECT_TRUE(AllZero(ovr_GetFovTextureSize(nullptr, 0, ovrFovPort{}, 1.0f)));
    EXPECT_TRUE(AllZero(ovr_GetRenderDesc2(nullptr, 0, ovrFovPort{})));
    EXPECT_EQ(ovr_GetTimeInSeconds(), 0.0);
    EXPECT_EQ(ovr_SubmitFrame2(nullptr, 0, nullptr, nullptr, 0), -1004);

    EXPECT_EQ(ovr_Initialize(nullptr), -3001);
    ovrErrorInfo info{};
    ovr_GetLastErrorInfo(&info);
    EXPECT_EQ(info.Result, -3001);
    EXPECT_STREQ(info.ErrorString, "Unable to load LibOVRRT DLL");
    ovrInitParams old{};
    old.Flags = ovrInit_RequestVersion;
    old.RequestedMinorVersion = 16;
    EXPECT_EQ(ovr_Initialize(&old), -3002);

    ovrRuntimeTable partial{};
    ovrShim_InstallRuntime(&partial);
    EXPECT_EQ(ovr_Initialize(nullptr), -3023);
    ovr_GetLastErrorInfo(&info);
    EXPECT_NE(std::string(info.ErrorString).find("ovr_Initialize"), std::string::npos) << info.ErrorString;
    EXPECT_FALSE(ovrShim_IsLoaded());
    ovrShim_InstallRuntime(nullptr);

    SB::VR::OculusVR device;
    EXPECT_FALSE(device.Init(0, 0));
    EXPECT_FALSE(device.IsReady());
}

// A start asks for minor version 43 and reports the client; a runtime that refuses to start is
// unloaded with its error text kept; a session that cannot be made fails Init.
TEST_F(OculusVRTest, StartReportsTheClientAndFailuresUnload)
{
    TestUtil::LogCapture log;
    auto device = Start();
    EXPECT_EQ(runtime.lastParams.Flags & ovrInit_RequestVersion, ovrInit_RequestVersion);
    EXPECT_EQ(runtime.lastParams.RequestedMinorVersion, 43u);
    EXPECT_EQ(runtime.clientInfo, (std::vector<int>{191627032, 1, 1, 43, 0, 0}));
    EXPECT_TRUE(log.Contains("I: VR Product name: Scripted Headset\n"));
    EXPECT_TRUE(log.Contains("I: VR Manufacturer: Test Works\n"));
    EXPECT_EQ(device->GetHMDType(), SB::VR::HMD_OCULUS);
    // Init(0, 0) makes no mirror; its failure is logged with the runtime's text.
    EXPECT_TRUE(log.Contains("I: ERROR: Failed to create mirror texture: scripted runtime error\n")) << log.Text();
    runtime.mounted = true;
    EXPECT_TRUE(device->IsHeadsetWorn());
    device.reset();

    ovr_Shutdown();
    runtime.initializeResult = -3005;
    EXPECT_EQ(ovr_Initialize(nullptr), -3005);
    EXPECT_FALSE(ovrShim_IsLoaded());
    ovrErrorInfo info{};
    ovr_GetLastErrorInfo(&info);
    EXPECT_STREQ(info.ErrorString, "scripted runtime error");
    runtime.initializeResult = ovrSuccess;
    runtime.createResult = -6000;
    SB::VR::OculusVR failing;
    EXPECT_FALSE(failing.Init(0, 0));
    EXPECT_FALSE(ovrShim_IsLoaded());
}

// The left hand tracked alone gives one "left_controller"; the right hand's tracking adds
// "right_controller" and the listener hears of both once; nothing changes while both stay; a
// lost hand removes its controller.
TEST_F(OculusVRTest, ControllersFollowTheTrackedHands)
{
    auto device = Start();
    Frame(*device);
    EXPECT_EQ(listener.setCalls, 0);
    runtime.tracking.HandStatusFlags[ovrHand_Left] = ovrStatus_OrientationTracked;
    Frame(*device);
    EXPECT_EQ(listener.setCalls, 1);
    EXPECT_EQ(listener.names, (std::vector<std::string>{"left_controller"}));
    EXPECT_EQ(listener.right, nullptr);
    runtime.tracking.HandStatusFlags[ovrHand_Right] = ovrStatus_OrientationTracked | 2;
    Frame(*device);
    EXPECT_EQ(listener.setCalls, 2);
    EXPECT_EQ(listener.names, (std::vector<std::string>{"left_controller", "right_controller"}));
    EXPECT_EQ(listener.left->GetName(), "left_controller");
    EXPECT_TRUE(listener.right->IsRight());
    Frame(*device);
    Frame(*device);
    EXPECT_EQ(listener.setCalls, 2);
    runtime.tracking.HandStatusFlags[ovrHand_Left] = 2; // position only: not tracked
    Frame(*device);
    EXPECT_EQ(listener.setCalls, 3);
    EXPECT_EQ(listener.names, (std::vector<std::string>{"right_controller"}));
    EXPECT_EQ(listener.left, nullptr);
}

// Touching the right thumbstick and then clicking it gives one touch and then one press of
// button 3; the left hand reads its own bits; the pose arrives in Z-up space.
TEST_F(OculusVRTest, TouchThenPressAndTheHandsOwnBits)
{
    auto device = Start();
    runtime.tracking.HandStatusFlags[ovrHand_Left] = ovrStatus_OrientationTracked;
    runtime.tracking.HandStatusFlags[ovrHand_Right] = ovrStatus_OrientationTracked;
    runtime.tracking.HandPoses[ovrHand_Right].ThePose.Orientation.w = 1.0f;
    runtime.tracking.HandPoses[ovrHand_Right].ThePose.Position = {0.1f, 1.2f, -0.3f};
    Frame(*device);
    EXPECT_EQ(listener.right->GetPosition(), glm::vec3(0.1f, 0.3f, 1.2f));
    runtime.inputs[ovrControllerType_RTouch].Touches = ovrTouch_RThumb;
    Frame(*device);
    runtime.inputs[ovrControllerType_RTouch].Buttons = ovrButton_RThumb;
    Frame(*device);
    Frame(*device);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"touch right_controller left_controller 3",
                                                         "press right_controller left_controller 3"}));
    listener.events.clear();
    runtime.inputs[ovrControllerType_LTouch].Buttons = ovrButton_Y | ovrButton_X;
    runtime.inputs[ovrControllerType_LTouch].Touches = ovrTouch_LIndexTrigger;
    runtime.inputs[ovrControllerType_LTouch].IndexTrigger[ovrHand_Left] = 0.5f;
    runtime.inputs[ovrControllerType_LTouch].Thumbstick[ovrHand_Left] = {0.25f, -0.5f};
    Frame(*device);
    EXPECT_EQ(listener.left->GetButtons(), (std::vector<int>{2, 0, 2, 0, 3}));
    EXPECT_EQ(listener.left->GetAxes()[0], glm::vec2(0.25f, -0.5f));
    EXPECT_EQ(listener.left->GetAxes()[1], glm::vec2(0.5f, 0.0f));
    EXPECT_EQ(listener.events.size(), 4u);
}

// 10 ms of haptics are 10000 us counted down by the frame time in microseconds: at 4 ms frames the
// controller vibrates in three updates and is stopped in the fourth. Axes outside 0 to 4 are
// ignored.
TEST_F(OculusVRTest, HapticsCountDownInMicroseconds)
{
    auto device = Start();
    runtime.tracking.HandStatusFlags[ovrHand_Right] = ovrStatus_OrientationTracked;
    Frame(*device);
    listener.right->TriggerHapticPulse(10.0f, 0);
    listener.right->TriggerHapticPulse(10.0f, 9);
    runtime.vibrations.clear();
    for (int i = 0; i < 5; ++i)
        Frame(*device, 0.004f);
    std::vector<float> amplitudes;
    for (const auto& v : runtime.vibrations)
    {
        EXPECT_EQ(v.controllerType, ovrControllerType_RTouch);
        amplitudes.push_back(v.amplitude);
    }
    EXPECT_EQ(amplitudes, (std::vector<float>{255.0f, 255.0f, 255.0f, 0.0f, 0.0f}));
}

// The mirror is rebuilt at the window's size by the next frame, and again after a change of
// split-eye display, with option 0 (both eyes) or 2 (the left eye).
TEST_F(OculusVRTest, MirrorIsRebuiltWithTheSplitOption)
{
    auto device = Start();
    EXPECT_TRUE(device->GetSplitEyeDisplay());
    const SB::ScreenBufferSizes sizes{64, 48, 64, 48};
    device->SubmitFrame(sizes);
    device->SubmitFrame(sizes);
    EXPECT_EQ(runtime.mirrorOptionsMade, (std::vector<unsigned>{0}));
    EXPECT_EQ(device->GetMirrorSize(), glm::ivec2(64, 48));
    device->SetSplitEyeDisplay(false);
    device->SubmitFrame(sizes);
    device->SetSplitEyeDisplay(true);
    device->SubmitFrame(sizes);
    EXPECT_EQ(runtime.mirrorOptionsMade, (std::vector<unsigned>{0, 2, 0}));
    EXPECT_EQ(runtime.mirrors.size(), 1u);
    EXPECT_EQ(runtime.submits, 4);
    EXPECT_EQ(runtime.lastLayer.Header.Flags, 3u);
    EXPECT_EQ(runtime.lastViewScale.HmdSpaceToWorldScaleInMeters, 500.0f);
    // The runtime's clock moved on between frames by at least one refresh (1/90 s).
    EXPECT_GE(runtime.clock, 4 * (1.0 / 90.0));
}
