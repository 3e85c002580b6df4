// RoiToolScene: the controller display and brush-size dial of the ROI tool (one per hand that
// holds it). On top of the standard tool scene it
//   - shows on the controller's screen, while the ROI is locked and the mask block is asked
//     for, the current mask's colour square and number and its measured voxel count with the
//     project's unit ("units" when it has none or "??");
//   - turns circles of the thumb on the outer part of the touch pad in the "Paint" mode into
//     the brush radius of RoiToolLogic: 16 dial steps, step s giving |s - 16| x 0.004, so step
//     15 is the smallest brush (0.004) and step 0 the largest (0.064); the dial clamps;
//   - redraws its screen when the logic or the menu invalidates it, passing the invalidation on
//     to the ROI tool of the other hand once.
// Threads: the frame-loop thread only.
#pragma once

#include <memory>

#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/touchpaddial.h"

namespace SB
{
class SceneNode;
}

class RoiToolScene : public DefaultToolScene
{
public:
    static constexpr int kDialSteps = 16;
    static constexpr float kRadiusPerStep = 0.004f;

    explicit RoiToolScene(Tool* owner);
    ~RoiToolScene() override;

    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    void CreateDisplay(bool rightHand) override;
    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;

    // Marks the screen for a redraw with or without the mask block; with propagate, the other
    // hand's ROI tool too (which does not pass it back).
    void Invalidate(bool showMaskInfo, bool propagate);
    void RedrawDisplay();

    // The brush radius of a dial step.
    static float RadiusOfStep(int step) { return static_cast<float>(std::abs(step - kDialSteps)) * kRadiusPerStep; }
    // The unit written after the figures: "units" for an empty unit or "??".
    static std::string UnitText(const std::string& unit);
    // The two marked-up lines of the mask block for mask id n (colour entry ((n - 1) mod 16) + 1).
    static std::string MaskLine(int id);

    TouchpadDial& GetDial() { return m_dial; }
    bool IsDisplayDirty() const { return m_displayDirty; }
    bool GetShowMaskInfo() const { return m_showMaskInfo; }
    ControllerDisplay& GetControllerDisplay() { return m_display; }

private:
    TouchpadDial m_dial;
    ControllerDisplay m_display;
    SB::SceneNode* m_displayNode = nullptr;
    bool m_displayDirty = true;
    bool m_showMaskInfo = false;
};
