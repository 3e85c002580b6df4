// KeyFrameToolScene: the key frame tool's controller. Circular strokes of the thumb on the
// touchpad turn a 12-detent dial; each detent is a 100 ms step of the animation's current time
// (or, while the tool's logic moves key frames, of the key frame under the cursor), twelve steps
// a turn. A clockwise stroke (touchpad x to the right, y up) lowers the dial's index and
// advances the time; passing from detent 0 to 11 is one step forward, from 11 to 0 one step back.
// A stroke that steps keeps the swipe component from also turning the scene.
//
// The controller's small display shows two lines, redrawn every frame:
//   "Time (s):  12.3"   the current time in seconds with one decimal
//   "Frame:   #3 "      the number (from 1, in time order) of the key frame under the cursor,
//                       or "None" between key frames
// and is drawn on the model's "display" node, which stays hidden otherwise.
//
// Other dial tools reuse this scene: they derive from it, keep its touch handling (button 3
// starts and ends the dial's touch) and display lookup (CreateDisplay), set their own detent
// count after Initialize, and read the dial through DialStep in their own Update.
//
// Ownership: a component of its tool; the dial and the display belong to the scene. Threads:
// the frame-loop thread that owns the GL context.
#pragma once

#include <string>

#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

class KeyFrameToolScene : public DefaultToolScene
{
public:
    static constexpr int kDetents = 12;
    // The time one detent moves, in milliseconds.
    static constexpr int kStepMs = 100;

    explicit KeyFrameToolScene(Tool* owner);
    ~KeyFrameToolScene() override;

    // Button 3 (touchpad): the dial starts touching, its last direction taken from the
    // controller's first axis; other buttons change nothing. Always answers true.
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Button 3: the dial stops touching. Always answers true.
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // The base's configuration, then a one-face dial of 12 wrapping detents without inertia at
    // rest on detent 0.
    void Initialize(const pugi::xml_node& element) override;
    // Turns the dial, steps the time (see above), then redraws the display.
    void Update(float dt) override;
    // The base's model, then its "display" node (hidden).
    void CreateDisplay(bool rightHand) override;
    // The base's draw of the controller, then the display node with the display's picture.
    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;

    // The direction of one change of the dial's detent from previous to current on a dial of
    // detents wrapping detents: +1 forward (the index fell, or wrapped from 0 to the last
    // detent), -1 back (the index rose, or wrapped from the last detent to 0), 0 unchanged.
    static int DialStep(int previous, int current, int detents);

    // The display's text (marked up) for a time in milliseconds and a frame label.
    static std::string FormatInfo(int timeMs, const std::string& frameLabel);
    // " #n " for the n-th key frame (from 1, in time order) of the world-state track when one
    // lies under the current time; "None" otherwise (and without a key frame manager).
    std::string FormatFrameLabel() const;
    // Redraws the display's picture (what Update does every frame); public for the tests.
    void DrawInfo();

    TouchpadDial& GetDial() { return m_dial; }
    ControllerDisplay& GetControllerDisplay() { return m_display; }
    SB::SceneNode* GetDisplayNode() const { return m_displayNode; }

protected:
    // Keeps the owner tool's swipe component from turning the scene with this frame's stroke.
    void BlockSwipe() const;

    TouchpadDial m_dial{1};
    // The dial's index seen in the previous update.
    int m_lastIndex = 0;
    ControllerDisplay m_display;
    SB::SceneNode* m_displayNode = nullptr;
};
