#include "foundation/decoratortoolmanager/decoratortoolmanager.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"

void DrawDashedLine(GeometryRenderer* renderer, UserGeometrySync& sync, const glm::vec3& from, const glm::vec3& to,
                    float dashLength, float width, const glm::ivec4& colour)
{
    if (!renderer)
        return;
    const float length = glm::length(to - from);
    // Too many dashes for the edge (or a length that is no number): one solid strip.
    if (!(length / dashLength <= float(2 * kMaxDashes)))
    {
        renderer->AddVertex(from, width, colour);
        renderer->AddVertex(to, width, colour);
        sync.EndLineStrip();
        renderer->EndLineStrip();
        return;
    }
    const glm::vec3 direction = length > 0.0f ? (to - from) / length : glm::vec3(0.0f);
    float t = 0.0f;
    do
    {
        renderer->AddVertex(from + direction * t, width, colour);
        t = std::min(t + dashLength, length);
        renderer->AddVertex(from + direction * t, width, colour);
        t += dashLength;
        sync.EndLineStrip();
        renderer->EndLineStrip();
    } while (t < length);
}

void DrawBox(GeometryRenderer* renderer, UserGeometrySync& sync, const glm::vec3& min, const glm::vec3& max,
             const glm::mat4& transform, float dashLength, float width, const glm::ivec4& colour)
{
    if (!renderer)
        return;
    std::array<glm::vec3, 8> c = {
        glm::vec3(min.x, min.y, min.z), glm::vec3(max.x, min.y, min.z), glm::vec3(max.x, max.y, min.z),
        glm::vec3(min.x, max.y, min.z), glm::vec3(min.x, min.y, max.z), glm::vec3(max.x, min.y, max.z),
        glm::vec3(max.x, max.y, max.z), glm::vec3(min.x, max.y, max.z),
    };
    if (transform != glm::mat4(1.0f))
        for (glm::vec3& corner : c)
            corner = glm::vec3(transform * glm::vec4(corner, 1.0f));

    if (dashLength > 0.0f)
    {
        constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                       {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& e : kEdges)
            DrawDashedLine(renderer, sync, c[e[0]], c[e[1]], dashLength, width, colour);
        return;
    }
    for (int k : {0, 1, 2, 3, 0, 4, 5, 6, 7, 4})
        renderer->AddVertex(c[k], width, colour);
    sync.EndLineStrip();
    renderer->EndLineStrip();
    for (auto [a, b] : {std::pair{1, 5}, std::pair{2, 6}, std::pair{3, 7}})
    {
        renderer->AddVertex(c[a], width, colour);
        renderer->AddVertex(c[b], width, colour);
        sync.EndLineStrip();
        renderer->EndLineStrip();
    }
}
