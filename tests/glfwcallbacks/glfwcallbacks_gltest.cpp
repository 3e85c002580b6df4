// Window input end to end: keys, mouse buttons, pointer moves and the wheel, synthesised on
// the engine's real window with the X server's test extension, reach the application's
// receivers (the input manager, the free-flight controller and a recorder of the test's own)
// through the execution driver's frames. The driver runs in manual mode, so the test's thread
// is the frame loop: it pumps frames until each expected event has arrived, within a bound.
//
// The keys bound by the open projects reach them the same way: M (code 28) flips each project's
// foveated drawing, F5 (code 48) which of the two shown projects is current.
//
// Also the pure translation of GLFW key codes into the framework's key table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "common/resourcetestutil.h"
#include "core.h"
#include "executiondriver.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "profiler/profiler.h"
#include "presentations/roommanager.h"
#include "vxapplication.h"
#include "glfwcallbacks/glfwcallbacks.h"
#include "inputmanager/inputmanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvrworldtransform.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kPatience(20);

// An X error on the test's own connection (say, a focus request racing an unmap) is recorded
// instead of ending the process, which is what Xlib does by default.
int g_xErrors = 0;
int RecordXError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

// The test's own connection. A virtual X server that was just started may not accept
// connections yet: the connection is retried until it does, within the bound.
class XConnection
{
public:
    XConnection()
    {
        const Clock::time_point deadline = Clock::now() + kPatience;
        while (!(m_display = XOpenDisplay(nullptr)) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_display)
            XSetErrorHandler(&RecordXError);
    }
    ~XConnection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* Get() const { return m_display; }

private:
    Display* m_display = nullptr;
};

// Counts the calls of its member function.
struct Counter
{
    int calls = 0;
    void Fire() { ++calls; }
};

// Every pointer move and typed character delivered through the core's event manager.
class Recorder : public SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent>,
                 public SB::EventReceiver<SB::BasicEvents::OnCharEvent>
{
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::OnMouseMoveEvent& event) override { moves.push_back(event); }
    void EventReceiver_OnEvent(const SB::BasicEvents::OnCharEvent& event) override
    {
        characters.push_back(event.codePoint);
    }
    std::vector<SB::BasicEvents::OnMouseMoveEvent> moves;
    std::vector<uint32_t> characters;
};

// Runs frames until the condition holds; false when it still does not after the bound.
bool PumpUntil(ExecutionDriver& driver, const std::function<bool()>& condition)
{
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (!condition())
    {
        if (Clock::now() > deadline)
            return false;
        driver.Update();
    }
    return true;
}

// Whether the X server has the test extension that synthesises input.
bool HasXTest(Display* display)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

// Brings the driver's window on screen (it must be, to take the focus and the pointer) and runs
// frames until the X server shows it; the window, or 0 when it did not show within the bound.
Window ShowWindow(ExecutionDriver& driver, Display* display)
{
    const Window window = static_cast<Window>(reinterpret_cast<uintptr_t>(driver.GetHWND()));
    if (window == 0)
        return 0;
    driver.BringForeground();
    const bool viewable = PumpUntil(driver,
                                    [&]
                                    {
                                        XWindowAttributes attributes{};
                                        XGetWindowAttributes(display, window, &attributes);
                                        return attributes.map_state == IsViewable;
                                    });
    return viewable ? window : 0;
}

TEST(WindowInputGLTest, SynthesisedInputReachesTheReceiversThroughTheDriver)
{
    XConnection x;
    Display* display = x.Get();
    ASSERT_NE(display, nullptr) << "no X server: run under xvfb-run -a";
    ASSERT_TRUE(HasXTest(display)) << "the X server has no XTest extension";

    TestUtil::LogCapture log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
    const Window window = ShowWindow(driver, display);
    ASSERT_NE(window, 0u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    const int width = attributes.width, height = attributes.height;
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), width / 2, height / 2, &rootX, &rootY,
                          &child);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    const Core* core = driver.GetApp()->GetCore();
    ASSERT_NE(core, nullptr);
    InputManager* input = core->GetInputManager();
    ASSERT_NE(input, nullptr);
    Counter wPressed, wReleased, leftPressed, leftReleased, rightPressed, rightReleased, wheelUp, wheelDown;
    input->AddCallback(3, new InputCallback<Counter>(InputManager::Press, &wPressed, &Counter::Fire));
    input->AddCallback(3, new InputCallback<Counter>(InputManager::Release, &wReleased, &Counter::Fire));
    input->AddCallback(0, new InputCallback<Counter>(InputManager::Press, &leftPressed, &Counter::Fire));
    input->AddCallback(0, new InputCallback<Counter>(InputManager::Release, &leftReleased, &Counter::Fire));
    input->AddCallback(1, new InputCallback<Counter>(InputManager::Press, &rightPressed, &Counter::Fire));
    input->AddCallback(1, new InputCallback<Counter>(InputManager::Release, &rightReleased, &Counter::Fire));
    input->AddCallback(InputManager::kScrollCode,
                       new InputCallback<Counter>(InputManager::ScrollUp, &wheelUp, &Counter::Fire));
    input->AddCallback(InputManager::kScrollCode,
                       new InputCallback<Counter>(InputManager::ScrollDown, &wheelDown, &Counter::Fire));
    Recorder recorder; // destroyed before the driver: it leaves the event manager in time
    core->GetEventManager()->AddReceiver<SB::BasicEvents::OnMouseMoveEvent>(&recorder, 255);
    core->GetEventManager()->AddReceiver<SB::BasicEvents::OnCharEvent>(&recorder, 255);

    auto sync = [&] { XSync(display, False); };
    auto movedTo = [&](int wx, int wy)
    {
        return [&recorder, wx, wy]
        {
            return !recorder.moves.empty() && recorder.moves.back().x == static_cast<float>(wx) &&
                   recorder.moves.back().y == static_cast<float>(wy);
        };
    };

    // The pointer, 50 pixels left of the centre: a move event in window pixels with the
    // window's size.
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX - 50, rootY, CurrentTime);
    sync();
    ASSERT_TRUE(PumpUntil(driver, movedTo(width / 2 - 50, height / 2))) << recorder.moves.size() << " moves";
    EXPECT_EQ(recorder.moves.back().width, width);
    EXPECT_EQ(recorder.moves.back().height, height);

    // W: the input manager's press callback, a typed character, and the free-flight
    // controller flies forward (+y) while it is held.
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const float startY = world->GetTranslation().y;
    const KeyCode w = XKeysymToKeycode(display, XK_w);
    ASSERT_NE(w, 0);
    XTestFakeKeyEvent(display, w, True, CurrentTime);
    sync();
    ASSERT_TRUE(PumpUntil(driver, [&] { return wPressed.calls == 1; })) << log.Text();
    ASSERT_TRUE(PumpUntil(driver, [&] { return world->GetTranslation().y > startY; }));
    XTestFakeKeyEvent(display, w, False, CurrentTime);
    sync();
    ASSERT_TRUE(PumpUntil(driver, [&] { return wReleased.calls == 1; }));
    EXPECT_EQ(wPressed.calls, 1);
    ASSERT_TRUE(PumpUntil(driver, [&] { return !recorder.characters.empty(); }));
    EXPECT_EQ(recorder.characters.front(), static_cast<uint32_t>('w'));
    const float stoppedY = world->GetTranslation().y;
    driver.Update();
    EXPECT_EQ(world->GetTranslation().y, stoppedY) << "still flying after the release";

    // A left drag of 100 pixels to the right turns the view 0.2 radians to the right.
    const SB::Camera* camera = core->GetCamera();
    const float heading = *SB::Heading(camera->GetDirection());
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    sync();
    ASSERT_TRUE(PumpUntil(driver, [&] { return leftPressed.calls == 1; }));
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX + 50, rootY, CurrentTime);
    sync();
    ASSERT_TRUE(PumpUntil(driver, movedTo(width / 2 + 50, height / 2)));
    EXPECT_NEAR(*SB::Heading(camera->GetDirection()), heading - 0.2f, 1e-4f);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    sync();
    ASSERT_TRUE(PumpUntil(driver, [&] { return leftReleased.calls == 1; }));

    // The right button, and one wheel notch each way.
    XTestFakeButtonEvent(display, 3, True, CurrentTime);
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    XTestFakeButtonEvent(display, 4, True, CurrentTime);
    XTestFakeButtonEvent(display, 4, False, CurrentTime);
    XTestFakeButtonEvent(display, 5, True, CurrentTime);
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    sync();
    ASSERT_TRUE(PumpUntil(driver, [&] { return rightReleased.calls == 1 && wheelUp.calls == 1 && wheelDown.calls == 1; }))
        << rightPressed.calls << " right presses, " << rightReleased.calls << " releases, " << wheelUp.calls
        << " up, " << wheelDown.calls << " down";
    EXPECT_EQ(rightPressed.calls, 1);
    EXPECT_EQ(g_xErrors, 0);
}

// Every GUI action sent on the wrist menu's channel.
class WristRecorder : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override
    {
        if (event.name == "wrist_selection_action")
            selections.push_back(event.argument);
    }
    std::vector<std::string> selections;
};

// A project converted from a synthetic 16 x 16 x 8 source into folder/name.
std::string ConvertedProject(const TestUtil::TempDir& folder, const std::string& name)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder.Str(), name);
    ConversionDriver driver;
    driver.SetInput(ConversionTest::MakeSource(glm::ivec3(16, 16, 8), ProjectIO::UINT8, ProjectIO::SingleChannel, 1, true));
    driver.SetOutput(project);
    driver.Start();
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    return (folder.Path() / name / (name + ".vxg")).string();
}

TEST(WindowInputGLTest, ProjectKeysReachTheOpenProjects)
{
    XConnection x;
    Display* display = x.Get();
    ASSERT_NE(display, nullptr) << "no X server: run under xvfb-run -a";
    ASSERT_TRUE(HasXTest(display)) << "the X server has no XTest extension";
    TestUtil::UseGeneratedResources();
    TestUtil::TempDir folder;
    const std::string bound = ConvertedProject(folder, "bound"), attached = ConvertedProject(folder, "attached");

    TestUtil::LogCapture log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
    const Window window = ShowWindow(driver, display);
    ASSERT_NE(window, 0u);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    vxApplication* app = driver.GetApp();
    const Core* core = app->GetCore();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(app->OpenProjectByPath(bound.c_str(), attached.c_str(), false)) << log.Text();
    ASSERT_TRUE(PumpUntil(driver, [&] { return core->GetProject() && core->GetAttachedProject(); })) << log.Text();
    VoxelProject* first = BaseProject::ToVoxelProject(core->GetProject());
    VoxelProject* second = core->GetAttachedProject();
    ASSERT_NE(first, nullptr);
    WristRecorder wrist; // destroyed before the driver: it leaves the event manager in time
    core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&wrist, 32);

    auto press = [&](KeySym symbol)
    {
        const KeyCode key = XKeysymToKeycode(display, symbol);
        ASSERT_NE(key, 0);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XSync(display, False);
    };

    // M, twice: each press flips foveated drawing in both projects' renderers.
    const bool foveated[2] = {first->GetIsFoveatedEnabled(), second->GetIsFoveatedEnabled()};
    press(XK_m);
    ASSERT_TRUE(PumpUntil(driver, [&] { return first->GetIsFoveatedEnabled() != foveated[0]; }));
    EXPECT_NE(second->GetIsFoveatedEnabled(), foveated[1]);
    press(XK_m);
    ASSERT_TRUE(PumpUntil(driver, [&] { return first->GetIsFoveatedEnabled() == foveated[0]; }));
    EXPECT_EQ(second->GetIsFoveatedEnabled(), foveated[1]);

    // F5: with an attached project both projects flip whether they are current, and the wrist
    // menu hears which project each is ("0" the bound one, "1" the attached one).
    const bool current[2] = {first->GetIsCurrent(), second->GetIsCurrent()};
    press(XK_F5);
    ASSERT_TRUE(PumpUntil(driver, [&] { return wrist.selections.size() == 2; })) << wrist.selections.size();
    EXPECT_EQ(wrist.selections, (std::vector<std::string>{"0", "1"}));
    EXPECT_NE(first->GetIsCurrent(), current[0]);
    EXPECT_NE(second->GetIsCurrent(), current[1]);
    EXPECT_EQ(g_xErrors, 0);

    // Closed projects have unbound their keys: M reaches nobody (and nothing breaks).
    app->CloseOpenedProject();
    ASSERT_EQ(core->GetProject(), nullptr);
    press(XK_m);
    for (int i = 0; i < 5; ++i)
        driver.Update();
}

// Alt+P, the profiler's hot key, opens the profiler window through the window's key stream; it
// is not delivered as a key; the N key (released) shows or hides the room.
TEST(WindowInputGLTest, AltPOpensTheProfilerAndNTogglesTheRoom)
{
    XConnection x;
    Display* display = x.Get();
    ASSERT_NE(display, nullptr) << "no X server: run under xvfb-run -a";
    ASSERT_TRUE(HasXTest(display)) << "the X server has no XTest extension";
    TestUtil::UseGeneratedResources();
    TestUtil::LogCapture log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0) << log.Text();
    const Window window = ShowWindow(driver, display);
    ASSERT_NE(window, 0u);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    vxApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_NE(core, nullptr);

    Profiler::GetInstance().Stop();
    ASSERT_FALSE(Profiler::GetInstance().IsWindowOpen());
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L), p = XKeysymToKeycode(display, XK_p);
    ASSERT_NE(alt, 0);
    ASSERT_NE(p, 0);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, p, True, CurrentTime);
    XTestFakeKeyEvent(display, p, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil(driver, [&] { return Profiler::GetInstance().IsWindowOpen(); })) << log.Text();
    Profiler::GetInstance().Stop();

    RoomManager* room = core->GetRoom();
    const bool before = room->GetRoomVisibilityState();
    const KeyCode n = XKeysymToKeycode(display, XK_n);
    XTestFakeKeyEvent(display, n, True, CurrentTime);
    XTestFakeKeyEvent(display, n, False, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil(driver, [&] { return room->GetRoomVisibilityState() != before; }));
    EXPECT_EQ(g_xErrors, 0);
}

TEST(WindowInput, GlfwKeysTranslateIntoTheFrameworkKeyTable)
{
    struct Case
    {
        int glfwKey;
        int code;
    };
    const Case cases[] = {
        {GLFW_KEY_W, 3},          {GLFW_KEY_A, 4},         {GLFW_KEY_S, 5},          {GLFW_KEY_D, 6},
        {GLFW_KEY_Q, 7},          {GLFW_KEY_E, 8},         {GLFW_KEY_R, 9},          {GLFW_KEY_T, 10},
        {GLFW_KEY_Y, 11},         {GLFW_KEY_U, 12},        {GLFW_KEY_I, 13},         {GLFW_KEY_O, 14},
        {GLFW_KEY_P, 15},         {GLFW_KEY_F, 16},        {GLFW_KEY_G, 17},         {GLFW_KEY_H, 18},
        {GLFW_KEY_J, 19},         {GLFW_KEY_K, 20},        {GLFW_KEY_L, 21},         {GLFW_KEY_Z, 22},
        {GLFW_KEY_X, 23},         {GLFW_KEY_C, 24},        {GLFW_KEY_V, 25},         {GLFW_KEY_B, 26},
        {GLFW_KEY_N, 27},         {GLFW_KEY_M, 28},        {GLFW_KEY_BACKSPACE, 29}, {GLFW_KEY_LEFT_SHIFT, 30},
        {GLFW_KEY_SPACE, 31},     {GLFW_KEY_LEFT, 32},     {GLFW_KEY_RIGHT, 33},     {GLFW_KEY_UP, 34},
        {GLFW_KEY_DOWN, 35},      {GLFW_KEY_LEFT_CONTROL, 36}, {GLFW_KEY_RIGHT_CONTROL, 37},
        {GLFW_KEY_ESCAPE, 38},    {GLFW_KEY_COMMA, 39},    {GLFW_KEY_PERIOD, 40},    {GLFW_KEY_GRAVE_ACCENT, 41},
        {GLFW_KEY_PAGE_UP, 42},   {GLFW_KEY_PAGE_DOWN, 43}, {GLFW_KEY_F1, 44},       {GLFW_KEY_F6, 49},
        {GLFW_KEY_F12, 55},       {GLFW_KEY_KP_1, 56},     {GLFW_KEY_KP_5, 60},      {GLFW_KEY_KP_9, 64},
        // Keys outside the table produce no event.
        {GLFW_KEY_HOME, -1},      {GLFW_KEY_END, -1},      {GLFW_KEY_DELETE, -1},    {GLFW_KEY_TAB, -1},
        {GLFW_KEY_ENTER, -1},     {GLFW_KEY_KP_0, -1},     {GLFW_KEY_RIGHT_SHIFT, -1}, {GLFW_KEY_F13, -1},
        {GLFW_KEY_0, -1},         {GLFW_KEY_UNKNOWN, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameworkKeyCode(c.glfwKey), c.code) << "GLFW key " << c.glfwKey;
}
} // namespace
