// OnionTrackerToolLogic: the onion tracker tracks many objects at once through the frames of a
// time series. Each object is a point series of the bound project's OnionTrackingManager (one
// point per frame, a colour, and a grab handle that stands for the series in the frame shown).
// The trigger on empty space starts a new series in the current colour and drags it at once; on
// a highlighted series it drags that one (the manager writes the handle's place into the series
// for the frame shown) or, in colour-series mode, recolours it; in erase mode (colour 7) it
// removes the highlighted series' point of the frame shown. Releasing a drag sends the series to
// the other users. A handle within 4 x 0.003 / scale of the pointer is highlighted, with a tick
// when the highlight moves to it; a dragged handle ticks every 0.025 / scale of movement.
//
// Radial entries: 0 show or hide the points (set on each touchpad press), 1 erase or draw mode,
// 2 the previous frame, 3 the next frame, 4 cancel. The tool is unavailable for a single-frame
// volume. Threads: the frame-loop thread only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class InteractiveObject;
class OnionTrackingManager;
class OnionTrackerToolScene;
class VoxelProject;
namespace SB
{
class Texture;
}

class OnionTrackerToolLogic : public ToolComponent
{
public:
    // A handle within this many point radii (over the project's scale) is highlighted.
    static constexpr float kHighlightRadii = 4.0f;
    // A dragged handle ticks every this much movement over the project's scale.
    static constexpr float kDragTick = 0.025f;

    explicit OnionTrackerToolLogic(Tool* owner);
    ~OnionTrackerToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    // True for a bound voxel project with exactly one frame.
    bool IsUnavailable() override;

    void ToggleEraseMode();
    bool GetColorSeriesMode() const { return m_colorSeriesMode; }
    void SetColorSeriesMode(bool on) { m_colorSeriesMode = on; }
    bool IsDragging() const { return m_dragging; }
    const std::shared_ptr<InteractiveObject>& GetHighlighted() const { return m_highlighted; }

private:
    VoxelProject* Project() const;
    OnionTrackingManager* Manager() const;
    OnionTrackerToolScene* Scene() const;
    glm::vec3 PointerInVoxels() const;
    void Grab(OnionTrackingManager& manager, const SB::VR::IControllerPtr& controller);

    std::shared_ptr<InteractiveObject> m_highlighted;
    glm::vec3 m_lastDragPosition{0.0f};
    bool m_triggerHeld = false;
    bool m_dragging = false;
    bool m_colorSeriesMode = false;

    std::shared_ptr<SB::Texture> m_showIcon;
    std::shared_ptr<SB::Texture> m_hideIcon;
    std::shared_ptr<SB::Texture> m_eraseIcon;
    std::shared_ptr<SB::Texture> m_newIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
};
