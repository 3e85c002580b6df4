#include "executiondriver.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbsourcename.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's accessor of the X11 window id (an XID). Declared here rather than through its native
// header, which would pull Xlib, XRandR and their macros in.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include "configsettings/configmanager.h"
#include "core.h"
#include "crashdump/crashdump.h"
#include "glfwcallbacks/glfwcallbacks.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbreport.h"
#include "splashscreen/splashscreen.h"

namespace
{
constexpr const char* kScissorsLine = "----------------8<--------------------------8<-----------------";

void LogMemoryStatus()
{
    const SystemMemoryStatus status = GetSystemMemoryStatus();
    auto figure = [](uint64_t value) { return static_cast<int64_t>(value); };
    Print(PRINT_INFO, "-------------------------- RAM USAGE --------------------------");
    Print(PRINT_INFO, "There is\t%" PRId64 " percent of memory in use.", figure(status.memoryLoad));
    Print(PRINT_INFO, "There are %" PRId64 " total of physical memory.", figure(status.totalPhys));
    Print(PRINT_INFO, "There are %" PRId64 " free of physical memory.", figure(status.availPhys));
    Print(PRINT_INFO, "There are %" PRId64 " total of paging file.", figure(status.totalPageFile));
    Print(PRINT_INFO, "There are %" PRId64 " free of paging file.", figure(status.availPageFile));
    Print(PRINT_INFO, "There are %" PRId64 " total of virtual memory.", figure(status.totalVirtual));
    Print(PRINT_INFO, "There are %" PRId64 " free of virtual memory.", figure(status.availVirtual));
    Print(PRINT_INFO, "There are %" PRId64 " free of extended memory.", figure(status.availExtendedVirtual));
    Print(PRINT_INFO, "%s", kScissorsLine);
}

void LogGLInfo()
{
    auto text = [](GLenum name)
    {
        const GLubyte* value = glGetString(name);
        return value ? reinterpret_cast<const char*>(value) : "";
    };
    Print(PRINT_INFO, "OpenGL %s GLSL: %s", text(GL_VERSION), text(GL_SHADING_LANGUAGE_VERSION));
    Print(PRINT_INFO, "-------------------------- VRAM USAGE --------------------------");
    if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info"))
    {
        GLint dedicated = 0, totalAvailable = 0, currentAvailable = 0;
        glGetIntegerv(0x9047, &dedicated);
        glGetIntegerv(0x9048, &totalAvailable);
        glGetIntegerv(0x9049, &currentAvailable);
        Print(PRINT_INFO, "TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t %d kb.", dedicated);
        Print(PRINT_INFO, "GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX %d Kb", totalAvailable);
        Print(PRINT_INFO, "GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX %d Kb", currentAvailable);
    }
    else
    {
        // Asking anyway would only leave GL_INVALID_ENUM errors behind.
        Print(PRINT_INFO, "Video memory figures are not available (no GL_NVX_gpu_memory_info)");
    }
    Print(PRINT_INFO, "%s", kScissorsLine);
}

// Dropped files are ignored.
void IgnoreDroppedFiles(GLFWwindow*, int, const char**) {}
} // namespace

ExecutionDriver::ExecutionDriver() = default;

ExecutionDriver::~ExecutionDriver()
{
    _Terminate();
    if (m_crashDump)
    {
        // The post-mortem function refers to this driver: it goes first.
        CrashDump::AddPostMortem({});
        m_crashDump.reset();
    }
    // The profiler window is a GLFW window too: it closes before GLFW goes.
    if (m_glfwInitialized)
        Profiler::GetInstance().Stop();
    if (m_hasWindow && m_window)
    {
        glfwSetWindowUserPointer(m_window, nullptr);
        SB::UnloadGLFunctions();
        glfwDestroyWindow(m_window);
        m_window = nullptr;
    }
    // A start that ran no frame still shows the splash: its window goes before GLFW does.
    CloseSplash();
    if (m_glfwInitialized)
        glfwTerminate();
}

void ExecutionDriver::CloseSplash()
{
    if (m_splash)
    {
        m_splash->Hide();
        m_splash.reset();
    }
}

int ExecutionDriver::MonitorDPI(int pixels, int millimetres)
{
    if (pixels <= 0 || millimetres <= 0)
        return 96;
    return static_cast<int>(
        std::lround(25.4f / static_cast<float>(millimetres) * static_cast<float>(pixels)));
}

// ---------------------------------------------------------------------------------------
// Host operations

int ExecutionDriver::Initialize(bool installCrashDump)
{
    VXASSERT_AT(SB_SOURCE_NAME, 38, m_mode == NotInitialized, "Execution Driver was previously initialized");
    if (m_worker.joinable())
    {
        // The worker owns the window and the application: a second start here would share them.
        Print(PRINT_ERROR, "Initialize: the asynchronous loop is still running; terminate it first");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return 1;
    }
    m_mode = Manual;
    return _Initialize(true, installCrashDump);
}

void ExecutionDriver::Update()
{
    VXASSERT_AT(SB_SOURCE_NAME, 46, m_mode == Manual, "\"Update\" should not be called if in async mode");
    if (m_mode == Manual)
        _Update();
}

int ExecutionDriver::RunAsync(bool console, bool autoUpdate, bool installCrashDump)
{
    VXASSERT_AT(SB_SOURCE_NAME, 55, m_mode == NotInitialized, "Execution Driver was already initialized");
    if (m_worker.joinable())
    {
        // A second worker on the same window and application cannot run beside the first.
        Print(PRINT_ERROR, "RunAsync: the asynchronous loop is still running; terminate it first");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return 1;
    }
    m_mode = autoUpdate ? AsyncAuto : Async;
    return _RunAsync(console, true, autoUpdate, installCrashDump);
}

void ExecutionDriver::Wait()
{
    VXASSERT_AT(SB_SOURCE_NAME, 63, m_mode == Async || m_mode == AsyncAuto,
                "Execution Driver is not in async mode, nothing to wait for");
    _Wait();
}

void ExecutionDriver::RequestUpdate()
{
    VXASSERT_AT(SB_SOURCE_NAME, 69, m_mode == Async || m_mode == AsyncAuto,
                "Execution Driver is not in async mode");
    _RequestUpdate();
}

void ExecutionDriver::Terminate()
{
    VXASSERT_AT(SB_SOURCE_NAME, 75, m_mode == Async || m_mode == AsyncAuto,
                "Execution Driver is not in async mode, nothing to terminate");
    _Terminate();
}

void ExecutionDriver::BringForeground()
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    m_windowState = GoingToEnterForeground;
}

void ExecutionDriver::BringBackground()
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    m_windowState = GoingToEnterBackground;
}

void ExecutionDriver::Close()
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    m_windowState = GoingToExit;
}

bool ExecutionDriver::IsGoingToExit()
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    return m_windowState == GoingToExit;
}

void ExecutionDriver::SetIsChildWindow(bool child)
{
    if (m_hasWindow)
        RequestCloseCallback(child ? NoCloseCallback : ChildWindowCloseCallback);
    ConfigManager::SetBoolVariable("childWindow", child);
    ConfigManager::SaveConfig();
}

void ExecutionDriver::SetCloseToBackground(bool toBackground)
{
    if (m_hasWindow)
        RequestCloseCallback(toBackground ? BackgroundCloseCallback : ChildWindowCloseCallback);
}

// The window's callbacks are GLFW state that the frame loop reads while polling, so the
// host's choice is handed over and installed by the loop itself before its next poll.
void ExecutionDriver::RequestCloseCallback(CloseCallback callback)
{
    m_closeCallbackRequest = callback;
}

void ExecutionDriver::InstallCloseCallback(int callback)
{
    switch (callback)
    {
    case NoCloseCallback:
        glfwSetWindowCloseCallback(m_window, nullptr);
        break;
    case ChildWindowCloseCallback:
        glfwSetWindowCloseCallback(m_window, &SetupChildWindow);
        break;
    case BackgroundCloseCallback:
        glfwSetWindowCloseCallback(m_window, &GLFWWindowCloseCallback);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Start-up

int ExecutionDriver::_Initialize(bool showSplash, bool installCrashDump)
{
    Print(PRINT_INFO, "Working directory: %s", GetCurrentWorkingDirectory().c_str());
    m_app.SetupFileSystem();

    const std::string crashDumpFolder = SB::FileSystem::GetNativePathString(
        SB::FileSystem::GetAbsolutePath("CrashDumps", SB::Location::Documents));
    if (installCrashDump && !m_crashDump)
    {
        m_crashDump = std::make_unique<CrashDump>();
        CrashDump::SetPathForSavingCrashDumps(crashDumpFolder);
        CrashDump::SetBuildNumber(m_app.GetBuildNumber(), m_app.GetGitDescribe());
        CrashDump::AddPostMortem(
            [this]
            {
                m_app.CloseOpenedProject();
                m_app.Free();
                glfwTerminate();
                std::_Exit(-1);
            });
    }

    LogMemoryStatus();

    if (showSplash)
    {
        m_splash = std::make_unique<SplashScreen>();
        m_splash->Show();
    }

    glfwSetErrorCallback(&GLFWErrorCallback);
    Print(PRINT_INFO, "Compiled against GLFW %d.%d.%d", GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR,
          GLFW_VERSION_REVISION);
    if (!glfwInit())
    {
        Print(PRINT_ERROR, "Failed to initialize GLFW");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        // There is no window either: the frame loop must not call into GLFW.
        m_hasWindow = false;
        return 1;
    }
    m_glfwInitialized = true;

    if (CreateMainWindow())
    {
        glfwSetWindowUserPointer(m_window, this);
        glfwMakeContextCurrent(m_window);
        // Without a window there is no context: the GL steps are skipped rather than run
        // against nothing.
        if (!SB::LoadGLFunctions())
        {
            Print(PRINT_ERROR, "failed to initialize OpenGL");
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        }
        else
        {
            LogGLInfo();
            glEnable(GL_FRAMEBUFFER_SRGB);
            // Programs made for an earlier window's context are made again for this one.
            SB::ShaderManager::Instance()->RebuildPrograms();
        }

        // Input reaches the application (and through it the receivers of the Core's event
        // manager) inside the event poll of each frame.
        glfwSetKeyCallback(m_window, &GLFWKeyCallback);
        glfwSetCharCallback(m_window, &GLFWCharCallback);
        glfwSetMouseButtonCallback(m_window, &GLFWMouseButtonCallback);
        glfwSetCursorPosCallback(m_window, &GLFWCursorPosCallback);
        glfwSetScrollCallback(m_window, &GLFWScrollCallback);
        glfwSetWindowIconifyCallback(m_window, &GLFWIconifyCallback);
        glfwSetDropCallback(m_window, &IgnoreDroppedFiles);
        glfwSwapInterval(0);
    }

    m_app.SetHasGlfw(m_hasWindow);
    if (m_app.Init() != 0)
        return 1;

    if (m_hasWindow)
        m_app.InjectHWND(GetHWND());
    ConfigManager::SetBoolVariable("childWindow", false);
    ConfigManager::SaveConfig();
    return 0;
}

bool ExecutionDriver::CreateMainWindow()
{
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, m_decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The renderer draws from client-side arrays and uses compute shaders and storage
    // buffers: a 4.5 compatibility context.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);

    int dpiX = 96, dpiY = 96;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    {
        int widthMM = 0, heightMM = 0;
        glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
        {
            dpiX = MonitorDPI(mode->width, widthMM);
            dpiY = MonitorDPI(mode->height, heightMM);
        }
    }
    m_app.SetDPI(dpiX * 72 / 95, dpiY * 72 / 95);

    // A window left by an earlier run of this driver (its loop has ended and released the
    // context) is replaced, not leaked.
    if (m_window)
    {
        glfwSetWindowUserPointer(m_window, nullptr);
        SB::UnloadGLFunctions();
        glfwDestroyWindow(m_window);
        m_window = nullptr;
    }

    const int width = static_cast<int>(12.5f * static_cast<float>(dpiX));
    const int height = static_cast<int>(8.333333f * static_cast<float>(dpiX));
    m_window = glfwCreateWindow(width, height, "Voxaria", nullptr, nullptr);
    if (!m_window)
    {
        // Terminating GLFW destroys the splash window too: the splash is closed first, so that
        // nothing calls into GLFW after it is gone.
        CloseSplash();
        glfwTerminate();
        m_glfwInitialized = false;
        Print(PRINT_ERROR, "Failed to create window");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        m_hasWindow = false;
        return false;
    }
    m_hasWindow = true;
    return true;
}

void ExecutionDriver::CreateConsole()
{
    // The process already has its terminal's standard streams: make them usable again and
    // keep the C and C++ streams in step.
    std::cout.clear();
    std::cerr.clear();
    std::cin.clear();
    std::wcout.clear();
    std::wcerr.clear();
    std::wcin.clear();
    std::ios::sync_with_stdio(true);
}

// ---------------------------------------------------------------------------------------
// Frames

bool ExecutionDriver::HasDrawCycle()
{
    std::lock_guard<std::mutex> lock(m_windowStateMutex);
    return m_windowState == RunningForeground;
}

void ExecutionDriver::_Update()
{
    CloseSplash();
    if (!m_hasWindow)
        return;

    InstallCloseCallback(m_closeCallbackRequest.exchange(NoCloseChange));

    const double now = glfwGetTime();
    const float dt = static_cast<float>(now - m_lastTime);
    m_lastTime = now;

    glfwPollEvents();
    m_app.Update(dt);

    if (m_windowState == GoingToEnterForeground)
    {
        // The window comes back with the VR menus closed (the root state stays).
        if (MenuStateMachine* menus = m_app.GetCore() ? m_app.GetCore()->GetMenuStateMachine() : nullptr)
            while (menus->AreMenusOpen() && menus->GetStateCount() > 1)
                menus->PopState();
        m_app.OnShow();
    }

    {
        std::lock_guard<std::mutex> lock(m_windowStateMutex);
        if (m_windowState == GoingToEnterForeground)
        {
            m_windowState = RunningForeground;
            glfwShowWindow(m_window);
            glfwFocusWindow(m_window);
        }
        const bool toBackground = m_windowState == GoingToEnterBackground;
        if (glfwWindowShouldClose(m_window) || toBackground)
        {
            glfwSetWindowShouldClose(m_window, GLFW_FALSE);
            glfwHideWindow(m_window);
            m_windowState = (ConfigManager::GetBoolVariable("childWindow") || toBackground)
                                ? RunningBackground
                                : GoingToExit;
        }
    }

    if (HasDrawCycle())
    {
        SB::ScreenBufferSizes sizes;
        glfwGetFramebufferSize(m_window, &sizes.m_framebufferWidth, &sizes.m_framebufferHeight);
        glfwGetWindowSize(m_window, &sizes.m_windowWidth, &sizes.m_windowHeight);
        m_app.SetScreenViewportSize(sizes);
        m_app.DrawAll();
        glfwSwapBuffers(m_window);
    }
    else
    {
        // Nothing draws this frame's geometry: it goes, so that a window left in the
        // background does not gather every frame's.
        m_app.DiscardFrameGeometry();
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------------------------------
// The asynchronous loop

int ExecutionDriver::_RunAsync(bool console, bool showSplash, bool autoUpdate, bool installCrashDump)
{
    if (console)
        CreateConsole();

    // The work item is in place before the worker can look for it.
    m_work = [this, showSplash, autoUpdate, installCrashDump]
    { RunWorkItem(showSplash, autoUpdate, installCrashDump); };
    m_initialized = false;
    {
        std::lock_guard<std::mutex> lock(m_initMutex);
        m_initStatus = 1;
        m_startFinished = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_joinMutex);
        m_worker = std::thread(&ExecutionDriver::Worker, this);
        m_workerId = m_worker.get_id();
    }
    RequestUpdate();

    std::unique_lock<std::mutex> lock(m_initMutex);
    m_initCondition.wait(lock, [this] { return m_startFinished; });
    return m_initStatus;
}

void ExecutionDriver::RunWorkItem(bool showSplash, bool autoUpdate, bool installCrashDump)
{
    if (!m_initialized)
    {
        const int status = _Initialize(showSplash, installCrashDump);
        {
            std::lock_guard<std::mutex> lock(m_initMutex);
            m_initStatus = status;
            m_startFinished = true;
            m_initialized = true;
        }
        m_initCondition.notify_all();
        if (status != 0)
        {
            Print(PRINT_ERROR, "The engine did not start: no frames run until the loop is terminated");
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        }
    }
    else if (m_initStatus == 0 && m_hasWindow)
    {
        _Update();
        if (autoUpdate)
            RequestUpdate();
    }

    if (m_initStatus != 0 || !m_hasWindow)
    {
        // Idle: the worker waits for a request instead of updating an application whose
        // start-up did not complete, or of spinning through frames that have no window.
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_updateRequested = false;
    }

    bool exiting = false;
    {
        std::lock_guard<std::mutex> lock(m_windowStateMutex);
        exiting = m_windowState == GoingToExit;
    }
    if (exiting)
    {
        // The loop ends here; a window left on screen would no longer answer.
        if (m_hasWindow && m_window)
            glfwHideWindow(m_window);
        m_exit = true;
        m_initialized = true;
        NotifyAll();
        m_app = vxApplication();
    }
}

void ExecutionDriver::_RequestUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_updateRequested = true;
    }
    m_requestCondition.notify_all();
}

void ExecutionDriver::Worker()
{
    m_workerId = std::this_thread::get_id();
    for (;;)
    {
        if (m_exit)
            break;
        {
            std::unique_lock<std::mutex> lock(m_workMutex);
            bool stop = false;
            while (!m_updateRequested && !stop)
            {
                m_doneCondition.notify_all();
                if (m_exit)
                    stop = true;
                else
                    m_requestCondition.wait(lock);
            }
            if (stop)
                break;
            m_busy = true;
        }
        if (!m_exit)
            m_work();
        {
            std::lock_guard<std::mutex> lock(m_workMutex);
            m_busy = false;
        }
        m_doneCondition.notify_all();
    }
    // The context is released so that the host's thread can destroy the window later.
    if (m_window)
        glfwMakeContextCurrent(nullptr);
}

void ExecutionDriver::_Wait()
{
    // Nothing to wait for without a worker; on the worker itself waiting would never end.
    if (OnWorkerThread() || m_workerId.load() == std::thread::id())
        return;
    bool terminate = false;
    {
        std::unique_lock<std::mutex> lock(m_workMutex);
        while ((m_updateRequested || m_busy) && !terminate)
        {
            if (m_exit)
                terminate = true;
            else
                m_doneCondition.wait(lock);
        }
    }
    // Joining happens without the lock: the worker may still need it on its way out.
    if (terminate)
        _Terminate();
}

void ExecutionDriver::_Terminate()
{
    m_exit = true;
    m_initialized = true;
    {
        std::lock_guard<std::mutex> lock(m_initMutex);
        m_startFinished = true;
    }
    NotifyAll();
    // On the worker itself (from inside a frame) the loop ends after the current run; the
    // host's Wait or Terminate then joins it.
    if (OnWorkerThread())
        return;
    {
        std::lock_guard<std::mutex> lock(m_joinMutex);
        if (m_worker.joinable())
            m_worker.join();
        m_workerId = std::thread::id();
    }
    {
        // The worker is gone: a later RunAsync starts from a clean hand-shake.
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_updateRequested = false;
        m_busy = false;
    }
    m_doneCondition.notify_all();
    m_exit = false;
    m_initialized = false;
    m_mode = NotInitialized;
}

void ExecutionDriver::NotifyAll()
{
    // Taking each mutex once orders the flag changes before any waiter's next test.
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
    }
    m_doneCondition.notify_all();
    m_requestCondition.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_initMutex);
    }
    m_initCondition.notify_all();
}

bool ExecutionDriver::OnWorkerThread() const
{
    return m_workerId.load() == std::this_thread::get_id();
}

void* ExecutionDriver::GetHWND() const
{
    if (!m_hasWindow || !m_window)
        return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(glfwGetX11Window(m_window)));
}
