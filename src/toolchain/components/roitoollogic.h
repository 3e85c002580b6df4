// RoiToolLogic: the input side of the ROI tool. With it a user draws a box-shaped region of
// interest (ROI) in the current volume, drags its corner and edge handles, saves it (locks it)
// and then paints, picks, merges, deletes and grows masks inside it. One component exists per
// hand that holds the tool; the tool's scene and menu handler reach it through
// Tool::GetComponent<RoiToolLogic>().
//
// Phases, chosen every frame from ROIManager::GetLocked:
//   not locked  - the trigger draws a new box or drags the highlighted handle; the radial menu
//                 offers "Save ROI", "Save ROI for Overlapping Masks" and "Discard ROI";
//   locked      - the trigger applies the mask edit mode (0 Paint, 1 Select, 2 Merge,
//                 3 Delete, 4 Dilate) at the brush point, 0.05 ahead of the controller;
//   surface review - after mesh creation launched from the ROI menu has finished, the radial
//                 menu offers only "Save Surfaces" and "Discard Surfaces".
// Box edits, saving, discarding and mask id changes are repeated on the attached project when
// the core reports one bound to the current project.
//
// Mask ids are 16-bit; 0 is no mask. Single-id ROIs take ids 1 to 255, ROIs for overlapping
// masks ids 1 to 16 (one bit per id). Ids outside the range are never narrowed: the next and
// previous buttons wrap within it, and a paint stroke with an id outside 1 to 255 is not sent
// to the other users (their renderers read the id from the low byte of the flags).
//
// Threads: the frame-loop thread only. The surfaces-pending flag is shared by both hands' tools.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <glm/glm.hpp>

#include "foundation/roimanager/roimanager.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class DenseVoxelRenderer;
class RoiToolScene;
class VoxelProject;

class RoiToolLogic : public ToolComponent
{
public:
    // Mask edit modes of the ROI manager.
    enum Mode : int
    {
        Paint = 0,
        Select = 1,
        Merge = 2,
        Delete = 3,
        Dilate = 4
    };
    // Flag bits of a MaskStroke above the id.
    static constexpr uint32_t kEraseCurrentFlag = 256;
    static constexpr uint32_t kEraseFlag = 512;
    static constexpr uint32_t kClearFlag = 1024;
    static constexpr float kDefaultBrushRadius = 0.02f;
    static constexpr float kProbeRadius = 0.004f;
    static constexpr float kBrushDistance = 0.05f;
    static constexpr float kHandleShowRadius = 0.2f;
    static constexpr float kHandleGrabRadius = 0.03f;

    explicit RoiToolLogic(Tool* owner);
    ~RoiToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Binds the five mask actions; reads nothing from the element. The ten icons are loaded by
    // the first radial menu build.
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // Rebuilds the four radial buttons for the current phase and mode.
    void RefreshRadialMenu();
    // Asks for a mask recount when the masks are shown.
    void RefreshMaskDisplay(bool propagate);
    // True: the surface review buttons; false: the phase's buttons when a project is open.
    void SetSurfaceReviewMenu(bool review);
    // Ends a mask action and a surface review; rebuilds the radial menu.
    void Reset();
    // Mesh creation was launched from the menu: the next finished meshing starts the review.
    static void BeginSurfaceReview() { s_surfacesPending = true; }
    static bool GetSurfacesPending() { return s_surfacesPending; }
    static void SetSurfacesPending(bool pending) { s_surfacesPending = pending; }

    // The mask actions (nothing while surfaces wait, without a project or an unlocked ROI).
    void PickMask();
    void MergeMask();
    void ResetPickedMask();
    void DeleteMask();
    void UndoMaskAction();

    // The radial actions, also reachable from tests.
    void SaveRoi(bool overlap);
    void DiscardRoi();
    void ToggleMaskVisibility();
    // Flips drawing and erasing; masksVisible is the mask visibility when the menu was built.
    void ToggleEraseMode(bool masksVisible = true);
    void StepMaskID(bool next, bool overlap);
    void SaveSurfaces();
    void DiscardSurfaces();

    float GetBrushRadius() const { return m_brushRadius; }
    void SetBrushRadius(float radius) { m_brushRadius = radius; }
    bool IsErasing() const { return m_isErasing; }
    bool IsTriggerHeld() const { return m_isTriggerHeld; }
    bool IsDrawingBox() const { return m_isDrawingBox; }
    bool IsDraggingCorner() const { return m_isDraggingCorner; }
    bool IsDraggingEdge() const { return m_isDraggingEdge; }
    bool IsHandleHighlighted() const { return m_isHandleHighlighted; }
    bool IsReviewingSurfaces() const { return m_isReviewingSurfaces; }
    // Drawing a box or dragging a handle.
    bool IsBusy() const { return m_isDrawingBox || m_isDraggingCorner || m_isDraggingEdge; }

    // --- Rules shared with the menu and tested on their own ------------------------------------

    // The largest id of a mode: 16 for overlapping masks, else 255.
    static uint16_t MaxMaskID(bool overlap) { return overlap ? 16 : 255; }
    // The id after id, wrapping from the largest to 1 (an id outside the range also gives 1).
    static uint16_t NextMaskID(uint16_t id, bool overlap);
    // The id before id, wrapping from 1 to the largest (0 and ids above the range also give it).
    static uint16_t PreviousMaskID(uint16_t id, bool overlap);
    // The entry of the indexed colour table that colours mask id n: ((n - 1) mod 16) + 1, the
    // remainder taking the dividend's sign (id 0 gives entry 0).
    static int MaskColorIndex(int id) { return ((id - 1) % 16) + 1; }
    // The colour of a handle candidate at scene distance d: red close, blue far; green and
    // grabbable below the grab radius.
    static glm::ivec4 HandleColor(float d);
    // The brush-point colour of modes 1 to 4 (Merge: bright while a mask is picked).
    static glm::ivec4 ModeColor(int mode, bool picked);
    // A paint stroke for the other users: id in the low bits, 256 when only the current mask
    // is erased, 512 when erasing, the brush type in the last element of the rotation. False
    // (nothing filled) for an id outside 1 to 255.
    static bool MakeStroke(const glm::vec3& voxel, float radius, uint16_t id, bool eraseCurrent, bool erasing,
                           const glm::mat4& rotation, int brushType, MaskStroke& stroke);
    // The record that clears a whole mask on the other users' volumes: 1024 plus the id, zero
    // position and radius, the identity rotation. False for an id outside 1 to 255.
    static bool MakeClearStroke(uint16_t id, MaskStroke& stroke);

private:
    // What a mask action works on; MaskTarget fills it and answers whether the action may run
    // (no surfaces waiting, a project with a locked ROI and a renderer).
    struct MaskActionTarget
    {
        VoxelProject* project = nullptr;
        ROIManager* roi = nullptr;
        std::shared_ptr<DenseVoxelRenderer> renderer;
    };
    bool MaskTarget(MaskActionTarget& target) const;
    // A probe of the kind at the brush point, 0.004 scene units wide.
    void Probe(MaskActionTarget& target, int kind) const;
    VoxelProject* CurrentProject() const;
    RoiToolScene* Scene() const;
    std::shared_ptr<DenseVoxelRenderer> Renderer(VoxelProject* project) const;
    // The attached project when the core binds one to the current project.
    VoxelProject* BoundAttached() const;
    glm::vec3 BrushPoint() const;
    // The rotation a cube brush and a shared stroke carry (without the brush type).
    glm::mat4 BrushRotation() const;
    void Pulse(const SB::VR::IControllerPtr& controller, float milliseconds) const;
    // The other hand's ROI tool logic (null when it holds another tool).
    RoiToolLogic* OtherHandLogic(const SB::VR::IControllerPtr& controller) const;
    void PaintStroke(VoxelProject* project, DenseVoxelRenderer& renderer, const glm::vec3& point);
    void DrawCube(const glm::ivec4& colour);
    void MaskPhase(VoxelProject* project);
    void BoxPhase(VoxelProject* project);
    // The byte size of the selected region (every channel and frame) as a label beside the
    // brush point.
    void DrawDataSizeLabel(VoxelProject* project);
    void SetButton(int button, const std::shared_ptr<SB::Texture>& icon, const char* label,
                   std::function<void()> callback);
    void SetBlank(int button);
    void LoadIcons();
    void SetEraseButton(bool masksVisible);

    glm::vec3 m_boxStart{0.0f};
    glm::vec3 m_boxEnd{0.0f};
    bool m_isTriggerHeld = false;
    bool m_isDrawingBox = false;
    bool m_boxFinished = false;
    bool m_isDraggingCorner = false;
    bool m_isDraggingEdge = false;
    bool m_isHandleHighlighted = false;
    bool m_isReviewingSurfaces = false;
    bool m_isErasing = false;
    std::function<void()> m_pickMask;
    std::function<void()> m_mergeMask;
    std::function<void()> m_resetPickedMask;
    std::function<void()> m_deleteMask;
    std::function<void()> m_undoMaskAction;
    float m_brushRadius = kDefaultBrushRadius;
    bool m_iconsLoaded = false;
    std::shared_ptr<SB::Texture> m_hideIcon, m_showIcon, m_eraseIcon, m_newIcon, m_checkMarkIcon, m_xIcon,
        m_blankIcon, m_nextIcon, m_previousIcon, m_resetIcon;

    static bool s_surfacesPending;
};
