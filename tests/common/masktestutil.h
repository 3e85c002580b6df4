// What the tests of mask editing share: a float as the text a Python reference reads back
// exactly, the mask volume read back from the card, and a render's lower threshold set to a
// value in the form the render keeps it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbglloader.h"

namespace TestUtil
{
// Nine significant digits: a float survives the trip through text.
inline std::string FloatText(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// The renderer's mask volume, x fastest; size is set to its size.
inline std::vector<uint16_t> ReadMaskVolume(const DenseVoxelRenderer& renderer, glm::ivec3& size)
{
    const VolumeTexture mask = renderer.GetMaskTexture();
    size = mask.GetSize();
    std::vector<uint16_t> v(size_t(size.x) * size.y * size.z);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTextureImage(mask.GetTextureID(), 0, GL_RED, GL_UNSIGNED_SHORT, GLsizei(v.size() * 2), v.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return v;
}

// Sets the lower value of a window option (such as "Threshold") so that the shader gets low: as
// is, as its logarithm, or with a unit range as the logarithm of its place between e^min and
// e^max.
inline void SetLowerWindowValue(RenderSchemes::Render::Vec2Parameter& option, float low)
{
    if (!option.logScale)
        option.value.x = low;
    else if (!option.unit)
        option.value.x = std::log(low);
    else
        option.value.x =
            std::log(low * (std::exp(option.max.x) - std::exp(option.min.x)) + std::exp(option.min.x));
}
} // namespace TestUtil
