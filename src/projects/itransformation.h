// ITransformation: how a project's volume is placed in the world, and the mappings of points,
// rays and lengths between the world and the volume.
//
// Spaces:
// - world space: the scene;
// - voxel space: the space of the bounding box and of the volume (projects centre the box on
//   the origin: min is minus half the project's dimensions, max plus half);
//   GetCorrectedTransform maps it to the world;
// - model space: voxel space multiplied per axis by the voxel scale; GetTransform maps it to
//   the world (GetCorrectedTransform = GetTransform x S(voxel scale)).
//
// The placement is a position, a rotation and a uniform scale. Matrices are 4 x 4 single
// precision, column-major, acting on column vectors (p' = M x p); placements compose as
// translation x rotation x scale. WorldToVoxel and VoxelToWorld apply the affine matrix
// without a division by w.
//
// Implementations: DefaultTransformation (no user coordinate frame) and
// UserCoordinateFrameTransformation (the one every project uses). The virtual operations are
// declared in their fixed slot order.
//
// Threads: a transformation belongs to its project and is used on the frame-loop thread.
#pragma once

#include <glm/glm.hpp>

class GeometryRenderer;

class ITransformation
{
public:
    // The box of the volume in voxel space.
    struct BoundingBox
    {
        glm::vec3 min{-1.0f, -1.0f, -1.0f};
        glm::vec3 max{1.0f, 1.0f, 1.0f};
    };
    struct Ray
    {
        glm::vec3 origin{0.0f};
        glm::vec3 direction{0.0f};
    };

    // Slot 0.
    virtual ~ITransformation() = default;

    // Slots 1, 2.
    virtual BoundingBox GetBoundingBox() const = 0;
    virtual void SetBoundingBox(const BoundingBox& box) = 0;
    // Slots 3 to 5: the placement's position, rotation (a mat4 without translation) and
    // uniform scale.
    virtual void SetPosition(const glm::vec3& position) = 0;
    virtual void SetRotation(const glm::mat4& rotation) = 0;
    virtual void SetScale(float scale) = 0;
    // Slots 6, 7: the user coordinate frame; no effect without one.
    virtual void SetCoordinateFrameOrigin(const glm::vec3&) {}
    virtual void SetCoordinateFrameRotation(const glm::mat4&) {}
    // Slots 8, 9: the per-axis voxel size factors.
    virtual void SetVoxelScale(const glm::vec3& voxelScale) = 0;
    virtual glm::vec3 GetVoxelScale() const = 0;
    // Slots 10 to 12.
    virtual glm::vec3 GetPosition() const = 0;
    virtual glm::mat4 GetRotation() const = 0;
    virtual float GetScale() const = 0;
    // Slots 13, 14: the origin (0, 0, 0) and the identity without a user coordinate frame.
    virtual glm::vec3 GetCoordinateFrameOrigin() const { return glm::vec3(0.0f); }
    virtual glm::mat4 GetCoordinateFrameRotation() const { return glm::mat4(1.0f); }
    // Slot 15: draws the box dashed into renderer, whose contents the project places in the
    // world with its corrected transform (colour 0-255 per component).
    virtual void DrawBoundingBox(GeometryRenderer* renderer, const glm::ivec4& colour) = 0;
    // Slot 16: model space to world.
    virtual glm::mat4 GetTransform() const = 0;
    // Slot 17: voxel space to world: GetTransform x S(voxel scale).
    virtual glm::mat4 GetCorrectedTransform() const = 0;
    // Slot 18: takes the placement from a world matrix (position, mean axis length as the
    // uniform scale, the axes divided by it as the rotation).
    virtual void SetTransform(const glm::mat4& world) = 0;
    // Slot 19: the user coordinate frame from a matrix; no effect without one.
    virtual void SetCoordinateFrame(const glm::mat4&) {}
    // Slot 20: the placement inside the user coordinate frame.
    virtual void SetLocalTransform(const glm::mat4& local) = 0;
    // Slots 21, 22: world to model space, world to voxel space.
    virtual glm::mat4 GetInverseTransform() const = 0;
    virtual glm::mat4 GetInverseCorrectedTransform() const = 0;
    // Slot 23.
    virtual glm::mat4 GetLocalTransform() const = 0;
    // Slot 24: the box centre to (0, 0, 1.2) (in the user frame), its largest side one unit
    // long, no rotation.
    virtual void Reset() = 0;
    // Slot 25.
    virtual Ray InverseTransformRay(const Ray& ray) const = 0;
    // Slots 26, 27.
    virtual glm::vec3 WorldToVoxel(const glm::vec3& p) const = 0;
    virtual glm::vec3 VoxelToWorld(const glm::vec3& p) const = 0;
    // Slot 28: a world point in user-frame coordinates; the point itself without a frame.
    virtual glm::vec3 WorldToUserCoordinates(const glm::vec3& p) const { return p; }
    // Slot 29: a world length along x expressed in voxel space.
    virtual float WorldToVoxelDistance(float distance) const = 0;
    // Slot 30: 1 / the largest extent of the box (0.01 for a box whose largest extent is 0).
    virtual float GetNormalizationScale() const = 0;
    // Slot 31: post-multiplies the rotation: rotation = rotation x m.
    virtual void Rotate(const glm::mat4& m) = 0;
};
