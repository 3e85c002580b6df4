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
struct SB::Serialiser<MeasuringToolManager::Anchor>
{
    static constexpr size_t kMinSize = 20;

    static void Write(FileHandle& file, const MeasuringToolManager::Anchor& x)
    {
        SB::Write(file, x.position);
        SB::Write(file, x.segmentLength);
        SB::Write(file, x.totalLength);
    }

    static void Read(const FileHandle& file, MeasuringToolManager::Anchor& x)
    {
        SB::Read(file, x.position);
        SB::Read(file, x.segmentLength);
        SB::Read(file, x.totalLength);
    }
};

// Ten floats.
template <>
struct SB::Serialiser<MeasuringToolManager::AngleAnchor>
{
    static constexpr size_t kMinSize = 40;

    static void Write(FileHandle& file, const MeasuringToolManager::AngleAnchor& x)
    {
        SB::Write(file, x.position);
        SB::Write(file, x.ref1);
        SB::Write(file, x.ref2);
        SB::Write(file, x.angle);
    }

    static void Read(const FileHandle& file, MeasuringToolManager::AngleAnchor& x)
    {
        SB::Read(file, x.position);
        SB::Read(file, x.ref1);
        SB::Read(file, x.ref2);
        SB::Read(file, x.angle);
    }
};
