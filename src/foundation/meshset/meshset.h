// MeshSet: the surface meshes of one voxel project.
//
// So far the bounding box, which the desktop trackball uses to size its cut plane when a
// project has no volume extent, the cut planes the voxel project mirrors into the set so
// that the meshes are clipped like the volume, and the review state the mesh-review markers
// read; the mesh subsystem builds the set itself.
#pragma once

#include <memory>

#include <glm/glm.hpp>

class MeshRecord;


class MeshSet
{
public:
    // An axis-aligned box.
    struct BoundingBox
    {
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
    };

    virtual ~MeshSet() = default;

    // The box around every mesh of the set, transformed into project space. It always
    // contains the origin (an empty set gives the box of the origin alone).
    virtual BoundingBox GetBoundingBox() const = 0;

    // Cut plane index (0 to 9) in project space, as the octree driver holds it; a set that
    // clips no meshes ignores it.
    virtual void SetCutPlane(const glm::vec4& plane, int index) {}
    // How many of the planes (from index 0) clip the meshes.
    virtual void SetCutPlaneCount(int count) {}
    // Shows only the meshes that touch the region-of-interest box of the owning project's ROI
    // manager; the ROI manager calls it when the selected region changes. A set without meshes
    // has nothing to hide.
    virtual void ApplyRoiVisibility() {}

    // Mesh review: whether the set is in review mode, and the record under review (null when
    // none). A set that does not review reports neither.
    virtual bool GetMeshReviewMode() const { return false; }
    virtual std::shared_ptr<MeshRecord> GetReviewedMesh() const { return nullptr; }
    // The set's transform times its normalisation matrix (model space to project space).
    virtual glm::mat4 GetModelMatrix() const { return glm::mat4(1.0f); }
};
