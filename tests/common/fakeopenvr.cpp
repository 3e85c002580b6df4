/*
 * Stands in for an OpenVR runtime: Install hands the runtime layer a table of plain functions, and
 * these give out the installed fake itself as system and compositor interface. Interfaces are
 * handed out only between a successful InitInternal2 and ShutdownInternal. The interface methods
 * answer from the devices, roles and sizes the test has set, take events from a queue, and append
 * pulses and submissions to records. Starting and stopping changes only the counters and the
 * running flag, so scripted devices outlast a restart.
 */
#include "common/fakeopenvr.h"

#include <cstring>

namespace OpenVR = SB::VR::OpenVR;

namespace
{
TestUtil::FakeOpenVR* g_fake = nullptr;

uint32_t InitInternal2(int* error, int, const char*)
{
    *error = g_fake->initError;
    // A scripted failure returns token 0 and leaves starts and running as they were. A success
    // returns the new count, so the first start gives 1 and a restart gives a different token,
    // which GetInitToken then reports too.
    if (g_fake->initError != OpenVR::InitError_None)
        return 0;
    ++g_fake->starts;
    g_fake->running = true;
    return static_cast<uint32_t>(g_fake->starts);
}
uint32_t GetInitToken()
{
    return static_cast<uint32_t>(g_fake->starts);
}
bool IsInterfaceVersionValid(const char* version)
{
    // Accepts the system interface's version only, and does so before a start as well.
    return g_fake->hasSystem && std::strcmp(version, OpenVR::kSystemVersion) == 0;
}
void* GetGenericInterface(const char* version, int* error)
{
    *error = OpenVR::InitError_None;
    // The cast has to come before the conversion to void*: the fake has two polymorphic bases at
    // different addresses, and the caller turns the pointer back into the interface it asked for.
    if (g_fake->running && g_fake->hasSystem && std::strcmp(version, OpenVR::kSystemVersion) == 0)
        return static_cast<OpenVR::ISystem*>(g_fake);
    if (g_fake->running && g_fake->hasCompositor && std::strcmp(version, OpenVR::kCompositorVersion) == 0)
        return static_cast<OpenVR::ICompositor*>(g_fake);
    *error = OpenVR::InitError_InterfaceNotFound;
    return nullptr;
}
void ShutdownInternal()
{
    ++g_fake->shutdowns;
    g_fake->running = false;
}
const char* Describe(int error)
{
    return error == 108 ? "Hmd Not Found (108)" : nullptr;
}
// Filled by position: the order must match RuntimeTable's members.
const OpenVR::RuntimeTable kTable{InitInternal2,       GetInitToken, IsInterfaceVersionValid,
                                  GetGenericInterface, ShutdownInternal, Describe};

// Three rows of four columns; the fourth column is the translation, left at zero here.
OpenVR::Matrix34 Identity34()
{
    OpenVR::Matrix34 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    return m;
}
} // namespace

TestUtil::FakeOpenVR::FakeOpenVR() = default;

TestUtil::FakeOpenVR::~FakeOpenVR()
{
    if (g_fake == this)
    {
        OpenVR::InstallRuntime(nullptr);
        g_fake = nullptr;
    }
}

void TestUtil::FakeOpenVR::Install()
{
    g_fake = this;
    OpenVR::InstallRuntime(&kTable);
}

TestUtil::FakeOpenVR::Device& TestUtil::FakeOpenVR::AddDevice(uint32_t index, int deviceClass,
                                                              const std::string& renderModel,
                                                              const std::string& model,
                                                              const std::string& manufacturer)
{
    // The slot is reused, not reset: strings and controller state from earlier use stay unless
    // overwritten. index must be below 64, as operator[] does not check it.
    Device& device = devices[index];
    device.deviceClass = deviceClass;
    device.strings[OpenVR::Prop_RenderModelName_String] = renderModel;
    // An empty model or manufacturer is not stored, so in a fresh slot asking for it returns 0,
    // the answer for a missing property. An empty render model is stored and returns 1, for its
    // terminator.
    if (!model.empty())
        device.strings[OpenVR::Prop_ModelNumber_String] = model;
    if (!manufacturer.empty())
        device.strings[OpenVR::Prop_ManufacturerName_String] = manufacturer;
    device.pose.deviceToAbsoluteTracking = Identity34();
    device.pose.deviceIsConnected = true;
    device.pose.poseIsValid = true;
    return device;
}

void TestUtil::FakeOpenVR::QueueEvent(uint32_t type, uint32_t device, uint32_t button)
{
    OpenVR::Event event{};
    event.eventType = type;
    event.trackedDeviceIndex = device;
    event.data.controller.button = button;
    events.push_back(event);
}

void TestUtil::FakeOpenVR::GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height)
{
    *width = renderWidth;
    *height = renderHeight;
}

void TestUtil::FakeOpenVR::GetProjectionRaw(int, float* left, float* right, float* top, float* bottom)
{
    *left = projection[0];
    *right = projection[1];
    *top = projection[2];
    *bottom = projection[3];
}

OpenVR::Matrix34 TestUtil::FakeOpenVR::GetEyeToHeadTransform(int eye)
{
    OpenVR::Matrix34 m = Identity34();
    m.m[0][3] = eye == 0 ? -eyeOffset : eyeOffset;
    return m;
}

int32_t TestUtil::FakeOpenVR::GetTrackedDeviceIndexForControllerRole(int role)
{
    return role == OpenVR::Role_LeftHand ? leftRole : role == OpenVR::Role_RightHand ? rightRole : -1;
}

int TestUtil::FakeOpenVR::GetTrackedDeviceClass(uint32_t deviceIndex)
{
    return deviceIndex < devices.size() ? devices[deviceIndex].deviceClass : 0;
}

uint32_t TestUtil::FakeOpenVR::GetStringTrackedDeviceProperty(uint32_t deviceIndex, int property, char* buffer,
                                                              uint32_t bufferSize)
{
    if (deviceIndex >= devices.size())
        return 0;
    const auto found = devices[deviceIndex].strings.find(property);
    if (found == devices[deviceIndex].strings.end())
        return 0;
    // The length counts the terminating zero: "headset" gives 8. A shorter buffer is left
    // untouched and the length is still returned. claimedLength changes only the returned number;
    // what is copied follows the real string.
    const uint32_t length = claimedLength ? claimedLength : static_cast<uint32_t>(found->second.size() + 1);
    if (buffer && bufferSize >= found->second.size() + 1)
        std::memcpy(buffer, found->second.c_str(), found->second.size() + 1);
    return length;
}

bool TestUtil::FakeOpenVR::PollNextEvent(OpenVR::Event* event, uint32_t eventSize)
{
    // A wrong eventSize returns false and leaves the event in the queue.
    if (events.empty() || eventSize != sizeof(OpenVR::Event))
        return false;
    *event = events.front();
    events.pop_front();
    return true;
}

bool TestUtil::FakeOpenVR::GetControllerState(uint32_t deviceIndex, OpenVR::ControllerState* state,
                                              uint32_t stateSize)
{
    // A slot within range succeeds even when no device was added there.
    if (deviceIndex >= devices.size() || stateSize != sizeof(OpenVR::ControllerState))
        return false;
    *state = devices[deviceIndex].state;
    return true;
}

void TestUtil::FakeOpenVR::TriggerHapticPulse(uint32_t deviceIndex, uint32_t axis, unsigned short microseconds)
{
    pulses.push_back({deviceIndex, axis, microseconds});
}

int TestUtil::FakeOpenVR::WaitGetPoses(OpenVR::TrackedDevicePose* poses, uint32_t count, OpenVR::TrackedDevicePose*,
                                       uint32_t)
{
    // Returns at once with the poses as they are set. Entries past the 64 slots are left
    // unwritten, and the second pose array is ignored.
    ++poseWaits;
    for (uint32_t i = 0; i < count && i < devices.size(); ++i)
        poses[i] = devices[i].pose;
    return 0;
}

int TestUtil::FakeOpenVR::Submit(int eye, const OpenVR::Texture* texture, const void*, int)
{
    // The fields are copied, since the texture description belongs to the caller.
    submits.push_back({eye, texture->handle, texture->type, texture->colorSpace});
    return 0;
}
