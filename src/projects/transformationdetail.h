// What the two transformations share: taking a placement apart, the normalisation scale of a
// box and the checks before a bounding box is drawn.
#pragma once

#include <glm/glm.hpp>

#include "projects/itransformation.h"

namespace TransformationDetail
{
// A placement taken from a matrix: the translation (column 3), the uniform scale (the mean
// length of the three axis columns) and the rotation (the axis columns divided by that scale,
// column 3 (0, 0, 0, 1)). The rotation's row 3 is 0 in columns 0 to 2, or, with keepRow3, those
// elements of the matrix divided by the scale as well.
struct Placement
{
    glm::vec3 position{0.0f};
    glm::mat4 rotation{1.0f};
    float scale = 1.0f;
};

// False (with a warning naming who asked) for a matrix that holds no placement: a
// non-finite element, or axis columns of mean length 0 (the rotation would be a division by
// 0). A shear or unequal axis lengths are taken as they come: the mean becomes the scale and
// the rotation is not orthonormal.
bool Decompose(const glm::mat4& m, Placement& out, const char* who, bool keepRow3 = false);

// 1 / the largest extent of the box; 0.01 when that is not finite (largest extent 0).
float NormalizationScale(const ITransformation::BoundingBox& box);

// The local position that Reset gives for the box at scale s: the box centre lands at
// (0, 0, 1.2).
glm::vec3 ResetPosition(const ITransformation::BoundingBox& box, float s);

// Whether a bounding box is drawn, and with which dash length: nothing for a box whose
// diagonal times scale is 100 or more, for a box with min equal to max, and (after the
// assertion "GetCorrectedTransform returned NaNs" at source and line) for a corrected
// transform with NaN on its diagonal. The dash length is one tenth of a world unit in voxel
// space.
bool BoundingBoxDash(const ITransformation::BoundingBox& box, float scale, const glm::mat4& corrected,
                     const char* source, int line, float& dashLength);

// Draws the twelve dashed edges of box (voxel space) into renderer with line width 0.005.
void DrawDashedBox(GeometryRenderer* renderer, const ITransformation::BoundingBox& box, float dashLength,
                   const glm::ivec4& colour);
} // namespace TransformationDetail
