#include "taskmanager/taskmanager.h"

#include "logging.h"
#include "platform/thread.h"
#include "profiler/profiler.h"
#include "sbframework/sbsourcename.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{

// Runs one task or job on a worker. A failure is contained: it is logged and the caller
// drops the work item, so one bad task cannot end the process or stop the pool.
template <typename Fn> bool RunContained(const char* what, Fn&& fn)
{
    try
    {
        fn();
        return true;
    }
    catch (const std::exception& e)
    {
        Print(PRINT_ERROR, "%s failed: %s", what, e.what());
    }
    catch (...)
    {
        Print(PRINT_ERROR, "%s failed with an unknown exception", what);
    }
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    return false;
}

// Takes the whole shared list (or its first entry) under its mutex and runs the entries
// with the mutex released, so an entry may queue further entries. When an entry throws,
// the entries not yet run go back to the front of the shared list and the exception
// reaches the caller. Each entry is deleted after it ran.
template <typename Item, typename RunFn>
void DrainList(std::mutex& mutex, std::list<Item*>& shared, bool onlyOne, RunFn run)
{
    std::list<Item*> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (onlyOne)
        {
            if (!shared.empty())
                taken.splice(taken.end(), shared, shared.begin());
        }
        else
        {
            taken.swap(shared);
        }
    }
    while (!taken.empty())
    {
        std::unique_ptr<Item> item(taken.front());
        taken.pop_front();
        try
        {
            run(*item);
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(mutex);
            shared.splice(shared.begin(), taken);
            throw;
        }
    }
}

template <typename Item> void DeleteAll(std::list<Item*>& items)
{
    for (Item* item : items)
        delete item;
    items.clear();
}

int DefaultThreadCount(unsigned hardwareThreads)
{
    return hardwareThreads > 1 ? static_cast<int>(hardwareThreads) - 1 : 1;
}

// How long a worker that ran out of tasks keeps looking for the next one before it sleeps. A
// producer that queues tasks one after another then hands them to awake workers: putting a
// worker to sleep and waking it costs two system calls and a switch per task, more than a short
// task itself. An idle pool sleeps after this long.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// Workers that look for tasks at one time; the others sleep at once. A worker that takes a task
// while more wait, with no worker looking, wakes another, so that a growing queue brings in
// workers one by one without the producer waking each.
constexpr size_t kMaxSpinning = 2;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Locks the queue's mutex, trying for a moment before blocking: the queue is held only to link
// or unlink one task, and a thread that blocks on a mutex held that briefly sleeps and is woken
// through the kernel, far longer than the wait it avoided.
std::unique_lock<std::mutex> LockBriefly(std::mutex& mutex)
{
    for (int i = 0; i < 128; ++i)
    {
        if (mutex.try_lock())
            return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        CpuRelax();
    }
    return std::unique_lock<std::mutex>(mutex);
}
} // namespace

// ---- Task ---------------------------------------------------------------------------------

Task::Task(std::function<void()> work) : m_work(std::move(work)) {}

Task::Task(std::function<void(std::function<void()>& callback)> work) : m_workWithCallback(std::move(work)) {}

void Task::Run()
{
    if (m_workWithCallback)
        m_workWithCallback(m_callback);
    else
        m_work();
}

void Task::RunCallback()
{
    if (m_callback)
        m_callback();
}

// ---- TaskManager --------------------------------------------------------------------------

TaskManager::TaskManager() : TaskManager(std::thread::hardware_concurrency()) {}

TaskManager::TaskManager(unsigned hardwareThreads)
{
    // Workers report to the profiler until they are joined, so it must outlive every pool,
    // including the process-wide one destroyed at exit.
    Profiler::GetInstance();
    SetThreadCount(DefaultThreadCount(hardwareThreads));
}

TaskManager::~TaskManager()
{
    StopWorkers();
    // Tasks queued while no worker existed, and entries Update never ran.
    DeleteAll(m_tasks);
    DeleteAll(m_completedTasks);
    DeleteAll(m_mainThreadJobs);
}

TaskManager* TaskManager::GetInstance()
{
    static TaskManager instance;
    return &instance;
}

void TaskManager::Enqueue(Task* task, bool front)
{
    if (!task)
        return;
    // The capture of the thread that hands the task over, not of the one that made it.
    task->m_follows = ErrorCapture::Follow();
    // The list node is made before the lock is taken; under the lock it is only spliced in.
    std::list<Task*> node{task};
    bool refused = false;
    bool wake = false;
    {
        const std::unique_lock<std::mutex> lock = LockBriefly(m_workerMutex);
        if (IsStopping())
            refused = true;
        else
        {
            m_tasks.splice(front ? m_tasks.begin() : m_tasks.end(), node);
            m_queued.store(m_tasks.size(), std::memory_order_seq_cst);
        }
        // A busy worker takes the task when it comes back for the next one, and a worker that
        // is looking for one (spinning) takes it without a call: only tasks beyond those
        // workers need a sleeping worker woken.
        wake = m_idleWorkers > 0 && m_tasks.size() > m_spinningWorkers.load(std::memory_order_seq_cst);
    }
    if (refused)
    {
        delete task;
        return;
    }
    if (wake)
        m_workCondition.notify_one();
}

void TaskManager::AddTask(Task* task)
{
    Enqueue(task, false);
}

void TaskManager::AddPriorityTask(Task* task)
{
    Enqueue(task, true);
}

void TaskManager::AddMainThreadJob(std::function<void()>* job)
{
    if (!job)
        return;
    std::list<std::function<void()>*> node{job};
    std::lock_guard<std::mutex> lock(m_jobMutex);
    m_mainThreadJobs.splice(m_mainThreadJobs.end(), node);
}

void TaskManager::AddMainThreadJob(std::function<void()> job)
{
    AddMainThreadJob(new std::function<void()>(std::move(job)));
}

void TaskManager::Update()
{
    DrainList(m_completionMutex, m_completedTasks, false, [](Task& task) { task.RunCallback(); });
    DrainList(m_jobMutex, m_mainThreadJobs, false, [](std::function<void()>& job) { job(); });
}

void TaskManager::UpdateOne()
{
    DrainList(m_completionMutex, m_completedTasks, true, [](Task& task) { task.RunCallback(); });
    DrainList(m_jobMutex, m_mainThreadJobs, true, [](std::function<void()>& job) { job(); });
}

void TaskManager::WaitForAll()
{
    std::unique_lock<std::mutex> lock(m_workerMutex);
    m_progressCondition.wait(lock,
                             [this]
                             {
                                 return IsStopping() || m_threadIds.empty() ||
                                        (m_tasks.empty() &&
                                         m_activeWorkers.load(std::memory_order_acquire) == 0);
                             });
}

void TaskManager::ClearTasks()
{
    std::list<Task*> dropped;
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        dropped.swap(m_tasks);
        m_queued.store(0, std::memory_order_seq_cst);
    }
    m_workCondition.notify_all();
    m_progressCondition.notify_all();
    DeleteAll(dropped);
}

void TaskManager::SetThreadCount(int count)
{
    if (m_activeWorkers.load(std::memory_order_acquire) > 0)
        WaitForAll();
    StopWorkers();
    m_activeWorkers.store(0, std::memory_order_release);
    if (count <= 0)
        return;

    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_threadIds.assign(static_cast<size_t>(count), 0u);
        m_startedWorkers = 0;
    }
    m_threads.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        m_threads.push_back(new std::thread(&TaskManager::WorkerLoop, this, static_cast<size_t>(i)));

    // Every worker has recorded its id before the pool is handed back.
    std::unique_lock<std::mutex> lock(m_workerMutex);
    m_progressCondition.wait(lock, [this] { return m_startedWorkers == m_threadIds.size(); });
}

void TaskManager::StopWorkers()
{
    if (m_threads.empty())
        return;
    const std::thread::id self = std::this_thread::get_id();
    for (const std::thread* thread : m_threads)
    {
        if (thread->get_id() == self)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "a worker cannot stop its own pool");
    }

    std::list<Task*> dropped;
    std::list<Task*> finished;
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        dropped.swap(m_tasks);
        m_queued.store(0, std::memory_order_seq_cst);
        m_stop.exchange(true, std::memory_order_acq_rel);
    }
    {
        // Workers append to this list under the completion mutex after checking the stop flag
        // there, so nothing can be added once it has been emptied here.
        std::lock_guard<std::mutex> lock(m_completionMutex);
        finished.swap(m_completedTasks);
    }
    m_workCondition.notify_all();
    m_progressCondition.notify_all();
    DeleteAll(dropped);
    DeleteAll(finished);

    for (std::thread* thread : m_threads)
    {
        m_workCondition.notify_all();
        thread->join();
        delete thread;
    }
    m_threads.clear();
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_threadIds.clear();
        m_startedWorkers = 0;
    }
    m_stop.exchange(false, std::memory_order_acq_rel);
    m_progressCondition.notify_all();
}

std::vector<unsigned> TaskManager::GetThreadIds() const
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    return m_threadIds;
}

void TaskManager::WorkerLoop(size_t index)
{
    const unsigned threadId = Platform::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_threadIds[index] = threadId;
        ++m_startedWorkers;
    }
    m_progressCondition.notify_all();

    Profiler& profiler = Profiler::GetInstance();
    Task* held = nullptr;
    bool finishedOne = false;
    while (!IsStopping())
    {
        Task* task = nullptr;
        bool wakeAnother = false;
        {
            // One lock per task: the finished task is counted off and the next one taken
            // together.
            std::unique_lock<std::mutex> lock = LockBriefly(m_workerMutex);
            if (finishedOne)
                m_activeWorkers.fetch_sub(1, std::memory_order_acq_rel);
            finishedOne = false;
            bool spun = false;
            for (;;)
            {
                if (!m_tasks.empty())
                {
                    m_activeWorkers.fetch_add(1, std::memory_order_acq_rel);
                    task = m_tasks.front();
                    m_tasks.pop_front();
                    m_queued.store(m_tasks.size(), std::memory_order_seq_cst);
                    wakeAnother = !m_tasks.empty() && m_idleWorkers > 0 &&
                                  m_spinningWorkers.load(std::memory_order_seq_cst) == 0;
                    break;
                }
                if (IsStopping())
                    break;
                // Waiters want an empty queue with no busy worker: wake them only then.
                if (m_activeWorkers.load(std::memory_order_acquire) == 0)
                    m_progressCondition.notify_all();
                if (!spun && m_spinningWorkers.load(std::memory_order_seq_cst) < kMaxSpinning)
                {
                    // Look for the next task for a moment, without the lock, before sleeping.
                    // Counted as spinning first, so that a producer that sees the count leaves
                    // the task to this worker, which looks at the queue again under the lock.
                    spun = true;
                    m_spinningWorkers.fetch_add(1, std::memory_order_seq_cst);
                    lock.unlock();
                    const auto until = std::chrono::steady_clock::now() + kSpinTime;
                    for (int i = 1; m_queued.load(std::memory_order_seq_cst) == 0 && !IsStopping(); ++i)
                    {
                        CpuRelax();
                        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
                            break;
                    }
                    m_spinningWorkers.fetch_sub(1, std::memory_order_seq_cst);
                    lock = LockBriefly(m_workerMutex);
                    continue;
                }
                ++m_idleWorkers;
                m_workCondition.wait(lock);
                --m_idleWorkers;
            }
        }
        if (wakeAnother)
            m_workCondition.notify_one();
        if (!task)
            break;
        if (IsStopping())
        {
            held = task;
            break;
        }

        profiler.SetThreadState(static_cast<int>(threadId), 1);
        bool ran = false;
        {
            // What the task logs, its failure included, goes to the capture it follows. Making
            // that capture allocates: a task whose capture cannot be made fails as one that
            // threw, and the capture it follows counts the failure's line, which only the log
            // holds.
            std::optional<ErrorCapture::Following> following;
            ran = RunContained("Task",
                               [task, &following]
                               {
                                   following.emplace(task->Follows());
                                   task->Run();
                               });
            if (!following)
                ErrorCapture::CountLeftOut(task->Follows());
        }
        profiler.SetThreadState(static_cast<int>(threadId), 0);

        // The callback is queued before the worker counts as idle, so that Update after
        // WaitForAll sees it.
        bool queued = false;
        if (ran && task->HasCallback())
        {
            std::list<Task*> node{task};
            std::lock_guard<std::mutex> lock(m_completionMutex);
            if (!IsStopping())
            {
                m_completedTasks.splice(m_completedTasks.end(), node);
                queued = true;
            }
            else
            {
                node.clear();
            }
        }
        if (!queued)
            delete task;
        finishedOne = true;
    }

    // Ending: a task taken just as the pool began stopping is dropped unrun.
    if (finishedOne || held)
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_activeWorkers.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (m_activeWorkers.load(std::memory_order_acquire) < 0)
    {
        Print(PRINT_ERROR, "%s: %s", SB_SOURCE_NAME, "m_activeWorkers >= 0");
        PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
    }
    m_progressCondition.notify_all();
    delete held;
}

// ---- SerialTaskQueue ----------------------------------------------------------------------

SerialTaskQueue::SerialTaskQueue()
{
    Profiler::GetInstance();
    m_thread = new std::thread(&SerialTaskQueue::WorkerLoop, this);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idleCondition.wait(lock, [this] { return m_threadId != 0; });
}

SerialTaskQueue::~SerialTaskQueue()
{
    Stop();
    DeleteAll(m_jobs);
}

void SerialTaskQueue::AddJob(std::function<void()>* job)
{
    if (!job)
        return;
    std::list<std::function<void()>*> node{job};
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop.load(std::memory_order_acquire))
            refused = true;
        else
            m_jobs.splice(m_jobs.end(), node);
    }
    if (refused)
    {
        delete job;
        return;
    }
    m_workCondition.notify_one();
}

void SerialTaskQueue::WaitForAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idleCondition.wait(lock,
                         [this]
                         {
                             return m_stop.load(std::memory_order_acquire) || m_threadId == 0 ||
                                    (m_jobs.empty() && !m_busy.load(std::memory_order_acquire));
                         });
}

void SerialTaskQueue::Stop()
{
    std::list<std::function<void()>*> dropped;
    bool onWorker = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread)
            return;
        dropped.swap(m_jobs);
        m_stop.exchange(true, std::memory_order_acq_rel);
        onWorker = m_workerId == std::this_thread::get_id();
    }
    m_workCondition.notify_all();
    m_idleCondition.notify_all();
    DeleteAll(dropped);
    if (onWorker)
        return; // the worker ends after the job that called this

    m_workCondition.notify_all();
    m_thread->join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delete m_thread;
        m_thread = nullptr;
        m_workerId = std::thread::id();
        m_threadId = 0;
    }
    m_stop.exchange(false, std::memory_order_acq_rel);
    m_idleCondition.notify_all();
}

std::vector<unsigned> SerialTaskQueue::GetThreadIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_threadId == 0)
        return {};
    return {m_threadId};
}

void SerialTaskQueue::WorkerLoop()
{
    const unsigned threadId = Platform::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workerId = std::this_thread::get_id();
        m_threadId = threadId;
    }
    m_idleCondition.notify_all();

    Profiler& profiler = Profiler::GetInstance();
    std::function<void()>* held = nullptr;
    while (!m_stop.load(std::memory_order_acquire))
    {
        std::function<void()>* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;)
            {
                if (!m_jobs.empty())
                {
                    m_busy.exchange(true, std::memory_order_acq_rel);
                    job = m_jobs.front();
                    m_jobs.pop_front();
                    break;
                }
                if (m_stop.load(std::memory_order_acquire))
                    break;
                m_idleCondition.notify_all();
                m_workCondition.wait(lock);
            }
        }
        if (!job)
            break;
        if (m_stop.load(std::memory_order_acquire))
        {
            held = job;
            break;
        }

        profiler.SetThreadState(static_cast<int>(threadId), 1);
        RunContained("Serial job", [job] { (*job)(); });
        profiler.SetThreadState(static_cast<int>(threadId), 0);
        delete job;
        bool idle = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy.store(false, std::memory_order_release);
            idle = m_jobs.empty();
        }
        // Waiters wait for an idle queue: waking them after every job of a long run would only
        // make them check and sleep again.
        if (idle)
            m_idleCondition.notify_all();
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy.store(false, std::memory_order_release);
    }
    m_idleCondition.notify_all();
    delete held;
}

namespace
{
// The indices of one RunOnFreeWorkers call, shared with its helper tasks (which may start after
// the call returned: they then find no index left and never touch work). A thread counts itself
// busy before it takes an index, so the caller, once every index is taken, waits only for the
// threads that still run one.
struct SpreadWork
{
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<int> busy{0};
    std::mutex mutex;
    std::condition_variable idle;
    std::exception_ptr failure; // guarded by mutex

    void Run()
    {
        for (;;)
        {
            busy.fetch_add(1, std::memory_order_seq_cst);
            const size_t i = next.fetch_add(1, std::memory_order_seq_cst);
            if (i < count)
            {
                try
                {
                    (*work)(i);
                }
                catch (...)
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!failure)
                        failure = std::current_exception();
                    next.store(count, std::memory_order_seq_cst);
                }
            }
            if (busy.fetch_sub(1, std::memory_order_seq_cst) == 1)
            {
                std::lock_guard<std::mutex> lock(mutex);
                idle.notify_all();
            }
            if (i >= count)
                return;
        }
    }
};
} // namespace

void RunOnFreeWorkers(TaskManager* helpers, size_t count, const std::function<void(size_t)>& work,
                      size_t maxHelpers)
{
    if (count == 0)
        return;
    auto spread = std::make_shared<SpreadWork>();
    spread->work = &work;
    spread->count = count;
    if (helpers && count > 1)
    {
        const size_t tasks = std::min({count - 1, maxHelpers, std::max<size_t>(helpers->GetThreadIds().size(), 1)});
        try
        {
            for (size_t i = 0; i < tasks; ++i)
                helpers->AddTask(new Task([spread] { spread->Run(); }));
        }
        catch (...)
        {
            // No room for more tasks: the threads there are take the indices.
        }
    }
    spread->Run();
    std::unique_lock<std::mutex> lock(spread->mutex);
    spread->idle.wait(lock, [&] { return spread->busy.load(std::memory_order_seq_cst) == 0; });
    if (spread->failure)
        std::rethrow_exception(spread->failure);
}
