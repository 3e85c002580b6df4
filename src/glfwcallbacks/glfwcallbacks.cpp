#include "glfwcallbacks/glfwcallbacks.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "executiondriver.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbreport.h"

namespace
{
// The id under which the profiler window's hot key (Alt+P) reaches the application.
constexpr int kProfilerHotKeyId = 100;
ExecutionDriver* DriverOf(GLFWwindow* window)
{
    return static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
}

vxApplication* AppOf(GLFWwindow* window)
{
    ExecutionDriver* driver = window ? DriverOf(window) : nullptr;
    return driver ? driver->GetApp() : nullptr;
}

// Key actions: press 1, release 2, repeat 4.
int32_t KeyAction(int glfwAction)
{
    switch (glfwAction)
    {
    case GLFW_PRESS:
        return 1;
    case GLFW_RELEASE:
        return 2;
    case GLFW_REPEAT:
        return 4;
    default:
        return -1;
    }
}
} // namespace

int FrameworkKeyCode(int glfwKey)
{
    // Letters A to Z in alphabetical order.
    static constexpr int kLetters[26] = {4,  26, 24, 6,  8,  16, 17, 18, 13, 19, 20, 21, 28,
                                         27, 14, 15, 7,  9,  5,  10, 12, 25, 3,  23, 11, 22};
    if (glfwKey >= GLFW_KEY_A && glfwKey <= GLFW_KEY_Z)
        return kLetters[glfwKey - GLFW_KEY_A];
    if (glfwKey >= GLFW_KEY_F1 && glfwKey <= GLFW_KEY_F12)
        return 44 + (glfwKey - GLFW_KEY_F1);
    if (glfwKey >= GLFW_KEY_KP_1 && glfwKey <= GLFW_KEY_KP_9)
        return 56 + (glfwKey - GLFW_KEY_KP_1);
    switch (glfwKey)
    {
    case GLFW_KEY_SPACE:
        return 31;
    case GLFW_KEY_COMMA:
        return 39;
    case GLFW_KEY_PERIOD:
        return 40;
    case GLFW_KEY_GRAVE_ACCENT:
        return 41;
    case GLFW_KEY_ESCAPE:
        return 38;
    case GLFW_KEY_BACKSPACE:
        return 29;
    case GLFW_KEY_RIGHT:
        return 33;
    case GLFW_KEY_LEFT:
        return 32;
    case GLFW_KEY_DOWN:
        return 35;
    case GLFW_KEY_UP:
        return 34;
    case GLFW_KEY_PAGE_UP:
        return 42;
    case GLFW_KEY_PAGE_DOWN:
        return 43;
    case GLFW_KEY_LEFT_SHIFT:
        return 30;
    case GLFW_KEY_LEFT_CONTROL:
        return 36;
    case GLFW_KEY_RIGHT_CONTROL:
        return 37;
    default:
        return -1;
    }
}

void GLFWErrorCallback(int error, const char* description)
{
    Print(PRINT_ERROR, "GLFW Error: %d, %s", error, description ? description : "");
    SB::ReportLocation("glfwcallbacks", __LINE__);
    if (error == 0x10006)
        NotificationMessage(
            "%s", "Voxaria rendering is not supported by your graphics drivers. Make sure your drivers "
                  "are up-to-date and that you are using a compatible GPU.\n\nYou may still create and "
                  "manage projects, but rendering and VR will be disabled.");
}

void GLFWIconifyCallback(GLFWwindow* window, int iconified)
{
    if (!window)
        return;
    if (ExecutionDriver* driver = DriverOf(window))
        driver->GetApp()->OnIconifyEvent(iconified == GLFW_TRUE);
}

void GLFWKeyCallback(GLFWwindow* window, int key, int /*scancode*/, int action, int modifiers)
{
    vxApplication* app = AppOf(window);
    if (!app)
        return;
    // Alt+P is the system-wide hot key of the profiler window: X11 has no hot-key message, so the
    // window's own key stream carries it. Like a hot key it is taken whole: no key event.
    if (key == GLFW_KEY_P && (modifiers & GLFW_MOD_ALT))
    {
        if (action == GLFW_PRESS)
            app->OnHotKey(kProfilerHotKeyId);
        return;
    }
    // GLFW reports keys it has no name for as GLFW_KEY_UNKNOWN; they are not in the table and
    // are dropped like every other key outside it.
    const int code = FrameworkKeyCode(key);
    if (code < 0)
        return;
    SB::BasicEvents::OnKeyEvent event;
    event.key = code;
    event.nativeKey = key;
    event.action = KeyAction(action);
    app->OnKeyPressed(event);
}

void GLFWCharCallback(GLFWwindow* window, unsigned int codePoint)
{
    if (vxApplication* app = AppOf(window))
        app->OnCharEvent(SB::BasicEvents::OnCharEvent{codePoint});
}

void GLFWMouseButtonCallback(GLFWwindow* window, int button, int action, int /*modifiers*/)
{
    vxApplication* app = AppOf(window);
    if (!app)
        return;
    SB::BasicEvents::OnMouseButtonEvent event;
    event.button = (button == GLFW_MOUSE_BUTTON_LEFT || button == GLFW_MOUSE_BUTTON_RIGHT ||
                    button == GLFW_MOUSE_BUTTON_MIDDLE)
                       ? button
                       : -1;
    event.action = action == GLFW_PRESS ? 1 : action == GLFW_RELEASE ? 2 : -1;
    app->OnMousePressed(event);
}

void GLFWCursorPosCallback(GLFWwindow* window, double x, double y)
{
    vxApplication* app = AppOf(window);
    if (!app)
        return;
    SB::BasicEvents::OnMouseMoveEvent event;
    event.x = static_cast<float>(x);
    event.y = static_cast<float>(y);
    glfwGetWindowSize(window, &event.width, &event.height);
    app->OnMouseMove(event);
}

void GLFWScrollCallback(GLFWwindow* window, double /*xOffset*/, double yOffset)
{
    vxApplication* app = AppOf(window);
    if (!app)
        return;
    SB::BasicEvents::OnScrollEvent event;
    event.delta = static_cast<float>(yOffset);
    event.fromWheel = true;
    event.index = 0;
    app->OnScrollEvent(event);
}

void GLFWWindowCloseCallback(GLFWwindow* window)
{
    if (!window)
        return;
    if (ExecutionDriver* driver = DriverOf(window))
    {
        driver->GetApp()->CloseOpenedProject();
        driver->BringBackground();
    }
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void SetupChildWindow(GLFWwindow* window)
{
    if (!window)
        return;
    // The window system here offers no slot in which the host leaves its window for us to
    // join, so the window stays where it is; the close is still refused.
    Print(PRINT_WARNING,
          "SetupChildWindow: embedding the window into the host window is not available on this "
          "platform; the window stays open");
    SB::ReportLocation("glfwcallbacks", __LINE__);
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}
