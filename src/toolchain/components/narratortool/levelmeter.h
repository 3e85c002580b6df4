// LevelMeter: the microphone level meter that the narrator and voice recorder tools draw at the
// controller: five bars 0.025 apart across the pointer point, growing along the pointing
// direction by min(max(level, 1) x weight + 0.001, 0.1) with the weights (0.000005, 0.00003,
// 0.00005, 0.00004, 0.00001), so the middle bar reacts most; level is the mean absolute sample
// of the last microphone chunk (0 to 32767). Each bar is one line strip from its base colour to
// its tip colour, vertices of size 0.01. Threads: the frame-loop thread.
#pragma once

#include <array>

#include <glm/glm.hpp>

class GeometryRenderer;

namespace LevelMeter
{
inline constexpr std::array<float, 5> kBarWeights{0.000005f, 0.00003f, 0.00005f, 0.00004f, 0.00001f};
inline constexpr float kBarSpacing = 0.025f;
inline constexpr float kBarMinimum = 0.001f;
inline constexpr float kBarMaximum = 0.1f;
inline constexpr float kVertexSize = 0.01f;

// The length of a bar for a level and a weight.
float BarLength(int level, float weight);
// The five bars at pointer p with right axis x and pointing direction f.
void Draw(GeometryRenderer& renderer, const glm::vec3& p, const glm::vec3& x, const glm::vec3& f, int level,
          const glm::ivec4& base, const glm::ivec4& tip);
} // namespace LevelMeter
