// The basic event records sent through SB::EventManager: window input, pointer input in the
// GUI plane, and the GUI elements' hover, press and action events. Plain records; the host lays
// the input records out as they are declared here.
#pragma once

#include <cstdint>
#include <string>

namespace SB
{
namespace BasicEvents
{
// Key codes come from the framework's key table (W 3, A 4, S 5, D 6, Q 7, E 8, left Shift 30,
// Space 31, arrows 32-35, ...). Actions: 1 press, 2 release, 4 repeat.
struct OnKeyEvent
{
    int32_t key = 0;
    int32_t nativeKey = 0; // the window system's key code
    int32_t action = 0;
    int32_t reserved1 = 0; // not used by the window's senders; always 0
    int32_t reserved2 = 0;
    int32_t reserved3 = 0;
};

// Buttons: 0 left, 1 right, 2 middle, -1 other. Actions: 1 press, 2 release, -1 other.
struct OnMouseButtonEvent
{
    int32_t button = 0;
    int32_t action = 0;
};

// Cursor in window pixels (y downwards) and the window's size.
struct OnMouseMoveEvent
{
    float x = 0.0f;
    float y = 0.0f;
    int32_t width = 0;
    int32_t height = 0;
};

// delta: wheel steps, positive away from the user. fromWheel: the event comes from the mouse
// wheel and concerns only the element under the pointer. index: the pointer (0 the mouse).
struct OnScrollEvent
{
    float delta = 0.0f;
    bool fromWheel = false;
    int32_t index = 0;
};

// One Unicode code point typed.
struct OnCharEvent
{
    uint32_t codePoint = 0;
};

// The game controller's axes.
struct OnJoystickMoveEvent
{
    float axes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Pointer position in the GUI plane; for the desktop window x = (2 mouseX - width) / height,
// y = 1 - 2 mouseY / height. index: 0 the mouse or the first controller, 1 the second one.
struct OnPointerMoveEvent
{
    float x = 0.0f;
    float y = 0.0f;
    int32_t index = 0;
};

// handled is false when sent; an element that takes the press sets it (through the const event
// every receiver gets), so the receivers after it ignore the press.
struct OnPointerButtonEvent
{
    bool pressed = false;
    mutable bool handled = false;
    int32_t index = 0;
};

// A completed click, a toggled check box or a moved slider.
struct GUIAction
{
    std::string name;       // the element's action
    std::string argument;
    bool checked = false;   // the new state from a check box; false from every other sender
    float value = 0.0f;     // slider value
    float value2 = 0.0f;    // second slider value
    bool inProgress = true; // false on the event that ends a drag or a pointer press
    int32_t index = 0;      // the pointer
};

// A pointer entered (entered true) or left a button.
struct GUIHover
{
    std::string argument;
    int32_t index = 0;
    bool entered = false;
};

// A pointer pressed a button.
struct GUIPress
{
    std::string name; // the element's action
    std::string argument;
    int32_t index = 0;
};
} // namespace BasicEvents

// Not an event: the sizes that viewport changes pass on.
struct ScreenBufferSizes
{
    int32_t m_framebufferWidth = 0;
    int32_t m_framebufferHeight = 0;
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
};
} // namespace SB
