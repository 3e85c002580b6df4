// The DVID slice tool: places a square image slice of the remote volume named by the project
// ("dvid_server", "dvid_uuid", "dvid_datatypename", read by the project's DVIDGrabber) at the
// controller and moves it through that volume. The grabber fetches and draws the slice; the tool
// tells it where the slice lies (SetSlicePlane), whether it is shown (SetEnabled), whether it
// stays put (SetFollowing) and when to step it (MoveSlice).
//
// DVIDSliceToolLogic (controller input):
//   trigger release     places the slice at the controller (and every frame while held), sets
//                       the project's cut plane "sliceDistR"/"sliceDistL" hundredths of a unit
//                       in front of it, and shows it fixed in place;
//   touch pad release   toggles whether the slice stays in place;
//   touch pad held > 1 s  hides the slice (with a pulse);
//   while not fixed     the slice moves along its normal with the hand, one whole step per
//                       frame's motion (the remainder is not carried over).
// The tool is unavailable for a project whose grabber has no DVID address; used anyway it shows
// the hint "Set DVID address to use this tool" at the controller.
//
// DVIDSliceToolScene: a six-notch touch-pad dial with wrap-around; while the slice stays in
// place, turning it one notch forward or back steps the slice by one along its normal.
//
// DVIDSliceToolMenuHandler: the page "DvidSliceToolMenu.xml" with the slice size and cut-plane
// distance sliders of the holding hand ("sliceSizeR"/"sliceSizeL", "sliceDistR"/"sliceDistL").
//
// Threads: the frame-loop thread only; the fetches run on the grabber's own worker.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "foundation/voxels/dvidgrabber.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/components/touchpaddial.h"
#include "toolchain/toolcomponent.h"

class BaseProject;

class DVIDSliceToolLogic : public ToolComponent
{
public:
    static constexpr float kHoldToHide = 1.0f;
    static constexpr float kSelectorOffset = 0.06f;

    explicit DVIDSliceToolLogic(Tool* owner) : ToolComponent(owner) {}
    ~DVIDSliceToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    bool IsUnavailable() override;

    // The slice record and cut plane for the controller's pose, as placing them would set.
    // False without a project transformation. size and distance are the hand's settings.
    static bool ComputePlacement(const glm::mat4& worldPose, const glm::vec3& worldPoint, const BaseProject& project,
                                 int size, int distance, DVIDGrabber::SlicePlane& plane, glm::vec4& cutPlane);
    // The whole steps a motion along the slice normal makes (truncated toward zero).
    static int StepsAlong(const glm::vec3& motion, const glm::vec3& normal);
    // The slice step of a dial moving from one notch to the next of n notches: +1 one notch
    // forward, -1 one back (wrapping), 0 otherwise.
    static int NotchStep(int previous, int current, int notches);
    // The hand's settings: "sliceSizeR"/"sliceSizeL" and "sliceDistR"/"sliceDistL".
    static const char* SizeKey(bool right) { return right ? "sliceSizeR" : "sliceSizeL"; }
    static const char* DistanceKey(bool right) { return right ? "sliceDistR" : "sliceDistL"; }

    bool IsTriggerHeld() const { return m_triggerHeld; }
    bool IsTouchpadHeld() const { return m_touchpadHeld; }
    float GetHoldTime() const { return m_holdTime; }

private:
    BaseProject* Project() const;
    DVIDGrabber* Grabber() const;
    void PlaceSlice();
    void DrawHint();

    glm::vec3 m_lastPointer{0.0f};
    bool m_triggerHeld = false;
    bool m_touchpadHeld = false;
    float m_holdTime = 0.0f;
};

class DVIDSliceToolScene : public DefaultToolScene
{
public:
    static constexpr int kNotches = 6;

    explicit DVIDSliceToolScene(Tool* owner);
    ~DVIDSliceToolScene() override;

    // Both start a turn of the dial (every button id; the event counts as used).
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    TouchpadDial& GetDial() { return m_dial; }
    int GetPreviousNotch() const { return m_previousNotch; }

private:
    TouchpadDial m_dial;
    int m_previousNotch = 0;
};

class DVIDSliceToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    ~DVIDSliceToolMenuHandler() override;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;

private:
    bool RightHand() const;
    SB::GUIElement* m_root = nullptr;
};
