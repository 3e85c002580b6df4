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
struct SB::Serialiser<CountingPointManager::ColorPoint> : SB::RecordSerialiser<SB::Serialiser<CountingPointManager::ColorPoint>, CountingPointManager::ColorPoint>
{
    static constexpr size_t kMinSize = 20;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.color, x.uniqueID);
    }
};
