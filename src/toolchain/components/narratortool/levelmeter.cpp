/*
 * Computes the bar lengths of the level meter and sends the bars to the renderer as line strips.
 */
#include "toolchain/components/narratortool/levelmeter.h"

#include <algorithm>

#include "geometryrenderer/geometryrenderer.h"

float LevelMeter::BarLength(int level, float weight)
{
    // At level 1000 the middle bar is 1000 x 0.00005 + 0.001 = 0.051 long; from level 1980 it
    // stays at 0.1.
    return std::min(float(std::max(level, 1)) * weight + kBarMinimum, kBarMaximum);
}

void LevelMeter::Draw(GeometryRenderer& renderer, const glm::vec3& p, const glm::vec3& x, const glm::vec3& f,
                      int level, const glm::ivec4& base, const glm::ivec4& tip)
{
    for (size_t i = 0; i < kBarWeights.size(); ++i)
    {
        const glm::vec3 b = p + x * (kBarSpacing * (float(i) - 2.0f));
        renderer.AddVertex(b, kVertexSize, base);
        renderer.AddVertex(b + f * BarLength(level, kBarWeights[i]), kVertexSize, tip);
        renderer.EndLineStrip();
    }
}
