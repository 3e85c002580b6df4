// The start-up picture of a default start: the execution driver started as the command-line host
// starts it (manual mode, resources from the built archive "data.sb") shows the picture the build
// drew, centred on a private screen, until its first frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <GLFW/glfw3.h>

#include "common/engineenvironment.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "executiondriver.h"
#include "splashscreen/privatescreen.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The built picture, read by Pillow: an 8-bit RGB PNG with more than its background colour in it
// (the name drawn on it). Prints "WIDTH HEIGHT MODE COLOURS".
const char* const kDescribePicture = R"(
import sys
import numpy as np
from PIL import Image
picture = Image.open(sys.argv[1])
colours = len(np.unique(np.asarray(picture.convert('RGB')).reshape(-1, 3), axis=0))
print(picture.width, picture.height, picture.mode, colours)
)";
} // namespace

TEST(SplashScreenStart, ADefaultStartShowsTheBuiltPictureUntilTheFirstFrame)
{
    TestUtil::TempDir dir;
    SplashTest::PrivateScreen screen;
    screen.Start(dir.Path());
    if (HasFatalFailure())
        return;
    const std::filesystem::path picture = std::filesystem::path(TestUtil::BinaryDir()) / "authored-resources" /
                                          "SplashScreen.png";
    ASSERT_TRUE(std::filesystem::exists(picture)) << picture;
    std::string description;
    ASSERT_EQ(TestUtil::RunPython(kDescribePicture, {picture.string()}, &description), 0) << description;
    int width = 0, height = 0, colours = 0;
    char mode[8] = {};
    ASSERT_EQ(std::sscanf(description.c_str(), "%d %d %7s %d", &width, &height, mode, &colours), 4) << description;
    EXPECT_EQ(std::string(mode), "RGB");
    EXPECT_GT(colours, 2) << "a plain picture without the name";

    // The screenshots: kept with LUMETRA_TEST_PICTURES.
    const std::filesystem::path shots = TestUtil::PictureFolder(dir, "splash");
    {
        TestUtil::LogCapture log;
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
        EXPECT_TRUE(log.Contains("I: Show SplashScreen")) << log.Text();
        // The main window waits hidden for the host's foreground request: the screen holds the
        // splash alone, centred on the work area (the whole screen: no window manager).
        EXPECT_EQ(screen.Compare(picture.string(), (SplashTest::kScreenWidth - width) / 2,
                                 (SplashTest::kScreenHeight - height) / 2, shots / "start_screen.png",
                                 [] { glfwPollEvents(); }),
                  "ok\n");
        log.Clear();
        driver.Update();
        EXPECT_TRUE(log.Contains("I: Hide SplashScreen")) << log.Text();
        EXPECT_EQ(screen.Compare("none", 0, 0, shots / "first_frame_screen.png", [] { glfwPollEvents(); }), "ok\n");
    }
    screen.Stop();
}
