// MeshSelectorToolLogic: points a laser at the surface meshes of the current and the attached
// project, highlights the mesh under the ray and selects it with the trigger; the selected mesh
// gets a floating label (its name in bold and its tags, one per line) beside the controller.
// Radial menu: "Reset Meshes" shows every mesh again, "Hide Selection" hides the selected mesh,
// "Clear Selection" drops the selection, "Create Mask" turns the selected mesh into a region
// mask, "Cancel".
//
// Side 0 of the selection is the bound project's voxel project, side 1 the attached project.
// Threads: the frame-loop thread only.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class MeshManager;
class SurfaceMesh;
class VoxelProject;
namespace SB
{
class Texture;
}

class MeshSelectorToolLogic : public ToolComponent
{
public:
    static int GetComponentTypeId();
    explicit MeshSelectorToolLogic(Tool* owner) : ToolComponent(owner) {}

    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    // True when the current project shows no surface mesh, has none waiting to be shown and no
    // mesh work pending; false without a project.
    bool IsUnavailable() override;

    void ResetMeshes();
    void HideSelection();
    void ClearSelection();
    void CreateMask();

    // The label text of a mesh: "<b>" name "</b>", then "<n>" and each tag.
    static std::string LabelText(const std::string& name, const std::vector<std::string>& tags);

    // Where the mask of a mesh goes: the mesh's box (minimum, maximum corner in mesh space) put
    // through meshToProject, its axis-aligned bounds clamped into the project's frame (lo, hi),
    // and the matrix that maps mask voxel coordinates (0 to volumeSize per axis across lo to hi)
    // back into mesh space. False when the volume size has an axis below 1.
    struct MaskPlacement
    {
        glm::vec3 lo{0.0f};
        glm::vec3 hi{0.0f};
        glm::mat4 voxelToMesh{1.0f};
    };
    static bool PlaceMask(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::vec3& frameMin,
                          const glm::vec3& frameMax, const glm::mat4& meshToProject, const glm::ivec3& volumeSize,
                          MaskPlacement& placement);

private:
    // The trigger's choice on one side: the mesh under the ray becomes the selection, or the
    // selection is cleared (nothing under the ray, or the selected mesh itself).
    void Select(VoxelProject* project);
    void DrawRay(VoxelProject* project);
    void DrawLabel(VoxelProject* project);

    // "citationBackground.pvr", then the radial icons "Transformation_ResetMesh.pvr", "hide.pvr",
    // "Decorator_ArrowX.pvr" and "mask.pvr".
    std::array<std::shared_ptr<SB::Texture>, 5> m_textures;
};
