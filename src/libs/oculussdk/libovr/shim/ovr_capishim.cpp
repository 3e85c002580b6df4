/*
 * Routes the ovr_* calls through a table of function pointers. A table passed to
 * ovrShim_InstallRuntime is only a candidate; ovr_Initialize checks it, makes it the loaded one
 * and starts it, and from then on the wrappers forward their arguments unchanged and hand back the
 * table's result. Without a loaded table they clear the outputs they were given and return a
 * fallback. ovr_CalcEyePoses2 is plain quaternion arithmetic and works without any of this state.
 */
#include "libs/oculussdk/libovr/shim/ovr_capishim.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// The candidate for the next load. Changing it while a runtime is loaded does not affect the calls
// in progress, since those go through g_loaded.
const ovrRuntimeTable* g_installed = nullptr;
// The loaded runtime: null until ovr_Initialize succeeds and after ovr_Shutdown.
const ovrRuntimeTable* g_loaded = nullptr;
// Written by a failed ovr_Initialize only. A successful start, ovr_Shutdown and calls refused with
// ovrError_NotInitialized leave it as it was.
ovrErrorInfo g_lastError{ovrError_NotInitialized, "ovr_Initialize never called"};

void SetLastError(ovrResult result, const char* text)
{
    g_lastError.Result = result;
    // Text longer than 511 characters is cut and still terminated. The "%s" keeps percent signs in
    // a runtime's own message from being read as format directives.
    std::snprintf(g_lastError.ErrorString, sizeof(g_lastError.ErrorString), "%s", text);
}

// The first entry point the table lacks, or null when it has them all (ReportClientInfo is
// optional).
const char* MissingEntryPoint(const ovrRuntimeTable& t)
{
    // The wrappers call these pointers without a null check, so an entry point added to the table
    // and called that way needs a row here too. The names are string literals, so the returned
    // pointer outlives this local array.
    const struct
    {
        bool present;
        const char* name;
    } entries[] = {
        {t.Initialize != nullptr, "ovr_Initialize"},
        {t.Shutdown != nullptr, "ovr_Shutdown"},
        {t.GetLastErrorInfo != nullptr, "ovr_GetLastErrorInfo"},
        {t.Create != nullptr, "ovr_Create"},
        {t.GetHmdDesc != nullptr, "ovr_GetHmdDesc"},
        {t.GetFovTextureSize != nullptr, "ovr_GetFovTextureSize"},
        {t.GetRenderDesc2 != nullptr, "ovr_GetRenderDesc2"},
        {t.CreateTextureSwapChainGL != nullptr, "ovr_CreateTextureSwapChainGL"},
        {t.GetTextureSwapChainLength != nullptr, "ovr_GetTextureSwapChainLength"},
        {t.GetTextureSwapChainBufferGL != nullptr, "ovr_GetTextureSwapChainBufferGL"},
        {t.GetTextureSwapChainCurrentIndex != nullptr, "ovr_GetTextureSwapChainCurrentIndex"},
        {t.CommitTextureSwapChain != nullptr, "ovr_CommitTextureSwapChain"},
        {t.DestroyTextureSwapChain != nullptr, "ovr_DestroyTextureSwapChain"},
        {t.CreateMirrorTextureWithOptionsGL != nullptr, "ovr_CreateMirrorTextureWithOptionsGL"},
        {t.GetMirrorTextureBufferGL != nullptr, "ovr_GetMirrorTextureBufferGL"},
        {t.DestroyMirrorTexture != nullptr, "ovr_DestroyMirrorTexture"},
        {t.GetPredictedDisplayTime != nullptr, "ovr_GetPredictedDisplayTime"},
        {t.GetTimeInSeconds != nullptr, "ovr_GetTimeInSeconds"},
        {t.GetTrackingState != nullptr, "ovr_GetTrackingState"},
        {t.GetInputState != nullptr, "ovr_GetInputState"},
        {t.SetControllerVibration != nullptr, "ovr_SetControllerVibration"},
        {t.SubmitFrame2 != nullptr, "ovr_SubmitFrame2"},
        {t.GetSessionStatus != nullptr, "ovr_GetSessionStatus"},
    };
    for (const auto& entry : entries)
        if (!entry.present)
            return entry.name;
    return nullptr;
}

// Hamilton product: the result applies b first and then a, so swapping the arguments gives a
// different rotation.
ovrQuatf Multiply(const ovrQuatf& a, const ovrQuatf& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Computes q * (v, 0) * conjugate(q). The conjugate is the inverse only for a unit quaternion;
// another length scales the result by its square. Example: q = (0, 0.7071, 0, 0.7071), a quarter
// turn about y, takes (0, 0, -1) through the intermediate (-0.7071, 0, -0.7071, 0) to (-1, 0, 0).
ovrVector3f Rotate(const ovrQuatf& q, const ovrVector3f& v)
{
    const ovrQuatf p{v.x, v.y, v.z, 0.0f};
    const ovrQuatf conjugate{-q.x, -q.y, -q.z, q.w};
    const ovrQuatf r = Multiply(Multiply(q, p), conjugate);
    return {r.x, r.y, r.z};
}
} // namespace

void ovrShim_InstallRuntime(const ovrRuntimeTable* table)
{
    g_installed = table;
}

bool ovrShim_IsLoaded()
{
    return g_loaded != nullptr;
}

ovrResult ovr_Initialize(const ovrInitParams* params)
{
    // A local copy, so that the flag and version can be filled in without changing the caller's
    // record.
    ovrInitParams request{};
    if (params)
        request = *params;
    else
        request.RequestedMinorVersion = ovrMinorVersion;
    // Without the flag the caller's RequestedMinorVersion is ignored and replaced by 43.
    if (!(request.Flags & ovrInit_RequestVersion))
    {
        request.Flags |= ovrInit_RequestVersion;
        request.RequestedMinorVersion = ovrMinorVersion;
    }
    // Tested before anything is loaded, so 16 is refused and 17 passes whatever table is
    // installed. A refusal here leaves an already loaded runtime loaded.
    if (request.RequestedMinorVersion < 17)
    {
        SetLastError(ovrError_LibVersion, "Insufficient LibOVR version");
        return ovrError_LibVersion;
    }
    // A repeated call keeps the loaded table, even if another was installed since, and calls its
    // Initialize again.
    if (!g_loaded)
    {
        if (!g_installed)
        {
            SetLastError(ovrError_LibLoad, "Unable to load LibOVRRT DLL");
            return ovrError_LibLoad;
        }
        if (const char* missing = MissingEntryPoint(*g_installed))
        {
            char text[512];
            std::snprintf(text, sizeof(text), "Unable to load LibOVRRT DLL: %s", missing);
            SetLastError(ovrError_LibSymbols, text);
            return ovrError_LibSymbols;
        }
        g_loaded = g_installed;
    }
    const ovrResult result = g_loaded->Initialize(&request);
    if (!OVR_SUCCESS(result))
    {
        ovrErrorInfo info{};
        // Must come before g_loaded is cleared, because the reason is held by the runtime.
        g_loaded->GetLastErrorInfo(&info);
        info.ErrorString[sizeof(info.ErrorString) - 1] = '\0';
        // If the runtime left its record at 0, the code returned by Initialize is stored instead.
        // The caller gets that returned code in either case.
        SetLastError(info.Result ? info.Result : result, info.ErrorString);
        g_loaded = nullptr;
        return result;
    }
    // The one optional entry point, which MissingEntryPoint does not check; its result is ignored.
    if (g_loaded->ReportClientInfo)
        g_loaded->ReportClientInfo(191627032u, 1, 1, ovrMinorVersion, 0, 0);
    return result;
}

// Starts are not counted: one call ends the runtime however often ovr_Initialize succeeded, and a
// second call does nothing.
void ovr_Shutdown()
{
    if (!g_loaded)
        return;
    g_loaded->Shutdown();
    g_loaded = nullptr;
}

void ovr_GetLastErrorInfo(ovrErrorInfo* info)
{
    if (!info)
        return;
    // While a runtime is loaded its own record is the one reported, not g_lastError.
    if (g_loaded)
    {
        g_loaded->GetLastErrorInfo(info);
        info->ErrorString[sizeof(info->ErrorString) - 1] = '\0';
        return;
    }
    *info = g_lastError;
}

ovrResult ovr_Create(ovrSession* session, ovrGraphicsLuid* luid)
{
    if (!g_loaded)
    {
        // Leaves the caller with a null session rather than an old or uninitialized handle.
        if (session)
            *session = nullptr;
        if (luid)
            *luid = ovrGraphicsLuid{};
        return ovrError_NotInitialized;
    }
    return g_loaded->Create(session, luid);
}

ovrHmdDesc ovr_GetHmdDesc(ovrSession session)
{
    // The zeroed Type equals ovrHmd_None, so this reads as no headset.
    if (!g_loaded)
        return ovrHmdDesc{};
    ovrHmdDesc desc = g_loaded->GetHmdDesc(session);
    // Forces an end on both names, so they can be read as C strings even if the runtime filled all
    // 64 bytes.
    desc.ProductName[sizeof(desc.ProductName) - 1] = '\0';
    desc.Manufacturer[sizeof(desc.Manufacturer) - 1] = '\0';
    return desc;
}

ovrSizei ovr_GetFovTextureSize(ovrSession session, int eye, ovrFovPort fov, float pixelsPerDisplayPixel)
{
    return g_loaded ? g_loaded->GetFovTextureSize(session, eye, fov, pixelsPerDisplayPixel) : ovrSizei{};
}

// The zeroed fallback holds an all-zero quaternion in HmdToEyePose, which is not the identity
// rotation.
ovrEyeRenderDesc ovr_GetRenderDesc2(ovrSession session, int eye, ovrFovPort fov)
{
    return g_loaded ? g_loaded->GetRenderDesc2(session, eye, fov) : ovrEyeRenderDesc{};
}

ovrResult ovr_CreateTextureSwapChainGL(ovrSession session, const ovrTextureSwapChainDesc* desc,
                                       ovrTextureSwapChain* chain)
{
    if (!g_loaded)
    {
        if (chain)
            *chain = nullptr;
        return ovrError_NotInitialized;
    }
    return g_loaded->CreateTextureSwapChainGL(session, desc, chain);
}

ovrResult ovr_GetTextureSwapChainLength(ovrSession session, ovrTextureSwapChain chain, int* length)
{
    if (!g_loaded)
    {
        // A loop over the chain's textures then runs zero times.
        if (length)
            *length = 0;
        return ovrError_NotInitialized;
    }
    return g_loaded->GetTextureSwapChainLength(session, chain, length);
}

ovrResult ovr_GetTextureSwapChainBufferGL(ovrSession session, ovrTextureSwapChain chain, int index,
                                          unsigned int* texture)
{
    if (!g_loaded)
    {
        // 0 is never the name of a generated OpenGL texture.
        if (texture)
            *texture = 0;
        return ovrError_NotInitialized;
    }
    return g_loaded->GetTextureSwapChainBufferGL(session, chain, index, texture);
}

ovrResult ovr_GetTextureSwapChainCurrentIndex(ovrSession session, ovrTextureSwapChain chain, int* index)
{
    if (!g_loaded)
    {
        // 0 is also a valid index, so only the result tells this case from a real answer.
        if (index)
            *index = 0;
        return ovrError_NotInitialized;
    }
    return g_loaded->GetTextureSwapChainCurrentIndex(session, chain, index);
}

ovrResult ovr_CommitTextureSwapChain(ovrSession session, ovrTextureSwapChain chain)
{
    return g_loaded ? g_loaded->CommitTextureSwapChain(session, chain) : ovrError_NotInitialized;
}

// Does nothing once ovr_Shutdown has run, so chains have to be destroyed before it for the call to
// reach the runtime. The same holds for ovr_DestroyMirrorTexture.
void ovr_DestroyTextureSwapChain(ovrSession session, ovrTextureSwapChain chain)
{
    if (g_loaded)
        g_loaded->DestroyTextureSwapChain(session, chain);
}

ovrResult ovr_CreateMirrorTextureWithOptionsGL(ovrSession session, const ovrMirrorTextureDesc* desc,
                                               ovrMirrorTexture* mirror)
{
    if (!g_loaded)
    {
        if (mirror)
            *mirror = nullptr;
        return ovrError_NotInitialized;
    }
    return g_loaded->CreateMirrorTextureWithOptionsGL(session, desc, mirror);
}

ovrResult ovr_GetMirrorTextureBufferGL(ovrSession session, ovrMirrorTexture mirror, unsigned int* texture)
{
    if (!g_loaded)
    {
        if (texture)
            *texture = 0;
        return ovrError_NotInitialized;
    }
    return g_loaded->GetMirrorTextureBufferGL(session, mirror, texture);
}

void ovr_DestroyMirrorTexture(ovrSession session, ovrMirrorTexture mirror)
{
    if (g_loaded)
        g_loaded->DestroyMirrorTexture(session, mirror);
}

double ovr_GetPredictedDisplayTime(ovrSession session, long long frameIndex)
{
    return g_loaded ? g_loaded->GetPredictedDisplayTime(session, frameIndex) : 0.0;
}

double ovr_GetTimeInSeconds()
{
    return g_loaded ? g_loaded->GetTimeInSeconds() : 0.0;
}

ovrTrackingState ovr_GetTrackingState(ovrSession session, double absTime, ovrBool latencyMarker)
{
    // In the zeroed state ovrStatus_OrientationTracked is clear, which marks the all-zero head
    // pose as not tracked.
    return g_loaded ? g_loaded->GetTrackingState(session, absTime, latencyMarker) : ovrTrackingState{};
}

ovrResult ovr_GetInputState(ovrSession session, int controllerType, ovrInputState* state)
{
    if (!g_loaded)
    {
        // Reads as no button or touch held and the triggers and sticks at rest.
        if (state)
            *state = ovrInputState{};
        return ovrError_NotInitialized;
    }
    return g_loaded->GetInputState(session, controllerType, state);
}

ovrResult ovr_SetControllerVibration(ovrSession session, int controllerType, float frequency, float amplitude)
{
    return g_loaded ? g_loaded->SetControllerVibration(session, controllerType, frequency, amplitude)
                    : ovrError_NotInitialized;
}

ovrResult ovr_SubmitFrame2(ovrSession session, long long frameIndex, const ovrViewScaleDesc* viewScale,
                           ovrLayerHeader const* const* layers, unsigned layerCount)
{
    return g_loaded ? g_loaded->SubmitFrame2(session, frameIndex, viewScale, layers, layerCount)
                    : ovrError_NotInitialized;
}

ovrResult ovr_GetSessionStatus(ovrSession session, ovrSessionStatus* status)
{
    if (!g_loaded)
    {
        // ShouldQuit is 0 here as well, so a caller must look at the result to notice that no
        // runtime is loaded.
        if (status)
            *status = ovrSessionStatus{};
        return ovrError_NotInitialized;
    }
    return g_loaded->GetSessionStatus(session, status);
}

// Example: a head at (0, 1.6, 0) turned a quarter about y, with an eye offset of (-0.032, 0, 0),
// gives a rotated offset of (0, 0, 0.032) and an eye at (0, 1.6, 0.032).
void ovr_CalcEyePoses2(ovrPosef headPose, const ovrPosef hmdToEyePose[2], ovrPosef outEyePoses[2])
{
    for (int eye = 0; eye < 2; ++eye)
    {
        // Only the orientation is written before the eye's offset is read, so outEyePoses may be
        // the same array as hmdToEyePose.
        outEyePoses[eye].Orientation = Multiply(headPose.Orientation, hmdToEyePose[eye].Orientation);
        const ovrVector3f offset = Rotate(headPose.Orientation, hmdToEyePose[eye].Position);
        outEyePoses[eye].Position = {headPose.Position.x + offset.x, headPose.Position.y + offset.y,
                                     headPose.Position.z + offset.z};
    }
}
