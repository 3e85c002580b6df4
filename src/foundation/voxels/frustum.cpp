/*
 * Tests axis-aligned boxes against the view volume of a matrix. The constructor takes six
 * inward-facing planes from the matrix rows and intersects them in threes to get eight corners.
 * IntersectsBox then needs only these stored values and rejects a box by plane first, by corner
 * extent second.
 */
#include "foundation/voxels/frustum.h"

namespace
{
// glm indexes by column first, so a row takes one element from each column.
glm::vec4 Row(const glm::mat4& m, int i)
{
    return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]);
}

glm::vec4 Normalised(const glm::vec4& plane)
{
    // A zero normal gives NaN planes, which count every box as outside.
    return plane / glm::length(glm::vec3(plane));
}

// The point on all three planes; (0, 0, 0) when they share no single point.
glm::vec3 Intersection(const glm::vec4& a, const glm::vec4& b, const glm::vec4& c)
{
    const glm::vec3 na(a), nb(b), nc(c);
    const glm::vec3 bc = glm::cross(nb, nc);
    const float determinant = glm::dot(na, bc);
    if (determinant == 0.0f)
        return glm::vec3(0.0f);
    return (-a.w * bc - b.w * glm::cross(nc, na) - c.w * glm::cross(na, nb)) / determinant;
}
} // namespace

Frustum::Frustum(const glm::mat4& m)
{
    const glm::vec4 r0 = Row(m, 0), r1 = Row(m, 1), r2 = Row(m, 2), r3 = Row(m, 3);
    // A clip-space point is inside when -w <= x, y, z <= w, so each plane is row 3 plus or minus
    // another row. kCornerPlanes indexes this order.
    m_planes = {Normalised(r3 - r0), Normalised(r3 + r0), Normalised(r3 + r1),
                Normalised(r3 - r1), Normalised(r3 - r2), Normalised(r3 + r2)};
    static const int kCornerPlanes[8][3] = {{1, 2, 4}, {0, 2, 4}, {0, 3, 4}, {1, 3, 4},
                                            {1, 2, 5}, {0, 2, 5}, {0, 3, 5}, {1, 3, 5}};
    for (int i = 0; i < 8; ++i)
        m_corners[i] = Intersection(m_planes[kCornerPlanes[i][0]], m_planes[kCornerPlanes[i][1]],
                                    m_planes[kCornerPlanes[i][2]]);
}

bool Frustum::IntersectsBox(const glm::vec3& min, const glm::vec3& max) const
{
    for (const glm::vec4& plane : m_planes)
    {
        int below = 0;
        for (int i = 0; i < 8; ++i)
        {
            const glm::vec3 corner((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z);
            const float side = glm::dot(glm::vec3(plane), corner) + plane.w;
            // Negated so that NaN also counts as below.
            if (!(side >= 0.0f))
                ++below;
        }
        if (below == 8)
            return false;
    }
    // Catches large boxes that straddle several planes yet lie wholly beyond the corners on one
    // axis.
    for (int axis = 0; axis < 3; ++axis)
    {
        int beyondMin = 0, beyondMax = 0;
        for (const glm::vec3& corner : m_corners)
        {
            beyondMin += corner[axis] < min[axis];
            beyondMax += corner[axis] > max[axis];
        }
        if (beyondMin == 8 || beyondMax == 8)
            return false;
    }
    return true;
}
