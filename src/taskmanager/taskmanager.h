// The thread pool: background work is wrapped in heap Tasks and queued; worker threads run
// them, and results that must reach the main thread come back as completion callbacks and
// main-thread jobs that the main loop runs by calling Update once per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "errorcapture.h"

// A unit of background work. Heap-allocated; whoever holds the pointer owns it, and queuing
// it passes ownership to the pool. A task queued while the queuing thread has an error capture
// follows that thread's innermost capture, wherever the task was made: the warning and error
// lines a worker logs while it runs the task are that capture's lines (ErrorCapture::Follow), so
// a caller that waits for its tasks is told what they logged.
class Task
{
public:
    // The work runs on a worker; the completion callback starts empty.
    explicit Task(std::function<void()> work);
    // The work receives the task's completion callback and may fill it in; a filled callback
    // runs later on the thread that calls TaskManager::Update.
    explicit Task(std::function<void(std::function<void()>& callback)> work);

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Calls the work function (an empty one raises std::bad_function_call).
    void Run();
    // Calls the completion callback when it is set.
    void RunCallback();

    void SetCallback(std::function<void()> callback) { m_callback = std::move(callback); }
    bool HasCallback() const { return static_cast<bool>(m_callback); }
    // The capture the task's lines go to (null: none; set when the task is queued).
    const std::shared_ptr<ErrorCapture::Sink>& Follows() const { return m_follows; }

private:
    friend class TaskManager;

    std::shared_ptr<ErrorCapture::Sink> m_follows;
    std::function<void()> m_work;
    std::function<void(std::function<void()>&)> m_workWithCallback;
    std::function<void()> m_callback;
};

class TaskManager
{
public:
    // One worker per hardware thread less one (one on a single-thread machine).
    TaskManager();
    // The same for a machine reporting the given number of hardware threads (0: unknown,
    // treated as one).
    explicit TaskManager(unsigned hardwareThreads);
    virtual ~TaskManager();

    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // The process-wide pool, created on first use and stopped at process exit.
    static TaskManager* GetInstance();

    // Appends the task (ownership passes) and wakes one worker; while the pool is stopping
    // the task is destroyed without running. The task follows the calling thread's innermost
    // error capture (see Task).
    void AddTask(Task* task);
    // The same, but ahead of everything queued so far.
    void AddPriorityTask(Task* task);
    // Queues a heap job (ownership passes) for the next Update; always accepted.
    void AddMainThreadJob(std::function<void()>* job);
    void AddMainThreadJob(std::function<void()> job);

    // Runs, on the calling thread, the completion callbacks of the tasks finished so far (in
    // finishing order), then the main-thread jobs queued so far (in queuing order). Entries
    // queued while these run wait for the next call. An exception from an entry reaches the
    // caller; the entries after it stay queued for the next call.
    virtual void Update();
    // The same with at most one finished task and at most one job.
    void UpdateOne();

    // Blocks until the queue is empty and no worker is busy, until the pool is stopping, or
    // at once when the pool has no workers (nothing could empty the queue).
    void WaitForAll();
    // Destroys every queued task that has not started; running tasks go on.
    void ClearTasks();
    // Waits for busy workers to finish the queue, stops the workers and starts count new ones
    // (none for count <= 0).
    void SetThreadCount(int count);
    // Destroys the queued and the finished tasks, ends and joins every worker, and leaves the
    // pool idle with no workers; SetThreadCount starts new ones. Throws std::system_error
    // (resource_deadlock_would_occur) when called from one of this pool's workers.
    void StopWorkers();

    // The workers' numeric thread ids, in start order.
    std::vector<unsigned> GetThreadIds() const;

private:
    void Enqueue(Task* task, bool front);
    void WorkerLoop(size_t index);
    bool IsStopping() const { return m_stop.load(std::memory_order_acquire); }

    std::mutex m_completionMutex;
    std::list<Task*> m_completedTasks;

    std::mutex m_jobMutex;
    std::list<std::function<void()>*> m_mainThreadJobs;

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_activeWorkers{0};

    std::list<Task*> m_tasks;
    std::vector<std::thread*> m_threads;
    std::vector<unsigned> m_threadIds; // guarded by m_workerMutex; one slot per worker
    size_t m_startedWorkers = 0;       // guarded by m_workerMutex
    size_t m_idleWorkers = 0;          // workers waiting for work; guarded by m_workerMutex
    // The length of the queue, changed under m_workerMutex and read without it by workers that
    // look for a task before they sleep; and the number of those workers.
    std::atomic<size_t> m_queued{0};
    std::atomic<size_t> m_spinningWorkers{0};

    mutable std::mutex m_workerMutex;
    std::condition_variable m_workCondition;
    std::condition_variable m_progressCondition;
};

// A pool whose per-frame Update completes at most one finished task and one main-thread job.
class SteppedTaskManager : public TaskManager
{
public:
    using TaskManager::TaskManager;
    void Update() override { UpdateOne(); }
};

// Runs work(0) to work(count - 1), each index once, on the calling thread and on the workers of
// helpers (when given) that are free: at most maxHelpers tasks are queued on helpers, and each
// takes indices until none is left. The call returns once every index has run; it never waits
// for a queued task that has not started (a late one finds nothing left and ends at once), so
// a worker of helpers may call it, also from inside work. An exception from work stops the
// handing out of indices; the first one is rethrown here once no thread runs work any more.
void RunOnFreeWorkers(TaskManager* helpers, size_t count, const std::function<void(size_t)>& work,
                      size_t maxHelpers = SIZE_MAX);

// A single worker that runs heap jobs strictly one after another, in the order they were added.
class SerialTaskQueue
{
public:
    // Starts the worker.
    SerialTaskQueue();
    ~SerialTaskQueue();

    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    // Appends the job (ownership passes) and wakes the worker; while the queue is stopping the
    // job is destroyed without running. After a completed Stop added jobs wait unrun.
    void AddJob(std::function<void()>* job);
    // Blocks until no job is queued and the worker is idle, until the queue is stopping, or at
    // once when no worker exists.
    void WaitForAll();
    // Destroys the queued jobs and ends the worker. Called from one of the queue's own jobs it
    // returns at once: the worker ends after that job and the queue stays stopping.
    void Stop();
    // A one-element vector with the worker's numeric thread id (empty when stopped).
    std::vector<unsigned> GetThreadIds() const;

private:
    void WorkerLoop();

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    std::list<std::function<void()>*> m_jobs;
    std::thread* m_thread = nullptr;
    std::thread::id m_workerId; // guarded by m_mutex
    unsigned m_threadId = 0;    // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_workCondition;
    std::condition_variable m_idleCondition;
};
