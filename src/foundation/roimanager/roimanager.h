// Region-of-interest records shared with the other users of a session: MaskStroke, one paint
// stroke of a mask, with its binary encoding. The region-of-interest subsystem builds the
// manager itself.
#pragma once

#include "sbframework/sbfilesystem/sbserialisation.h"

#include <glm/glm.hpp>

#include <cstdint>

struct MaskStroke
{
    glm::vec3 position{0.0f}; // brush point in voxel coordinates of the current project
    float radius = 0.0f;      // brush radius in voxels
    uint32_t flags = 0;       // mask id in the low 16 bits, then the erase and clear bits
    glm::mat4 rotation{0.0f}; // brush rotation; its last element carries the brush type
};

// Four floats, one uint32, sixteen floats (column by column): 84 bytes.
template <>
struct SB::Serialiser<MaskStroke> : SB::RecordSerialiser<SB::Serialiser<MaskStroke>, MaskStroke>
{
    static constexpr size_t kMinSize = 84;

    template <typename R, typename F>
    static void Fields(R& x, F&& f)
    {
        f(x.position, x.radius, x.flags, x.rotation);
    }
};
