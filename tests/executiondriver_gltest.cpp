// The execution driver with a real window under the virtual X server: the asynchronous loop
// on its worker thread, manual frames on the test's thread, the window states and what a
// close of the window does. This program opens no other GL context: the driver owns GLFW
// here, initialising it and terminating it with each driver.
//
// The tests look at the window through their own X connection (map state, close requests),
// which is safe beside the worker's GLFW connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "core.h"
#include "executiondriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "menustates/menustate.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbglloader.h"
#include "statesync/worldstate.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Polls a condition for up to ten seconds.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

struct Pixel
{
    int r, g, b;
    bool operator==(const Pixel& other) const { return r == other.r && g == other.g && b == other.b; }
};

std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// The tests' own connection to the X server.
class XServer
{
public:
    // A virtual server started just before the tests may not accept connections yet: its
    // first refusal is not a failure, so the connection is retried for up to ten seconds.
    XServer() { Eventually([this] { return (m_display = XOpenDisplay(nullptr)) != nullptr; }); }
    ~XServer()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool IsOpen() const { return m_display != nullptr; }

    // IsUnmapped, IsUnviewable or IsViewable.
    int MapState(void* window)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, ToWindow(window), &attributes);
        return attributes.map_state;
    }

    // The colour the X server shows at the window's centre; the window must be viewable.
    Pixel CentrePixel(void* window)
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, ToWindow(window), &attributes);
        XImage* image = XGetImage(m_display, ToWindow(window), attributes.width / 2, attributes.height / 2, 1,
                                  1, AllPlanes, ZPixmap);
        if (!image)
            return {-1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF)};
    }

    // What a window manager sends when the user closes the window.
    void RequestClose(void* window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = ToWindow(window);
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, ToWindow(window), False, NoEventMask, &event);
        XSync(m_display, False);
    }

private:
    static Window ToWindow(void* window) { return static_cast<Window>(reinterpret_cast<uintptr_t>(window)); }

    Display* m_display = nullptr;
};

constexpr Pixel kRed{255, 0, 0};

// A menu open on the menu-state machine's stack.
class OpenMenu : public MenuState
{
public:
    using MenuState::MenuState;
    void Build() override {}
    bool IsMenuOpen() const override { return true; }
};

// A client in a session with one other user (slot 1; the local user is slot 0).
class ConnectedClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return MultiplayerClient::STATE_CONNECTED; }
    int GetUserId() const override { return 0; }
    uint32_t GetClientSlots() const override { return 0b11u; }
};

void FillBackBuffer(GLFWwindow* window, float r, float g, float b)
{
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glViewport(0, 0, width, height);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

Pixel BackBufferCentre(GLFWwindow* window)
{
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    unsigned char rgba[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}

bool IsVisible(GLFWwindow* window)
{
    return glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
}

TEST(ExecutionDriverGLTest, AsyncStartShowsTheWindowAtTheNextFrameAndCloseEndsTheLoop)
{
    XServer x;
    ASSERT_TRUE(x.IsOpen()) << "no X server: run under xvfb-run -a";
    TestUtil::LogCapture log;
    ExecutionDriver driver;

    // RunAsync returns once initialisation is done: the window exists, still hidden.
    ASSERT_EQ(driver.RunAsync(false, false), 0) << log.Text();
    void* window = driver.GetHWND();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(x.MapState(window), IsUnmapped);
    EXPECT_FALSE(driver.IsRunningForeground());

    driver.BringForeground();
    ASSERT_TRUE(Eventually([&] { return driver.IsRunningForeground(); }));
    EXPECT_TRUE(Eventually([&] { return x.MapState(window) == IsViewable; }));

    // The frame after Close ends the loop; Wait joins the worker. The loop hides the window
    // on its way out.
    driver.Close();
    driver.Wait();
    // The unmap request travels on GLFW's own X connection, so another client may see it a
    // moment later.
    EXPECT_TRUE(Eventually([&] { return x.MapState(window) == IsUnmapped; }));

    // The mode is NotInitialized again: there is nothing to wait for, and a new start is
    // accepted without the "already initialized" report. (The exit request would end a new
    // loop at once, so the host asks for the background first.)
    log.Clear();
    driver.Wait();
    EXPECT_TRUE(log.Contains("Execution Driver is not in async mode, nothing to wait for")) << log.Text();
    log.Clear();
    driver.BringBackground();
    ASSERT_EQ(driver.RunAsync(false, true), 0) << log.Text();
    EXPECT_FALSE(log.Contains("Execution Driver was already initialized")) << log.Text();
    EXPECT_NE(driver.GetHWND(), nullptr);
    EXPECT_TRUE(Eventually([&] { return driver.IsRunningBringBackground(); }));
    driver.Terminate();
}

TEST(ExecutionDriverGLTest, TerminateFromAnotherThreadEndsTheLoopAndWaitReturns)
{
    TestUtil::LogCapture log;
    ExecutionDriver driver;
    // A foreground request made before the start is honoured at the first frame.
    driver.BringForeground();
    ASSERT_EQ(driver.RunAsync(false, true), 0) << log.Text();
    ASSERT_TRUE(Eventually([&] { return driver.IsRunningForeground(); }));

    // A second start while the loop runs is reported and refused; the loop goes on.
    log.Clear();
    EXPECT_EQ(driver.RunAsync(false, true), 1);
    EXPECT_TRUE(log.Contains("Execution Driver was already initialized")) << log.Text();
    EXPECT_TRUE(driver.IsRunningForeground());

    std::thread other([&] { driver.Terminate(); });
    driver.Wait();
    other.join();

    log.Clear();
    driver.Wait();
    EXPECT_TRUE(log.Contains("Execution Driver is not in async mode, nothing to wait for")) << log.Text();
}

TEST(ExecutionDriverGLTest, AsyncStartThatFailsIsReportedAndTheWorkerIdles)
{
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");
    TestUtil::LogCapture log;
    {
        ExecutionDriver driver;
        EXPECT_EQ(driver.RunAsync(false, true), 1);
        EXPECT_TRUE(log.Contains("Failed to initialize GLFW")) << log.Text();
        EXPECT_EQ(driver.GetHWND(), nullptr);
        // The idle worker holds no request, so Wait returns at once; even a new request
        // runs no frame.
        driver.RequestUpdate();
        driver.Wait();
        driver.Terminate();
    }
    setenv("DISPLAY", savedDisplay.c_str(), 1);
    // A frame would have called GLFW, which is not initialised.
    EXPECT_FALSE(log.Contains("GLFW Error: 65537")) << log.Text();
}

TEST(ExecutionDriverGLTest, ManualFramesDrawAndSwapInTheForegroundAndOnlySleepInTheBackground)
{
    TestUtil::LogCapture log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
    GLFWwindow* window = glfwGetCurrentContext();
    ASSERT_NE(window, nullptr);

    // The window size follows the primary monitor's DPI. The tests' virtual screen is 1280
    // pixels wide, which GLFW reports as 338 mm: 96 DPI, so 12.5 x 96 = 1200 by 8.333333 x 96.
    // In single precision 8.333333f is 8.33333301544189453125, whose product with 96,
    // 799.999969482421875, lies exactly halfway between the floats 799.99993896484375 and 800:
    // it rounds to the even one, 800, which the cast keeps.
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    ASSERT_NE(monitor, nullptr);
    int widthMM = 0, heightMM = 0;
    glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
    ASSERT_EQ(glfwGetVideoMode(monitor)->width, 1280) << "run under xvfb-run -s \"-screen 0 1280x1024x24\"";
    ASSERT_EQ(widthMM, 338);
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);

    EXPECT_FALSE(IsVisible(window));
    driver.Update();
    EXPECT_FALSE(IsVisible(window)) << "shown before the host asked";

    driver.BringForeground();
    driver.Update();
    EXPECT_TRUE(driver.IsRunningForeground());
    EXPECT_TRUE(IsVisible(window));

    // A foreground frame clears the back buffer and swaps it to the window.
    XServer x;
    ASSERT_TRUE(x.IsOpen());
    FillBackBuffer(window, 1, 0, 0);
    glfwSwapBuffers(window);
    ASSERT_TRUE(Eventually([&] { return x.CentrePixel(driver.GetHWND()) == kRed; }))
        << x.CentrePixel(driver.GetHWND());
    // The frame draws the scene (without a project: the room and its sky) over the red.
    FillBackBuffer(window, 1, 0, 0);
    driver.Update();
    EXPECT_TRUE(Eventually([&] { return x.CentrePixel(driver.GetHWND()) != kRed; }))
        << x.CentrePixel(driver.GetHWND());

    // A background frame hides the window and draws nothing.
    driver.BringBackground();
    driver.Update();
    EXPECT_TRUE(driver.IsRunningBringBackground());
    EXPECT_FALSE(IsVisible(window));
    FillBackBuffer(window, 1, 0, 0);
    driver.Update();
    EXPECT_EQ(BackBufferCentre(window), kRed);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A second Initialize reports the misuse and initialises again, with a new window.
    log.Clear();
    EXPECT_EQ(driver.Initialize(false), 0);
    EXPECT_TRUE(log.Contains("Execution Driver was previously initialized")) << log.Text();
    EXPECT_NE(glfwGetCurrentContext(), nullptr);
}

// What a close of the window (from the window system, as a window manager sends it) does,
// for each choice of close callback.
TEST(ExecutionDriverGLTest, WindowCloseFollowsTheChosenCloseBehaviour)
{
    enum Outcome
    {
        Exits,            // hidden, state GoingToExit: the host stops its loop
        GoesToBackground, // hidden, loop goes on in the background
        StaysOpen,        // the close is refused, the window stays in the foreground
    };
    struct Case
    {
        const char* name;
        std::function<void(ExecutionDriver&)> choose;
        Outcome outcome;
    };
    const Case cases[] = {
        {"no close callback, childWindow false (after start-up)", [](ExecutionDriver&) {}, Exits},
        {"SetIsChildWindow(true): no close callback, childWindow true",
         [](ExecutionDriver& d) { d.SetIsChildWindow(true); }, GoesToBackground},
        {"SetIsChildWindow(false): child-window set-up on close",
         [](ExecutionDriver& d) { d.SetIsChildWindow(false); }, StaysOpen},
        {"SetCloseToBackground(true)", [](ExecutionDriver& d) { d.SetCloseToBackground(true); },
         GoesToBackground},
        {"SetCloseToBackground(false)", [](ExecutionDriver& d) { d.SetCloseToBackground(false); }, StaysOpen},
    };
    XServer x;
    ASSERT_TRUE(x.IsOpen());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
        GLFWwindow* window = glfwGetCurrentContext();
        c.choose(driver);
        driver.BringForeground();
        driver.Update();
        ASSERT_TRUE(driver.IsRunningForeground());

        x.RequestClose(driver.GetHWND());
        for (int frame = 0; frame < 1000 && driver.IsRunningForeground() && !log.Contains("SetupChildWindow");
             ++frame)
            driver.Update();

        switch (c.outcome)
        {
        case Exits:
            EXPECT_TRUE(driver.IsGoingToExit());
            EXPECT_FALSE(IsVisible(window));
            break;
        case GoesToBackground:
            EXPECT_TRUE(driver.IsRunningBringBackground());
            EXPECT_FALSE(IsVisible(window));
            break;
        case StaysOpen:
            EXPECT_TRUE(
                log.Contains("SetupChildWindow: embedding the window into the host window is not available"))
                << log.Text();
            driver.Update();
            EXPECT_TRUE(driver.IsRunningForeground());
            EXPECT_TRUE(IsVisible(window));
            break;
        }
    }
}
} // namespace

// The window comes to the foreground with the VR menus closed (the root state stays).
TEST(ExecutionDriverGLTest, ComingToTheForegroundClosesTheMenus)
{
    TestUtil::LogCapture log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
    MenuStateMachine* menus = driver.GetApp()->GetCore()->GetMenuStateMachine();
    ASSERT_NE(menus, nullptr);
    const size_t rootStates = menus->GetStateCount();
    ASSERT_GE(rootStates, 1u);
    ASSERT_FALSE(menus->AreMenusOpen());
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        menus->PushState<OpenMenu>();
        menus->PushState<OpenMenu>();
        ASSERT_TRUE(menus->AreMenusOpen());
        driver.Update();
        EXPECT_TRUE(menus->AreMenusOpen()) << "closed before the host brought the window up";
        driver.BringForeground();
        driver.Update();
        ASSERT_TRUE(driver.IsRunningForeground());
        EXPECT_FALSE(menus->AreMenusOpen());
        EXPECT_EQ(menus->GetStateCount(), rootStates);
        driver.BringBackground();
        driver.Update();
    }
    EXPECT_FALSE(log.Contains("the root state is not popped")) << log.Text();
}

// What the update queues into the core's geometry renderer each frame (here the name label over
// the other user of a session) is drawn and cleared by a drawn frame. Frames that draw nothing,
// the window in the background, clear it too: a hundred of them leave the renderer as the first
// left it.
TEST(ExecutionDriverGLTest, UndrawnFramesDoNotGatherTheUpdatesGeometry)
{
    TestUtil::LogCapture log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
    vxApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    core->SetMultiplayerClient(std::make_unique<ConnectedClient>());
    std::vector<std::string> names(32);
    names[1] = "Remote";
    core->GetWorldState()->m_items.WriteState(StateSync::Item::UserNames, names);
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    ASSERT_NE(geometry, nullptr);

    // The update queues the label: one billboard of one vertex.
    geometry->Clear(false);
    app->Update(0.0f);
    ASSERT_EQ(geometry->GetBillboards().size(), 1u);
    const size_t perFrame = geometry->GetVertices().size();
    ASSERT_GE(perFrame, 1u);
    geometry->Clear(false);

    const std::pair<const char*, std::function<void()>> undrawn[] = {
        {"the window in the background", [&] { driver.BringBackground(); }},
        {"the window iconified on the desktop",
         [&]
         {
             driver.BringForeground();
             app->OnIconifyEvent(true);
         }},
    };
    for (const auto& [name, enter] : undrawn)
    {
        SCOPED_TRACE(name);
        enter();
        driver.Update();
        const size_t first = geometry->GetVertices().size();
        const size_t firstBillboards = geometry->GetBillboards().size();
        EXPECT_LE(first, perFrame);
        for (int frame = 0; frame < 100; ++frame)
            driver.Update();
        EXPECT_EQ(geometry->GetVertices().size(), first);
        EXPECT_EQ(geometry->GetBillboards().size(), firstBillboards);
    }
}
