#version 450
// Counts voxels per mask value: one invocation per voxel of the volume bound as u_voxels
// (work groups of 4 x 4 x 4), each adding one to the count of the mask value under its
// centre in storage binding 3, in the table of list item u_listItem (65536 counts per item).
//
// u_voxels gives only the grid: a block of the volume whose box, normalised to the volume,
// is [u_bbMin, u_bbMax]. u_roiITransform maps the volume's unit cube into the unit cube of the
// mask volume (u_mask, 16-bit values); voxels outside the mask volume count as value 0. With
// u_overlapMask a value is a bit set and every bit n - 1 it holds counts once for id n; 0
// counts for value 0. Counting the mask volume itself: u_voxels = u_mask, box (0, 0, 0) to
// (1, 1, 1), identity transform: every mask voxel counts its own value exactly once.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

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

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)))
        return;
    vec3 normalised = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
    vec3 inMask = (u_roiITransform * vec4(normalised, 1.0)).xyz;
    uint value = 0u;
    if (all(greaterThanEqual(inMask, vec3(0.0))) && all(lessThan(inMask, vec3(1.0))))
    {
        ivec3 maskSize = textureSize(u_mask, 0);
        ivec3 texel = clamp(ivec3(floor(inMask * vec3(maskSize))), ivec3(0), maskSize - 1);
        value = uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
    }
    uint base = uint(u_listItem) * 65536u;
    if (u_overlapMask != 0 && value != 0u)
    {
        for (uint bit = 0u; bit < 16u; ++bit)
            if ((value & (1u << bit)) != 0u)
                atomicAdd(maskCounts[base + bit + 1u], 1u);
    }
    else
        atomicAdd(maskCounts[base + value], 1u);
}
