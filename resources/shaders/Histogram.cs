#version 450
// Histogram of the voxels of one block bound as u_voxels, adding one to the bin of each of the
// first u_channelCount channels of every voxel in storage binding 4. A work group of 8 x 8
// invocations covers 8 x 8 x 32 voxels, each invocation a column of 32; the group counts into a
// histogram of its own in shared memory and adds its non-zero bins to the buffer at the end, so
// that the buffer sees one atomic add per bin and group instead of one per voxel (on a software
// rasteriser the cores would otherwise fight over the few bins most voxels fall in). Histograms
// of more than 256 bins do not fit in shared memory and count straight into the buffer.
//
// Layout of the buffer: per list item (block) and channel u_resolution bins, item after item
// (index (u_listItem * u_channelCount + channel) * u_resolution + bin), then one extra count per
// item at u_offset + u_listItem: the voxels whose channel 0 is empty as shown (value 0 after
// the thresholds and the window below), which the driver turns into the porosity.
//
// The value of a channel is the voxel's normalised value v (0..1). A value outside
// [u_threshold_low, u_threshold_high] of its channel shows as 0; otherwise the window maps
// [u_window_low, u_window_high] onto 0..1. Intensity and contrast change only the colour a
// value is drawn with, not the value: the program declares them for the driver's common set-up
// and does not use them. The bin is round(value * u_valueScale), at most u_resolution - 1: the
// driver passes 255 for 256 bins, and for 65536 bins the largest value of the data type (255
// for 8-bit data, 65535 otherwise), so that with the neutral set-up (thresholds 0..1, window
// 0..1) the 65536 bins count the voxels' own integer values. Blocks in unsigned integer textures (32-bit data) are read through
// u_voxelsInteger when u_integerVoxels is set, scaled from 0..4294967295.
//
// With u_useMask only voxels whose mask value (u_mask through u_roiITransform, as in Count)
// holds u_maskID count.

// The voxels of a group along z; the dispatch covers the block in groups of 8 x 8 x kColumn.
const int kColumn = 32;
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std430, binding = 4) buffer Histogram
{
    uint bins[];
};

uniform sampler3D u_voxels;
uniform usampler3D u_voxelsInteger;
uniform int u_integerVoxels;
uniform sampler3D u_mask;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_listItem;
uniform int u_channelCount;
uniform uint u_offset;
uniform int u_resolution;
uniform float u_valueScale;
uniform int u_useMask;
uniform uint u_maskID;
uniform int u_overlapMask;
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform vec4 u_window_low;
uniform vec4 u_window_high;

// The group's counts: 256 bins for each of four channels, then the empty count.
const uint kSharedBins = 256u;
const uint kSharedEmpty = 4u * kSharedBins;
shared uint s_bins[4u * kSharedBins + 1u];

uint MaskValue(vec3 normalised)
{
    vec3 inMask = (u_roiITransform * vec4(normalised, 1.0)).xyz;
    if (any(lessThan(inMask, vec3(0.0))) || any(greaterThanEqual(inMask, vec3(1.0))))
        return 0u;
    ivec3 maskSize = textureSize(u_mask, 0);
    ivec3 texel = clamp(ivec3(floor(inMask * vec3(maskSize))), ivec3(0), maskSize - 1);
    return uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
}

bool HoldsMaskID(uint value)
{
    if (u_overlapMask != 0)
        return u_maskID >= 1u && u_maskID <= 16u && (value & (1u << (u_maskID - 1u))) != 0u;
    return value == u_maskID;
}

void main()
{
    ivec3 size = u_integerVoxels != 0 ? textureSize(u_voxelsInteger, 0) : textureSize(u_voxels, 0);
    uint resolution = uint(max(u_resolution, 1));
    int channels = clamp(u_channelCount, 0, 4);
    // Uniform over the dispatch: every invocation takes the same branch at the barriers.
    bool local = resolution <= kSharedBins;
    uint invocation = gl_LocalInvocationIndex;
    uint groupSize = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
    if (local)
    {
        for (uint i = invocation; i < kSharedEmpty + 1u; i += groupSize)
            s_bins[i] = 0u;
        barrier();
    }

    ivec3 first = ivec3(gl_GlobalInvocationID.xy, int(gl_WorkGroupID.z) * kColumn);
    // One channel, no mask and shared bins (nearly every pass): the same counts as the general
    // loop below, with the channel's settings read once and the empty voxels counted in a
    // register. The general loop's per-channel indexing and branches cost a software rasteriser
    // four times the fetches themselves.
    bool single = local && channels == 1 && u_useMask == 0 && u_integerVoxels == 0;
    bool inside = all(lessThan(first.xy, size.xy));
    if (inside && single)
    {
        int last = min(first.z + kColumn, size.z);
        float low = u_threshold_low.x, high = u_threshold_high.x;
        float windowLow = u_window_low.x, windowHigh = u_window_high.x;
        float span = windowHigh - windowLow;
        // Thresholds 0..1 and window 0..1 leave every value as it is.
        bool neutral = low <= 0.0 && high >= 1.0 && windowLow == 0.0 && windowHigh == 1.0;
        uint top = resolution - 1u;
        uint empty = 0u;
        for (ivec3 voxel = first; voxel.z < last; ++voxel.z)
        {
            float value = clamp(texelFetch(u_voxels, voxel, 0).r, 0.0, 1.0);
            if (!neutral)
            {
                if (value < low || value > high)
                    value = 0.0;
                else
                    value = span > 0.0 ? clamp((value - windowLow) / span, 0.0, 1.0)
                                       : (value >= windowHigh ? 1.0 : 0.0);
            }
            uint bin = min(uint(value * u_valueScale + 0.5), top);
            atomicAdd(s_bins[bin], 1u);
            if (bin == 0u)
                ++empty;
        }
        if (empty != 0u)
            atomicAdd(s_bins[kSharedEmpty], empty);
    }
    else if (inside)
    {
        int last = min(first.z + kColumn, size.z);
        for (ivec3 voxel = first; voxel.z < last; ++voxel.z)
        {
            if (u_useMask != 0)
            {
                vec3 normalised = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
                if (!HoldsMaskID(MaskValue(normalised)))
                    continue;
            }
            vec4 v = u_integerVoxels != 0 ? vec4(texelFetch(u_voxelsInteger, voxel, 0)) / 4294967295.0
                                           : texelFetch(u_voxels, voxel, 0);
            for (int c = 0; c < channels; ++c)
            {
                float value = clamp(v[c], 0.0, 1.0);
                if (value < u_threshold_low[c] || value > u_threshold_high[c])
                    value = 0.0;
                else
                {
                    float span = u_window_high[c] - u_window_low[c];
                    value = span > 0.0 ? clamp((value - u_window_low[c]) / span, 0.0, 1.0)
                                       : (value >= u_window_high[c] ? 1.0 : 0.0);
                }
                uint bin = min(uint(value * u_valueScale + 0.5), resolution - 1u);
                if (local)
                {
                    atomicAdd(s_bins[uint(c) * kSharedBins + bin], 1u);
                    if (c == 0 && bin == 0u)
                        atomicAdd(s_bins[kSharedEmpty], 1u);
                }
                else
                {
                    atomicAdd(bins[(uint(u_listItem) * uint(channels) + uint(c)) * resolution + bin], 1u);
                    if (c == 0 && bin == 0u)
                        atomicAdd(bins[u_offset + uint(u_listItem)], 1u);
                }
            }
        }
    }

    if (local)
    {
        barrier();
        uint used = uint(channels) * resolution;
        for (uint i = invocation; i < used; i += groupSize)
        {
            uint c = i / resolution;
            uint count = s_bins[c * kSharedBins + i % resolution];
            if (count != 0u)
                atomicAdd(bins[uint(u_listItem) * used + i], count);
        }
        if (invocation == 0u && s_bins[kSharedEmpty] != 0u)
            atomicAdd(bins[u_offset + uint(u_listItem)], s_bins[kSharedEmpty]);
    }
}
