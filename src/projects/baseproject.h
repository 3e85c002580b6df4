// BaseProject: the open project as the rest of the system sees it.
//
// So far only what the desktop controllers and the core's project binding need: the project's
// transformation (placement in the world), the flag that tells its dependants the placement
// changed, the on-screen cut plane and the conversion to the voxel project behind it. The
// project subsystem grows this class into the full project.
//
// Projects are owned by the core object (Core::SetProject) and deleted through the virtual
// destructor. They are used on the frame-loop thread.
#pragma once

#include <glm/glm.hpp>

class ITransformation;
class VoxelProject;

class BaseProject
{
public:
    virtual ~BaseProject() = default;
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    // The project's placement; never null for an open project. Not owned by BaseProject: the
    // subclass creates it and keeps it alive.
    ITransformation* GetTransformation() const { return m_transformation; }
    // Set when the placement changed, so that its dependants (the other users of a shared
    // scene among them) pick it up.
    bool GetIsTransformationDirty() const { return m_isTransformationDirty; }
    void SetIsTransformationDirty(bool dirty) { m_isTransformationDirty = dirty; }

    // Sets the project's on-screen cut plane in model space (normal in x, y, z; offset along
    // it in w); share also sends it to the other users. A project without cut planes ignores
    // it.
    virtual void SetCutPlaneObject(const glm::vec4& plane, bool share = false) {}
    // The voxel project behind this project: the project itself for a voxel project, null for
    // other kinds.
    virtual VoxelProject* ToVoxelProject() { return nullptr; }
    // Whether this is the attached project (the second project shown beside the bound one),
    // which shares its settings under the attached forms of the shared-state items.
    bool GetIsAttached() const { return m_isAttached; }

protected:
    BaseProject() = default;

    ITransformation* m_transformation = nullptr;
    bool m_isTransformationDirty = false;
    bool m_isAttached = false;
};
