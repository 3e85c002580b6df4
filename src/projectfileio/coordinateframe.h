// The user's coordinate frame of a project: where its origin lies (0 the volume centre, 1 the
// volume corner) and its units (0 voxels, 1 voxels times the voxel size), with conversions of
// positions and lengths between any two such conventions.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

namespace ProjectIO
{
class CoordinateFrame
{
public:
    // Centre origin, voxel units, voxel size (1, 1, 1), empty extent.
    CoordinateFrame();
    // extent: the volume size in voxels.
    CoordinateFrame(const glm::vec3& voxelSize, const glm::vec3& extent);

    void SetOrigin(int origin) { m_origin = origin; }
    void SetUnits(int units) { m_units = units; }

    // p given in origin mode `origin` and unit mode `unit`, returned in this frame's modes.
    glm::vec3 ToCustomFrame(const glm::vec3& p, int origin = 0, int unit = 0) const;
    // p given in this frame's modes, returned in origin mode `origin` and unit mode `unit`.
    glm::vec3 FromCustomFrame(const glm::vec3& p, int origin = 0, int unit = 0) const;
    // A length given in unit mode `unit`, returned in this frame's units (anisotropic voxel sizes
    // use their mean).
    float ToCustomFrame(float r, int unit) const;
    // A length in this frame's units, returned in unit mode `unit`.
    float FromCustomFrame(float r, int unit) const;

private:
    // Field order is part of the record: origin mode, unit mode, voxel size, extent in voxels.
    int32_t m_origin;
    int32_t m_units;
    glm::vec3 m_voxelSize;
    glm::vec3 m_extent;
};

// Managers hold positions and lengths in physical units: the stored voxel coordinates times the
// voxel size (per axis, or the mean voxel size for a length), multiplied in single precision when
// the store is loaded. These give the voxel coordinates back for an export: the float whose
// single-precision product with the voxel size is the physical value where there is one (the one
// nearest the quotient), so that loading and exporting are exact inverses; the nearest quotient
// otherwise. A voxel size of 0 or one that is not finite leaves the value as it is.
float PhysicalToVoxels(float physical, float voxelSize);
glm::vec3 PhysicalToVoxels(const glm::vec3& physical, const glm::vec3& voxelSize);
} // namespace ProjectIO
