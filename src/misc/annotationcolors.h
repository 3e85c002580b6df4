// The annotation palette: eight named colours that colour ids 0 to 7 stand for (counting points,
// traces, tracked series, drawings). Id 7, "Eraser", marks erasing rather than a colour of its
// own. Colour names in imported CSV and JSON annotation files are these names.
#pragma once

#include <array>

#include <glm/vec4.hpp>

namespace AnnotationColors
{
constexpr int kCount = 8;
constexpr int kEraser = 7;

// The names, in id order.
constexpr std::array<const char*, kCount> Names = {"Red",  "Orange", "Yellow", "Green",
                                                   "Cyan", "Blue",   "Violet", "Eraser"};

// The RGBA colours, in id order: each 8-bit component divided by 255.
inline const std::array<glm::vec4, kCount> Colors = {
    glm::vec4(200, 10, 10, 255) / 255.0f,  glm::vec4(215, 120, 60, 255) / 255.0f,
    glm::vec4(200, 200, 10, 255) / 255.0f, glm::vec4(40, 160, 40, 255) / 255.0f,
    glm::vec4(0, 150, 200, 255) / 255.0f,  glm::vec4(30, 30, 150, 255) / 255.0f,
    glm::vec4(140, 80, 215, 255) / 255.0f, glm::vec4(130, 130, 130, 255) / 255.0f,
};
} // namespace AnnotationColors
