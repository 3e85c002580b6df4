// Decorations of a project (arrows and boxes) and their binary encoding.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>

class DecoratorToolManager
{
public:
    struct Arrow
    {
        glm::vec4 a{0.0f};                // thin tip, in the project's physical space
        glm::vec4 b{0.0f};                // end of the shaft
        glm::vec2 threshold_along{0.0f};  // selectable range of the projection parameter
        glm::ivec4 color{0};              // RGBA 0-255
        glm::ivec4 alternativeColor{0};   // RGBA while selected
        float length = 0.0f;
        float aRadius = 0.0f;
        float bRadius = 0.0f;
        bool isSelected = false;          // never stored
        int32_t id = 0;
    };

    struct Box
    {
        glm::vec4 min{0.0f};
        glm::vec4 max{0.0f};
        glm::ivec4 color{0};
        glm::ivec4 alternativeColor{0};
        float edgeRadius = 0.0f;
        bool isSelected = false; // never stored
        int32_t id = 0;
    };
};

// a, b, threshold_along, color, alternativeColor, length, aRadius, bRadius, id (88 bytes).
template <>
struct SB::Serialiser<DecoratorToolManager::Arrow> : SB::RecordSerialiser<SB::Serialiser<DecoratorToolManager::Arrow>, DecoratorToolManager::Arrow>
{
    static constexpr size_t kMinSize = 88;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.a, x.b, x.threshold_along, x.color, x.alternativeColor, x.length, x.aRadius, x.bRadius, x.id);
    }
};

// min, max, color, alternativeColor, edgeRadius, id (72 bytes).
template <>
struct SB::Serialiser<DecoratorToolManager::Box> : SB::RecordSerialiser<SB::Serialiser<DecoratorToolManager::Box>, DecoratorToolManager::Box>
{
    static constexpr size_t kMinSize = 72;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.min, x.max, x.color, x.alternativeColor, x.edgeRadius, x.id);
    }
};
