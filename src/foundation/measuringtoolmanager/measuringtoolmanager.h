// Distance and angle measurements of a project and their binary encoding.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

class MeasuringToolManager
{
public:
    // One point of a distance measurement.
    struct Anchor
    {
        glm::vec3 position{0.0f};
        float segmentLength = 0.0f; // length of the segment ending here (0 for the first anchor)
        float totalLength = 0.0f;   // running sum of segmentLength up to this anchor
    };

    // One angle measurement.
    struct AngleAnchor
    {
        glm::vec3 position{0.0f}; // the vertex
        glm::vec3 ref1{0.0f};
        glm::vec3 ref2{0.0f};
        float angle = 0.0f; // degrees
    };
};

// Five floats.
template <>
struct SB::Serialiser<MeasuringToolManager::Anchor> : SB::RecordSerialiser<SB::Serialiser<MeasuringToolManager::Anchor>, MeasuringToolManager::Anchor>
{
    static constexpr size_t kMinSize = 20;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.segmentLength, x.totalLength);
    }
};

// Ten floats.
template <>
struct SB::Serialiser<MeasuringToolManager::AngleAnchor> : SB::RecordSerialiser<SB::Serialiser<MeasuringToolManager::AngleAnchor>, MeasuringToolManager::AngleAnchor>
{
    static constexpr size_t kMinSize = 40;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.ref1, x.ref2, x.angle);
    }
};
