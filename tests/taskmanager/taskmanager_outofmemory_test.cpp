// The pool where memory runs out on a worker before a task starts: the capture that a task's lines
// go to is made for every task, and making it allocates.
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "errorcapture.h"
#include "logging.h"
#include "taskmanager/taskmanager.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

// While set, the first allocation of an error capture's size on a thread other than the test's
// own fails (and clears it).
static std::atomic<bool> g_failCapture{false};
static std::thread::id g_testThread;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
    if (size == sizeof(ErrorCapture) && g_failCapture.load() && std::this_thread::get_id() != g_testThread &&
        g_failCapture.exchange(false))
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// The task whose capture cannot be made fails as a task that threw, without running: its
// callback never runs, the log tells why, and the capture it follows counts that line (which only
// the log holds). The process and the pool go on: the next task runs and tells its line.
TEST(TaskManagerOutOfMemory, ATaskWhoseCaptureCannotBeMadeFailsAndThePoolGoesOn)
{
    g_testThread = std::this_thread::get_id();
    TestUtil::LogCapture log;
    TaskManager pool(2); // one worker
    std::atomic<bool> ran{false}, calledBack{false}, nextRan{false};
    std::vector<std::string> lines;
    size_t leftOut = 0;
    {
        ErrorCapture capture;
        Task* task = new Task([&] { ran = true; });
        task->SetCallback([&] { calledBack = true; });
        g_failCapture = true;
        pool.AddTask(task);
        pool.WaitForAll();
        EXPECT_FALSE(g_failCapture) << "no capture was made for the task";
        pool.AddTask(new Task(
            [&]
            {
                Print(PRINT_WARNING, "the next task");
                nextRan = true;
            }));
        pool.WaitForAll();
        lines = capture.Lines();
        leftOut = capture.LinesLeftOut();
    }
    pool.Update();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(calledBack);
    EXPECT_TRUE(nextRan);
    EXPECT_TRUE(log.Contains("E: Task failed: std::bad_alloc\n")) << log.Text();
    EXPECT_EQ(lines, std::vector<std::string>{"the next task"});
    EXPECT_EQ(leftOut, 1u);
}
