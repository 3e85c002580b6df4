// UserCoordinateFrameTransformation: the placement of every project. It places the volume in
// two stages: a user coordinate frame (an origin and a rotation) in the world, and inside it
// the project's local placement (position, rotation, uniform scale):
//
//     F = T(frame origin) x frame rotation
//     L = T(local position) x local rotation x S(scale)
//     GetTransform = F x L,  GetCorrectedTransform = F x L x S(voxel scale)
//
// The transformation tool sets the frame and the local placement while the user grabs, turns
// and scales the project, and reads points in frame coordinates through
// WorldToUserCoordinates; BaseProject::ResetPositionInRoom sets the frame back to the
// identity. Positions compose without the frame rotation: SetPosition(p) stores
// p - frame origin and GetPosition returns frame origin + local position, while the
// translation of GetTransform is frame origin + frame rotation x local position.
//
// No persistent state of its own: the placement travels to the other users as GetTransform.
#pragma once

#include "projects/itransformation.h"

class UserCoordinateFrameTransformation : public ITransformation
{
public:
    // Box (-1, -1, -1)..(1, 1, 1), voxel scale 1, identity frame and local placement.
    UserCoordinateFrameTransformation() = default;

    BoundingBox GetBoundingBox() const override { return m_box; }
    void SetBoundingBox(const BoundingBox& box) override { m_box = box; }
    // Local position = position - frame origin.
    void SetPosition(const glm::vec3& position) override { m_localPosition = position - m_frameOrigin; }
    // Local rotation = inverse(frame rotation) x rotation, so that GetRotation returns it.
    void SetRotation(const glm::mat4& rotation) override;
    void SetScale(float scale) override { m_scale = glm::vec3(scale); }
    void SetCoordinateFrameOrigin(const glm::vec3& origin) override { m_frameOrigin = origin; }
    void SetCoordinateFrameRotation(const glm::mat4& rotation) override { m_frameRotation = rotation; }
    void SetVoxelScale(const glm::vec3& voxelScale) override { m_voxelScale = voxelScale; }
    glm::vec3 GetVoxelScale() const override { return m_voxelScale; }
    glm::vec3 GetPosition() const override { return m_frameOrigin + m_localPosition; }
    glm::mat4 GetRotation() const override { return m_frameRotation * m_localRotation; }
    float GetScale() const override { return m_scale.x; }
    glm::vec3 GetCoordinateFrameOrigin() const override { return m_frameOrigin; }
    glm::mat4 GetCoordinateFrameRotation() const override { return m_frameRotation; }
    void DrawBoundingBox(GeometryRenderer* renderer, const glm::ivec4& colour) override;
    glm::mat4 GetTransform() const override;
    glm::mat4 GetCorrectedTransform() const override;
    // The local placement from inverse(F) x world. A matrix with a non-finite element or axes
    // of length 0 (here and in the two operations below) is refused with a warning and
    // changes nothing.
    void SetTransform(const glm::mat4& world) override;
    // The frame from a matrix: its translation and rotation; its scale is dropped.
    void SetCoordinateFrame(const glm::mat4& frame) override;
    void SetLocalTransform(const glm::mat4& local) override;
    glm::mat4 GetInverseTransform() const override;
    glm::mat4 GetInverseCorrectedTransform() const override;
    // L.
    glm::mat4 GetLocalTransform() const override;
    // Replaces the local placement (the frame stays): the box centre lands at
    // F x (0, 0, 1.2), its largest side one unit long.
    void Reset() override;
    // The ray in frame coordinates: origin and direction through inverse(F).
    Ray InverseTransformRay(const Ray& ray) const override;
    glm::vec3 WorldToVoxel(const glm::vec3& p) const override;
    glm::vec3 VoxelToWorld(const glm::vec3& p) const override;
    // (inverse(F) x (p, 1)).xyz.
    glm::vec3 WorldToUserCoordinates(const glm::vec3& p) const override;
    // distance x the length of column 0 of the inverse corrected transform (all four
    // components).
    float WorldToVoxelDistance(float distance) const override;
    float GetNormalizationScale() const override;
    // Local rotation = local rotation x m.
    void Rotate(const glm::mat4& m) override { m_localRotation = m_localRotation * m; }

private:
    glm::mat4 Frame() const;

    BoundingBox m_box;
    glm::vec3 m_voxelScale{1.0f};
    glm::vec3 m_localPosition{0.0f};
    glm::mat4 m_localRotation{1.0f};
    glm::vec3 m_scale{1.0f};
    glm::vec3 m_frameOrigin{0.0f};
    glm::mat4 m_frameRotation{1.0f};
};
