// The Oculus runtime client layer: the ovr_* entry points the Oculus device (OculusVR) calls,
// as plain functions, so that the device links without the runtime. Types and values are
// written from what the device expects of the runtime.
//
// No runtime is loaded from disk, and no folder named by an environment variable is searched:
// ovr_Initialize "loads" the runtime table installed with ovrShim_InstallRuntime (tests install a
// scripted one), checks that it has every entry point, and starts it. While no runtime is loaded
// every call with a result returns ovrError_NotInitialized (-1004), output records are zero-filled,
// time functions return 0 and the rest do nothing; ovr_GetLastErrorInfo then gives the layer's
// own record ("ovr_Initialize never called" until a start fails). Not thread-safe: frame-loop
// thread only.
#pragma once

#include <cstdint>

using ovrResult = int32_t;
using ovrBool = char;
struct ovrHmdStruct;
using ovrSession = ovrHmdStruct*;
struct ovrTextureSwapChainData;
using ovrTextureSwapChain = ovrTextureSwapChainData*;
struct ovrMirrorTextureData;
using ovrMirrorTexture = ovrMirrorTextureData*;

constexpr ovrResult ovrSuccess = 0;
constexpr ovrResult ovrError_NotInitialized = -1004;
constexpr ovrResult ovrError_Initialize = -3000;
constexpr ovrResult ovrError_LibLoad = -3001;
constexpr ovrResult ovrError_LibVersion = -3002;
constexpr ovrResult ovrError_LibSymbols = -3023;
constexpr int ovrMinorVersion = 43;
constexpr uint32_t ovrInit_RequestVersion = 4;

inline bool OVR_SUCCESS(ovrResult result)
{
    return result >= 0;
}

enum ovrEyeType
{
    ovrEye_Left = 0,
    ovrEye_Right = 1,
    ovrEye_Count = 2
};

// Headset kinds; 0 means no headset.
enum ovrHmdType
{
    ovrHmd_None = 0
};

enum ovrControllerType
{
    ovrControllerType_LTouch = 1,
    ovrControllerType_RTouch = 2
};

// Bit 0 of a pose's status flags: the orientation is tracked.
constexpr unsigned int ovrStatus_OrientationTracked = 1;

// Touch buttons and touches (right hand low byte, left hand second byte).
enum ovrButton
{
    ovrButton_A = 0x1,
    ovrButton_B = 0x2,
    ovrButton_RThumb = 0x4,
    ovrButton_X = 0x100,
    ovrButton_Y = 0x200,
    ovrButton_LThumb = 0x400
};
enum ovrTouch
{
    ovrTouch_A = 0x1,
    ovrTouch_B = 0x2,
    ovrTouch_RThumb = 0x4,
    ovrTouch_RIndexTrigger = 0x10,
    ovrTouch_X = 0x100,
    ovrTouch_Y = 0x200,
    ovrTouch_LThumb = 0x400,
    ovrTouch_LIndexTrigger = 0x1000
};

enum ovrHand
{
    ovrHand_Left = 0,
    ovrHand_Right = 1,
    ovrHand_Count = 2
};

constexpr int OVR_FORMAT_R8G8B8A8_UNORM_SRGB = 5;
constexpr int ovrTexture_2D = 0;
constexpr int ovrMirrorOption_Default = 0;
constexpr int ovrMirrorOption_LeftEyeOnly = 2;
constexpr int ovrLayerType_EyeFov = 1;
constexpr unsigned ovrLayerFlag_HighQuality = 1;
constexpr unsigned ovrLayerFlag_TextureOriginAtBottomLeft = 2;

struct ovrVector2i
{
    int x, y;
};
struct ovrSizei
{
    int w, h;
};
struct ovrRecti
{
    ovrVector2i Pos;
    ovrSizei Size;
};
struct ovrQuatf
{
    float x, y, z, w;
};
struct ovrVector2f
{
    float x, y;
};
struct ovrVector3f
{
    float x, y, z;
};
struct ovrPosef
{
    ovrQuatf Orientation;
    ovrVector3f Position;
};
struct ovrPoseStatef
{
    ovrPosef ThePose;
    ovrVector3f AngularVelocity;
    ovrVector3f LinearVelocity;
    ovrVector3f AngularAcceleration;
    ovrVector3f LinearAcceleration;
    double TimeInSeconds;
};
// Tangents of the four half-angles.
struct ovrFovPort
{
    float UpTan, DownTan, LeftTan, RightTan;
};

struct ovrHmdDesc
{
    int Type; // ovrHmdType
    char ProductName[64];
    char Manufacturer[64];
    ovrFovPort DefaultEyeFov[ovrEye_Count];
    ovrFovPort MaxEyeFov[ovrEye_Count];
    ovrSizei Resolution;
    float DisplayRefreshRate;
};

struct ovrTrackingState
{
    ovrPoseStatef HeadPose;
    unsigned int StatusFlags;
    ovrPoseStatef HandPoses[ovrHand_Count];
    unsigned int HandStatusFlags[ovrHand_Count];
};

struct ovrInputState
{
    double TimeInSeconds;
    unsigned int Buttons;
    unsigned int Touches;
    float IndexTrigger[ovrHand_Count];
    float HandTrigger[ovrHand_Count];
    ovrVector2f Thumbstick[ovrHand_Count];
    int ControllerType;
};

struct ovrEyeRenderDesc
{
    int Eye;
    ovrFovPort Fov;
    ovrRecti DistortedViewport;
    ovrVector2f PixelsPerTanAngleAtCenter;
    ovrPosef HmdToEyePose;
};

struct ovrSessionStatus
{
    ovrBool IsVisible;
    ovrBool HmdPresent;
    ovrBool HmdMounted;
    ovrBool DisplayLost;
    ovrBool ShouldQuit;
    ovrBool ShouldRecenter;
};

struct ovrErrorInfo
{
    ovrResult Result;
    char ErrorString[512];
};

struct ovrGraphicsLuid
{
    char Reserved[8];
};

struct ovrInitParams
{
    uint32_t Flags;
    uint32_t RequestedMinorVersion;
    void* LogCallback;
    uintptr_t UserData;
    uint32_t ConnectionTimeoutMS;
};

struct ovrTextureSwapChainDesc
{
    int Type;
    int Format;
    int ArraySize;
    int Width;
    int Height;
    int MipLevels;
    int SampleCount;
    ovrBool StaticImage;
    unsigned int MiscFlags;
    unsigned int BindFlags;
};

struct ovrMirrorTextureDesc
{
    int Format;
    int Width;
    int Height;
    unsigned int MiscFlags;
    unsigned int MirrorOptions;
};

struct ovrLayerHeader
{
    int Type;
    unsigned Flags;
};

struct ovrLayerEyeFov
{
    ovrLayerHeader Header;
    ovrTextureSwapChain ColorTexture[ovrEye_Count];
    ovrRecti Viewport[ovrEye_Count];
    ovrFovPort Fov[ovrEye_Count];
    ovrPosef RenderPose[ovrEye_Count];
    double SensorSampleTime;
};

struct ovrViewScaleDesc
{
    ovrPosef HmdToEyePose[ovrEye_Count];
    float HmdSpaceToWorldScaleInMeters;
};

// The runtime's entry points.
struct ovrRuntimeTable
{
    ovrResult (*Initialize)(const ovrInitParams* params);
    void (*Shutdown)();
    void (*GetLastErrorInfo)(ovrErrorInfo* info);
    ovrResult (*ReportClientInfo)(unsigned compilerVersion, int product, int major, int minor, int patch,
                                  int build); // optional
    ovrResult (*Create)(ovrSession* session, ovrGraphicsLuid* luid);
    ovrHmdDesc (*GetHmdDesc)(ovrSession session);
    ovrSizei (*GetFovTextureSize)(ovrSession session, int eye, ovrFovPort fov, float pixelsPerDisplayPixel);
    ovrEyeRenderDesc (*GetRenderDesc2)(ovrSession session, int eye, ovrFovPort fov);
    ovrResult (*CreateTextureSwapChainGL)(ovrSession session, const ovrTextureSwapChainDesc* desc,
                                          ovrTextureSwapChain* chain);
    ovrResult (*GetTextureSwapChainLength)(ovrSession session, ovrTextureSwapChain chain, int* length);
    ovrResult (*GetTextureSwapChainBufferGL)(ovrSession session, ovrTextureSwapChain chain, int index,
                                             unsigned int* texture);
    ovrResult (*GetTextureSwapChainCurrentIndex)(ovrSession session, ovrTextureSwapChain chain, int* index);
    ovrResult (*CommitTextureSwapChain)(ovrSession session, ovrTextureSwapChain chain);
    void (*DestroyTextureSwapChain)(ovrSession session, ovrTextureSwapChain chain);
    ovrResult (*CreateMirrorTextureWithOptionsGL)(ovrSession session, const ovrMirrorTextureDesc* desc,
                                                  ovrMirrorTexture* mirror);
    ovrResult (*GetMirrorTextureBufferGL)(ovrSession session, ovrMirrorTexture mirror, unsigned int* texture);
    void (*DestroyMirrorTexture)(ovrSession session, ovrMirrorTexture mirror);
    double (*GetPredictedDisplayTime)(ovrSession session, long long frameIndex);
    double (*GetTimeInSeconds)();
    ovrTrackingState (*GetTrackingState)(ovrSession session, double absTime, ovrBool latencyMarker);
    ovrResult (*GetInputState)(ovrSession session, int controllerType, ovrInputState* state);
    ovrResult (*SetControllerVibration)(ovrSession session, int controllerType, float frequency, float amplitude);
    ovrResult (*SubmitFrame2)(ovrSession session, long long frameIndex, const ovrViewScaleDesc* viewScale,
                              ovrLayerHeader const* const* layers, unsigned layerCount);
    ovrResult (*GetSessionStatus)(ovrSession session, ovrSessionStatus* status);
};

// Makes a runtime available to the next ovr_Initialize (null removes it; a loaded runtime stays
// until ovr_Shutdown). The table must outlive its use.
void ovrShim_InstallRuntime(const ovrRuntimeTable* table);
// Whether a runtime is loaded (between a successful ovr_Initialize and ovr_Shutdown).
bool ovrShim_IsLoaded();

ovrResult ovr_Initialize(const ovrInitParams* params);
void ovr_Shutdown();
void ovr_GetLastErrorInfo(ovrErrorInfo* info);
ovrResult ovr_Create(ovrSession* session, ovrGraphicsLuid* luid);
ovrHmdDesc ovr_GetHmdDesc(ovrSession session);
ovrSizei ovr_GetFovTextureSize(ovrSession session, int eye, ovrFovPort fov, float pixelsPerDisplayPixel);
ovrEyeRenderDesc ovr_GetRenderDesc2(ovrSession session, int eye, ovrFovPort fov);
ovrResult ovr_CreateTextureSwapChainGL(ovrSession session, const ovrTextureSwapChainDesc* desc,
                                       ovrTextureSwapChain* chain);
ovrResult ovr_GetTextureSwapChainLength(ovrSession session, ovrTextureSwapChain chain, int* length);
ovrResult ovr_GetTextureSwapChainBufferGL(ovrSession session, ovrTextureSwapChain chain, int index,
                                          unsigned int* texture);
ovrResult ovr_GetTextureSwapChainCurrentIndex(ovrSession session, ovrTextureSwapChain chain, int* index);
ovrResult ovr_CommitTextureSwapChain(ovrSession session, ovrTextureSwapChain chain);
void ovr_DestroyTextureSwapChain(ovrSession session, ovrTextureSwapChain chain);
ovrResult ovr_CreateMirrorTextureWithOptionsGL(ovrSession session, const ovrMirrorTextureDesc* desc,
                                               ovrMirrorTexture* mirror);
ovrResult ovr_GetMirrorTextureBufferGL(ovrSession session, ovrMirrorTexture mirror, unsigned int* texture);
void ovr_DestroyMirrorTexture(ovrSession session, ovrMirrorTexture mirror);
double ovr_GetPredictedDisplayTime(ovrSession session, long long frameIndex);
double ovr_GetTimeInSeconds();
ovrTrackingState ovr_GetTrackingState(ovrSession session, double absTime, ovrBool latencyMarker);
ovrResult ovr_GetInputState(ovrSession session, int controllerType, ovrInputState* state);
ovrResult ovr_SetControllerVibration(ovrSession session, int controllerType, float frequency, float amplitude);
ovrResult ovr_SubmitFrame2(ovrSession session, long long frameIndex, const ovrViewScaleDesc* viewScale,
                           ovrLayerHeader const* const* layers, unsigned layerCount);
ovrResult ovr_GetSessionStatus(ovrSession session, ovrSessionStatus* status);

// The eye poses of a head pose: eye orientation = head orientation x eye's, eye position = head
// position + the eye's offset rotated by the head orientation.
void ovr_CalcEyePoses2(ovrPosef headPose, const ovrPosef hmdToEyePose[2], ovrPosef outEyePoses[2]);
