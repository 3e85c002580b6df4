// The OpenVR runtime layer: what the OpenVR device (ViveVR) calls of the runtime, written from
// what the device expects of it. The runtime's library exports six functions (a table of entry
// points here) and hands out two interfaces by version string, the system ("IVRSystem_019") and
// the compositor ("IVRCompositor_022").
//
// No runtime is loaded from disk: until a runtime table is installed (InstallRuntime; tests
// install a scripted one), starting the runtime fails with InitError_NotInstalled and every other
// call reports nothing. The interface pointers are cached process-wide and dropped when the
// runtime's init token changes (the runtime was restarted). Frame-loop thread only.
#pragma once

#include <cstdint>

namespace SB
{
namespace VR
{
namespace OpenVR
{
constexpr const char* kSystemVersion = "IVRSystem_019";
constexpr const char* kCompositorVersion = "IVRCompositor_022";
constexpr uint32_t kMaxTrackedDevices = 64;
constexpr int kInvalidDeviceIndex = -1;
// The longest property string taken from a runtime (bytes, terminator included).
constexpr uint32_t kMaxPropertyString = 32768;

enum InitError
{
    InitError_None = 0,
    InitError_NotInstalled = 100,
    InitError_InterfaceNotFound = 105,
};

enum ApplicationType
{
    Application_Scene = 1
};

enum Eye
{
    Eye_Left = 0,
    Eye_Right = 1
};

enum ControllerRole
{
    Role_LeftHand = 1,
    Role_RightHand = 2
};

enum DeviceClass
{
    Class_Invalid = 0,
    Class_HMD = 1,
    Class_Controller = 2,
    Class_GenericTracker = 3,
    Class_TrackingReference = 4
};

enum DeviceProperty
{
    Prop_ModelNumber_String = 1001,
    Prop_RenderModelName_String = 1003,
    Prop_ManufacturerName_String = 1005
};

// The compositor's tracking spaces.
enum TrackingUniverse
{
    Universe_Seated = 0,
    Universe_Standing = 1,
    Universe_RawAndUncalibrated = 2
};

enum EventType
{
    Event_TrackedDeviceActivated = 100,
    Event_TrackedDeviceDeactivated = 101,
    Event_TrackedDeviceUpdated = 102,
    Event_TrackedDeviceRoleChanged = 108,
    Event_ButtonPress = 200,
    Event_ButtonUnpress = 201,
    Event_ButtonTouch = 202,
    Event_ButtonUntouch = 203
};

// Runtime button ids (bit numbers of the controller state's masks).
enum ButtonId
{
    ButtonId_ApplicationMenu = 1,
    ButtonId_Grip = 2,
    ButtonId_A = 7,
    ButtonId_ProximitySensor = 31,
    ButtonId_Axis0 = 32,
    ButtonId_Axis1 = 33,
    ButtonId_Axis2 = 34
};

enum TextureType
{
    Texture_OpenGL = 1
};
enum ColorSpace
{
    ColorSpace_Linear = 2
};

// Row-major 3 x 4 device-to-tracking matrix (Y-up, metres).
struct Matrix34
{
    float m[3][4];
};
struct Vector3
{
    float v[3];
};

// One device's pose as the compositor reports it.
struct TrackedDevicePose
{
    Matrix34 deviceToAbsoluteTracking;
    Vector3 velocity;
    Vector3 angularVelocity;
    int32_t trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};

struct ControllerAxis
{
    float x;
    float y;
};

struct ControllerState
{
    uint32_t packetNum;
    uint64_t buttonPressed; // bit n: button id n pressed
    uint64_t buttonTouched;
    ControllerAxis axis[5];
};

struct ControllerEventData
{
    uint32_t button; // a ButtonId
};

// One runtime event; for button events data.controller.button holds the button id.
struct Event
{
    uint32_t eventType;
    uint32_t trackedDeviceIndex;
    float eventAgeSeconds;
    union
    {
        ControllerEventData controller;
        uint8_t raw[32];
    } data;
};

struct Texture
{
    uintptr_t handle; // GL texture name
    int32_t type;       // TextureType
    int32_t colorSpace; // ColorSpace
};

// The system interface ("IVRSystem_019"), as far as the device uses it.
class ISystem
{
public:
    virtual ~ISystem() = default;
    virtual void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height) = 0;
    virtual void GetProjectionRaw(int eye, float* left, float* right, float* top, float* bottom) = 0;
    virtual Matrix34 GetEyeToHeadTransform(int eye) = 0;
    // A device index, or kInvalidDeviceIndex when no device has the role.
    virtual int32_t GetTrackedDeviceIndexForControllerRole(int role) = 0;
    virtual int GetTrackedDeviceClass(uint32_t deviceIndex) = 0;
    // The property's length with its terminator (0 when absent); copies it into buffer when
    // bufferSize is large enough.
    virtual uint32_t GetStringTrackedDeviceProperty(uint32_t deviceIndex, int property, char* buffer,
                                                    uint32_t bufferSize) = 0;
    // Takes the next event; false when none is left.
    virtual bool PollNextEvent(Event* event, uint32_t eventSize) = 0;
    virtual bool GetControllerState(uint32_t deviceIndex, ControllerState* state, uint32_t stateSize) = 0;
    virtual void TriggerHapticPulse(uint32_t deviceIndex, uint32_t axis, unsigned short microseconds) = 0;
};

// The compositor interface ("IVRCompositor_022"), as far as the device uses it.
class ICompositor
{
public:
    virtual ~ICompositor() = default;
    virtual int GetTrackingSpace() = 0;
    // Waits for the frame's poses of count devices (the compositor's pacing).
    virtual int WaitGetPoses(TrackedDevicePose* poses, uint32_t count, TrackedDevicePose* gamePoses,
                             uint32_t gameCount) = 0;
    virtual int Submit(int eye, const Texture* texture, const void* bounds, int flags) = 0;
};

// The runtime library's exports.
struct RuntimeTable
{
    uint32_t (*initInternal2)(int* error, int applicationType, const char* startupInfo);
    uint32_t (*getInitToken)();
    bool (*isInterfaceVersionValid)(const char* version);
    void* (*getGenericInterface)(const char* version, int* error);
    void (*shutdownInternal)();
    const char* (*getInitErrorAsEnglishDescription)(int error);
};

// Installs a runtime (null removes it). The table must outlive its installation.
void InstallRuntime(const RuntimeTable* table);
bool IsRuntimeInstalled();

// The exports, forwarded to the installed runtime.
uint32_t VR_InitInternal2(int* error, int applicationType, const char* startupInfo);
uint32_t VR_GetInitToken();
bool VR_IsInterfaceVersionValid(const char* version);
void* VR_GetGenericInterface(const char* version, int* error);
void VR_ShutdownInternal();
const char* VR_GetVRInitErrorAsEnglishDescription(int error);

// Starts the runtime as a scene application and returns its system interface, or null with the
// error (InitError_InterfaceNotFound when the runtime lacks "IVRSystem_019").
ISystem* Init(int* error);
void Shutdown();
// The cached interfaces of the running runtime; null when it is not running or lacks them.
ISystem* System();
ICompositor* Compositor();
} // namespace OpenVR
} // namespace VR
} // namespace SB
