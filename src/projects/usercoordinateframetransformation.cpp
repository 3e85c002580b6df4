/*
 * Composes a world placement from a frame and a local placement, and carries points, rays and
 * distances from world space into frame or voxel space. No product is cached: matrices are rebuilt
 * from the stored parts on request, so a setter takes effect at the next call. Setters that take a
 * world placement store it relative to the frame held at that moment, so a new frame has to be set
 * before them. Setters that take a whole matrix decompose it into a temporary and assign members
 * only on success.
 */
#include "projects/usercoordinateframetransformation.h"

#include <glm/gtc/matrix_transform.hpp>

#include "projects/transformationdetail.h"
#include "sbframework/sbsourcename.h"

namespace
{
// The line the assertion of a NaN transform reports (under this source's name).
constexpr int kNaNLine = 161;
} // namespace

glm::mat4 UserCoordinateFrameTransformation::Frame() const
{
    // The rotation applies first, so the frame turns about its own origin and not about the
    // world's.
    return glm::translate(glm::mat4(1.0f), m_frameOrigin) * m_frameRotation;
}

void UserCoordinateFrameTransformation::SetRotation(const glm::mat4& rotation)
{
    // Kept relative to the frame, so a later change of the frame rotation turns the project along
    // with it.
    m_localRotation = glm::inverse(m_frameRotation) * rotation;
}

void UserCoordinateFrameTransformation::DrawBoundingBox(GeometryRenderer* renderer, const glm::ivec4& colour)
{
    float dash = 0.0f;
    if (TransformationDetail::BoundingBoxDash(m_box, GetScale(), GetCorrectedTransform(), SB_SOURCE_NAME,
                                              kNaNLine, dash))
        TransformationDetail::DrawDashedBox(renderer, m_box, dash, colour);
}

glm::mat4 UserCoordinateFrameTransformation::GetTransform() const
{
    return Frame() * GetLocalTransform();
}

glm::mat4 UserCoordinateFrameTransformation::GetCorrectedTransform() const
{
    // The voxel scale stands rightmost and so stretches along the volume's own axes before any
    // rotation.
    return GetTransform() * glm::scale(glm::mat4(1.0f), m_voxelScale);
}

void UserCoordinateFrameTransformation::SetTransform(const glm::mat4& world)
{
    TransformationDetail::Placement placement;
    if (!TransformationDetail::Decompose(glm::inverse(Frame()) * world, placement,
                                         "UserCoordinateFrameTransformation::SetTransform"))
        return;
    m_localPosition = placement.position;
    m_localRotation = placement.rotation;
    m_scale = glm::vec3(placement.scale);
}

void UserCoordinateFrameTransformation::SetCoordinateFrame(const glm::mat4& frame)
{
    TransformationDetail::Placement placement;
    if (!TransformationDetail::Decompose(frame, placement,
                                         "UserCoordinateFrameTransformation::SetCoordinateFrame"))
        return;
    // The scale is left out, so a frame matrix uniformly scaled by 2 is stored with unit axes. The
    // local placement is untouched, which makes the project move along with the new frame.
    m_frameOrigin = placement.position;
    m_frameRotation = placement.rotation;
}

void UserCoordinateFrameTransformation::SetLocalTransform(const glm::mat4& local)
{
    TransformationDetail::Placement placement;
    if (!TransformationDetail::Decompose(local, placement,
                                         "UserCoordinateFrameTransformation::SetLocalTransform"))
        return;
    m_localPosition = placement.position;
    m_localRotation = placement.rotation;
    m_scale = glm::vec3(placement.scale);
}

glm::mat4 UserCoordinateFrameTransformation::GetInverseTransform() const
{
    return glm::inverse(GetTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetInverseCorrectedTransform() const
{
    return glm::inverse(GetCorrectedTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetLocalTransform() const
{
    return glm::translate(glm::mat4(1.0f), m_localPosition) * m_localRotation *
           glm::scale(glm::mat4(1.0f), m_scale);
}

void UserCoordinateFrameTransformation::Reset()
{
    // The default box from -1 to 1 gives s = 0.5 and local position (0, 0, 1.2). The voxel scale
    // does not enter.
    const float s = GetNormalizationScale();
    m_localPosition = TransformationDetail::ResetPosition(m_box, s);
    m_localRotation = glm::mat4(1.0f);
    m_scale = glm::vec3(s);
}

ITransformation::Ray UserCoordinateFrameTransformation::InverseTransformRay(const Ray& ray) const
{
    const glm::mat4 inverse = glm::inverse(Frame());
    // w = 1 lets the frame origin shift the point, while w = 0 keeps it out of the direction.
    return Ray{glm::vec3(inverse * glm::vec4(ray.origin, 1.0f)),
               glm::vec3(inverse * glm::vec4(ray.direction, 0.0f))};
}

glm::vec3 UserCoordinateFrameTransformation::WorldToVoxel(const glm::vec3& p) const
{
    return glm::vec3(GetInverseCorrectedTransform() * glm::vec4(p, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::VoxelToWorld(const glm::vec3& p) const
{
    return glm::vec3(GetCorrectedTransform() * glm::vec4(p, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::WorldToUserCoordinates(const glm::vec3& p) const
{
    // Only the frame is undone; unlike in WorldToVoxel, the local placement and the voxel scale
    // stay out.
    return glm::vec3(glm::inverse(Frame()) * glm::vec4(p, 1.0f));
}

float UserCoordinateFrameTransformation::WorldToVoxelDistance(float distance) const
{
    // Column 0 is the voxel-space image of one world unit along x. At scale 0.01 and voxel scale 1
    // it is 100 long, so a distance of 0.5 becomes 50. With unequal voxel scales the result
    // depends on how the volume is turned, since only the world x axis is measured.
    return distance * glm::length(GetInverseCorrectedTransform()[0]);
}

float UserCoordinateFrameTransformation::GetNormalizationScale() const
{
    return TransformationDetail::NormalizationScale(m_box);
}
