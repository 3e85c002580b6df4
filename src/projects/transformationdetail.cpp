/*
 * Turns matrices into placements, and boxes into the scales, positions and dash lengths a
 * transformation needs. The caller passes its matrix or box in and stores what comes back.
 * NormalizationScale supplies the scale for ResetPosition, and BoundingBoxDash has to return true
 * before its dash length goes to DrawDashedBox. A refusal leaves the output parameter as it was,
 * so a caller can stop there with its old state intact.
 */
#include "projects/transformationdetail.h"

#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "geometryrenderer/usergeometrysync.h"

#include <cmath>

#include "logging.h"
#include "sbframework/sbassert.h"

namespace TransformationDetail
{
bool Decompose(const glm::mat4& m, Placement& out, const char* who, bool keepRow3)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
            {
                Print(PRINT_WARNING,
                      "%s: the matrix holds a non-finite element at [%d][%d]; the placement is kept", who, c,
                      r);
                return false;
            }
    const float scale =
        (glm::length(glm::vec3(m[0])) + glm::length(glm::vec3(m[1])) + glm::length(glm::vec3(m[2]))) *
        0.33333334f;
    // The negated comparison also refuses NaN, and the second test catches finite columns whose
    // length overflows to infinity.
    if (!(scale > 0.0f) || !std::isfinite(scale))
    {
        Print(PRINT_WARNING, "%s: the matrix has axes of mean length %g, no placement; the placement is kept",
              who, double(scale));
        return false;
    }
    out.position = glm::vec3(m[3]);
    out.scale = scale;
    const float inverse = 1.0f / scale;
    // Starting from the identity leaves column 3 at (0, 0, 0, 1). Axis columns of lengths 1, 2 and
    // 3 give scale 2 and end up 0.5, 1 and 1.5 long.
    out.rotation = glm::mat4(1.0f);
    for (int c = 0; c < 3; ++c)
        out.rotation[c] = glm::vec4(glm::vec3(m[c]) * inverse, keepRow3 ? m[c][3] * inverse : 0.0f);
    return true;
}

float NormalizationScale(const ITransformation::BoundingBox& box)
{
    const glm::vec3 d = box.max - box.min;
    // The last test that holds wins; with no test holding (NaN extents) the extent stays 0.
    float extent = 0.0f;
    if (d.x >= d.y && d.x >= d.z)
        extent = d.x;
    if (d.y >= d.z && d.y >= d.x)
        extent = d.y;
    if (d.z >= d.x && d.z >= d.y)
        extent = d.z;
    const float s = 1.0f / extent;
    // An extent of 0 divides to infinity and becomes 0.01; a box 512 long gives 1/512, about
    // 0.00195.
    return std::isinf(s) ? 0.01f : s;
}

glm::vec3 ResetPosition(const ITransformation::BoundingBox& box, float s)
{
    // With z from 0 to 10 and s = 0.1, the position is 1.2 - 0.5 = 0.7, and the centre at 5 lands
    // at 0.5 + 0.7 = 1.2.
    return glm::vec3(-(box.min.x + box.max.x) / 2.0f * s, -(box.min.y + box.max.y) / 2.0f * s,
                     1.2f - (box.min.z + box.max.z) / 2.0f * s);
}

bool BoundingBoxDash(const ITransformation::BoundingBox& box, float scale, const glm::mat4& corrected,
                     const char* source, int line, float& dashLength)
{
    if (glm::length(box.max - box.min) * scale >= 100.0f)
        return false;
    if (box.min == box.max)
        return false;
    if (std::isnan(corrected[0][0]) || std::isnan(corrected[1][1]) || std::isnan(corrected[2][2]))
    {
        VXASSERT_AT_TEXT(source, line, "false", false, "GetCorrectedTransform returned NaNs");
        return false;
    }
    // With w = 0 the translation drops out; at a uniform scale of 0.01 the dash is 10 voxels long.
    dashLength = glm::length(glm::inverse(corrected) * glm::vec4(0.1f, 0.0f, 0.0f, 0.0f));
    return true;
}

void DrawDashedBox(GeometryRenderer* renderer, const ITransformation::BoundingBox& box, float dashLength,
                   const glm::ivec4& colour)
{
    if (!renderer)
    {
        // Only a project without a core has no geometry buffers; the call point is reported once.
        static bool reported = false;
        if (!reported)
        {
            reported = true;
            Print(PRINT_WARNING, "Bounding box (%g %g %g)..(%g %g %g) not drawn: no geometry renderer was given",
                  double(box.min.x), double(box.min.y), double(box.min.z), double(box.max.x), double(box.max.y),
                  double(box.max.z));
        }
        return;
    }
    // A scratch recorder: the box is not part of the geometry shared with other users.
    UserGeometrySync scratch;
    DrawBox(renderer, scratch, box.min, box.max, glm::mat4(1.0f), dashLength, 0.005f, colour);
}
} // namespace TransformationDetail
