#include <gtest/gtest.h>

#include "common/testutil.h"
#include "errorcapture.h"
#include "logging.h"
#include "platform/thread.h"
#include "taskmanager/taskmanager.h"

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A one-shot signal between threads.
class Gate
{
public:
    void Open() { m_promise.set_value(); }
    void Wait() const { m_future.wait(); }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
};

// A recorder of names, safe from several threads.
class Trace
{
public:
    void Add(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.push_back(name);
    }
    std::vector<std::string> Names() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names;
};

// Tells whether the work item that captured the token has been destroyed.
struct Token
{
    std::shared_ptr<int> held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    // Hands the token to a work item; the test keeps only the watch.
    std::shared_ptr<int> Give() { return std::move(held); }
    bool Destroyed() const { return watch.expired(); }
};

// Occupies the pool's one worker until released.
struct Blocker
{
    Gate started;
    Gate release;
    Task* Make()
    {
        return new Task(
            [this]
            {
                started.Open();
                release.Wait();
            });
    }
};

constexpr unsigned kOneWorker = 2; // hardware threads giving a one-worker pool
} // namespace

TEST(TaskManager, WorkerCountFollowsHardwareThreads)
{
    const struct
    {
        unsigned hardware;
        size_t workers;
    } cases[] = {{8, 7}, {2, 1}, {1, 1}, {0, 1}};
    for (const auto& c : cases)
    {
        TaskManager pool(c.hardware);
        std::vector<unsigned> ids = pool.GetThreadIds();
        EXPECT_EQ(ids.size(), c.workers) << c.hardware;
        std::set<unsigned> distinct(ids.begin(), ids.end());
        EXPECT_EQ(distinct.size(), ids.size());
        EXPECT_EQ(distinct.count(0u), 0u);
        EXPECT_EQ(distinct.count(Platform::GetCurrentThreadId()), 0u);
    }
    TaskManager pool;
    EXPECT_GE(pool.GetThreadIds().size(), 1u);
}

TEST(TaskManager, PriorityTasksJumpTheQueue)
{
    TaskManager pool(kOneWorker);
    Blocker blocker;
    Trace trace;
    pool.AddTask(blocker.Make());
    blocker.started.Wait();
    for (const char* name : {"t1", "t2", "t3"})
        pool.AddTask(new Task([&trace, name] { trace.Add(name); }));
    pool.AddPriorityTask(new Task([&trace] { trace.Add("p1"); }));
    pool.AddPriorityTask(new Task([&trace] { trace.Add("p2"); }));
    blocker.release.Open();
    pool.WaitForAll();
    EXPECT_EQ(trace.Names(), (std::vector<std::string>{"p2", "p1", "t1", "t2", "t3"}));
}

TEST(TaskManager, CallbacksAndJobsRunInUpdateOnTheCallingThread)
{
    TaskManager pool(4);
    const std::thread::id self = std::this_thread::get_id();
    Trace trace;
    std::atomic<int> wrongThread{0};
    std::atomic<int> workOnCaller{0};

    pool.AddMainThreadJob([&] { trace.Add("job1"); });
    for (int i = 0; i < 3; ++i)
    {
        pool.AddTask(new Task(
            [&, i](std::function<void()>& callback)
            {
                if (std::this_thread::get_id() == self)
                    ++workOnCaller;
                callback = [&, i]
                {
                    if (std::this_thread::get_id() != self)
                        ++wrongThread;
                    trace.Add("cb" + std::to_string(i));
                };
            }));
    }
    auto* withSetter = new Task([] {});
    withSetter->SetCallback(
        [&]
        {
            trace.Add("cbSet");
            // A callback may queue a main-thread job: it runs in this same Update, after the others.
            pool.AddMainThreadJob([&] { trace.Add("fromCallback"); });
        });
    pool.AddTask(withSetter);
    pool.AddTask(new Task([] {})); // no callback: nothing to complete
    pool.AddMainThreadJob(new std::function<void()>(
        [&]
        {
            trace.Add("job2");
            // A job may queue another job without deadlocking; it waits for the next Update.
            pool.AddMainThreadJob([&] { trace.Add("nextFrame"); });
        }));

    pool.WaitForAll();
    EXPECT_TRUE(trace.Names().empty()); // nothing reaches the main thread before Update
    pool.Update();

    std::vector<std::string> names = trace.Names();
    ASSERT_EQ(names.size(), 7u);
    // Callbacks (in finishing order, which varies with several workers) come before jobs.
    std::multiset<std::string> callbacks(names.begin(), names.begin() + 4);
    EXPECT_EQ(callbacks, (std::multiset<std::string>{"cb0", "cb1", "cb2", "cbSet"}));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()),
              (std::vector<std::string>{"job1", "job2", "fromCallback"}));
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(workOnCaller.load(), 0);

    pool.Update();
    EXPECT_EQ(trace.Names().back(), "nextFrame");
    EXPECT_EQ(trace.Names().size(), 8u);
}

TEST(TaskManager, SteppedPoolCompletesOneOfEachPerUpdate)
{
    SteppedTaskManager pool(kOneWorker);
    int callbacks = 0, jobs = 0;
    for (int i = 0; i < 3; ++i)
    {
        auto* task = new Task([] {});
        task->SetCallback([&callbacks] { ++callbacks; });
        pool.AddTask(task);
    }
    pool.AddMainThreadJob([&jobs] { ++jobs; });
    pool.AddMainThreadJob([&jobs] { ++jobs; });
    pool.WaitForAll();

    const std::pair<int, int> expected[] = {{1, 1}, {2, 2}, {3, 2}, {3, 2}};
    TaskManager& base = pool;
    for (const auto& step : expected)
    {
        base.Update(); // the virtual slot dispatches to UpdateOne
        EXPECT_EQ(std::make_pair(callbacks, jobs), step);
    }
}

TEST(TaskManager, ThrowingCallbackReachesCallerAndKeepsTheRest)
{
    TaskManager pool(kOneWorker);
    Trace trace;
    Blocker blocker;
    pool.AddTask(blocker.Make());
    blocker.started.Wait();
    const char* names[] = {"a", "throw", "b"};
    for (const char* name : names)
    {
        auto* task = new Task([] {});
        task->SetCallback(
            [&trace, name]
            {
                if (std::string(name) == "throw")
                    throw std::runtime_error("callback failed");
                trace.Add(name);
            });
        pool.AddTask(task);
    }
    pool.AddMainThreadJob([&trace] { trace.Add("job"); });
    blocker.release.Open();
    pool.WaitForAll();

    EXPECT_THROW(pool.Update(), std::runtime_error);
    EXPECT_EQ(trace.Names(), (std::vector<std::string>{"a"}));
    pool.Update(); // the lists were left unlocked and the rest still runs, in order
    EXPECT_EQ(trace.Names(), (std::vector<std::string>{"a", "b", "job"}));
}

TEST(TaskManager, ThrowingTaskIsLoggedAndDropped)
{
    TestUtil::LogCapture log; // before the workers start, so they see it
    TaskManager pool(kOneWorker);
    bool callbackRan = false;
    auto* failing = new Task([] { throw std::runtime_error("disk on fire"); });
    failing->SetCallback([&callbackRan] { callbackRan = true; });
    pool.AddTask(failing);
    pool.AddTask(new Task(std::function<void()>())); // empty work: bad function call
    std::atomic<bool> laterRan{false};
    pool.AddTask(new Task([&laterRan] { laterRan = true; }));
    pool.WaitForAll();
    pool.Update();

    EXPECT_FALSE(callbackRan);
    EXPECT_TRUE(laterRan.load());
    const std::string text = log.Text();
    EXPECT_NE(text.find("E: Task failed: disk on fire\n"), std::string::npos) << text;
    EXPECT_NE(text.find("E: Task failed: bad_function_call\n"), std::string::npos) << text;
    EXPECT_NE(text.find("File:taskmanager/taskmanager\n"), std::string::npos) << text;
}

TEST(TaskManager, WaitForAllReturnsAtOnceWhenIdleOrWithoutWorkers)
{
    TaskManager pool(kOneWorker);
    pool.WaitForAll();
    pool.SetThreadCount(0);
    EXPECT_TRUE(pool.GetThreadIds().empty());
    Token token;
    pool.AddTask(new Task([held = token.Give()] {}));
    pool.WaitForAll(); // nothing could ever run it: no hang
    EXPECT_FALSE(token.Destroyed());
}

TEST(TaskManager, ClearTasksDropsQueuedAndLetsTheRunningOneFinish)
{
    TaskManager pool(kOneWorker);
    Blocker blocker;
    std::atomic<bool> runningFinished{false};
    pool.AddTask(new Task(
        [&]
        {
            blocker.started.Open();
            blocker.release.Wait();
            runningFinished = true;
        }));
    blocker.started.Wait();
    Token queued[3];
    std::atomic<int> queuedRan{0};
    for (Token& t : queued)
        pool.AddTask(new Task([held = t.Give(), &queuedRan] { ++queuedRan; }));
    pool.ClearTasks();
    for (const Token& t : queued)
        EXPECT_TRUE(t.Destroyed());
    blocker.release.Open();
    pool.WaitForAll();
    EXPECT_TRUE(runningFinished.load());
    EXPECT_EQ(queuedRan.load(), 0);
}

TEST(TaskManager, StopRefusesTasksWhileStoppingAndAcceptsThemAfter)
{
    TaskManager pool(kOneWorker);
    Blocker blocker;
    pool.AddTask(blocker.Make());
    blocker.started.Wait();

    // A queued task is destroyed by the stop.
    Token queued;
    std::atomic<bool> queuedRan{false};
    pool.AddTask(new Task([held = queued.Give(), &queuedRan] { queuedRan = true; }));

    std::thread stopper([&pool] { pool.StopWorkers(); });
    pool.WaitForAll(); // returns once the stop flag is set (the blocker is still running)

    Token duringStop;
    std::atomic<bool> duringStopRan{false};
    pool.AddTask(new Task([held = duringStop.Give(), &duringStopRan] { duringStopRan = true; }));
    EXPECT_TRUE(duringStop.Destroyed()); // destroyed at once, unrun

    blocker.release.Open();
    stopper.join();
    EXPECT_TRUE(queued.Destroyed());
    EXPECT_TRUE(pool.GetThreadIds().empty());

    // Added after the stop returned: queued, and run once workers start again.
    std::atomic<bool> afterRan{false};
    auto* after = new Task([&afterRan] { afterRan = true; });
    bool afterCallbackRan = false;
    after->SetCallback([&afterCallbackRan] { afterCallbackRan = true; });
    pool.AddTask(after);
    pool.SetThreadCount(1);
    pool.WaitForAll();
    EXPECT_TRUE(afterRan.load());
    EXPECT_FALSE(queuedRan.load());
    EXPECT_FALSE(duringStopRan.load());
    pool.Update();
    EXPECT_TRUE(afterCallbackRan);
}

TEST(TaskManager, StopDropsFinishedTasksAwaitingCallbacks)
{
    TaskManager pool(kOneWorker);
    bool ran = false;
    auto* task = new Task([] {});
    task->SetCallback([&ran] { ran = true; });
    pool.AddTask(task);
    pool.WaitForAll();
    pool.StopWorkers();
    pool.Update();
    EXPECT_FALSE(ran);
}

TEST(TaskManager, StopFromOwnWorkerIsAnError)
{
    TestUtil::LogCapture log;
    TaskManager pool(kOneWorker);
    pool.AddTask(new Task([&pool] { pool.StopWorkers(); }));
    pool.WaitForAll();
    EXPECT_TRUE(log.Contains("E: Task failed: "));
    EXPECT_EQ(pool.GetThreadIds().size(), 1u); // the pool still runs
    std::atomic<bool> ran{false};
    pool.AddTask(new Task([&ran] { ran = true; }));
    pool.WaitForAll();
    EXPECT_TRUE(ran.load());
}

TEST(TaskManager, ConcurrentProducersLoseNothing)
{
    TaskManager pool(4);
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 400;
    std::atomic<int> work{0};
    int callbacks = 0;
    std::atomic<int> jobs{0};

    auto produce = [&](int p)
    {
        for (int i = 0; i < kPerProducer; ++i)
        {
            auto* task = new Task(
                [&, i](std::function<void()>& callback)
                {
                    ++work;
                    if (i % 2)
                        callback = [&callbacks] { ++callbacks; };
                    else
                        pool.AddMainThreadJob([&jobs] { ++jobs; });
                });
            if ((i + p) % 3 == 0)
                pool.AddPriorityTask(task);
            else
                pool.AddTask(task);
        }
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(produce, p);
    // The main thread keeps updating while the producers and workers run.
    while (work.load() < kProducers * kPerProducer)
    {
        pool.Update();
        std::this_thread::yield();
    }
    for (std::thread& t : producers)
        t.join();
    pool.WaitForAll();
    pool.Update();
    EXPECT_EQ(work.load(), kProducers * kPerProducer);
    EXPECT_EQ(callbacks, kProducers * kPerProducer / 2);
    EXPECT_EQ(jobs.load(), kProducers * kPerProducer / 2);
}

TEST(TaskManager, SharedPoolRunsTasks)
{
    TaskManager* shared = TaskManager::GetInstance();
    ASSERT_EQ(shared, TaskManager::GetInstance());
    std::atomic<bool> ran{false};
    shared->AddTask(new Task([&ran] { ran = true; }));
    shared->WaitForAll();
    EXPECT_TRUE(ran.load());
}

TEST(SerialTaskQueue, RunsJobsOneAtATimeInOrder)
{
    SerialTaskQueue queue;
    ASSERT_EQ(queue.GetThreadIds().size(), 1u);
    EXPECT_NE(queue.GetThreadIds()[0], Platform::GetCurrentThreadId());
    Trace trace;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    for (int i = 0; i < 50; ++i)
    {
        queue.AddJob(new std::function<void()>(
            [&, i]
            {
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                trace.Add(std::to_string(i));
                inside.fetch_sub(1);
            }));
    }
    queue.WaitForAll();
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(trace.Names(), expected);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(SerialTaskQueue, StopFromItsOwnJobEndsTheWorker)
{
    SerialTaskQueue queue;
    Gate stopped;
    Gate proceed;
    std::atomic<bool> returned{false};
    queue.AddJob(new std::function<void()>(
        [&]
        {
            proceed.Wait();
            queue.Stop(); // returns without joining itself
            returned = true;
            stopped.Open();
        }));
    Token queued;
    std::atomic<bool> queuedRan{false};
    queue.AddJob(new std::function<void()>([held = queued.Give(), &queuedRan] { queuedRan = true; }));
    proceed.Open();
    stopped.Wait();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(queued.Destroyed());

    Token late;
    queue.AddJob(new std::function<void()>([held = late.Give()] {}));
    EXPECT_TRUE(late.Destroyed()); // still stopping: refused
    queue.WaitForAll();
    EXPECT_FALSE(queuedRan.load());
}

TEST(SerialTaskQueue, StopJoinsAndLaterJobsWaitUnrun)
{
    TestUtil::LogCapture log;
    SerialTaskQueue queue;
    queue.AddJob(new std::function<void()>([] { throw std::runtime_error("bad job"); }));
    std::atomic<bool> ran{false};
    queue.AddJob(new std::function<void()>([&ran] { ran = true; }));
    queue.WaitForAll();
    EXPECT_TRUE(ran.load()); // a throwing job does not stop the queue
    EXPECT_TRUE(log.Contains("E: Serial job failed: bad job\n"));

    queue.Stop();
    EXPECT_TRUE(queue.GetThreadIds().empty());
    Token waiting;
    queue.AddJob(new std::function<void()>([held = waiting.Give()] {}));
    queue.WaitForAll(); // no worker: returns at once
    EXPECT_FALSE(waiting.Destroyed());
    queue.Stop(); // nothing to stop
}

// Spread work: every index runs once, on the caller and the free workers; without helpers (or
// with none allowed) all on the caller; calls nested inside the work on a pool of one worker
// finish although every worker is busy; the first exception reaches the caller once the others
// are done, and no index runs after the call returned.
TEST(RunOnFreeWorkers, EveryIndexOnceOnTheCallerAndFreeWorkers)
{
    TaskManager pool(5);
    constexpr size_t kCount = 2000;
    std::vector<std::atomic<int>> runs(kCount);
    RunOnFreeWorkers(&pool, kCount, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(runs[i].load(), 1) << i;

    std::mutex mutex;
    for (TaskManager* helpers : {static_cast<TaskManager*>(nullptr), &pool})
    {
        std::set<std::thread::id> alone;
        RunOnFreeWorkers(
            helpers, 50,
            [&](size_t)
            {
                std::lock_guard<std::mutex> lock(mutex);
                alone.insert(std::this_thread::get_id());
            },
            helpers ? 0 : SIZE_MAX);
        EXPECT_EQ(alone, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

TEST(RunOnFreeWorkers, NestedCallsFinishWhenEveryWorkerIsBusy)
{
    TaskManager pool(kOneWorker);
    std::atomic<int> leaves{0};
    RunOnFreeWorkers(&pool, 4,
                     [&](size_t)
                     {
                         RunOnFreeWorkers(&pool, 4,
                                          [&](size_t)
                                          { RunOnFreeWorkers(&pool, 4, [&](size_t) { leaves.fetch_add(1); }); });
                     });
    EXPECT_EQ(leaves.load(), 64);
}

TEST(RunOnFreeWorkers, TheFirstExceptionReachesTheCaller)
{
    TaskManager pool(5);
    std::atomic<bool> returned{false};
    std::atomic<int> lateRuns{0}, runs{0};
    EXPECT_THROW(RunOnFreeWorkers(&pool, 10000,
                                  [&](size_t i)
                                  {
                                      if (returned.load())
                                          lateRuns.fetch_add(1);
                                      runs.fetch_add(1);
                                      if (i == 20)
                                          throw std::runtime_error("index 20");
                                  }),
                 std::runtime_error);
    returned.store(true);
    pool.WaitForAll();
    EXPECT_EQ(lateRuns.load(), 0);
    EXPECT_GE(runs.load(), 1);
}

// The lines a task's worker logs belong to the error capture that was open where the task was
// queued: a caller that waits for its tasks holds their lines (also those of a task the task made,
// of a capture inside the task, and the pool's own line about a task that threw), and a task made
// without a capture, or one that logs after the capture ended, gives it nothing.
TEST(TaskManager, TasksTellTheirLinesToTheCaptureThatQueuedThem)
{
    TestUtil::LogCapture log; // the lines go to the log as well (its text interleaves the threads')
    TaskManager pool(5);
    // Made before the capture: it follows none.
    Gate unfollowedMayLog;
    std::atomic<bool> unfollowedLogged{false};
    pool.AddTask(new Task(
        [&]
        {
            unfollowedMayLog.Wait();
            Print(PRINT_WARNING, "not followed");
            unfollowedLogged = true;
        }));
    Gate lateMayLog;
    std::atomic<bool> lateLogged{false};
    std::vector<std::string> lines;
    {
        ErrorCapture capture;
        Print(PRINT_WARNING, "on the caller");
        Print(PRINT_INFO, "an info line");
        for (int i = 0; i < 3; ++i)
            pool.AddTask(new Task([i] { Print(PRINT_WARNING, "task %d", i); }));
        pool.AddTask(new Task(
            [&pool]
            {
                ErrorCapture inner;
                Print(PRINT_ERROR, "inside the task's own capture");
                pool.AddTask(new Task([] { Print(PRINT_WARNING, "a task's task"); }));
            }));
        pool.AddTask(new Task([] { throw std::runtime_error("the disk is full"); }));
        RunOnFreeWorkers(&pool, 4, [](size_t i) { Print(PRINT_WARNING, "index %zu", i); });
        // Waiting for the pool: the task's task too.
        unfollowedMayLog.Open();
        pool.WaitForAll();
        // Made inside the capture, but logging only after it ended.
        pool.AddTask(new Task(
            [&]
            {
                lateMayLog.Wait();
                Print(PRINT_WARNING, "after the capture");
                lateLogged = true;
            }));
        lines = capture.Lines();
    }
    lateMayLog.Open();
    pool.WaitForAll();
    EXPECT_TRUE(unfollowedLogged && lateLogged);
    std::multiset<std::string> told(lines.begin(), lines.end());
    EXPECT_EQ(told, (std::multiset<std::string>{"on the caller", "task 0", "task 1", "task 2",
                                                "inside the task's own capture", "a task's task",
                                                "Task failed: the disk is full", "index 0", "index 1", "index 2",
                                                "index 3"}));
    EXPECT_EQ(lines.front(), "on the caller");
}

// A task follows the capture of the thread that queues it, not of the one that made it: a task
// made inside one thread's capture and queued by another thread inside its own tells the second;
// one made inside a capture and queued by a thread without one tells nobody.
TEST(TaskManager, ATaskFollowsTheCaptureOfTheThreadThatQueuesIt)
{
    TaskManager pool(3);
    std::vector<std::string> maker, queuer;
    {
        ErrorCapture capture;
        Task* made = new Task([] { Print(PRINT_WARNING, "made in one capture, queued in another"); });
        std::thread(
            [&]
            {
                ErrorCapture other;
                Task* mine = new Task([] { Print(PRINT_WARNING, "queued without a capture"); });
                std::thread([&] { pool.AddTask(mine); }).join();
                pool.AddTask(made);
                pool.WaitForAll();
                queuer = other.Lines();
            })
            .join();
        pool.WaitForAll();
        maker = capture.Lines();
    }
    EXPECT_EQ(queuer, std::vector<std::string>{"made in one capture, queued in another"});
    EXPECT_EQ(maker, std::vector<std::string>{});
}

// A capture inside another (a row's own, around one engine call) holds the lines that the
// workers log for the tasks queued while it is the innermost one, so that its owner can restate
// or drop them as it does its own thread's; the outer capture then holds only what the inner one
// passed on. A task that logs after the inner capture ended tells the outer one.
TEST(TaskManager, TheInnermostCaptureRestatesAndDropsTheLinesOfItsTasks)
{
    TaskManager pool(4);
    Gate lateMayLog;
    std::atomic<bool> lateLogged{false};
    std::vector<std::string> inner, outer;
    {
        ErrorCapture capture;
        pool.AddTask(new Task([] { Print(PRINT_WARNING, "before the row"); }));
        pool.WaitForAll();
        {
            ErrorCapture row;
            std::atomic<int> logged{0};
            for (const char* line : {"E:the file a.obj is damaged", "W:data.obj: 2 faces are left out",
                                     "W:the file b.obj is missing"})
                pool.AddTask(new Task(
                    [line, &logged]
                    {
                        Print(line[0] == 'E' ? PRINT_ERROR : PRINT_WARNING, "%s", line + 2);
                        ++logged;
                    }));
            pool.AddTask(new Task(
                [&]
                {
                    lateMayLog.Wait();
                    Print(PRINT_WARNING, "after the row");
                    lateLogged = true;
                }));
            RunOnFreeWorkers(&pool, 2, [](size_t i) { Print(PRINT_WARNING, "helper %zu", i); });
            // Waits for the three tasks; the fourth waits for the gate.
            while (logged.load() < 3)
                std::this_thread::yield();
            row.RestateLines("a.obj", "the row says: a.obj is damaged");
            row.DropLinesAbout("b.obj");
            inner = row.Lines();
        }
        lateMayLog.Open();
        pool.WaitForAll();
        outer = capture.Lines();
    }
    EXPECT_TRUE(lateLogged);
    ASSERT_FALSE(inner.empty());
    EXPECT_EQ(inner.front(), "the row says: a.obj is damaged");
    EXPECT_EQ(std::multiset<std::string>(inner.begin(), inner.end()),
              (std::multiset<std::string>{"the row says: a.obj is damaged", "data.obj: 2 faces are left out",
                                          "helper 0", "helper 1"}));
    std::vector<std::string> expected{"before the row"};
    expected.insert(expected.end(), inner.begin(), inner.end());
    expected.push_back("after the row");
    EXPECT_EQ(outer, expected);
}
