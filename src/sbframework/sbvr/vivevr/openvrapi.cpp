/*
 * Forwards calls to the installed runtime table and hands out the system and compositor pointers
 * from one process-wide cache. The forwarders check for a missing table or entry and return a
 * fallback instead of calling through null. Init starts the runtime, marks the cache as running
 * and checks the system version; until then System and Compositor return null. Both share one
 * lookup, which compares init tokens before it uses a cached pointer, and Shutdown empties the
 * cache.
 */
#include "sbframework/sbvr/vivevr/openvrapi.h"

namespace OpenVR = SB::VR::OpenVR;

namespace
{
const OpenVR::RuntimeTable* g_runtime = nullptr;
// The interfaces of the running runtime, valid for the init token they were taken with.
struct InterfaceCache
{
    uint32_t token = 0;
    OpenVR::ISystem* system = nullptr;
    OpenVR::ICompositor* compositor = nullptr;
    bool running = false;
};
InterfaceCache g_cache;

// Both pointers are dropped together, because a new token means that the runtime session they were
// taken from is over.
void CheckToken()
{
    const uint32_t token = OpenVR::VR_GetInitToken();
    if (token != g_cache.token)
    {
        g_cache.system = nullptr;
        g_cache.compositor = nullptr;
        g_cache.token = token;
    }
}

// Asks the runtime on first use and keeps the answer. A failed lookup leaves null in the cache, so
// the next call asks again.
template <typename T>
T* Interface(T*& cached, const char* version)
{
    if (!g_cache.running)
        return nullptr;
    CheckToken();
    if (!cached)
    {
        int error = OpenVR::InitError_None;
        cached = static_cast<T*>(OpenVR::VR_GetGenericInterface(version, &error));
        if (error != OpenVR::InitError_None)
            cached = nullptr;
    }
    return cached;
}
} // namespace

void OpenVR::InstallRuntime(const RuntimeTable* table)
{
    g_runtime = table;
    // The cached pointers belong to the previous table's runtime, so they must not survive the
    // change.
    g_cache = InterfaceCache{};
}

bool OpenVR::IsRuntimeInstalled()
{
    return g_runtime != nullptr;
}

uint32_t OpenVR::VR_InitInternal2(int* error, int applicationType, const char* startupInfo)
{
    if (!g_runtime || !g_runtime->initInternal2)
    {
        if (error)
            *error = InitError_NotInstalled;
        return 0;
    }
    return g_runtime->initInternal2(error, applicationType, startupInfo);
}

uint32_t OpenVR::VR_GetInitToken()
{
    return g_runtime && g_runtime->getInitToken ? g_runtime->getInitToken() : 0;
}

bool OpenVR::VR_IsInterfaceVersionValid(const char* version)
{
    return g_runtime && g_runtime->isInterfaceVersionValid && g_runtime->isInterfaceVersionValid(version);
}

void* OpenVR::VR_GetGenericInterface(const char* version, int* error)
{
    if (!g_runtime || !g_runtime->getGenericInterface)
    {
        if (error)
            *error = InitError_NotInstalled;
        return nullptr;
    }
    return g_runtime->getGenericInterface(version, error);
}

void OpenVR::VR_ShutdownInternal()
{
    if (g_runtime && g_runtime->shutdownInternal)
        g_runtime->shutdownInternal();
}

const char* OpenVR::VR_GetVRInitErrorAsEnglishDescription(int error)
{
    if (g_runtime && g_runtime->getInitErrorAsEnglishDescription)
    {
        if (const char* text = g_runtime->getInitErrorAsEnglishDescription(error))
            return text;
    }
    switch (error)
    {
    case InitError_None: return "No error (0)";
    case InitError_NotInstalled: return "No VR runtime is installed (100)";
    case InitError_InterfaceNotFound: return "The runtime lacks a required interface (105)";
    default: return "Unknown error";
    }
}

OpenVR::ISystem* OpenVR::Init(int* error)
{
    int status = InitError_None;
    VR_InitInternal2(&status, Application_Scene, nullptr);
    if (status == InitError_None)
    {
        // The running flag must be set before the version check, because Shutdown ends the runtime
        // only when it is set, and before System, which returns null without it.
        g_cache = InterfaceCache{};
        g_cache.running = true;
        g_cache.token = VR_GetInitToken();
        if (!VR_IsInterfaceVersionValid(kSystemVersion))
        {
            Shutdown();
            status = InitError_InterfaceNotFound;
        }
    }
    if (error)
        *error = status;
    if (status != InitError_None)
        return nullptr;
    ISystem* system = System();
    if (!system && error)
        *error = InitError_InterfaceNotFound;
    return system;
}

void OpenVR::Shutdown()
{
    if (g_cache.running)
        VR_ShutdownInternal();
    g_cache = InterfaceCache{};
}

OpenVR::ISystem* OpenVR::System()
{
    return Interface(g_cache.system, kSystemVersion);
}

OpenVR::ICompositor* OpenVR::Compositor()
{
    return Interface(g_cache.compositor, kCompositorVersion);
}
