// RadialMenuComponent: a small icon menu of five buttons (up, down, left, right, centre) around
// a controller's touch pad or thumbstick. The user opens it with the pad, points the finger (or
// stick) at a button and activates it; the tool reacts through callbacks it registered per
// button and kind (enter, leave, activate, hold).
//
// The picture is a GUI tree whose root's first five children are the buttons 0 to 4; the
// component works on its own copy, cloned at construction from the menu-state machine's radial
// menu (or, when the machine holds none, a plain tree of five buttons with one icon child
// each), and hands it to the machine, which draws the left hand's into view 4 and the right
// hand's into view 5 of the virtual display. Whether the menu is shown is that view's
// visibility.
//
// Two styles, chosen by "easierTouchpadControls" at every event: classic (press the pad: shown;
// slide: select; release: activate and hide) and easier (press: shown and stays; slide: select,
// never falling back to the centre once a direction is chosen; a second pad press or a trigger
// press activates on its release).
//
// Directions of a pad position (x, y): closer than 0.33 to the middle is the centre (in the
// easier style only while nothing or the centre is selected); otherwise the largest of up = y,
// down = -y, right = x, left = -x, ties going to the later of up, down, right, left.
//
// Ownership: the component owns its GUI copy; the machine keeps a pointer to the last one handed
// over (tools live as long as the toolchain, which outlives the machine's drawing).
// Threads: the frame-loop thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class GUIElement;
class Texture;
} // namespace SB

class RadialMenuComponent : public ToolComponent
{
public:
    enum Button : int
    {
        Up = 0,
        Down = 1,
        Left = 2,
        Right = 3,
        Center = 4,
        None = 5
    };
    enum CallbackKind : int
    {
        KindEnter = 0,
        KindLeave = 1,
        KindActivate = 2,
        KindHold = 3
    };
    static constexpr int kCallbackKinds = 4;
    static constexpr float kDeadZone = 0.33f;
    static constexpr float kActivationPulse = 1.0f;
    // 40/255 grey, opaque.
    static constexpr float kUnselectedGrey = 0.1568628f;

    explicit RadialMenuComponent(Tool* owner);
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Update(float dt) override;

    // Stores the callback of a kind 0 to 3 for the button (replacing one); other kinds drop it.
    void SetCallback(int button, int kind, std::function<void()> callback);
    // Puts the icon on the button (a new material instance per call) and hands the menu over.
    void SetIcon(int button, std::shared_ptr<SB::Texture> icon);
    void SetLabel(int button, const std::string& label) { m_labels[button] = label; }
    // The button's icon (a null icon keeps the one it has) and label together.
    void SetEntry(int button, const std::shared_ptr<SB::Texture>& icon, const std::string& label)
    {
        if (icon)
            SetIcon(button, icon);
        SetLabel(button, label);
    }
    // The button's label; empty without one.
    std::string GetLabel(int button) const;
    // "_up" 0, "_down" 1, "_left" 2, "_right" 3, "_center" 4, anything else 5 (exact).
    static int GetButtonIndex(const std::string& suffix);
    // Hands the menu to the machine for that hand.
    void Activate(bool rightHand);

    // The button of a pad position for the current selection and style.
    static int Direction(const glm::vec2& pad, bool easier, int selected);
    int GetSelected() const { return m_selected; }
    SB::GUIElement* GetMenu() const { return m_menu.get(); }

private:
    void Call(int kind, int button);
    // Colours button d with the accent colour and the others grey.
    void Highlight(int d);
    void Hand(bool rightHand);
    void Activation(const SB::VR::IControllerPtr& controller, int view);
    bool Shown(int view) const;
    void SetShown(int view, bool on);
    void BlockSwipe();
    static int ViewOf(const SB::VR::IControllerPtr& controller);

    int m_selected = None;
    std::map<int, std::function<void()>> m_callbacks[kCallbackKinds];
    std::map<int, std::string> m_labels;
    std::unique_ptr<SB::GUIElement> m_menu;
    bool m_padPressedWhileShown = false;
    bool m_triggerPressedWhileShown = false;
};
