// GLFW callbacks of the engine's window. They run inside the event poll of the frame loop, on
// the thread that owns the window, and find the application through the window's user
// pointer, which holds the ExecutionDriver. Each returns at once when the window is null.
#pragma once

struct GLFWwindow;

// Logs the GLFW error; an unavailable graphics API also tells the user that rendering is off.
void GLFWErrorCallback(int error, const char* description);
void GLFWIconifyCallback(GLFWwindow* window, int iconified);

// Close callbacks; ExecutionDriver decides which one is installed.
// Closing sends the window to the background: the open project is closed, the driver is
// brought to the background and the close is cancelled.
void GLFWWindowCloseCallback(GLFWwindow* window);
// Closing embeds the window into the host's window instead, and the close is cancelled.
void SetupChildWindow(GLFWwindow* window);
