#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "splashscreen/privatescreen.h"
#include "splashscreen/splashscreen.h"

namespace
{
// Pictures made by Pillow (8-bit RGBA, RGB of an odd width, palette, grey) and by hand (16-bit
// RGB, which Pillow does not write).
const char* kMakePictures = R"(
import sys, zlib, struct
import numpy as np
from PIL import Image
d = sys.argv[1]
h, w = 48, 64
y, x = np.mgrid[0:h, 0:w]
rgba = np.zeros((h, w, 4), np.uint8)
rgba[..., 0] = (x * 4) % 256
rgba[..., 1] = (y * 5) % 256
rgba[..., 2] = 200
rgba[..., 3] = np.where(x < 8, 0, np.where(x > 55, 255, (x * 37 + y * 11) % 256))
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
rgb = np.zeros((21, 33, 3), np.uint8)
rgb[..., 0] = 250
rgb[..., 1] = np.arange(33)[None, :] * 7
rgb[..., 2] = np.arange(21)[:, None] * 11
Image.fromarray(rgb, 'RGB').save(d + '/rgb.png')
Image.fromarray(rgba, 'RGBA').convert('P').save(d + '/palette.png')
Image.fromarray(rgb, 'RGB').convert('L').save(d + '/grey.png')
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
raw = b''.join(b'\0' + bytes(6 * 4) for _ in range(4))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 16, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(d + '/rgb16.png', 'wb').write(png)
)";

// A private X server (black root, 800 x 600): the splash window is the only one on it.
class SplashScreenTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TestUtil::TempDir;
        ASSERT_EQ(TestUtil::RunPython(kMakePictures, {s_dir->Str()}), 0);
        s_screen.Start(s_dir->Path());
        SB::FileSystem::AddResourcesSearchPath((*s_dir / "resources").string());
    }
    static void TearDownTestSuite()
    {
        glfwTerminate();
        s_screen.Stop();
        delete s_dir;
    }
    static void UsePicture(const std::string& name)
    {
        std::filesystem::create_directories(*s_dir / "resources");
        std::filesystem::remove(*s_dir / "resources" / "SplashScreen.png");
        if (!name.empty())
            std::filesystem::copy_file(*s_dir / name, *s_dir / "resources" / "SplashScreen.png");
    }
    // The screen compared with the picture at x, y ("none": all black); retried briefly while
    // the X server shows the last drawing.
    static std::string Screen(const std::string& picture, int x, int y, const std::string& shot)
    {
        return s_screen.Compare(picture == "none" ? picture : (*s_dir / picture).string(), x, y, *s_dir / shot,
                                [] { glfwPollEvents(); });
    }

    static TestUtil::TempDir* s_dir;
    static SplashTest::PrivateScreen s_screen;
};
TestUtil::TempDir* SplashScreenTest::s_dir = nullptr;
SplashTest::PrivateScreen SplashScreenTest::s_screen;
} // namespace

// An RGBA picture is shown centred with its colours multiplied by alpha (transparent pixels
// black on this uncomposited screen); Show and Hide are logged once each; after Hide the screen
// is empty.
TEST_F(SplashScreenTest, RgbaCentredAndPremultiplied)
{
    UsePicture("rgba.png");
    TestUtil::LogCapture log;
    {
        SplashScreen splash;
        ASSERT_TRUE(splash.IsLoaded());
        splash.Show();
        splash.Show();
        EXPECT_EQ(Screen("rgba.png", (800 - 64) / 2, (600 - 48) / 2, "rgba_screen.png"), "ok\n");
        splash.Hide();
        splash.Hide();
        EXPECT_EQ(Screen("none", 0, 0, "hidden_screen.png"), "ok\n");
    }
    const std::string text = log.Text();
    EXPECT_EQ(text, "I: Show SplashScreen\nI: Hide SplashScreen\n");
}

// An RGB picture with rows of an odd width (33 x 3 bytes) is shown as it is.
TEST_F(SplashScreenTest, RgbOddWidth)
{
    UsePicture("rgb.png");
    SplashScreen splash;
    ASSERT_TRUE(splash.IsLoaded());
    splash.Show();
    EXPECT_EQ(Screen("rgb.png", (800 - 33) / 2, (600 - 21) / 2, "rgb_screen.png"), "ok\n");
}

// Palette, grey and 16-bit pictures, and no picture at all: nothing shown, nothing logged.
TEST_F(SplashScreenTest, RefusedPictures)
{
    for (const char* name : {"palette.png", "grey.png", "rgb16.png", ""})
    {
        UsePicture(name);
        TestUtil::LogCapture log;
        SplashScreen splash;
        EXPECT_FALSE(splash.IsLoaded()) << name;
        splash.Show();
        splash.Hide();
        EXPECT_EQ(log.Text(), "") << name;
    }
    EXPECT_EQ(Screen("none", 0, 0, "refused_screen.png"), "ok\n");
}

// The pixel conversion and the centring worked out by hand.
TEST_F(SplashScreenTest, ConversionAndCentring)
{
    SplashScreen::Picture picture;
    std::vector<unsigned char> png = TestUtil::ReadBytes(*s_dir / "rgba.png");
    ASSERT_TRUE(SplashScreen::DecodePicture(std::vector<uint8_t>(png.begin(), png.end()), picture));
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.channels, 4);
    // Pixel (x 10, y 2): r 40, g 10, b 200, a (370 + 22) % 256 = 136 ->
    // b 200*136/255 = 106, g 10*136/255 = 5, r 40*136/255 = 21.
    const uint8_t* p = &picture.pixels[(2 * 64 + 10) * 4];
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{106, 5, 21, 136}));
    // Pixel (x 0, y 0): alpha 0 gives black.
    EXPECT_EQ(std::vector<int>(picture.pixels.begin(), picture.pixels.begin() + 4), (std::vector<int>{0, 0, 0, 0}));
    std::vector<uint8_t> broken(png.begin(), png.begin() + 60);
    EXPECT_FALSE(SplashScreen::DecodePicture(broken, picture));
    EXPECT_EQ(picture.width, 64);
    int x = 0, y = 0;
    SplashScreen::CentrePosition(10, 20, 1280, 1000, 301, 101, x, y);
    EXPECT_EQ(x, 10 + 489);
    EXPECT_EQ(y, 20 + 449);
}
