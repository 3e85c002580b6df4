// DefaultTransformation: a placement without a user coordinate frame (position, rotation,
// uniform scale and per-axis voxel scale). GetTransform = T(position) x rotation x S(scale);
// GetCorrectedTransform = GetTransform x S(voxel scale). Its inverse transform assumes an
// orthonormal rotation; the inverse corrected transform is the general inverse.
//
// The combined volume reader keeps two of them; projects use UserCoordinateFrameTransformation.
#pragma once

#include "projects/itransformation.h"

class DefaultTransformation : public ITransformation
{
public:
    // Box (-1, -1, -1)..(1, 1, 1), position 0, identity rotation, scale 1, voxel scale 1.
    DefaultTransformation() = default;

    BoundingBox GetBoundingBox() const override { return m_box; }
    void SetBoundingBox(const BoundingBox& box) override { m_box = box; }
    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetRotation(const glm::mat4& rotation) override { m_rotation = rotation; }
    void SetScale(float scale) override { m_scale = scale; }
    void SetVoxelScale(const glm::vec3& voxelScale) override { m_voxelScale = voxelScale; }
    glm::vec3 GetVoxelScale() const override { return m_voxelScale; }
    glm::vec3 GetPosition() const override { return m_position; }
    glm::mat4 GetRotation() const override { return m_rotation; }
    float GetScale() const override { return m_scale; }
    void DrawBoundingBox(GeometryRenderer* renderer, const glm::ivec4& colour) override;
    glm::mat4 GetTransform() const override;
    glm::mat4 GetCorrectedTransform() const override;
    // Position from column 3, the mean axis length as the scale, the axis columns (all four
    // components) divided by it as the rotation. A matrix with a non-finite element or axes of
    // length 0 is refused with a warning and leaves the placement unchanged.
    void SetTransform(const glm::mat4& world) override;
    void SetLocalTransform(const glm::mat4& local) override { SetTransform(local); }
    // S(1 / scale) x transpose(rotation) x T(-position).
    glm::mat4 GetInverseTransform() const override;
    glm::mat4 GetInverseCorrectedTransform() const override;
    glm::mat4 GetLocalTransform() const override { return GetTransform(); }
    void Reset() override;
    Ray InverseTransformRay(const Ray& ray) const override;
    glm::vec3 WorldToVoxel(const glm::vec3& p) const override;
    glm::vec3 VoxelToWorld(const glm::vec3& p) const override;
    // The length over all four components of inverse corrected transform x (d, 0, 0, 0).
    float WorldToVoxelDistance(float distance) const override;
    float GetNormalizationScale() const override;
    void Rotate(const glm::mat4& m) override { m_rotation = m_rotation * m; }

private:
    BoundingBox m_box;
    glm::vec3 m_position{0.0f};
    glm::mat4 m_rotation{1.0f};
    float m_scale = 1.0f;
    glm::vec3 m_voxelScale{1.0f};
};
