// CountingToolLogic: what the counting tool does with the trigger, the touchpad and its radial
// menu. One pull of the trigger places a point at the controller's tip in the scene's colour,
// recolours the point under the tip in place, places a second point beside it while the
// touchpad is touched, or (in the eraser colour) removes the point under the tip; during a
// proofreading session the same pull adds, moves or erases the session's points. The logic
// stores nothing itself: every edit is a call on the current project's CountingPointManager,
// which stores, counts and shares the points.
//
// Positions: the tip (ToolComponent::GetPointerPosition) is mapped into the project's voxel
// space (ITransformation::WorldToVoxel); a point counts as under the tip when it lies closer
// than r = 0.02 / s, s being the project's uniform scale (exactly r away is far).
//
// Radial menu (button 0 up, 1 down, 2 left, 3 right, 4 centre "Cancel"): each touchpad press
// rebuilds the layout for the counting state, so the labels follow the state at that press:
// manual counting: 1 erase / draw mode, 0 show / hide points, 2 show / hide points outside the
// ROI; proofreading: 3 next region, 2 previous region, 1 erase / draw mode. While the manager
// holds an automatic result waiting for a decision, the logic puts up a choice instead (the
// colour choice, cyan / magenta, before the save choice, save / discard) and, in manual
// counting, leaves trigger and touchpad to the radial menu.
//
// After every handled trigger press a world-state key frame that covers the current time is
// recorded again, so that it holds the edit.
//
// Ownership: a component of its tool; the icons are shared with the texture manager and loaded
// when a layout first needs them (on the frame loop, whose GL context textures need). Threads:
// the frame-loop thread (input is dispatched there).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class CountingPointManager;
class CountingToolMenuHandler;
class CountingToolScene;
class RadialMenuComponent;
class VoxelProject;

class CountingToolLogic : public ToolComponent
{
public:
    static constexpr float kPickRadius = 0.02f;
    static constexpr int kEraser = 7;

    explicit CountingToolLogic(Tool* owner);
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    ~CountingToolLogic() override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // Puts up (true) or takes down (false) the choice layouts; see the header comment.
    void ShowColorChoiceMenu(bool show);
    void ShowSaveChoiceMenu(bool show);
    bool IsColorChoiceShown() const { return m_colorChoiceShown; }
    bool IsSaveChoiceShown() const { return m_saveChoiceShown; }
    // Where the last handled trigger press happened, in the project's voxel space.
    const glm::vec3& GetLastPointerPosition() const { return m_lastPointer; }

    // The radial actions (also what the menu buttons call).
    void NextRegion();
    void PreviousRegion();
    void ToggleEraser(bool updateMenu);
    void SavePoints(bool accept);
    void ChooseColor(bool magenta);

private:
    void TriggerPress(const SB::VR::IControllerPtr& controller, VoxelProject& project, CountingPointManager& manager);
    void LoadIcons();
    void ProofreadingLayout(RadialMenuComponent& radial);
    void ManualLayout(RadialMenuComponent& radial, CountingPointManager& manager);
    void SetButton(RadialMenuComponent& radial, int button, const std::shared_ptr<SB::Texture>& icon,
                   const std::string& label, std::function<void()> action);
    // One button of a choice layout.
    struct ChoiceButton
    {
        int button;
        const std::shared_ptr<SB::Texture>* icon;
        const char* label;
        std::function<void()> action;
    };
    // Sets the flag; with show, the two buttons and two blank ones, otherwise releases the choice.
    void ShowChoice(bool& shown, bool show, const ChoiceButton& first, const ChoiceButton& second, int blankA,
                    int blankB);
    void ReleaseChoice();
    void DrawCursor(VoxelProject& project, CountingPointManager& manager);
    void DrawEraserCursor(VoxelProject& project, CountingPointManager& manager);
    float PickRadius(const VoxelProject& project) const;
    void RecaptureKeyFrame() const;

    CountingToolScene* Scene() const;
    CountingToolMenuHandler* MenuPage() const;
    VoxelProject* CurrentProject() const;

    glm::vec3 m_lastPointer{0.0f};
    bool m_saveChoiceShown = false;
    bool m_colorChoiceShown = false;
    bool m_iconsLoaded = false;
    std::shared_ptr<SB::Texture> m_erase, m_new, m_show, m_hide, m_checkMark, m_cross, m_blank, m_showOutside,
        m_hideOutside, m_next, m_previous, m_checkMarkCyan, m_checkMarkMagenta;
};
