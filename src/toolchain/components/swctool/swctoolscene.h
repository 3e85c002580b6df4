// SWCToolScene: the controller of the SWC (neuron tracing) tool. It holds the radius of the next
// trace vertex on a two-face touchpad dial: face 0 turns coarsely in 4 detents and keeps
// spinning, face 1 gives the radius step 1 to 50 (the logic makes it 0.003 to 0.15 scene
// units). The dial engages 0.3 s after the finger lands on the touchpad (so a quick tap does
// not turn it) and a label beside the pointer shows the radius in the project's unit while the
// finger rests there. With the hand's "lockRadiusR"/"lockRadiusL" on, touches neither engage
// the dial nor show the label. The controller display's "trackpad" and "arrow" nodes turn with
// the dial.
//
// Threads: the frame-loop thread only.
#pragma once

#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

class SWCToolScene : public DefaultToolScene
{
public:
    // How long a touch rests before it engages the dial, in seconds.
    static constexpr float kEngageSeconds = 0.3f;
    // Radius of one dial step in scene units.
    static constexpr float kRadiusPerStep = 0.003f;
    static constexpr int kRadiusSteps = 50;

    explicit SWCToolScene(Tool* owner);

    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    void CreateDisplay(bool rightHand) override;
    void DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue, SB::VR::IControllerPtr controller) override;

    // The radius step 1 to 50 (face 1's detent + 1).
    int GetRadiusStep() const { return m_dial.index[1] + 1; }
    // Puts face 1 at the centre of detent n - 1 (n clamped to 1..50) and takes step n at once.
    void SetRadiusStep(int n);
    // The label's text for the current step ("Radius:" in grey bold, the value in trace units,
    // the unit in bold); empty without a current project.
    std::string RadiusLabelText() const;
    bool IsDialEngaged() const { return m_engaged; }
    TouchpadDial& GetDial() { return m_dial; }

private:
    bool RadiusLocked(const SB::VR::IControllerPtr& controller) const;
    void BlockSwipe() const;
    void DrawRadiusLabel();

    TouchpadDial m_dial{2};
    float m_touchTime = 0.0f;
    SB::VR::IControllerPtr m_touching;
    bool m_engaged = false;
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
};
