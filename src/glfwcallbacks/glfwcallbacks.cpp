#include "glfwcallbacks/glfwcallbacks.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "executiondriver.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbreport.h"

namespace
{
ExecutionDriver* DriverOf(GLFWwindow* window)
{
    return static_cast<ExecutionDriver*>(glfwGetWindowUserPointer(window));
}
} // namespace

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
