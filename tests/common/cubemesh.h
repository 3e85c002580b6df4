// A closed cube mesh for drawing tests: half side h about c, each corner's normal along its
// diagonal, outward faces counter-clockwise seen from outside, uploaded (needs a GL context).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/meshset/surfacemesh.h"

namespace TestUtil
{
inline std::shared_ptr<SurfaceMesh> CubeMesh(const std::string& name, const glm::vec3& c = glm::vec3(0.0f),
                                             float h = 1.0f)
{
    auto mesh = std::make_shared<SurfaceMesh>(name);
    std::vector<float> words;
    for (int i = 0; i < 8; ++i)
    {
        // The corner's direction as the packed normal: floor(127 / sqrt(3)) = 73 per axis.
        const int8_t n[4] = {int8_t((i & 1) ? 73 : -73), int8_t((i & 2) ? 73 : -73), int8_t((i & 4) ? 73 : -73), 0};
        float normal;
        std::memcpy(&normal, n, 4);
        words.insert(words.end(),
                     {c.x + ((i & 1) ? h : -h), c.y + ((i & 2) ? h : -h), c.z + ((i & 4) ? h : -h), normal});
    }
    mesh->SetVertexData(words, 4);
    std::vector<uint16_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh->SetIndices16(idx);
    mesh->SetBoundingBox(c - glm::vec3(h), c + glm::vec3(h));
    mesh->BuildCollisionModel(false);
    mesh->Upload(false);
    return mesh;
}
} // namespace TestUtil
