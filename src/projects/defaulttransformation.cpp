/*
 * Keeps a position, rotation, uniform scale and voxel scale, and rebuilds each matrix from them on
 * every call, so a setter takes effect at once and no cached matrix can go stale. The box enters
 * no matrix; it only shapes the outline, the normalization scale and the reset placement.
 * Decomposition, reset position and dashes come from TransformationDetail.
 */
#include "projects/defaulttransformation.h"

#include <glm/gtc/matrix_transform.hpp>

#include "projects/transformationdetail.h"
#include "sbframework/sbsourcename.h"

namespace
{
// The line the assertion of a NaN transform reports (under this source's name).
constexpr int kNaNLine = 127;
} // namespace

void DefaultTransformation::DrawBoundingBox(GeometryRenderer* renderer, const glm::ivec4& colour)
{
    float dash = 0.0f;
    if (TransformationDetail::BoundingBoxDash(m_box, GetScale(), GetCorrectedTransform(), SB_SOURCE_NAME,
                                              kNaNLine, dash))
        TransformationDetail::DrawDashedBox(renderer, m_box, dash, colour);
}

glm::mat4 DefaultTransformation::GetTransform() const
{
    // Applied right to left: with position (1, 0, 0), no rotation and scale 2, model point (1, 1,
    // 1) goes to (3, 2, 2).
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation *
           glm::scale(glm::mat4(1.0f), glm::vec3(m_scale));
}

glm::mat4 DefaultTransformation::GetCorrectedTransform() const
{
    return GetTransform() * glm::scale(glm::mat4(1.0f), m_voxelScale);
}

void DefaultTransformation::SetTransform(const glm::mat4& world)
{
    // Decomposed into a local first, so a refused matrix changes none of the three members. The
    // voxel scale stays as it is, so the input must be a model-to-world matrix, not a corrected
    // one.
    TransformationDetail::Placement placement;
    if (!TransformationDetail::Decompose(world, placement, "DefaultTransformation::SetTransform", true))
        return;
    m_position = placement.position;
    m_scale = placement.scale;
    m_rotation = placement.rotation;
}

glm::mat4 DefaultTransformation::GetInverseTransform() const
{
    return glm::scale(glm::mat4(1.0f), glm::vec3(1.0f / m_scale)) * glm::transpose(m_rotation) *
           glm::translate(glm::mat4(1.0f), -m_position);
}

glm::mat4 DefaultTransformation::GetInverseCorrectedTransform() const
{
    return glm::inverse(GetCorrectedTransform());
}

void DefaultTransformation::Reset()
{
    // The position depends on the new scale, so that comes first: a box 100 wide gives 0.01.
    const float s = GetNormalizationScale();
    m_position = TransformationDetail::ResetPosition(m_box, s);
    m_rotation = glm::mat4(1.0f);
    m_scale = s;
}

ITransformation::Ray DefaultTransformation::InverseTransformRay(const Ray& ray) const
{
    const glm::mat4 inverse = GetInverseTransform();
    // The direction is not normalized again, so a ray parameter t means the same point in both
    // spaces.
    return Ray{glm::vec3(inverse * glm::vec4(ray.origin, 1.0f)),
               glm::vec3(inverse * glm::vec4(ray.direction, 0.0f))};
}

glm::vec3 DefaultTransformation::WorldToVoxel(const glm::vec3& p) const
{
    return glm::vec3(GetInverseCorrectedTransform() * glm::vec4(p, 1.0f));
}

glm::vec3 DefaultTransformation::VoxelToWorld(const glm::vec3& p) const
{
    return glm::vec3(GetCorrectedTransform() * glm::vec4(p, 1.0f));
}

float DefaultTransformation::WorldToVoxelDistance(float distance) const
{
    // With w = 0 the position drops out. At scale 0.01 and voxel scale 1, a distance of 0.5 gives
    // 50.
    return glm::length(GetInverseCorrectedTransform() * glm::vec4(distance, 0.0f, 0.0f, 0.0f));
}

float DefaultTransformation::GetNormalizationScale() const
{
    return TransformationDetail::NormalizationScale(m_box);
}
