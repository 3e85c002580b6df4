// VoxelProject: a project showing a volume from a project file.
//
// So far only what the desktop controllers need: whether the on-screen cut plane has been set
// up, the project's mesh set and its octree driver. The project subsystem grows this class
// into the full voxel project (opening project files, channels, frames, cut planes).
#pragma once

#include <memory>

#include "projects/baseproject.h"

class MeshSet;
class OctreeDriver;

class VoxelProject : public BaseProject
{
public:
    VoxelProject* ToVoxelProject() override { return this; }

    // Whether the on-screen cut plane has been set up for this project.
    bool HasOnScreenCutPlaneConfig() const { return m_hasOnScreenCutPlaneConfig; }
    void SetHasOnScreenCutPlaneConfig(bool configured) { m_hasOnScreenCutPlaneConfig = configured; }
    // The meshes shown with the volume; may be null.
    std::shared_ptr<MeshSet> GetMeshSetPtr() const { return m_meshSet; }
    // The level-of-detail driver of the volume, owned by the project; may be null.
    OctreeDriver* GetOctree() const { return m_octree.get(); }

protected:
    VoxelProject();
    ~VoxelProject() override;

    bool m_hasOnScreenCutPlaneConfig = false;
    std::shared_ptr<MeshSet> m_meshSet;
    std::unique_ptr<OctreeDriver> m_octree;
};
