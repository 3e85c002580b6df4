#include "projectfileio/coordinateframe.h"

#include <cmath>
#include <limits>

namespace ProjectIO
{
CoordinateFrame::CoordinateFrame() : m_origin(0), m_units(0), m_voxelSize(1.0f), m_extent(0.0f) {}

CoordinateFrame::CoordinateFrame(const glm::vec3& voxelSize, const glm::vec3& extent)
    : m_origin(0), m_units(0), m_voxelSize(voxelSize), m_extent(extent)
{
}

glm::vec3 CoordinateFrame::ToCustomFrame(const glm::vec3& p, int a, int b) const
{
    const int o = m_origin;
    const int u = m_units;
    const glm::vec3& s = m_voxelSize;
    const glm::vec3 h = m_extent * 0.5f;

    // Shifts between the two origins, in voxels.
    auto shift = [&](glm::vec3 q) {
        if (o == 0 && a == 1)
            q -= h;
        else if (o == 1 && a == 0)
            q += h;
        return q;
    };

    if (u == 1 && b == 0)
        return shift(p) * s;
    if (u == 0 && b == 1)
        return shift(p / s);
    if (a != o)
    {
        glm::vec3 k = (u == 1) ? s : glm::vec3(1.0f);
        if (o == 1 && a == 0)
            return p + h * k;
        if (o == 0 && a == 1)
            return p - h * k;
    }
    return p;
}

glm::vec3 CoordinateFrame::FromCustomFrame(const glm::vec3& p, int a, int b) const
{
    CoordinateFrame target(*this);
    target.m_origin = a;
    target.m_units = b;
    return target.ToCustomFrame(p, m_origin, m_units);
}

float CoordinateFrame::ToCustomFrame(float r, int a) const
{
    const glm::vec3& s = m_voxelSize;
    if (m_units == 1)
        return a != 0 ? r : r * ((s.y + s.x + s.z) * 0.33333334f);
    if (m_units == 0 && a == 1)
        return r * (3.0f / (s.y + s.x + s.z));
    return r;
}

float CoordinateFrame::FromCustomFrame(float r, int t) const
{
    const glm::vec3& s = m_voxelSize;
    const float m = (s.y + s.x + s.z) * 0.33333334f;
    if (t == 1)
        return m_units != 0 ? r : m * r;
    if (t == 0 && m_units == 1)
        return r / m;
    return r;
}

float PhysicalToVoxels(float physical, float voxelSize)
{
    if (voxelSize == 0.0f || !std::isfinite(voxelSize) || !std::isfinite(physical))
        return physical;
    const double quotient = double(physical) / double(voxelSize);
    const float nearest = float(quotient);
    // The product rounds, so the voxel value that gave physical lies within an ulp or two of the
    // quotient; of those whose product is physical again, the nearest to the quotient.
    float candidates[5];
    candidates[2] = nearest;
    candidates[1] = std::nextafter(nearest, -std::numeric_limits<float>::infinity());
    candidates[0] = std::nextafter(candidates[1], -std::numeric_limits<float>::infinity());
    candidates[3] = std::nextafter(nearest, std::numeric_limits<float>::infinity());
    candidates[4] = std::nextafter(candidates[3], std::numeric_limits<float>::infinity());
    float best = nearest;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (float candidate : candidates)
    {
        const float product = candidate * voxelSize; // single precision, as loading multiplies
        if (product != physical)
            continue;
        const double distance = std::fabs(double(candidate) - quotient);
        if (distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

glm::vec3 PhysicalToVoxels(const glm::vec3& physical, const glm::vec3& voxelSize)
{
    return glm::vec3(PhysicalToVoxels(physical.x, voxelSize.x), PhysicalToVoxels(physical.y, voxelSize.y),
                     PhysicalToVoxels(physical.z, voxelSize.z));
}
} // namespace ProjectIO
