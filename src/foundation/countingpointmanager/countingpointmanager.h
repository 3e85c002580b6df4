// Counting points of a project and their binary encoding.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>

class CountingPointManager
{
public:
    struct ColorPoint
    {
        glm::vec3 position{0.0f}; // in the project's physical space
        int32_t color = 0;        // colour id
        int32_t uniqueID = 0;     // names the point's store key
    };
};

// position, color, uniqueID.
template <>
struct SB::Serialiser<CountingPointManager::ColorPoint>
{
    static constexpr size_t kMinSize = 20;

    static void Write(FileHandle& file, const CountingPointManager::ColorPoint& x)
    {
        SB::Write(file, x.position);
        SB::Write(file, x.color);
        SB::Write(file, x.uniqueID);
    }

    static void Read(const FileHandle& file, CountingPointManager::ColorPoint& x)
    {
        SB::Read(file, x.position);
        SB::Read(file, x.color);
        SB::Read(file, x.uniqueID);
    }
};
