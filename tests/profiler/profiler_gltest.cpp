// The profiler window under the virtual X server: it opens on its own thread with its own
// context, draws its windows over the grey background, writes its layout file, reopens, and Stop
// joins its thread; eight threads logging while it draws the log lose and mix nothing. The test's
// main thread plays the frame loop: it polls the window events, as the engine's loop does.
//
// The window is found and read back through the test's own X connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/engineenvironment.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "logging.h"
#include "profiler/profiler.h"
#include "profiler/profilerlog.h"
#include "profiler/profilerwindow.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Polls the window events (as the frame loop would) until the condition holds, for up to 30 s.
bool PollUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 6000; ++i)
    {
        glfwPollEvents();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

struct Pixel
{
    int r, g, b;
};

// Windows of other programs on the display may go at any moment: a request about one that has
// gone fails harmlessly instead of ending the test.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

class XServer
{
public:
    XServer() : m_display(XOpenDisplay(nullptr)) { XSetErrorHandler(&IgnoreXErrors); }
    ~XServer()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    // The top-level window with this title; 0 when there is none.
    Window FindWindow(const char* title)
    {
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i)
        {
            char* name = nullptr;
            if (XFetchName(m_display, children[i], &name) && name)
            {
                if (std::string(name) == title)
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    bool Viewable(Window window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // The pixels of a rectangle of the window, row by row from the top, RGB.
    std::vector<Pixel> Read(Window window, int x, int y, int width, int height)
    {
        std::vector<Pixel> pixels;
        XImage* image = XGetImage(m_display, window, x, y, width, height, AllPlanes, ZPixmap);
        if (!image)
            return pixels;
        for (int row = 0; row < height; ++row)
        {
            for (int column = 0; column < width; ++column)
            {
                const unsigned long value = XGetPixel(image, column, row);
                pixels.push_back({static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                                  static_cast<int>(value & 0xFF)});
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    Display* m_display;
};

class ProfilerWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(glfwInit()) << "no X display"; }
    static void TearDownTestSuite()
    {
        Profiler::GetInstance().Stop();
        glfwTerminate();
    }
};

// What ImGui draws a colour component as: the float scaled to a byte, rounded.
int Byte(float value)
{
    return static_cast<int>(value * 255.0f + 0.5f);
}

TEST_F(ProfilerWindowTest, OpensDrawsAndStopJoinsItsThread)
{
    Profiler& profiler = Profiler::GetInstance();
    profiler.RegisterThreadPool("ConversionDriver", {7001, 7002, 7003, 7004, 7005});
    profiler.SetThreadState(7001, Profiler::Working);
    profiler.SetThreadState(7002, Profiler::Throttled);
    Print(PRINT_INFO, "a line for the log window");

    profiler.Show();
    const std::uint64_t before = profiler.GetFramesDrawn();
    ASSERT_TRUE(PollUntil([&] { return profiler.GetFramesDrawn() >= before + 5; })) << "no frames drawn";
    ASSERT_TRUE(profiler.IsWindowOpen());

    XServer x;
    ASSERT_NE(x.m_display, nullptr);
    const Window window = x.FindWindow("Voxaria profiler");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(PollUntil([&] { return x.Viewable(window); }));

    // The visible part of the 1800 x 950 window (the screen is 1280 x 1024), to look at.
    const int width = 1280, height = 950;
    const std::vector<Pixel> picture = x.Read(window, 0, 0, width, height);
    ASSERT_EQ(picture.size(), static_cast<size_t>(width * height));
    {
        // Saved as GL would read it back (rows bottom to top), to look at.
        TestUtil::TempDir dir;
        std::vector<uint8_t> rgba;
        for (int row = height - 1; row >= 0; --row)
        {
            for (int column = 0; column < width; ++column)
            {
                const Pixel& p = picture[static_cast<size_t>(row * width + column)];
                rgba.insert(rgba.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                         static_cast<uint8_t>(p.b), 255});
            }
        }
        EXPECT_TRUE(TestUtil::SavePicture(dir / "profiler-window.png", rgba, width, height));
    }
    auto at = [&](int px, int py) { return picture[static_cast<size_t>(py * width + px)]; };
    // The background, cleared to grey, where no window lies (below "Graphs", right of the log).
    const Pixel background = at(1200, 900);
    EXPECT_EQ(background.r, Byte(0.5f));
    EXPECT_EQ(background.g, Byte(0.5f));
    EXPECT_EQ(background.b, Byte(0.5f));
    // The inside of "Stats" (at 25,34, 650 x 227 by the default layout), right of its text:
    // the theme's window background.
    const Pixel stats = at(640, 240);
    EXPECT_EQ(stats.r, Byte(0.05f));
    EXPECT_EQ(stats.g, Byte(0.05f));
    EXPECT_EQ(stats.b, Byte(0.06f));
    // The thread-pool window of "ConversionDriver" (at 25,594, 300 x 298, clear of the log
    // window): five buttons in rows of two, the first row working (green) and throttled (olive).
    bool sawWorking = false, sawThrottled = false;
    for (int py = 594; py < 892; ++py)
    {
        for (int px = 25; px < 325; ++px)
        {
            const Pixel p = at(px, py);
            sawWorking |= p.r == Byte(0.512f) && p.g == Byte(0.948f) && p.b == Byte(0.462f);
            sawThrottled |= p.r == Byte(0.587f) && p.g == Byte(0.600f) && p.b == Byte(0.085f);
        }
    }
    EXPECT_TRUE(sawWorking);
    EXPECT_TRUE(sawThrottled);

    profiler.Stop();
    EXPECT_FALSE(profiler.IsWindowOpen());
    const std::uint64_t afterStop = profiler.GetFramesDrawn();
    for (int i = 0; i < 10; ++i)
        glfwPollEvents();
    EXPECT_EQ(profiler.GetFramesDrawn(), afterStop) << "the window thread still draws";
    // The window's destruction was sent on the window thread's own X connection: this
    // connection sees it once the server has taken it.
    EXPECT_TRUE(PollUntil([&] { return x.FindWindow("Voxaria profiler") == 0; })) << "the window is still there";

    // The layout file in the user's folder starts with the default block.
    const std::string ini = SB::FileSystem::GetNativePathString(
        SB::FileSystem::GetAbsolutePath("imgui.ini", SB::Location::LocalAppData));
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(ini);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("[Window][Stats]"), std::string::npos);
}

TEST_F(ProfilerWindowTest, ShowTwiceOpensAFreshWindowAndStopTwiceIsHarmless)
{
    Profiler& profiler = Profiler::GetInstance();
    profiler.Show();
    ASSERT_TRUE(PollUntil([&] { return profiler.IsWindowOpen(); }));
    profiler.Show();
    ASSERT_TRUE(PollUntil([&] { return profiler.IsWindowOpen(); }));
    const std::uint64_t frames = profiler.GetFramesDrawn();
    ASSERT_TRUE(PollUntil([&] { return profiler.GetFramesDrawn() > frames; }));
    XServer x;
    int windows = 0;
    {
        Window root = DefaultRootWindow(x.m_display), parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(x.m_display, root, &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i)
        {
            char* name = nullptr;
            if (XFetchName(x.m_display, children[i], &name) && name)
            {
                windows += std::string(name) == "Voxaria profiler";
                XFree(name);
            }
        }
        if (children)
            XFree(children);
    }
    EXPECT_EQ(windows, 1);
    profiler.Stop();
    profiler.Stop();
    EXPECT_FALSE(profiler.IsWindowOpen());
}

// Eight threads log while the window thread draws the log; afterwards every line is there, whole
// and in its thread's order. Built with ThreadSanitizer this is the data-race check of the log.
TEST_F(ProfilerWindowTest, EightThreadsLogWhileTheWindowReads)
{
    Profiler& profiler = Profiler::GetInstance();
    ProfilerLog::GetInstance().Clear();
    profiler.Show();
    ASSERT_TRUE(PollUntil([&] { return profiler.IsWindowOpen(); }));

    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [t, &finished, &profiler]
            {
                for (int i = 0; i < kLines; ++i)
                {
                    Print(PRINT_INFO, "logger %d line %d", t, i);
                    profiler.SetThreadState(8000 + t, static_cast<uint8_t>(i % 3));
                    profiler.SetReservedBytes(static_cast<std::uint64_t>(i) << 20);
                }
                ++finished;
            });
    }
    profiler.RegisterThreadPool("Loggers", {8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007});
    // The window keeps drawing while the threads log.
    const std::uint64_t frames = profiler.GetFramesDrawn();
    EXPECT_TRUE(PollUntil([&] { return finished == kThreads && profiler.GetFramesDrawn() >= frames + 3; }));
    for (auto& thread : threads)
        thread.join();
    profiler.Stop();

    const std::string text = ProfilerLog::GetInstance().GetText();
    for (int t = 0; t < kThreads; ++t)
    {
        size_t from = 0;
        for (int i = 0; i < kLines; ++i)
        {
            const std::string line = "I: logger " + std::to_string(t) + " line " + std::to_string(i) + "\n";
            const size_t at = text.find(line, from);
            ASSERT_NE(at, std::string::npos) << line;
            ASSERT_TRUE(at == 0 || text[at - 1] == '\n') << line;
            from = at + line.size();
        }
    }
}
} // namespace
