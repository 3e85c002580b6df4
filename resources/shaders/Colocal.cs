#version 450
// Colocalisation counts of one block bound as u_voxels: work groups of 8 x 8 invocations cover
// 8 x 8 x 32 voxels, each invocation a column of 32 that it counts in registers before adding
// its counts to storage binding 2 (one atomic add per count and column, not per voxel: on a
// software rasteriser the cores would otherwise fight over the three counts). Three counts per
// list item, at u_listItem * 3:
//   0: voxels in which both channels u_chn1 and u_chn2 are present,
//   1: voxels in which channel u_chn1 is present,
//   2: voxels in which channel u_chn2 is present.
// A channel is present in a voxel when its normalised value v (0..1) is above 0, above the
// channel's u_threshold_low and not above its u_threshold_high. The driver turns the counts
// into the share of the first and of the second channel's volume that colocalises.
//
// With u_useMask (a locked region of interest) only voxels inside the region count: those that
// u_roiITransform maps into the unit cube of the mask volume, and while a mask is in use
// (u_maskActive) only those whose mask value (u_mask, as in Count) holds u_maskID. Blocks in
// unsigned integer textures (32-bit data) are read through u_voxelsInteger when
// u_integerVoxels is set.
// The voxels of an invocation along z; the dispatch covers the block in groups of 8 x 8 x kColumn.
const int kColumn = 32;
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std430, binding = 2) buffer Colocalisation
{
    uint counts[];
};

uniform sampler3D u_voxels;
uniform usampler3D u_voxelsInteger;
uniform int u_integerVoxels;
uniform sampler3D u_mask;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_listItem;
uniform int u_chn1;
uniform int u_chn2;
uniform int u_useMask;
uniform int u_maskActive;
uniform uint u_maskID;
uniform int u_overlapMask;
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform vec4 u_window_low;
uniform vec4 u_window_high;

// Whether the point of the volume's unit cube lies in the region; its mask value in value.
bool InRegion(vec3 normalised, out uint value)
{
    value = 0u;
    vec3 inMask = (u_roiITransform * vec4(normalised, 1.0)).xyz;
    if (any(lessThan(inMask, vec3(0.0))) || any(greaterThanEqual(inMask, vec3(1.0))))
        return false;
    ivec3 maskSize = textureSize(u_mask, 0);
    ivec3 texel = clamp(ivec3(floor(inMask * vec3(maskSize))), ivec3(0), maskSize - 1);
    value = uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
    return true;
}

bool HoldsMaskID(uint value)
{
    if (u_overlapMask != 0)
        return u_maskID >= 1u && u_maskID <= 16u && (value & (1u << (u_maskID - 1u))) != 0u;
    return value == u_maskID;
}

bool Present(vec4 v, int channel)
{
    if (channel < 0 || channel > 3)
        return false;
    float value = v[channel];
    return value > 0.0 && value > u_threshold_low[channel] && value <= u_threshold_high[channel];
}

void main()
{
    ivec3 size = u_integerVoxels != 0 ? textureSize(u_voxelsInteger, 0) : textureSize(u_voxels, 0);
    ivec3 first = ivec3(gl_GlobalInvocationID.xy, int(gl_WorkGroupID.z) * kColumn);
    if (any(greaterThanEqual(first, size)))
        return;
    uvec3 sums = uvec3(0u);
    int last = min(first.z + kColumn, size.z);
    for (ivec3 voxel = first; voxel.z < last; ++voxel.z)
    {
        if (u_useMask != 0)
        {
            vec3 normalised = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
            uint value;
            if (!InRegion(normalised, value) || (u_maskActive != 0 && !HoldsMaskID(value)))
                continue;
        }
        vec4 v = u_integerVoxels != 0 ? vec4(texelFetch(u_voxelsInteger, voxel, 0)) / 4294967295.0
                                       : texelFetch(u_voxels, voxel, 0);
        bool one = Present(v, u_chn1);
        bool two = Present(v, u_chn2);
        sums += uvec3(one && two ? 1u : 0u, one ? 1u : 0u, two ? 1u : 0u);
    }
    uint base = uint(u_listItem) * 3u;
    for (uint k = 0u; k < 3u; ++k)
        if (sums[k] != 0u)
            atomicAdd(counts[base + k], sums[k]);
}
