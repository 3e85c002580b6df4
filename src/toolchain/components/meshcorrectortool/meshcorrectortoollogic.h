// MeshCorrectorToolLogic: the behaviour of the mesh corrector, the VR tool with which a user cuts
// a surface mesh of the current project in two with a plane held in the hand (split mode), joins
// two meshes into one (merge mode) or removes one (delete mode). Every result is a preview until
// the user accepts it from the radial menu; Discard restores the meshes as they were.
//
// States (MeshCorrectorState): SplitSelect -> (trigger on a mesh) SplitMeshChosen -> (trigger:
// cut with the controller's XZ plane) Busy -> SplitPreview (or back to SplitMeshChosen when the
// plane missed); MergeSelect -> MergeFirstChosen -> (trigger on another mesh) Busy ->
// MergePreview; DeleteSelect -> DeleteChosen. Accept from a preview: Busy, then the mode's select
// state; Discard: the mode's select state. The mode commands (radial buttons 2 and 3) switch
// modes, dropping a choice or a preview.
//
// Radial menu: 0 "Accept", 1 "Discard", 2 and 3 the two other modes (blank while a result waits
// for Accept or Discard), 4 "Cancel".
//
// Threads: everything here runs on the frame-loop thread except the geometry of a split or a
// merge, which runs on a worker of the mesh manager's pool and only computes: the result (new
// meshes, whether the cut hit) is handed to a completion that runs on the frame-loop thread and
// there changes the state, the previews, the colour counter, the mesh set and the radial menu.
// Work is queued only while the mesh manager reports no pending work, so the tool's own tasks
// never overlap. A project switch from the wrist menu while Busy is deferred to a later frame
// instead of waiting (the work that ends Busy completes on this same thread).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolchain/components/meshcorrectortool/meshsplitmerge.h"
#include "toolchain/toolcomponent.h"

class MeshManager;
class MeshSet;
class SurfaceMesh;
class VoxelProject;
namespace SB
{
class Texture;
}

enum MeshCorrectorState : int32_t
{
    SplitSelect = 0,
    SplitMeshChosen = 1,
    SplitPreview = 2,
    Busy = 3,
    MergeSelect = 4,
    MergeFirstChosen = 5,
    MergePreview = 6,
    DeleteSelect = 7,
    DeleteChosen = 8
};

class MeshCorrectorToolLogic : public ToolComponent
{
public:
    static int GetComponentTypeId();

    explicit MeshCorrectorToolLogic(Tool* owner);
    ~MeshCorrectorToolLogic() override;

    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Loads the icons and sets the radial menu (no parameter of the element is read).
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    // True when the current project has no mesh shown or waiting to be shown and no mesh work
    // is pending; false without a project.
    bool IsUnavailable() override;

    // Radial menu actions.
    void Accept();
    void Discard();
    void SetSplitMode();
    void SetMergeMode();
    void SetDeleteMode();
    // The wrist menu chose another project: drops a choice or a preview of the previous one.
    void OnWristSelection();
    // Split mode, nothing chosen, colour counter 0 (the meshes' flags are left as they are).
    void Reset();

    MeshCorrectorState GetState() const { return m_state; }
    bool IsConfirmMode() const { return m_confirmMode; }
    int32_t GetNewMeshCounter() const { return m_newMeshCounter; }
    const std::vector<std::shared_ptr<SurfaceMesh>>& GetSelected() const { return m_selected; }
    std::shared_ptr<SurfaceMesh> GetPreviewPositive() const { return m_previewPositive; }
    std::shared_ptr<SurfaceMesh> GetPreviewNegative() const { return m_previewNegative; }
    bool IsWristSelectionDeferred() const { return m_wristSelectionDeferred; }

    // The cut plane of a controller pose in the scene (position, orientation), in the mesh
    // coordinates of a set whose world transform is given: the controller's local XZ plane.
    static SplitPlane CutPlane(const glm::vec3& position, const glm::mat4& orientation, const glm::mat4& setWorld);

private:
    VoxelProject* CurrentProject() const;
    MeshManager* Manager() const;
    std::shared_ptr<MeshSet> Set() const;
    std::shared_ptr<SurfaceMesh> HandMesh() const;
    void Pulse(const SB::VR::IControllerPtr& controller, float strength) const;

    void StartSplit(const SB::VR::IControllerPtr& controller);
    void StartMerge();
    void DrawPointer();
    void DrawCutPlaneMarker();
    void ClearSelection();
    void EnterConfirmMode();
    // Labels, icons and actions of radial buttons 2 and 3: 0 split row, 1 merge, 2 delete,
    // 3 confirm (blank).
    void SetModeButtons(int row);
    void RunWristSelection();
    // Switches to a mode (0 split, 1 merge, 2 delete) and relabels buttons 2 and 3.
    void SetMode(int mode);

    std::vector<SplitPlane> m_planes;
    std::vector<std::shared_ptr<SurfaceMesh>> m_selected;
    std::shared_ptr<SurfaceMesh> m_previewPositive;
    std::shared_ptr<SurfaceMesh> m_previewNegative;
    int32_t m_newMeshCounter = 0;
    MeshCorrectorState m_state = SplitSelect;
    std::array<std::shared_ptr<SB::Texture>, 6> m_icons;
    bool m_confirmMode = false;
    bool m_wristSelectionDeferred = false;
    // Which row buttons 2 and 3 show (see SetModeButtons).
    int m_buttonRow = 0;
    // Completions hold this to find out whether the logic still exists.
    std::shared_ptr<MeshCorrectorToolLogic*> m_alive;
};
