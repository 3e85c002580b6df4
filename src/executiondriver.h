// The object the host constructs first and drives for the life of the engine. It owns the
// application, the window with its OpenGL context and, in the asynchronous modes, the one
// worker thread on which initialisation, the frame loop and every window callback run.
//
// Manual mode: Initialize runs the start-up on the caller's thread, which then calls Update
// once per frame. Asynchronous mode: RunAsync starts the worker, returns when initialisation
// has finished (0) or failed (1), and the worker then runs frames back to back until the
// window state says exit or the host terminates it. After a failed start the worker idles:
// it runs no frames and waits for the host to terminate it.
//
// The host moves the window between background and foreground and asks it to close through
// BringForeground, BringBackground and Close; the frame loop acts on the request at its next
// frame. Terminate and Wait belong to the host's threads; reached on the worker itself they
// only request the end of the loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vxapplication.h"

class CrashDump;
struct GLFWwindow;
class SplashScreen;

class ExecutionDriver
{
public:
    enum Mode
    {
        NotInitialized = 0,
        Manual = 1,
        Async = 2,
        AsyncAuto = 3,
    };

    enum WindowState
    {
        NotShown = 0,
        RunningBackground = 1,
        GoingToEnterForeground = 2,
        GoingToEnterBackground = 3,
        RunningForeground = 4,
        GoingToExit = 5,
    };

    ExecutionDriver();
    // Ends the loop and joins the worker, removes the crash handlers, closes the profiler window,
    // destroys the window and terminates GLFW (when this driver initialised it).
    ~ExecutionDriver();
    ExecutionDriver(const ExecutionDriver&) = delete;
    ExecutionDriver& operator=(const ExecutionDriver&) = delete;

    // Manual mode: initialises on the calling thread; 0 on success, 1 on failure.
    int Initialize(bool installCrashDump = true);
    // Manual mode: one frame.
    void Update();
    // Asynchronous mode: starts the worker and waits for its initialisation; 0 on success,
    // 1 when the start failed or was ended before it finished.
    int RunAsync(bool console, bool autoUpdate, bool installCrashDump = true);
    void RequestUpdate();
    // Returns once the loop has ended (then the worker is joined and the mode is
    // NotInitialized again), or at once when no frame is requested.
    void Wait();
    // Ends the loop and joins the worker.
    void Terminate();

    void BringForeground();
    void BringBackground();
    void Close();
    bool IsRunningBringBackground() const { return m_windowState == RunningBackground; }
    bool IsGoingToEnterForeground() const { return m_windowState == GoingToEnterForeground; }
    bool IsGoingToEnterBackground() const { return m_windowState == GoingToEnterBackground; }
    bool IsRunningForeground() const { return m_windowState == RunningForeground; }
    bool IsGoingToExit();

    // Window with title bar and border; effective only before initialisation.
    void SetDecorated(bool decorated) { m_decorated = decorated; }
    // Chooses what a close of the window does and stores the choice as the setting
    // "childWindow". The close callback changes at the next frame.
    void SetIsChildWindow(bool child);
    void SetCloseToBackground(bool toBackground);

    vxApplication* GetApp() { return &m_app; }
    // The native window (the X11 window id); null without a window.
    void* GetHWND() const;

    static void DoUpdateFinalize() {}

    // Dots per inch along one side of a monitor: pixels per 25.4 mm, rounded. A monitor that
    // reports no physical size (virtual displays) counts as 96 DPI.
    static int MonitorDPI(int pixels, int millimetres);

private:
    enum CloseCallback
    {
        NoCloseChange = -1,
        NoCloseCallback = 0,
        ChildWindowCloseCallback = 1,
        BackgroundCloseCallback = 2,
    };

    void CreateConsole();
    // Hides and deletes the splash screen (nothing when there is none): at the first frame, and
    // before GLFW is terminated.
    void CloseSplash();
    bool HasDrawCycle();
    void Worker();
    void RunWorkItem(bool showSplash, bool autoUpdate, bool installCrashDump);
    int _Initialize(bool showSplash, bool installCrashDump);
    void _RequestUpdate();
    int _RunAsync(bool console, bool showSplash, bool autoUpdate, bool installCrashDump);
    void _Terminate();
    void _Update();
    void _Wait();

    bool CreateMainWindow();
    void InstallCloseCallback(int callback);
    void RequestCloseCallback(CloseCallback callback);
    // Wakes every waiter of the three conditions after a change of the flags they test.
    void NotifyAll();
    bool OnWorkerThread() const;

    std::atomic<bool> m_exit{false};
    std::atomic<bool> m_updateRequested{false};
    std::atomic<bool> m_busy{false};
    std::mutex m_workMutex;
    std::condition_variable m_requestCondition;
    std::condition_variable m_doneCondition;
    std::atomic<bool> m_initialized{false};
    std::condition_variable m_initCondition;
    std::mutex m_initMutex;
    // Result of the asynchronous start and whether it is known (or the start was ended);
    // written under m_initMutex.
    int m_initStatus = 1;
    bool m_startFinished = false;
    std::thread m_worker;
    std::atomic<std::thread::id> m_workerId{};
    std::mutex m_joinMutex; // one joiner at a time
    std::function<void()> m_work;
    vxApplication m_app;
    std::unique_ptr<SplashScreen> m_splash;
    GLFWwindow* m_window = nullptr;
    double m_lastTime = 0.0;
    std::atomic<int> m_windowState{NotShown};
    std::mutex m_windowStateMutex;
    // The crash handlers, installed by the first initialisation that asks for them.
    std::unique_ptr<CrashDump> m_crashDump;
    std::atomic<int> m_closeCallbackRequest{NoCloseChange};
    bool m_glfwInitialized = false;
    bool m_decorated = false;
    std::atomic<bool> m_hasWindow{true};
    std::atomic<int> m_mode{NotInitialized};
};
