// ITransformation: how a project's volume is placed in the world.
//
// Voxel space is the space of the project's bounding box; the corrected transform maps it to
// the world. The placement is a position, a rotation and a uniform scale (and a per-axis voxel
// scale inside the corrected transform).
//
// Only the operations that the desktop controllers use are declared so far; the project
// subsystem adds the rest of the interface and its implementations. Matrices are column-major
// and act on column vectors (p' = M x p).
#pragma once

#include <glm/glm.hpp>

class ITransformation
{
public:
    // The box of the volume in voxel space. Projects centre it on the origin: min is minus
    // half the dimensions, max plus half.
    struct BoundingBox
    {
        glm::vec3 min{-1.0f, -1.0f, -1.0f};
        glm::vec3 max{1.0f, 1.0f, 1.0f};
    };

    virtual ~ITransformation() = default;

    virtual BoundingBox GetBoundingBox() const = 0;
    // The uniform scale of the placement.
    virtual void SetScale(float scale) = 0;
    virtual float GetScale() const = 0;
    // The rotation of the placement (a mat4 without translation).
    virtual glm::mat4 GetRotation() const = 0;
    // The voxel-space-to-world matrix.
    virtual glm::mat4 GetCorrectedTransform() const = 0;
    // The world-to-voxel-space matrix: the inverse of GetCorrectedTransform.
    virtual glm::mat4 GetInverseCorrectedTransform() const { return glm::inverse(GetCorrectedTransform()); }
    // Post-multiplies the rotation: rotation = rotation x m.
    virtual void Rotate(const glm::mat4& m) = 0;
};
