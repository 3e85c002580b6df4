// The indexed colour table: 231 distinct RGB colours that give colours to numbered items (point
// traces, trace components, mesh identities, confetti particles). Colour number i is entry i of
// the three component lists; the lookups reduce i to an entry first, so every int names a colour.
#pragma once

#include <array>
#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace IndexedColorTable
{
constexpr int kSize = 231;
// The red, green and blue components (0 to 255) of the 231 colours; colour 0 is white.
extern const std::array<int, kSize> Red;
extern const std::array<int, kSize> Green;
extern const std::array<int, kSize> Blue;

// The entry colour number i names: i taken as a 64-bit two's complement number read unsigned,
// modulo 231. So 231 names entry 0, and -1 names entry 15 (2^64 - 1 = 15 modulo 231).
int EntryOf(int i);
} // namespace IndexedColorTable

// Colour number i as floats on the 0-255 scale.
glm::vec3 GetIndexedColorVec3(int i);
// The same with alpha 255.
glm::vec4 GetIndexedColorVec4(int i);
glm::ivec3 GetIndexedColorIVec3(int i);
glm::ivec4 GetIndexedColorIVec4(int i);
// Eight lower-case hexadecimal digits: red, green, blue and ff ("ffffffff" for colour 0).
std::string GetIndexedColorHex(int i);
