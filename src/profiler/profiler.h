// The profiler: live statistics of the engine and a desktop window that shows them.
//
// One process-wide instance (GetInstance; never destroyed). The thread pools register their
// workers by pool name and report each worker's state (0 waiting, 1 working, 2 throttled: waiting
// for memory); the memory reserver reports the bytes it has handed out and its budget. All of
// these are called from any thread; the maps are guarded by one mutex and the byte counts are
// atomic.
//
// Show opens the profiler window: its own GLFW window with its own OpenGL context, drawn with
// Dear ImGui on a thread of its own (statistics, graphs of the last 400 samples, one button grid
// per thread pool and the log window). GLFW must be initialised (the execution driver does so).
// Stop closes it and joins the thread; Show first stops a window that is open, so asking twice
// opens a fresh one.
//
// Window events. On X11 one event queue serves every window of the process, and the thread that
// polls it runs the callbacks of whichever window an event belongs to. The profiler thread
// therefore never polls: the frame loop's poll delivers the profiler window's events too, and the
// window's callbacks only queue them for the profiler thread, which feeds them to ImGui at the
// start of its next frame. (Polling on the profiler thread would run the main window's input
// handlers on it.) The pointer position and buttons are read by the ImGui binding each frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct GLFWwindow;

class Profiler
{
public:
    enum ThreadState : std::uint8_t
    {
        Waiting = 0,
        Working = 1,
        Throttled = 2,
    };

    static Profiler& GetInstance();

    // Stops an open window, then starts the window thread and returns once it runs.
    void Show();
    // Closes the window when it is open and joins its thread. From the window thread itself it
    // only asks the window to close.
    void Stop();

    // The pool's entry becomes threadIds, and each of those threads' states becomes Waiting.
    void RegisterThreadPool(const std::string& name, const std::vector<int>& threadIds);
    // The thread's state (an entry is made for an unknown thread). A thread that sets its own
    // state again (a pool worker marking itself busy and idle around every task) stores into its
    // entry without taking the lock.
    void SetThreadState(int threadId, std::uint8_t state);
    void SetReservedBytes(std::uint64_t bytes) { m_reservedBytes.store(bytes, std::memory_order_relaxed); }
    void SetReserveLimitBytes(std::uint64_t bytes) { m_reserveLimitBytes.store(bytes, std::memory_order_relaxed); }

    // Copies of what the window shows.
    std::map<std::string, std::vector<int>> GetThreadPools() const;
    std::map<int, std::uint8_t> GetThreadStates() const;
    std::uint64_t GetReservedBytes() const { return m_reservedBytes.load(std::memory_order_relaxed); }
    std::uint64_t GetReserveLimitBytes() const { return m_reserveLimitBytes.load(std::memory_order_relaxed); }

    // Whether the window is open, and how many frames it has drawn since the process started.
    bool IsWindowOpen() const { return m_window.load() != nullptr; }
    std::uint64_t GetFramesDrawn() const { return m_framesDrawn.load(); }

    // An input event of the window, queued by its callbacks for the window thread.
    struct InputEvent
    {
        enum Kind
        {
            Scroll,
            Key,
            Char,
        } kind;
        double x = 0.0, y = 0.0;                        // scroll offsets
        int key = 0, scancode = 0, action = 0, mods = 0; // key
        unsigned codepoint = 0;                          // character
    };
    void QueueInput(const InputEvent& event);

private:
    Profiler() = default;

    // Asks the window to close and joins its thread; m_lifeMutex is held.
    void StopLocked();
    // The window thread (drawn with ImGui; defined beside the drawing code).
    void WindowLoop();
    std::vector<InputEvent> TakeInput();

    std::mutex m_lifeMutex; // serialises Show and Stop; guards m_thread
    std::shared_ptr<std::thread> m_thread;
    std::atomic<GLFWwindow*> m_window{nullptr};
    std::atomic<bool> m_closeRequested{false};
    std::atomic<std::thread::id> m_windowThreadId{};
    std::mutex m_startMutex;
    std::condition_variable m_startCondition;
    bool m_started = false; // guarded by m_startMutex

    mutable std::mutex m_stateMutex;
    std::map<std::string, std::vector<int>> m_threadPools; // guarded by m_stateMutex
    // The map is guarded by m_stateMutex; entries are never removed, so a thread may keep the
    // address of its own entry and store into it without the lock.
    std::map<int, std::atomic<std::uint8_t>> m_threadStates;
    std::atomic<std::uint64_t> m_reservedBytes{0};
    std::atomic<std::uint64_t> m_reserveLimitBytes{0};
    std::atomic<std::uint64_t> m_framesDrawn{0};

    std::mutex m_inputMutex;
    std::vector<InputEvent> m_input; // guarded by m_inputMutex
};
