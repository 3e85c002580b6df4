// The OpenVR device on a scripted runtime, without GL: start-up failures, the device table,
// the hands, both controllers' button and axis maps, the release filter and the haptics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/fakeopenvr.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbvr/vivevr/openvrcontroller.h"
#include "sbframework/sbvr/vivevr/vivevr.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

const char* const kWindowsMR = "WindowsMR: 0x045E/0x066A/0/1";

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
        devices = list;
        left = l;
        right = r;
    }
    void Add(const char* kind, const SB::VR::IControllerPtr& c, const SB::VR::IControllerPtr& o, int b)
    {
        events.push_back(std::string(kind) + " " + (c ? c->GetName() : "-") + " " + (o ? o->GetName() : "-") + " " +
                         std::to_string(b));
    }
    std::vector<std::string> events;
    int setCalls = 0;
    SB::VR::TrackedDeviceList devices;
    SB::VR::IControllerPtr left, right;
};

class ViveVRTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
        ConfigManager::SetBoolVariable("easierTouchpadControls", false);
    }
    // A headset of the manufacturer, a controller in slots 1 and 2 (left, right) and a base station.
    std::unique_ptr<SB::VR::ViveVR> Start(const std::string& manufacturer = "HTC", const std::string& model = "knuckles")
    {
        runtime.AddDevice(0, OpenVR::Class_HMD, "hmd", "", manufacturer);
        runtime.AddDevice(1, OpenVR::Class_Controller, "ctrl_one", model);
        runtime.AddDevice(2, OpenVR::Class_Controller, "ctrl_two", model);
        runtime.AddDevice(5, OpenVR::Class_TrackingReference, "station");
        runtime.AddDevice(6, OpenVR::Class_GenericTracker, "tracker");
        runtime.leftRole = 1;
        runtime.rightRole = 2;
        runtime.Install();
        auto device = std::make_unique<SB::VR::ViveVR>();
        EXPECT_TRUE(device->Init(0, 0));
        EXPECT_TRUE(device->IsReady());
        device->Update(0.0f);
        runtime.QueueEvent(OpenVR::Event_TrackedDeviceUpdated, 0);
        device->PollEvents(listener);
        return device;
    }
    TestUtil::FakeOpenVR runtime;
    Listener listener;
};
} // namespace

// No runtime installed, a runtime without a headset, a runtime without a compositor: Init says why
// with the runtime's description (or the layer's) and fails.
TEST_F(ViveVRTest, InitFailuresAreLoggedWithTheRuntimeText)
{
    {
        TestUtil::LogCapture log;
        SB::VR::ViveVR device;
        EXPECT_FALSE(device.Init(0, 0));
        EXPECT_FALSE(device.IsReady());
        EXPECT_TRUE(log.Contains("W: Unable to init VR runtime: No VR runtime is installed (100)\n")) << log.Text();
        EXPECT_TRUE(log.Contains("File:sbframework/sbvr/vivevr/vivevr\nline:")) << log.Text();
    }
    runtime.Install();
    runtime.initError = 108;
    {
        TestUtil::LogCapture log;
        SB::VR::ViveVR device;
        EXPECT_FALSE(device.Init(0, 0));
        EXPECT_TRUE(log.Contains("Unable to init VR runtime: Hmd Not Found (108)")) << log.Text();
    }
    runtime.initError = 0;
    runtime.hasSystem = false;
    {
        TestUtil::LogCapture log;
        SB::VR::ViveVR device;
        EXPECT_FALSE(device.Init(0, 0));
        EXPECT_EQ(runtime.shutdowns, 1);
        EXPECT_TRUE(log.Contains("Unable to init VR runtime: The runtime lacks a required interface (105)"))
            << log.Text();
    }
    runtime.hasSystem = true;
    runtime.hasCompositor = false;
    {
        TestUtil::LogCapture log;
        SB::VR::ViveVR device;
        EXPECT_FALSE(device.Init(0, 0));
        EXPECT_TRUE(log.Contains("Compositor initialization failed. See log file for details\n")) << log.Text();
    }
}

// The first event builds the table (headset, two controllers, base station; no object for the
// generic tracker) and reports it; a disconnected controller leaves at the next deactivation.
TEST_F(ViveVRTest, DevicesAreAddedAndRemovedWithTheirConnectedFlags)
{
    TestUtil::LogCapture log;
    auto device = Start();
    EXPECT_EQ(device->GetHMDType(), SB::VR::HMD_HTC);
    EXPECT_EQ(listener.setCalls, 1);
    ASSERT_EQ(listener.devices.size(), 4u);
    EXPECT_EQ(listener.devices[0]->GetDeviceType(), SB::VR::DEVICE_HEADSET);
    EXPECT_EQ(listener.devices[3]->GetDeviceType(), SB::VR::DEVICE_TRACKING_REFERENCE);
    EXPECT_EQ(listener.left->GetName(), "ctrl_one");
    EXPECT_EQ(listener.right->GetName(), "ctrl_two");
    EXPECT_TRUE(log.Contains("I: Added OpenVR device: ctrl_one\n"));
    EXPECT_TRUE(log.Contains("I: Added OpenVR device: station\n"));
    EXPECT_FALSE(log.Contains("tracker"));
    EXPECT_NEAR(device->GetIPD(), 0.064f, 1e-6f);
    EXPECT_EQ(device->GetTrackingSpace(), SB::VR::TRACKING_STANDING);

    runtime.Disconnect(1);
    runtime.leftRole = -1;
    device->Update(0.011f);
    runtime.QueueEvent(OpenVR::Event_TrackedDeviceDeactivated, 1);
    device->PollEvents(listener);
    EXPECT_TRUE(log.Contains("I: VREvent: Tracked device deactivated\n"));
    EXPECT_TRUE(log.Contains("I: Removed OpenVR device: ctrl_one\n"));
    EXPECT_EQ(listener.devices.size(), 3u);
    EXPECT_EQ(device->GetDevice(1), nullptr);
    // A hand without a device keeps its last object.
    EXPECT_EQ(listener.left->GetName(), "ctrl_one");
}

// When the runtime swaps the roles the controllers keep their hands.
TEST_F(ViveVRTest, SwappedRolesKeepTheLeftController)
{
    auto device = Start();
    runtime.leftRole = 2;
    runtime.rightRole = 1;
    runtime.QueueEvent(OpenVR::Event_TrackedDeviceRoleChanged, 2);
    device->PollEvents(listener);
    EXPECT_EQ(listener.setCalls, 2);
    EXPECT_EQ(listener.left->GetName(), "ctrl_one");
    EXPECT_EQ(listener.right->GetName(), "ctrl_two");
    EXPECT_EQ(device->GetControllerModel(false), "knuckles");
}

// Ordinary controllers: menu bit 1, grip 2, touchpad 32, trigger 33, five axes; events map
// 1 -> 0, 2 -> 2, 7 -> 5, 32 -> 3, 33 -> 4, 34 -> 5. Events of the right controller name the
// left one as the other.
TEST_F(ViveVRTest, OrdinaryControllerMapsButtonsAxesAndEvents)
{
    auto device = Start();
    auto& state = runtime.devices[2].state;
    state.buttonPressed = (1ull << 1) | (1ull << 33) | (1ull << 7);
    state.buttonTouched = (1ull << 32) | (1ull << 33);
    for (int i = 0; i < 5; ++i)
        state.axis[i] = {float(i), -float(i)};
    EXPECT_EQ(listener.right->GetButtons(), (std::vector<int>{2, 0, 0, 1, 3}));
    const auto& axes = listener.right->GetAxes();
    ASSERT_EQ(axes.size(), 5u);
    EXPECT_EQ(axes[4], glm::vec2(4.0f, -4.0f));

    for (uint32_t id : {1u, 2u, 7u, 32u, 33u, 34u, 9u})
        runtime.QueueEvent(OpenVR::Event_ButtonPress, 2, id);
    runtime.QueueEvent(OpenVR::Event_ButtonTouch, 1, 32);
    runtime.QueueEvent(OpenVR::Event_ButtonUntouch, 1, 32);
    runtime.QueueEvent(OpenVR::Event_ButtonUnpress, 1, 2);
    device->PollEvents(listener);
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"press ctrl_two ctrl_one 0", "press ctrl_two ctrl_one 2",
                                        "press ctrl_two ctrl_one 5", "press ctrl_two ctrl_one 3",
                                        "press ctrl_two ctrl_one 4", "press ctrl_two ctrl_one 5",
                                        "press ctrl_two ctrl_one 5", "touch ctrl_one ctrl_two 3",
                                        "untouch ctrl_one ctrl_two 3", "unpress ctrl_one ctrl_two 2"}));
}

// Windows Mixed Reality controllers: A bit 7 is the menu, grip 2, axis 2 (bit 34) the thumbstick,
// trigger 33; axes 2, 1, 3; events map 7 -> 0, 1 -> 5, 32 -> 5, 34 -> 3; the setting
// "easierTouchpadControls" is switched on and saved.
TEST_F(ViveVRTest, WindowsMRControllerMapsItsOwnButtonsAndSwitchesTheSettingOn)
{
    auto device = Start("WindowsMR", kWindowsMR);
    EXPECT_EQ(device->GetHMDType(), SB::VR::HMD_WINDOWS_MR);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("easierTouchpadControls"));
    auto& state = runtime.devices[1].state;
    state.buttonPressed = (1ull << 7) | (1ull << 2) | (1ull << 1);
    state.buttonTouched = (1ull << 34);
    for (int i = 0; i < 5; ++i)
        state.axis[i] = {float(i), 10.0f + float(i)};
    EXPECT_EQ(listener.left->GetButtons(), (std::vector<int>{2, 0, 2, 1, 0}));
    EXPECT_EQ(listener.left->GetAxes(),
              (std::vector<glm::vec2>{{2.0f, 12.0f}, {1.0f, 11.0f}, {3.0f, 13.0f}}));
    for (uint32_t id : {7u, 1u, 32u, 34u, 33u})
        runtime.QueueEvent(OpenVR::Event_ButtonPress, 1, id);
    device->PollEvents(listener);
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"press ctrl_one ctrl_two 0", "press ctrl_one ctrl_two 5",
                                        "press ctrl_one ctrl_two 5", "press ctrl_one ctrl_two 3",
                                        "press ctrl_one ctrl_two 4"}));
}

// On an Oculus headset grip releases within 0.2 s of the last accepted one are dropped.
TEST_F(ViveVRTest, GripReleasesAreDebouncedOnOculusHeadsets)
{
    auto device = Start("Oculus");
    EXPECT_EQ(device->GetHMDType(), SB::VR::HMD_OCULUS);
    device->Update(0.3f);
    runtime.QueueEvent(OpenVR::Event_ButtonUnpress, 1, OpenVR::ButtonId_Grip);
    device->PollEvents(listener);
    device->Update(0.1f);
    runtime.QueueEvent(OpenVR::Event_ButtonUnpress, 1, OpenVR::ButtonId_Grip);
    // Other buttons are never filtered.
    runtime.QueueEvent(OpenVR::Event_ButtonUnpress, 1, OpenVR::ButtonId_Axis1);
    device->PollEvents(listener);
    device->Update(0.3f);
    runtime.QueueEvent(OpenVR::Event_ButtonUnpress, 1, OpenVR::ButtonId_Grip);
    device->PollEvents(listener);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"unpress ctrl_one ctrl_two 2", "unpress ctrl_one ctrl_two 4",
                                                         "unpress ctrl_one ctrl_two 2"}));
}

// 10 ms become 10000 us, played as 3999, 3999 and 2002 in three frames; axes outside 0 to 4 are
// ignored.
TEST_F(ViveVRTest, HapticPulsesAreSplitIntoRuntimeSizedPieces)
{
    auto device = Start();
    listener.right->TriggerHapticPulse(10.0f, 0);
    listener.right->TriggerHapticPulse(10.0f, 7);
    listener.right->TriggerHapticPulse(10.0f, -1);
    for (int frame = 0; frame < 4; ++frame)
        device->Update(0.011f);
    ASSERT_EQ(runtime.pulses.size(), 3u);
    EXPECT_EQ(runtime.pulses[0].microseconds, 3999);
    EXPECT_EQ(runtime.pulses[1].microseconds, 3999);
    EXPECT_EQ(runtime.pulses[2].microseconds, 2002);
    EXPECT_EQ(runtime.pulses[2].device, 2u);
    EXPECT_EQ(runtime.pulses[2].axis, 0u);
}

// Events naming a device beyond the table and property strings longer than the bound are refused;
// a destroyed device's controllers keep their last state without calling the runtime.
TEST_F(ViveVRTest, OutsideIndicesAndOverlongStringsAreRefused)
{
    TestUtil::LogCapture log;
    auto device = Start();
    runtime.QueueEvent(OpenVR::Event_ButtonPress, 64, 1);
    runtime.QueueEvent(OpenVR::Event_ButtonPress, 0xFFFFFFFFu, 1);
    device->PollEvents(listener);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(log.Contains("names device 64, beyond the device table"));
    EXPECT_EQ(device->GetTrackedDeviceModel(64), "");
    EXPECT_EQ(device->GetTrackedDeviceModel(-1), "");

    runtime.claimedLength = OpenVR::kMaxPropertyString + 1;
    EXPECT_EQ(device->GetControllerModel(true), "");
    EXPECT_TRUE(log.Contains("is 32769 bytes long; it is refused"));
    runtime.claimedLength = 0;

    SB::VR::IControllerPtr right = listener.right;
    runtime.devices[2].state.buttonPressed = 1ull << 1;
    EXPECT_EQ(right->GetButtons()[0], 2);
    listener = Listener();
    device.reset();
    runtime.devices[2].state.buttonPressed = 0;
    EXPECT_EQ(right->GetButtons()[0], 2);
    EXPECT_EQ(runtime.shutdowns, 1);
}
