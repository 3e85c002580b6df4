// The ray caster tool: the user aims a box-shaped probe with the controller into the current
// volume and, on trigger release, has the project's RayCaster cast rays through it (the octree
// renderer runs the cast in its next draw). While a result is held the box stays where it was
// cast; "Reset Ray Caster" forgets the result, "Save Active Site" keeps its figures as a
// numbered site and makes the current extents the new reset values. A save while the site's
// voxels are still being counted does nothing (the caster logs it): the box and the result stay
// for a save once the count has ended.
//
// RayCasterToolLogic: the probe box and the radial menu ("Increase Max Distance", "Decrease
// Max Distance", "Reset Ray Caster", "Save Active Site", "Cancel"). The box has the half-sizes
// m_boxExtent (component 1 the maximum distance, along which the rays run), each kept within
// 0.0025 to 0.5; holding the first two buttons changes the maximum distance by 0.0025 a frame.
// Lock modes 1 "Axial", 2 "Sagittal", 3 "Coronal" keep the box square to the volume's axes,
// turning it over when the controller points the other way.
//
// RayCasterToolMenuHandler: the page "RayCasterToolMenu.xml": distance thresholds with the
// intensity-against-distance plot, thickness and volume, box scale, lock mode, map mode, shown
// rays, the cast on project launch ("rayCastOnLaunch"), export and removal of saved sites. The
// two hands' menus refresh each other through the caster's flag pair (element 0 for the menu
// of the tool whose hand flag is set).
//
// Threads: the frame-loop thread only.
#pragma once

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class RayCaster;
class VoxelProject;

class RayCasterToolLogic : public ToolComponent
{
public:
    static constexpr float kMinExtent = 0.0025f;
    static constexpr float kMaxExtent = 0.5f;
    static constexpr float kExtentStep = 0.0025f;

    explicit RayCasterToolLogic(Tool* owner) : ToolComponent(owner) {}
    ~RayCasterToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Sets up the radial menu's labels and callbacks; its four icons come with the first update.
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    bool IsUnavailable() override { return false; }

    float GetBoxScale() const { return m_boxExtent.x; }
    // The x and z half-sizes become s within 0.0025..0.5; the maximum distance is re-clamped.
    void SetBoxScale(float s);
    int GetLockMode() const { return m_lockMode; }
    void SetLockMode(int mode) { m_lockMode = mode; }
    glm::vec3 GetBoxExtent() const { return m_boxExtent; }
    void SetBoxExtent(const glm::vec3& extent) { m_boxExtent = extent; }
    glm::vec3 GetSavedExtent() const { return m_savedExtent; }
    const glm::mat4& GetRayTransform() const { return m_rayTransform; }
    bool IsFlipped() const { return m_flipped; }
    void StartIncreasing() { m_increasing = true, m_decreasing = false; }
    void StartDecreasing() { m_decreasing = true, m_increasing = false; }
    void StopChanging() { m_increasing = m_decreasing = false; }

    // The radial actions.
    void ResetCaster();
    void SaveSite();

    // The box pose for a lock mode: the controller's scene matrix W (orientation turned with the
    // world), its scene position, and the project's transformation parts (inverse corrected
    // transform N, rotation Q, transform G). Sets flipped for the locked modes.
    static glm::mat4 BoxPose(int lockMode, const glm::mat4& W, const glm::vec3& position, const glm::mat4& N,
                             const glm::mat4& Q, const glm::mat4& G, bool& flipped);

private:
    VoxelProject* Project() const;
    RayCaster* Caster() const;
    void LoadIcons();

    bool m_iconsLoaded = false;
    glm::mat4 m_rayTransform{1.0f};
    glm::mat4 m_pose{1.0f};
    glm::vec3 m_boxExtent{0.1f};
    glm::vec3 m_savedExtent{0.1f};
    bool m_increasing = false;
    bool m_decreasing = false;
    bool m_flipped = false;
    int m_lockMode = 0;
    std::shared_ptr<SB::Texture> m_upIcon, m_downIcon, m_resetIcon, m_siteIcon;
};

class RayCasterToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    ~RayCasterToolMenuHandler() override;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void Update(float dt) override;

    // "Thickness: %.2f %s" and "Volume: %.2f cubic %s" for thresholds t and box size b in the
    // unit ("units" when empty).
    static std::string ThicknessText(const glm::vec2& t, const glm::vec3& b, const std::string& unit);
    static std::string VolumeText(const glm::vec2& t, const glm::vec3& b, const std::string& unit);
    // "%.2f %s2" of the area 4 s^2 L^2 of the box face.
    static std::string BoxScaleText(float s, float largestSide, const std::string& unit);

private:
    RayCasterToolLogic* Logic() const;
    VoxelProject* Project() const;
    RayCaster* Caster() const;
    void MarkOtherDirty();
    void RefreshPlot();
    void RefreshThresholdSlider();
    void RefreshFigures();
    void RefreshLockRadio();
    void RefreshShowRays();
    void RefreshBoxScale();
    void RefreshAutoCast();
    SB::GUIElement* Find(const char* name) const;

    SB::GUIElement* m_root = nullptr;
};
