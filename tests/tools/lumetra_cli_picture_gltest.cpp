// "lumetra-cli run" ends with a picture of the converted volume drawn by the application. A
// small volume (a bright ball in the middle of a dark 16-bit stack, written by tifffile) is
// converted without a display (the program starts its own virtual X server), and Pillow and
// numpy check the PNG it names: 640 x 480 RGB, the ball a white disc at the picture's centre as
// large as the camera's geometry makes it, in front of the sky and the floor (whose pixels all
// have a channel below 200).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/testutil.h"

namespace
{
int RunCli(const std::string& arguments, std::string* output)
{
    // No display: the program starts its own. Mesa's driver leaves a few bytes that the leak
    // checker of a sanitised build would report.
    return TestUtil::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 " +
                                    std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli " + arguments +
                                    " 2>&1",
                                output);
}
int RunCliWithDisplay(const std::string& arguments, std::string* output)
{
    return TestUtil::RunCommand("ASAN_OPTIONS=detect_leaks=0 " + std::string(LUMETRA_BINARY_DIR) +
                                    "/tools/lumetra-cli " + arguments + " 2>&1",
                                output);
}
} // namespace

TEST(LumetraCliPicture, RunWritesAPictureOfTheVolumeWithoutADisplay)
{
    TestUtil::TempDir dir;
    const std::string tiff = (dir / "ball.tif").string();
    std::string output;
    // 48 x 48 x 48 voxels; the ball's radius is a quarter of the stack's width.
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "z, y, x = np.indices((48, 48, 48)) + 0.5\n"
                                  "r = np.sqrt((x - 24) ** 2 + (y - 24) ** 2 + (z - 24) ** 2)\n"
                                  "volume = np.where(r <= 12, 60000, 300).astype(np.uint16)\n"
                                  "tifffile.imwrite(sys.argv[1], volume)\n",
                                  {tiff}, &output),
              0)
        << output;

    const std::string out = (dir / "out").string();
    ASSERT_EQ(RunCli("run " + TestUtil::ShellQuote(tiff) + " --output " + TestUtil::ShellQuote(out), &output),
              0)
        << output;
    const std::string label = "Picture     ";
    const size_t at = output.find(label);
    ASSERT_NE(at, std::string::npos) << output;
    const size_t end = output.find('\n', at);
    const std::string png =
        output.substr(at + label.size(), end == std::string::npos ? end : end - at - label.size());
    EXPECT_EQ(std::filesystem::path(png), std::filesystem::path(out) / "ball" / "ball.png");
    ASSERT_TRUE(std::filesystem::exists(png)) << output;

    // The camera looks at the stack's centre from 1.45 units in front of it, with a vertical view
    // of 60 degrees over 480 rows; the stack is one unit wide, so the ball (radius 0.25) shows as
    // a disc of about 415.7 x 0.25 / 1.43 = 73 pixels radius.
    std::string check;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np\n"
                                  "from PIL import Image\n"
                                  "image = Image.open(sys.argv[1])\n"
                                  "assert image.format == 'PNG', image.format\n"
                                  "assert image.size == (640, 480), image.size\n"
                                  "assert image.mode == 'RGB', image.mode\n"
                                  "lit = np.asarray(image).astype(int).min(axis=2) > 220\n"
                                  "y, x = np.indices(lit.shape)\n"
                                  "d = np.hypot(x + 0.5 - 320, y + 0.5 - 240)\n"
                                  "inner = lit[d < 55].mean()\n"
                                  "outer = lit[d > 95].mean()\n"
                                  "share = lit.mean()\n"
                                  "print('%.4f %.4f %.4f' % (inner, outer, share))\n"
                                  "assert inner > 0.95, ('the ball is not at the centre', inner)\n"
                                  "assert outer < 0.01, ('light away from the ball', outer)\n"
                                  "assert 0.035 < share < 0.075, ('the lit share is not the ball', share)\n",
                                  {png}, &check),
              0)
        << check << "\npicture " << png << "\n"
        << output;
}

// "view" needs a display and a project; without either it says so and fails.
TEST(LumetraCliPicture, ViewRefusesWithoutADisplayOrAProject)
{
    TestUtil::TempDir dir;
    std::string output;
    EXPECT_EQ(TestUtil::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(LUMETRA_BINARY_DIR) +
                                       "/tools/lumetra-cli view " + TestUtil::ShellQuote(dir.Str()) + " 2>&1",
                                   &output),
              1);
    EXPECT_NE(output.find("needs a display"), std::string::npos) << output;
    if (std::getenv("DISPLAY"))
    {
        EXPECT_EQ(RunCliWithDisplay("view " + TestUtil::ShellQuote((dir / "none").string()), &output), 1);
        EXPECT_NE(output.find("no project at"), std::string::npos) << output;
    }
    EXPECT_EQ(RunCliWithDisplay("view", &output), 2);
    EXPECT_NE(output.find("usage: lumetra-cli view PROJECT"), std::string::npos) << output;
}
