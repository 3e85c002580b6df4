// Frustum: the six planes and eight corners of a view volume, for culling boxes.
//
// Built from a 4x4 matrix M (column-major, acting on column vectors) that maps the space of
// the boxes to clip space. With row i of M written r_i, the planes are r3 - r0 (right),
// r3 + r0 (left), r3 + r1 (bottom), r3 - r1 (top), r3 - r2 (far) and r3 + r2 (near), each
// divided by the length of its xyz part; a point p is inside plane q when q.xyz . p + q.w >= 0.
// The corners are the intersections of three planes each: (1, 2, 4), (0, 2, 4), (0, 3, 4),
// (1, 3, 4), (1, 2, 5), (0, 2, 5), (0, 3, 5), (1, 3, 5); three planes without a single common
// point give the corner (0, 0, 0).
//
// A value type; no GL, no threads of its own.
#pragma once

#include <array>

#include <glm/glm.hpp>

class Frustum
{
public:
    Frustum() = default;
    explicit Frustum(const glm::mat4& m);

    // False when the box (min and max corners) lies wholly outside: either all eight box
    // corners are below one plane (a comparison that fails to order, with NaN, counts as
    // below), or all eight frustum corners lie beyond the same face of the box. True
    // otherwise (the box intersects or may intersect the frustum).
    bool IntersectsBox(const glm::vec3& min, const glm::vec3& max) const;

    const std::array<glm::vec4, 6>& GetPlanes() const { return m_planes; }
    const std::array<glm::vec3, 8>& GetCorners() const { return m_corners; }

private:
    std::array<glm::vec4, 6> m_planes{};
    std::array<glm::vec3, 8> m_corners{};
};
