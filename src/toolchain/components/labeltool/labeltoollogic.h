// LabelToolLogic: the label tool. It places instances of the project's label texts in space and
// removes them again: the radial menu steps through the texts (entries 2 and 3), shows or hides
// the placed labels (0) and switches erase mode (1); the current text floats as a billboard at
// the pointer, sized by a one-face touchpad dial of 8 detents (detent 0 gives size step 8,
// detent 7 step 1; the size is step x 0.00025 world units, step 3 until the first stroke); the
// trigger's release places the text, or in erase mode removes the instance nearest to the
// pointer (closer than 0.1 world units). The texts and instances belong to the project's
// LabelManager.
//
// The stored scale of a placed label is size x the project's normalisation scale / its scale,
// so the label keeps the world size it had when it was placed. The current label index is taken
// modulo the length of the current project's label list each time it is used (the list may
// have changed with the project); with no labels nothing is placed or drawn.
//
// Ownership: a component of its tool; the icons are shared with the texture manager and loaded
// on the first frame (the frame loop's GL context is current there). Threads:
// the frame-loop thread.
#pragma once

#include <memory>

#include "toolchain/components/touchpaddial.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class LabelManager;
class VoxelProject;

class LabelToolLogic : public ToolComponent
{
public:
    static constexpr int kDialSteps = 8;
    static constexpr int kStartSizeStep = 3;
    static constexpr float kSizeUnit = 0.00025f;
    static constexpr float kPulse = 2.0f;

    explicit LabelToolLogic(Tool* owner);
    static int GetComponentTypeId();

    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    ~LabelToolLogic() override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return true; }

    // The radial actions.
    void ToggleShowLabels();
    void ToggleEraseMode();
    void SelectNextLabel();
    void SelectPreviousLabel();

    int GetCurrentLabel() const { return m_currentLabel; }
    float GetLabelSize() const { return m_labelSize; }
    int GetSizeStep() const { return m_sizeStep; }
    bool IsErasing() const { return m_erasing; }
    TouchpadDial& GetDial() { return m_dial; }

private:
    LabelManager* Labels() const;
    VoxelProject* CurrentProject() const;
    // The current label index within the list's length (0 for an empty list).
    int CurrentIndex(const LabelManager& labels) const;
    void LoadIcons();
    void DrawEraseMarkers();
    void SetShowEntry(bool shown);
    void SetEraseEntry();

    int m_currentLabel = 0;
    int m_sizeStep = kStartSizeStep;
    float m_labelSize = kStartSizeStep * kSizeUnit;
    TouchpadDial m_dial;
    bool m_erasing = false;
    bool m_iconsLoaded = false;
    std::shared_ptr<SB::Texture> m_erase, m_new, m_show, m_hide, m_next, m_previous;
};
