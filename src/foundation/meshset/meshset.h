// MeshSet: the surface meshes of one voxel project.
//
// So far only the bounding box, which the desktop trackball uses to size its cut plane when a
// project has no volume extent; the mesh subsystem builds the set itself.
#pragma once

#include <glm/glm.hpp>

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
};
