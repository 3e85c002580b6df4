#version 450
// Counts voxels per mask value: every voxel of the volume bound as u_voxels adds one to the
// count of the mask value under its centre in storage binding 3, in the table of list item
// u_listItem (65536 counts per item). Work groups of 8 x 8 invocations cover 8 x 8 x 32 voxels,
// each invocation a column of 32 in which it counts runs of one value in a register and adds a
// run when the value changes: neighbouring voxels mostly share their mask value, so the buffer
// sees a few atomic adds per column instead of one per voxel (on a software rasteriser the cores
// would otherwise fight over the count of value 0).
//
// u_voxels gives only the grid: a block of the volume whose box, normalised to the volume,
// is [u_bbMin, u_bbMax]. u_roiITransform maps the volume's unit cube into the unit cube of the
// mask volume (u_mask, 16-bit values); voxels outside the mask volume count as value 0. With
// u_overlapMask a value is a bit set and every bit n - 1 it holds counts once for id n; 0
// counts for value 0. Counting the mask volume itself: u_voxels = u_mask, box (0, 0, 0) to
// (1, 1, 1), identity transform: every mask voxel counts its own value exactly once.
// The voxels of an invocation along z; the dispatch covers the block in groups of 8 x 8 x kColumn.
const int kColumn = 32;
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std430, binding = 3) buffer MaskCounts
{
    uint maskCounts[];
};

uniform sampler3D u_voxels;
uniform sampler3D u_mask;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_listItem;
uniform int u_overlapMask;

uint MaskValueAt(ivec3 voxel, ivec3 size)
{
    vec3 normalised = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
    vec3 inMask = (u_roiITransform * vec4(normalised, 1.0)).xyz;
    if (any(lessThan(inMask, vec3(0.0))) || any(greaterThanEqual(inMask, vec3(1.0))))
        return 0u;
    ivec3 maskSize = textureSize(u_mask, 0);
    ivec3 texel = clamp(ivec3(floor(inMask * vec3(maskSize))), ivec3(0), maskSize - 1);
    return uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
}

// Adds a run of count voxels of one mask value.
void AddRun(uint base, uint value, uint count)
{
    if (count == 0u)
        return;
    if (u_overlapMask != 0 && value != 0u)
    {
        for (uint bit = 0u; bit < 16u; ++bit)
            if ((value & (1u << bit)) != 0u)
                atomicAdd(maskCounts[base + bit + 1u], count);
    }
    else
        atomicAdd(maskCounts[base + value], count);
}

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    ivec3 first = ivec3(gl_GlobalInvocationID.xy, int(gl_WorkGroupID.z) * kColumn);
    if (any(greaterThanEqual(first, size)))
        return;
    uint base = uint(u_listItem) * 65536u;
    uint runValue = 0u;
    uint runLength = 0u;
    int last = min(first.z + kColumn, size.z);
    for (ivec3 voxel = first; voxel.z < last; ++voxel.z)
    {
        uint value = MaskValueAt(voxel, size);
        if (value != runValue)
        {
            AddRun(base, runValue, runLength);
            runValue = value;
            runLength = 0u;
        }
        ++runLength;
    }
    AddRun(base, runValue, runLength);
}
