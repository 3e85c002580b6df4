// A scripted OpenVR runtime for tests: while an instance is installed (Install, undone by its
// destructor), the OpenVR runtime layer starts it and the device talks to it. The test sets the
// devices (class, strings, pose, connected flag, controller state), the hand roles, the queued
// events, the projection, the eye offsets and the recommended size; the runtime records haptic
// pulses and compositor submissions. It has no GL of its own: submitted textures are the device's.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sbframework/sbvr/vivevr/openvrapi.h"

namespace TestUtil
{
class FakeOpenVR : public SB::VR::OpenVR::ISystem, public SB::VR::OpenVR::ICompositor
{
public:
    struct Device
    {
        int deviceClass = SB::VR::OpenVR::Class_Invalid;
        std::map<int, std::string> strings; // by property
        SB::VR::OpenVR::TrackedDevicePose pose{};
        SB::VR::OpenVR::ControllerState state{};
    };
    struct Pulse
    {
        uint32_t device;
        uint32_t axis;
        unsigned short microseconds;
    };
    struct Submission
    {
        int eye;
        uintptr_t texture;
        int type;
        int colorSpace;
    };

    FakeOpenVR();
    ~FakeOpenVR() override;
    FakeOpenVR(const FakeOpenVR&) = delete;
    FakeOpenVR& operator=(const FakeOpenVR&) = delete;

    // Makes this runtime the one the layer starts.
    void Install();

    // Script: a device in a slot (connected, at identity pose with the given translation).
    Device& AddDevice(uint32_t index, int deviceClass, const std::string& renderModel, const std::string& model = "",
                      const std::string& manufacturer = "");
    void Disconnect(uint32_t index) { devices[index].pose.deviceIsConnected = false; }
    void QueueEvent(uint32_t type, uint32_t device, uint32_t button = 0);

    // ISystem
    void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height) override;
    void GetProjectionRaw(int eye, float* left, float* right, float* top, float* bottom) override;
    SB::VR::OpenVR::Matrix34 GetEyeToHeadTransform(int eye) override;
    int32_t GetTrackedDeviceIndexForControllerRole(int role) override;
    int GetTrackedDeviceClass(uint32_t deviceIndex) override;
    uint32_t GetStringTrackedDeviceProperty(uint32_t deviceIndex, int property, char* buffer,
                                            uint32_t bufferSize) override;
    bool PollNextEvent(SB::VR::OpenVR::Event* event, uint32_t eventSize) override;
    bool GetControllerState(uint32_t deviceIndex, SB::VR::OpenVR::ControllerState* state,
                            uint32_t stateSize) override;
    void TriggerHapticPulse(uint32_t deviceIndex, uint32_t axis, unsigned short microseconds) override;
    // ICompositor
    int GetTrackingSpace() override { return trackingUniverse; }
    int WaitGetPoses(SB::VR::OpenVR::TrackedDevicePose* poses, uint32_t count, SB::VR::OpenVR::TrackedDevicePose*,
                     uint32_t) override;
    int Submit(int eye, const SB::VR::OpenVR::Texture* texture, const void*, int) override;

    // Script
    int initError = SB::VR::OpenVR::InitError_None;
    bool hasSystem = true;
    bool hasCompositor = true;
    uint32_t renderWidth = 32;
    uint32_t renderHeight = 24;
    std::array<float, 4> projection{-1.25f, 1.0f, -0.9f, 1.1f}; // left, right, top, bottom
    float eyeOffset = 0.032f;                                     // x of the right eye, -x of the left
    int32_t leftRole = -1;
    int32_t rightRole = -1;
    int trackingUniverse = SB::VR::OpenVR::Universe_Standing;
    // A property length to report instead of the real one (0: the real one).
    uint32_t claimedLength = 0;
    std::array<Device, 64> devices{};
    std::deque<SB::VR::OpenVR::Event> events;
    // Records
    std::vector<Pulse> pulses;
    std::vector<Submission> submits;
    int starts = 0;
    int shutdowns = 0;
    int poseWaits = 0;
    bool running = false;
};
} // namespace TestUtil
