// The execution driver's parts that need no window: the DPI rule and the host calls made
// outside their mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/testutil.h"
#include "executiondriver.h"

namespace
{
TEST(ExecutionDriverTest, MonitorDPIRoundsAndFallsBackTo96WithoutAPhysicalSize)
{
    struct Case
    {
        int pixels;
        int millimetres;
        int dpi;
    };
    const Case cases[] = {
        {1280, 338, 96},  // Xvfb's default screen
        {1920, 508, 96},  // 20 inches wide
        {3840, 344, 284}, // 283.5 rounds up
        {2560, 597, 109}, // 108.9
        {1280, 0, 96},    // virtual display reporting no size
        {1280, -5, 96},   {0, 338, 96},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExecutionDriver::MonitorDPI(c.pixels, c.millimetres), c.dpi)
            << c.pixels << " px / " << c.millimetres << " mm";
}

// Each call reports the mode assertion with its fixed source line and returns at once; none
// of them touches GLFW, so no display is needed.
TEST(ExecutionDriverTest, HostCallsOutsideTheirModeReportAndReturn)
{
    struct Case
    {
        const char* name;
        std::function<void(ExecutionDriver&)> call;
        const char* site;
        const char* message;
    };
    const Case cases[] = {
        {"Wait", [](ExecutionDriver& d) { d.Wait(); }, "executiondriver(63)",
         "Execution Driver is not in async mode, nothing to wait for"},
        {"Terminate", [](ExecutionDriver& d) { d.Terminate(); }, "executiondriver(75)",
         "Execution Driver is not in async mode, nothing to terminate"},
        {"RequestUpdate", [](ExecutionDriver& d) { d.RequestUpdate(); }, "executiondriver(69)",
         "Execution Driver is not in async mode"},
        {"Update", [](ExecutionDriver& d) { d.Update(); }, "executiondriver(46)",
         "\"Update\" should not be called if in async mode"},
        // A request with no worker to take it leaves nothing to wait for either.
        {"RequestUpdate then Wait",
         [](ExecutionDriver& d)
         {
             d.RequestUpdate();
             d.Wait();
         },
         "executiondriver(63)", "Execution Driver is not in async mode, nothing to wait for"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        {
            ExecutionDriver driver;
            c.call(driver);
            EXPECT_FALSE(driver.IsRunningForeground());
            EXPECT_EQ(driver.GetHWND(), nullptr);
        }
        EXPECT_TRUE(log.Contains(c.site)) << log.Text();
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
}
} // namespace
