// GLFW callbacks of the engine's window. They run inside the event poll of the frame loop, on
// the thread that owns the window, and find the application through the window's user
// pointer, which holds the ExecutionDriver. Each returns at once when the window is null.
#pragma once

struct GLFWwindow;

// Logs the GLFW error; an unavailable graphics API also tells the user that rendering is off.
void GLFWErrorCallback(int error, const char* description);
void GLFWIconifyCallback(GLFWwindow* window, int iconified);

// Input: each translates GLFW's values into the framework's event record and hands it to the
// application's On* member, which delivers it to the receivers.
// Keys of the framework's key table become OnKeyEvent {code, GLFW key, action}; other keys are
// dropped, modifiers ignored. Actions: press 1, release 2, repeat 4.
void GLFWKeyCallback(GLFWwindow* window, int key, int scancode, int action, int modifiers);
void GLFWCharCallback(GLFWwindow* window, unsigned int codePoint);
// Buttons 0, 1 and 2 as given, others -1; actions press 1, release 2, others -1.
void GLFWMouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers);
// The cursor in window pixels (y downwards) with the window's size.
void GLFWCursorPosCallback(GLFWwindow* window, double x, double y);
// The vertical offset, from the wheel, pointer 0; the horizontal offset is ignored.
void GLFWScrollCallback(GLFWwindow* window, double xOffset, double yOffset);

// The framework key code of a GLFW key: letters, space, comma, full stop, grave accent, Escape,
// Backspace, the arrows, Page Up and Down, F1 to F12, keypad 1 to 9, left Shift and both
// Control keys. -1 for every other key.
int FrameworkKeyCode(int glfwKey);

// Close callbacks; ExecutionDriver decides which one is installed.
// Closing sends the window to the background: the open project is closed, the driver is
// brought to the background and the close is cancelled.
void GLFWWindowCloseCallback(GLFWwindow* window);
// Closing embeds the window into the host's window instead, and the close is cancelled.
void SetupChildWindow(GLFWwindow* window);
