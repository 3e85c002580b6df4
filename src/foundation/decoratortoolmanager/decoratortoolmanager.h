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
struct SB::Serialiser<DecoratorToolManager::Arrow>
{
    static constexpr size_t kMinSize = 88;

    static void Write(FileHandle& file, const DecoratorToolManager::Arrow& x)
    {
        SB::Write(file, x.a);
        SB::Write(file, x.b);
        SB::Write(file, x.threshold_along);
        SB::Write(file, x.color);
        SB::Write(file, x.alternativeColor);
        SB::Write(file, x.length);
        SB::Write(file, x.aRadius);
        SB::Write(file, x.bRadius);
        SB::Write(file, x.id);
    }

    static void Read(const FileHandle& file, DecoratorToolManager::Arrow& x)
    {
        SB::Read(file, x.a);
        SB::Read(file, x.b);
        SB::Read(file, x.threshold_along);
        SB::Read(file, x.color);
        SB::Read(file, x.alternativeColor);
        SB::Read(file, x.length);
        SB::Read(file, x.aRadius);
        SB::Read(file, x.bRadius);
        SB::Read(file, x.id);
    }
};

// min, max, color, alternativeColor, edgeRadius, id (72 bytes).
template <>
struct SB::Serialiser<DecoratorToolManager::Box>
{
    static constexpr size_t kMinSize = 72;

    static void Write(FileHandle& file, const DecoratorToolManager::Box& x)
    {
        SB::Write(file, x.min);
        SB::Write(file, x.max);
        SB::Write(file, x.color);
        SB::Write(file, x.alternativeColor);
        SB::Write(file, x.edgeRadius);
        SB::Write(file, x.id);
    }

    static void Read(const FileHandle& file, DecoratorToolManager::Box& x)
    {
        SB::Read(file, x.min);
        SB::Read(file, x.max);
        SB::Read(file, x.color);
        SB::Read(file, x.alternativeColor);
        SB::Read(file, x.edgeRadius);
        SB::Read(file, x.id);
    }
};
