// SB::Button: the basic interactive GUI element (GUI XML class "Button"). It tracks which
// pointers are over it and reports, through the event manager it was attached to:
//   GUIHover  {argument, pointer, entered}   a pointer came over it (true) or left it (false);
//   GUIPress  {action, argument, pointer}    a pointer over it pressed;
//   GUIAction {action, argument, checked false, value (0, 0), flag true, pointer}
//                                            a press followed by a release over the button.
// Menus, tools and panels listen to these events; the button changes nothing in the
// application itself.
//
// Hover flags are kept per pointer (0 and 1), the press flag is one for all pointers: a button
// event of a pointer that is not over the button (or of any pointer while the button is
// disabled) clears it, and a release over the button by one pointer completes a press made by
// another (the action carries the releasing pointer). Moving off before releasing therefore
// cancels the click. A disabled button hovers nowhere: its next pointer move clears the hover
// flags (with a leave event). The "handled" flag of button events is neither read nor written.
#pragma once

#include "sbframework/sbgui/sbinteractiveelement.h"

namespace SB
{
class Button : public InteractiveElement
{
public:
    Button() = default;

    std::unique_ptr<GUIElement> CloneSelf() const override;

    void EventReceiver_OnEvent(const BasicEvents::OnPointerMoveEvent& event) override;
    void EventReceiver_OnEvent(const BasicEvents::OnPointerButtonEvent& event) override;

protected:
    Button(const Button& other) = default;
};
} // namespace SB
