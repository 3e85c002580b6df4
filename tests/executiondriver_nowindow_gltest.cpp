// The execution driver when its window cannot be created: Mesa is told to offer nothing above
// OpenGL 3.3, so the 4.5 context the driver asks for is refused. Mesa reads the override once
// per process, before its first context, which is why this test is a program of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "executiondriver.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

TEST(ExecutionDriverNoWindowTest, WithoutAWindowStartUpGoesOnAndFramesDoNothing)
{
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    TestUtil::LogCapture log;
    {
        // Manual mode: start-up completes without a window and reports the failure.
        ExecutionDriver driver;
        EXPECT_EQ(driver.Initialize(false), 0) << log.Text();
        EXPECT_TRUE(log.Contains("E: Failed to create window\nFile:executiondriver")) << log.Text();
        EXPECT_EQ(driver.GetHWND(), nullptr);

        // Update polls, updates and draws nothing: the foreground request stays pending.
        driver.BringForeground();
        driver.Update();
        driver.Update();
        EXPECT_TRUE(driver.IsGoingToEnterForeground());
        // Choosing a close behaviour has no window to act on.
        driver.SetCloseToBackground(true);
        driver.Update();
    }
    {
        // Asynchronous mode: the start succeeds, and with no frames to run the worker idles
        // (Wait returns at once) until it is terminated.
        ExecutionDriver driver;
        EXPECT_EQ(driver.RunAsync(false, true), 0) << log.Text();
        EXPECT_EQ(driver.GetHWND(), nullptr);
        driver.BringForeground();
        driver.Wait();
        EXPECT_TRUE(driver.IsGoingToEnterForeground());
        driver.Terminate();
    }
    // Nothing called into GLFW after it was terminated.
    EXPECT_FALSE(log.Contains("GLFW Error: 65537")) << log.Text();
    unsetenv("MESA_GL_VERSION_OVERRIDE");
}
} // namespace
