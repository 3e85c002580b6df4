// "lumetra-cli run" ends with a picture of the converted volume drawn by the application, and
// "lumetra-cli view" shows it in a window. Volumes written by tifffile are converted without a
// display (the program starts its own virtual X server), and Pillow and numpy check the PNG it
// names or the screen of the window: the volume framed whole in front of the sky and the floor
// (whose pixels all have a channel below 200), a thin volume face-on, and no haze of its dim
// background (the window of the voxel values comes from the automatic window); a run without
// an OpenGL 4.5 context keeps its project.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/childprocess.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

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
    // The picture step tells what it is doing.
    for (const char* step : {"Drawing the picture: streaming the volume",
                             "Drawing the picture: setting the window from the voxels' histogram"})
        EXPECT_NE(output.find(step), std::string::npos) << step << "\n" << output;

    // The camera looks at the stack's centre from in front of it, with a vertical view of 60
    // degrees over 480 rows (415.7 pixels per unit at unit distance). The stack is one unit wide;
    // its front face stays 1.1 units away (the viewing distance of 1 unit, with a tenth to
    // spare), so the camera is 1.6 units from the centre and the ball (radius 0.25)
    // shows as a disc of about 415.7 x 0.25 / 1.58 = 66 pixels radius.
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

// The application that draws the picture starts while the conversion runs: when it finds no
// OpenGL 4.5 context, the conversion still completes and keeps its project, its summary comes
// whole, and the run then says once that the picture could not be made and exits with 1.
// A run with its picture (which loads the settings and starts the scene) leaves the user's
// settings as they are, among them settings the engine's defaults set otherwise, in their own
// text; and so does a second run while a process
// beside it saves a setting of its own again and again: the file stays whole, the other
// process's last value is in it, and nothing is taken for damaged.
namespace
{
// The process beside the run: loads the settings of its home (LUMETRA_HOME) and saves a setting
// of its own again and again, at least 20 times and until the file of the first argument is
// there; says when its first save is done, and writes the last value saved to the file of the
// second argument.
LUMETRA_CHILD_ROLE(LumetraCliPictureTestSaver)
{
    if (args.size() != 2)
        return 4;
    const std::filesystem::path stop = args[0];
    SB::FileSystem::AddResourcesSearchPath(TestUtil::SourceDir() + "/resources");
    ConfigManager::LoadConfig();
    int saves = 0;
    for (; saves < 20 || !std::filesystem::exists(stop); ++saves)
    {
        ConfigManager::SetIntVariable("besideSaves", saves);
        if (!ConfigManager::SaveConfig())
            return 2;
        if (saves == 0)
        {
            std::printf("saved\n");
            std::fflush(stdout);
        }
    }
    const std::string last = std::to_string(saves - 1);
    TestUtil::WriteBytes(args[1], last.data(), last.size());
    return 0;
}
} // namespace

TEST(LumetraCliPicture, RunKeepsTheUsersSettingsBesideAProcessThatSaves)
{
    TestUtil::TempDir dir;
    const std::filesystem::path home = dir / "home";
    const std::filesystem::path config = home / "LocalAppData" / "Voxaria" / "config.xml";
    std::filesystem::create_directories(config.parent_path());
    const std::string user = "<?xml version=\"1.0\"?>\n<config>\n\t<bool name=\"loopControl\" value=\"False\" />\n"
                             "\t<bool name=\"autoCountVROff\" value=\"True\" />\n</config>\n";
    TestUtil::WriteBytes(config, user.data(), user.size());
    const std::string tiff = (dir / "stack.tif").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "tifffile.imwrite(sys.argv[1], np.arange(6 * 10 * 12, dtype=np.uint16).reshape(6, 10, 12))\n",
                                  {tiff}, &output),
              0)
        << output;
    ASSERT_EQ(TestUtil::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 LUMETRA_HOME=" +
                                       TestUtil::ShellQuote(home.string()) + " " + std::string(LUMETRA_BINARY_DIR) +
                                       "/tools/lumetra-cli run " + TestUtil::ShellQuote(tiff) + " --output " +
                                       TestUtil::ShellQuote((dir / "out").string()) + " 2>&1",
                                   &output),
              0)
        << output;
    ASSERT_NE(output.find("Picture     "), std::string::npos) << output;
    // The user's lines stay as they were; a save of the start adds the settings the file lacked
    // after them.
    const auto kept = [&]
    {
        const std::vector<unsigned char> bytes = TestUtil::ReadBytes(config);
        const std::string text(bytes.begin(), bytes.end());
        const size_t end = user.find("</config>");
        return text.substr(0, end) == user.substr(0, end) && text.size() >= user.size() &&
               text.substr(text.size() - (user.size() - end)) == user.substr(end);
    };
    EXPECT_TRUE(kept());

    // Again, beside a process that saves until the run has ended.
    const std::filesystem::path stop = dir / "stop";
    TestUtil::ChildProcess::Options beside;
    beside.environment = {{"LUMETRA_HOME", home.string()}};
    TestUtil::ChildProcess saver("LumetraCliPictureTestSaver", {stop.string(), (dir / "last").string()}, beside);
    ASSERT_TRUE(saver.Started()) << saver.Error();
    ASSERT_TRUE(saver.WaitForOutput("saved\n", std::chrono::seconds(120))) << saver.Output(); // the first save is done
    const int run = TestUtil::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 LUMETRA_HOME=" +
                                             TestUtil::ShellQuote(home.string()) + " " +
                                             std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli run --overwrite " +
                                             TestUtil::ShellQuote(tiff) + " --output " +
                                             TestUtil::ShellQuote((dir / "out").string()) + " 2>&1",
                                         &output);
    TestUtil::WriteBytes(stop, "", 0);
    const std::optional<int> status = saver.Wait(std::chrono::seconds(120));
    ASSERT_EQ(run, 0) << output;
    ASSERT_TRUE(TestUtil::ExitedWith(status, 0)) << TestUtil::DescribeStatus(status);
    const std::vector<unsigned char> last = TestUtil::ReadBytes(dir / "last");
    EXPECT_EQ(output.find("did not load"), std::string::npos) << output;
    for (const auto& entry : std::filesystem::directory_iterator(config.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
    EXPECT_TRUE(kept());
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(config);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("<int name=\"besideSaves\" value=\"" + std::string(last.begin(), last.end()) + "\" />"),
              std::string::npos)
        << text;
}

TEST(LumetraCliPicture, RunWithoutAnOpenGL45ContextKeepsTheProject)
{
    TestUtil::TempDir dir;
    const std::string out = (dir / "out").string();
    std::string output;
    EXPECT_EQ(TestUtil::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 "
                                   "MESA_GL_VERSION_OVERRIDE=3.3COMPAT " +
                                       std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli run --output " +
                                       TestUtil::ShellQuote(out) + " 2>&1",
                                   &output),
              1)
        << output;
    const size_t memory = output.find("\nMemory ");
    const size_t failed = output.find("the picture of the volume could not be made");
    ASSERT_NE(memory, std::string::npos) << output;
    ASSERT_NE(failed, std::string::npos) << output;
    EXPECT_LT(memory, failed) << "the summary comes before the failure\n" << output;
    EXPECT_EQ(output.find("the picture of the volume could not be made", failed + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("Picture "), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(out) / "sample" / "sample.vxg")) << output;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out) / "sample.incomplete")) << output;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out) / "sample" / "sample.png")) << output;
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

namespace
{
// Converts the volume a Python script writes (to sys.argv[1]) into a project in dir/out with its
// picture written to the picture folder as name.png; fills output with what the program printed
// and returns the picture's path (empty after a failed step).
std::filesystem::path ConvertWithPicture(const TestUtil::TempDir& dir, const std::string& name,
                                         const std::string& script, std::string* output)
{
    const std::string tiff = (dir / (name + ".tif")).string();
    if (TestUtil::RunPython(script, {tiff}, output) != 0)
        return {};
    const std::filesystem::path png = TestUtil::PictureFolder(dir) / (name + ".png");
    if (RunCli("run " + TestUtil::ShellQuote(tiff) + " --output " +
                   TestUtil::ShellQuote((dir / "out").string()) + " --picture " +
                   TestUtil::ShellQuote(png.string()),
               output) != 0)
        return {};
    return png;
}

// A stack of 16 planes of 256 x 192 pixels: a bright border 6 pixels wide and a bright block
// (rows 24 to 71, columns 40 to 103) in its top left, the rest 0.
const char* kThinStack = "import sys, numpy as np, tifffile\n"
                         "v = np.zeros((16, 192, 256), np.uint16)\n"
                         "v[:, :6, :] = v[:, -6:, :] = v[:, :, :6] = v[:, :, -6:] = 60000\n"
                         "v[:, 24:72, 40:104] = 60000\n"
                         "tifffile.imwrite(sys.argv[1], v, photometric='minisblack')\n";

// Checks a picture (sys.argv[1]) of kThinStack (sys.argv[2]) against the stack's own footprint
// computed with numpy: the border is seen whole and face-on (its width over its height is the
// planes' 256 / 192), centred in the picture (sys.argv[3], sys.argv[4]: the centre's column and
// row) and not touching its edges, and the block sits in it where it sits in the planes (its
// first row at the top, its first column on the left). With sys.argv[5], the rows from that share
// of the picture's height down are left out: the window's own text lines (the project's title
// while the intro plays) are drawn there in white.
const char* kCheckThinFootprint = R"(
import sys, numpy as np, tifffile
from PIL import Image
picture = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
planes = tifffile.imread(sys.argv[2])
centre = np.array([float(sys.argv[3]), float(sys.argv[4])])
lit = picture.min(axis=2) > 220
if len(sys.argv) > 5:
    lit[int(float(sys.argv[5]) * lit.shape[0]):] = False
rows, cols = np.nonzero(lit)
assert len(rows) > 1000, ('too little of the volume is seen', len(rows))
top, bottom, left, right = rows.min(), rows.max() + 1, cols.min(), cols.max() + 1
height, width = bottom - top, right - left
print('border', left, right, top, bottom)
assert top > 0 and left > 0 and bottom < lit.shape[0] and right < lit.shape[1], 'the volume is not whole in view'
assert height > 0.5 * lit.shape[0], ('the volume is not framed', height)
mid = np.array([(left + right) / 2, (top + bottom) / 2])
assert np.abs(mid - centre).max() <= 4, ('not centred', mid, centre)
plane = planes[0] > 0
assert abs(width / height - plane.shape[1] / plane.shape[0]) < 0.03 * plane.shape[1] / plane.shape[0], \
    ('not face-on', width, height)
# The block: the bright voxels away from the border, in the planes and in the picture, as shares
# of the border's extent.
inner = np.zeros_like(plane)
inner[12:-12, 12:-12] = True
by, bx = np.nonzero(plane & inner)
expected = np.array([bx.min() / plane.shape[1], (bx.max() + 1) / plane.shape[1],
                     by.min() / plane.shape[0], (by.max() + 1) / plane.shape[0]])
margin = int(0.08 * min(width, height))
core = np.zeros_like(lit)
core[top + margin:bottom - margin, left + margin:right - margin] = True
py, px = np.nonzero(lit & core)
assert len(py) > 100, 'the block is not seen'
seen = np.array([(px.min() - left) / width, (px.max() + 1 - left) / width,
                 (py.min() - top) / height, (py.max() + 1 - top) / height])
print('block', expected, seen)
assert np.abs(seen - expected).max() < 0.025, ('the block is not where the planes have it', expected, seen)
)";
} // namespace

// A volume of a few planes would lie flat at eye level and show as a line on the horizon: the
// picture shows it upright and face-on instead, whole, as its planes look (first row at the
// top).
TEST(LumetraCliPicture, RunShowsAThinVolumeFaceOn)
{
    TestUtil::TempDir dir;
    std::string output;
    const std::filesystem::path png = ConvertWithPicture(dir, "thin", kThinStack, &output);
    ASSERT_FALSE(png.empty()) << output;
    std::string check;
    EXPECT_EQ(TestUtil::RunPython(kCheckThinFootprint,
                                  {png.string(), (dir / "thin.tif").string(), "320", "240"}, &check),
              0)
        << check << "\npicture " << png << "\n"
        << output;
}

// A volume whose voxels are mostly a dim background (20 of 255) around a bright ball: with the
// window from the automatic window the background does not veil the volume's box as a haze, so
// beside the ball the picture shows the sky and the floor as they are outside the box. The box
// is one unit wide, 1.6 units from the camera: its back face spans columns 221 to 419 and rows
// 141 to 339, the ball (radius 0.19) about columns 271 to 369.
TEST(LumetraCliPicture, RunPictureHasNoHazeOfTheBackground)
{
    TestUtil::TempDir dir;
    std::string output;
    const std::filesystem::path png =
        ConvertWithPicture(dir, "haze",
                           "import sys, numpy as np, tifffile\n"
                           "z, y, x = np.indices((64, 64, 64)) + 0.5\n"
                           "r = np.sqrt((x - 32) ** 2 + (y - 32) ** 2 + (z - 32) ** 2)\n"
                           "tifffile.imwrite(sys.argv[1], np.where(r <= 12, 250, 20).astype(np.uint8),\n"
                           "                 photometric='minisblack')\n",
                           &output);
    ASSERT_FALSE(png.empty()) << output;
    std::string check;
    EXPECT_EQ(TestUtil::RunPython("import sys, numpy as np\n"
                                  "from PIL import Image\n"
                                  "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(float)\n"
                                  "inside = a[150:330, 230:260].mean(axis=1)\n"
                                  "outside = a[150:330, 20:50].mean(axis=1)\n"
                                  "ball = a[230:250, 310:330].min()\n"
                                  "print(np.abs(inside - outside).max(), ball)\n"
                                  "assert np.abs(inside - outside).max() < 20, 'a haze over the box'\n"
                                  "assert ball > 220, 'the ball is not bright'\n",
                                  {png.string()}, &check),
              0)
        << check << "\npicture " << png << "\n"
        << output;
}

namespace
{
// Runs "lumetra-cli view" (sys.argv[1]: the program, sys.argv[2]: the project) on this display,
// waits for its window "Voxaria", makes it as large as the screen (1280 x 1024), grabs the screen
// once the volume's border is seen centred in it (at most 180 s) into sys.argv[3], then presses
// Escape (XTest) and waits for the program to end. Prints the program's exit status; its output
// goes to sys.argv[4].
const char* kViewSession = R"(
import ctypes, ctypes.util, subprocess, sys, time
import numpy as np
from PIL import ImageGrab
x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
xtst = ctypes.CDLL(ctypes.util.find_library('Xtst'))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)

def find_window():
    parent, top, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x11.XQueryTree(display, root, ctypes.byref(top), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
    found = None
    for i in range(count.value):
        name = ctypes.c_char_p()
        if x11.XFetchName(display, children[i], ctypes.byref(name)) and name.value == b'Voxaria':
            found = children[i]
    return found

def framed(image):
    lit = np.asarray(image.convert('RGB')).astype(int).min(axis=2) > 220
    lit[int(0.88 * lit.shape[0]):] = False  # the window's text lines
    rows, cols = np.nonzero(lit)
    if len(rows) < 1000:
        return False
    mid = ((cols.min() + cols.max() + 1) / 2, (rows.min() + rows.max() + 1) / 2)
    return abs(mid[0] - 640) <= 4 and abs(mid[1] - 512) <= 4

with open(sys.argv[4], 'w') as log:
    view = subprocess.Popen([sys.argv[1], 'view', sys.argv[2]], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 180
    window = None
    while window is None and view.poll() is None and time.monotonic() < deadline:
        window = find_window()
        time.sleep(0.1)
    assert window is not None, 'no window'
    x11.XResizeWindow(display, window, 1280, 1024)
    x11.XFlush(display)
    image = ImageGrab.grab(xdisplay='')
    while not framed(image) and view.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
        image = ImageGrab.grab(xdisplay='')
    image.save(sys.argv[3])
    x11.XWarpPointer(display, 0, root, 0, 0, 0, 0, 640, 512)
    escape = x11.XKeysymToKeycode(display, 0xff1b)
    xtst.XTestFakeKeyEvent(display, escape, 1, 0)
    x11.XFlush(display)
    try:
        status = view.wait(timeout=120)
    except subprocess.TimeoutExpired:
        view.kill()
        status = 'did not end'
    xtst.XTestFakeKeyEvent(display, escape, 0, 0)
    x11.XFlush(display)
    print(status)
)";
} // namespace

// "view" shows the volume as the picture does (a thin volume face-on and whole, centred) and
// fills its window at the window's size: made as large as the screen, its frame covers it to
// the corners. Escape ends it with 0; the engine's lines of the session go to the project's log,
// not the terminal.
TEST(LumetraCliPicture, ViewFramesTheVolumeAndFillsItsWindow)
{
    TestUtil::TempDir dir;
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(kThinStack, {(dir / "thin.tif").string()}, &output), 0) << output;
    ASSERT_EQ(RunCli("run --no-picture " + TestUtil::ShellQuote((dir / "thin.tif").string()) + " --output " +
                         TestUtil::ShellQuote((dir / "out").string()),
                     &output),
              0)
        << output;
    const std::filesystem::path project = dir / "out" / "thin";
    const auto logBefore = TestUtil::ReadBytes(project / "log.txt");

    // A private virtual X server of the screen's size, so that nothing else shows on the grab.
    const std::filesystem::path screen = TestUtil::PictureFolder(dir) / "view.png";
    const std::filesystem::path terminal = dir / "view.txt";
    const std::filesystem::path script = dir / "view_session.py";
    TestUtil::WriteBytes(script, kViewSession, std::strlen(kViewSession));
    ASSERT_EQ(TestUtil::RunCommand(
                  "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s '-screen 0 1280x1024x24' " +
                      std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(script.string()) + " " +
                      std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli " +
                      TestUtil::ShellQuote(project.string()) + " " + TestUtil::ShellQuote(screen.string()) +
                      " " + TestUtil::ShellQuote(terminal.string()) + " 2>&1",
                  &output),
              0)
        << output;
    const auto shown = TestUtil::ReadBytes(terminal);
    const std::string text(shown.begin(), shown.end());
    EXPECT_EQ(output, "0\n") << "exit status of view\n" << output << "\n" << text;
    EXPECT_NE(text.find("Showing "), std::string::npos) << text;
    for (const char* piece : {"I: ", "W: ", "File:"})
        EXPECT_EQ(text.find(piece), std::string::npos) << piece << "\n" << text;
    const auto logAfter = TestUtil::ReadBytes(project / "log.txt");
    const std::string added(logAfter.begin() + std::min(logBefore.size(), logAfter.size()), logAfter.end());
    EXPECT_NE(added.find("I: Creating NullVR"), std::string::npos) << added;

    // The frame reaches the window's far corner (the sky or the floor, not the black of an
    // undrawn window), and the volume is framed as in the picture.
    std::string check;
    EXPECT_EQ(TestUtil::RunPython("import sys, numpy as np\n"
                                  "from PIL import Image\n"
                                  "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
                                  "assert a.shape == (1024, 1280, 3), a.shape\n"
                                  "for y, x in ((0, 0), (0, 1279), (1023, 0), (1023, 1279)):\n"
                                  "    assert a[y, x].max() > 40, ('an undrawn corner', y, x, a[y, x])\n",
                                  {screen.string()}, &check),
              0)
        << check << "\nscreen " << screen;
    EXPECT_EQ(TestUtil::RunPython(kCheckThinFootprint,
                                  {screen.string(), (dir / "thin.tif").string(), "640", "512", "0.88"}, &check),
              0)
        << check << "\nscreen " << screen;

    // For measurements, the window closes by itself after the first frame that shows every block
    // of the view (the blocks that frame lacked are uploaded before the next one is drawn), and
    // the time to it is told once.
    std::string measured;
    EXPECT_EQ(TestUtil::RunCommand("LUMETRA_VIEW_CLOSE_WHEN_SHOWN=1 ASAN_OPTIONS=detect_leaks=0 timeout 300 " +
                                       std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli view " +
                                       TestUtil::ShellQuote(project.string()) + " 2>&1",
                                   &measured),
              0)
        << measured;
    const std::string line = "First full-quality frame ";
    const size_t first = measured.find(line);
    ASSERT_NE(first, std::string::npos) << measured;
    EXPECT_EQ(measured.find(line, first + 1), std::string::npos) << measured;
    EXPECT_NE(measured.find(" s after start\n", first), std::string::npos) << measured;
}
