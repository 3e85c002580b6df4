// The facial-expression presets as the avatar's design gives them, written out here so that the
// tests compare the engine's table with these values and never with the engine's own: for each
// emotion 0 to 5, the four morph targets (positions in a primitive's target list) fed to the
// shader's target attributes, their weights, and whether the eyes blink. Target 0 follows the
// mouth opening and target 2 the blink.
#pragma once

#include <glm/glm.hpp>

namespace AvatarTest
{
struct DesignedPreset
{
    int emotion;
    glm::ivec4 targets;
    glm::vec4 weights;
    bool blink;
};

inline const DesignedPreset kDesignedPresets[] = {
    {0, {0, 2, 0, 0}, {2.0f, 0.0f, 0.0f, 0.0f}, true},   // neutral (and any value not listed)
    {1, {0, 2, 1, 0}, {2.0f, 0.0f, 1.0f, 0.0f}, true},   // smiling
    {2, {0, 2, 30, 40}, {2.0f, 0.0f, 1.0f, 1.5f}, true}, // worried
    {3, {0, 30, 41, 42}, {2.0f, 1.0f, 2.0f, 2.0f}, false}, // angry: weights held, no blink
    {4, {0, 2, 1, 0}, {2.0f, 0.0f, 1.0f, 0.0f}, true},   // raised hand: the smile
    {5, {0, 2, 0, 0}, {2.0f, 1.0f, 0.0f, 0.0f}, false},  // asleep: eyes closed, no blink
};
} // namespace AvatarTest
