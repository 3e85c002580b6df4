// What the voxel project's analysis requests compute from a render's settings: the uniforms of
// the dense voxel renderer's mask program when a channel is meshed, and the threshold of
// automatic counting. Pure functions of the render, so that the requests and their tests share
// them.
#pragma once

#include <glm/vec2.hpp>

#include "foundation/voxels/renderschemes/renderschemes.h"

namespace ProjectAnalysis
{
// The mask program's uniforms ("u_overlapMask", "u_useColorMap", "u_nativeThreshold",
// "u_cullPaint", and with the render's "COLORMAP" option on "u_contrast", "u_intensity",
// "u_threshold", "u_window").
struct MeshingUniforms
{
    bool overlapMask = false;
    bool useColorMap = false;
    glm::vec2 nativeThreshold{0.0f, 1.0f};
    int cullPaint = 0;
    float contrast = 1.0f;
    float intensity = 1.0f;
    glm::vec2 threshold{0.0f, 1.0f};
    glm::vec2 window{0.0f, 1.0f};
};

// For meshing channel (0 to 3; clamped) of a project of channelCount channels. The native
// threshold is clamped to 0..1 per component. With "COLORMAP" on: the float "Contrast" (times
// component channel of the vec4 "Contrast" with several channels); the float "Intensity" (times
// the float "Intensity  Ch. 4" for channel 3, else component channel of the vec3 "Intensity");
// the vec2 "Threshold" and "Window", each narrowed with several channels by component channel
// of "RGBA Threshold Low"/"High" (resp. "RGBA Window Low"/"High"), the low bound lowered to the
// high one when it is not below it. Parameters the render lacks count as neutral (1, or 0..1).
MeshingUniforms GetMeshingUniforms(RenderSchemes::Render& render, int channel, int channelCount, bool overlapMask);

// The lowest voxel value automatic counting takes as signal: the low native threshold of the
// channel, clamped to [1/255, 1].
float AutoCountThreshold(RenderSchemes::Render& render, int channel, int channelCount);
constexpr float kMinimumAutoCountThreshold = 0.003921569f;
} // namespace ProjectAnalysis
