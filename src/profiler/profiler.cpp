/*
 * Starts and joins the window thread and holds what other threads hand to it: pool names, worker
 * states and input events. Show and a Stop from outside the window thread take turns under
 * m_lifeMutex, while a flag and a condition tell Show that the new thread runs. The window works
 * on copies or swapped-out data, so it draws without holding these locks.
 */
#include "profiler/profiler.h"

namespace
{
// Events beyond this many waiting for the window thread are dropped (the window is not drawing).
constexpr std::size_t kMaxQueuedInput = 1024;
} // namespace

Profiler& Profiler::GetInstance()
{
    // Never destroyed: pool workers report to it until the very end of the process.
    static Profiler* const instance = new Profiler();
    return *instance;
}

void Profiler::Show()
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    StopLocked();
    // Must follow StopLocked, which sets the flag; otherwise the new loop would end before its
    // first frame.
    m_closeRequested = false;
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_started = false;
    }
    m_thread = std::make_shared<std::thread>(&Profiler::WindowLoop, this);
    std::unique_lock<std::mutex> lock(m_startMutex);
    // The flag is set before the window is created, so IsWindowOpen may still be false when Show
    // returns.
    m_startCondition.wait(lock, [this] { return m_started; });
}

void Profiler::Stop()
{
    // Tested before m_lifeMutex is taken, because a Show or Stop elsewhere may hold it while
    // joining this very thread.
    if (std::this_thread::get_id() == m_windowThreadId.load())
    {
        // Joining itself would never return: the loop ends after this frame instead.
        m_closeRequested = true;
        return;
    }
    std::lock_guard<std::mutex> life(m_lifeMutex);
    StopLocked();
}

void Profiler::StopLocked()
{
    m_closeRequested = true;
    if (m_thread && m_thread->joinable())
        m_thread->join();
    m_thread.reset();
}

void Profiler::RegisterThreadPool(const std::string& name, const std::vector<int>& threadIds)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_threadPools[name] = threadIds;
    // An existing entry is kept and only its value reset, since a worker may have cached its
    // address.
    for (int id : threadIds)
        m_threadStates.try_emplace(id).first->second.store(Waiting, std::memory_order_relaxed);
}

void Profiler::SetThreadState(int threadId, std::uint8_t state)
{
    // The entry this thread set last.
    struct Last
    {
        const Profiler* owner = nullptr;
        int id = 0;
        std::atomic<std::uint8_t>* state = nullptr;
    };
    thread_local Last last;
    // One entry is remembered per calling thread, so a thread that alternates between ids 3 and 4
    // takes the lock each time.
    if (last.owner != this || last.id != threadId || !last.state)
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        last = Last{this, threadId, &m_threadStates.try_emplace(threadId).first->second};
    }
    last.state->store(state, std::memory_order_relaxed);
}

std::map<std::string, std::vector<int>> Profiler::GetThreadPools() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_threadPools;
}

std::map<int, std::uint8_t> Profiler::GetThreadStates() const
{
    std::map<int, std::uint8_t> copy;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    for (const auto& [id, state] : m_threadStates)
        copy.emplace_hint(copy.end(), id, state.load(std::memory_order_relaxed));
    return copy;
}

void Profiler::QueueInput(const InputEvent& event)
{
    std::lock_guard<std::mutex> lock(m_inputMutex);
    if (m_input.size() < kMaxQueuedInput)
        m_input.push_back(event);
}

std::vector<Profiler::InputEvent> Profiler::TakeInput()
{
    std::lock_guard<std::mutex> lock(m_inputMutex);
    std::vector<InputEvent> events;
    events.swap(m_input);
    return events;
}
