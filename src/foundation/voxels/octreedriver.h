// OctreeDriver: the level-of-detail engine of one open voxel project.
//
// So far only the cut-plane list that the desktop controllers share with other users; the
// volume-rendering subsystem builds the driver itself (block selection, streaming, drawing).
#pragma once

#include <vector>

#include <glm/glm.hpp>

class OctreeDriver
{
public:
    virtual ~OctreeDriver() = default;

    // A copy of the driver's current cut planes (normal in x, y, z; offset in w), taken under
    // the driver's plane lock, so any thread may ask.
    virtual std::vector<glm::vec4> GetPlaneList() const = 0;
};
