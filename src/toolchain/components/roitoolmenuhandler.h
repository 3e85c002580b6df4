// RoiToolMenuHandler: the VR menu of the ROI tool ("RoiToolMenu.xml"), one per hand, with three
// tabs:
//   General       the saved ROIs ("RoiItemTemplate.xml" rows, "#<id>" or "OV#<id>" for ROIs of
//                 overlapping masks), the masks of an overlap ROI ("MaskItemTemplate.xml" rows),
//                 the mask edit mode, the brush shape, dilation options and display options;
//   Meshes        the marching-cubes settings and the mesh creation from the locked ROI;
//   Segmentation  supervoxels of the ROI region.
// Destructive or long actions are hold-to-confirm buttons: the trigger must stay pressed on them
// (create mesh 1 s, trim 0.5 s, delete ROI 2.5 s, delete mask 1.5 s, supervoxels 2 s), a
// progress bar in the button shows how far; letting go cancels, and so does a rebuilt list that
// no longer shows the row whose delete button is held. The countdowns watch the trigger of the
// controller whose pointer pressed the button, and a pulse on that controller confirms the action.
//
// The two hands' menus keep each other up to date through the ROI manager's pair of
// menus-dirty flags (element 0 for the menu of the tool whose hand flag is set).
//
// Supervoxels: the segmentation itself (Lumetra::SLIC) yields no segments in this system; an
// empty result, or one that does not fit the region it was computed for, leaves the masks as
// they are and is logged. Every run ends by clearing the running flag, whatever the outcome.
//
// Mask ids stay 16-bit: the "mask" action refuses ids outside 1 to 255 (1 to 16 for an overlap
// ROI) instead of narrowing them. Arguments are parsed as whole decimal numbers; others are
// ignored with a warning.
//
// Threads: the frame-loop thread; the supervoxel work runs on the shared task pool and its
// completion returns on the frame-loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "foundation/voxels/raster.h"
#include "toolchain/components/toolmenuhandler.h"

class DenseVoxelRenderer;
class RoiToolLogic;
class ROIManager;
class VoxelProject;

class RoiToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float kCreateMeshSeconds = 1.0f;
    static constexpr float kTrimSeconds = 0.5f;
    static constexpr float kDeleteRoiSeconds = 5.0f;  // advanced at twice the frame time
    static constexpr float kDeleteMaskSeconds = 3.0f; // advanced at twice the frame time
    static constexpr float kSupervoxelSeconds = 2.0f;
    static constexpr float kRowPitch = 90.0f;

    explicit RoiToolMenuHandler(Tool* owner);
    ~RoiToolMenuHandler() override;

    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Update(float dt) override;
    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void OnEvent(const SB::BasicEvents::GUIPress& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void ResetMenu() override;
    bool ListensOnChannel32() override { return true; }
    bool ListensOnChannel1() override { return true; }

    void RefreshMenu();
    int GetCurrentTab() const { return m_currentTab; }
    bool IsCreateMeshHeld() const { return m_createMeshHeld; }
    bool IsTrimHeld() const { return m_trimHeld; }
    int GetHeldRoiId() const { return m_heldRoiId; }
    int GetHeldMaskId() const { return m_heldMaskId; }
    bool IsSupervoxelHeld() const { return m_supervoxelHeld; }
    static bool GetSupervoxelsRunning() { return s_supervoxelsRunning; }

    // --- Rules tested on their own --------------------------------------------------------------

    // "#<id>" for ids of 1 and more, "OV#<-id>" for overlap ROIs.
    static std::string RoiItemName(int id);
    // "<b>This ROI contains<n>" n " mask.</b>" or " masks.</b>".
    static std::string MaskCountText(int count);
    // An 8-bit raster of data's size: 1 where any channel of the voxel lies strictly between low
    // and high. channels: the channels of each voxel (its bytes split evenly among them). False
    // when no voxel is a seed (or data is not a raster of whole channels).
    // The seeds' window in raw channel values: the render's threshold window (0..1, as the shader
    // takes it) times the largest value of a channel of that many bytes; the whole range (from
    // 0) when the render has no threshold (null).
    static glm::vec2 SeedWindow(const glm::vec2* threshold, size_t bytesPerChannel);
    static bool MakeSeeds(const Raster& data, int channels, float low, float high, Raster& seeds);
    // Writes a segmentation result into the renderer's mask: resampled to regionSize and placed
    // at offset. Refused (false, logged, mask untouched) when the result is empty, the region is
    // empty or does not lie inside the mask.
    static bool ApplySupervoxels(DenseVoxelRenderer& renderer, const Raster& result, const glm::ivec3& offset,
                                 const glm::ivec3& regionSize);

private:
    VoxelProject* Project() const;
    ROIManager* Roi() const;
    RoiToolLogic* Logic() const;
    SB::GUIElement* Find(const char* name) const;
    bool RightHand() const;
    void MarkOtherMenuDirty();
    void SelectTab(int tab);
    void ResetTabs();
    void CancelCreateMesh();
    void CancelTrim();
    void CancelSupervoxels();
    void CancelRoiDelete(int id);
    void CancelMaskDelete(int id);
    void SetBar(SB::GUIElement* bar, float fraction);
    SB::GUIElement* ItemBar(const std::string& item, const char* bar) const;
    void LaunchMeshes();
    void LaunchSupervoxels();
    void RunCountdowns(float dt);
    void RefreshLists(VoxelProject* project);
    void RefreshMeshesTab(VoxelProject* project);
    void UpdateSegmentationCount(VoxelProject* project);

    SB::GUIElement* m_menuRoot = nullptr;
    std::unique_ptr<SB::GUIElement> m_roiItemTemplate;
    std::unique_ptr<SB::GUIElement> m_maskItemTemplate;
    bool m_menuDirty = false;
    bool m_refreshedWithoutProject = false;
    // "mc_seg_count_label" tells how many meshes the running segmentation meshing makes.
    bool m_segCountShown = false;
    bool m_createMeshHeld = false;
    bool m_trimHeld = false;
    bool m_saveMaskPending = false;
    int m_heldRoiId = 0;
    int m_heldMaskId = -1;
    bool m_supervoxelHeld = false;
    float m_createMeshTime = 0.0f, m_trimTime = 0.0f, m_deleteRoiTime = 0.0f, m_deleteMaskTime = 0.0f,
          m_supervoxelTime = 0.0f;
    int m_heldPointer = 0;
    int m_currentTab = 0;

    static bool s_supervoxelsRunning;
};
