#version 450
// The two ends of the distance field of automatic counting, work groups of 4 x 4 x 4.
// Seeds are packed into the four bytes of an RGBA8 texel (r lowest): x in bits 0-9, y in bits
// 10-19, z in bits 20-29, and bit 30 set where a seed is known; so a volume holds up to 1024
// texels per axis (a counting tile and the margin around it). The RGBA8 volumes are bound as
// 32-bit unsigned images (r32ui, the same four bytes), so a seed is read and written whole.
// u_preProcess = 1, one invocation per voxel of u_resultSize: the 8-bit volume (image unit 1)
// gives the seeds of the flooding, written to both flooding volumes (image units 2 and 3,
// RGBA8): every background voxel (value 0, below the convolution's threshold) is its own seed;
// other voxels have no seed yet (all bytes 0). A work group that holds any other voxel is
// listed once (storage buffer 3: the count of listed groups, then u_groups entries for the
// groups' (x, y, z) packed like a seed, then one flag per group, x fastest), and only the
// listed groups are visited by the flooding and the post-process: in the others every voxel is
// its own nearest seed and its result is 0.
// u_preProcess = 0, one work group per listed group (numbered x + y x the dispatch's x count;
// u_groupCount of them): the flooded field (image unit 2) gives each voxel its nearest seed; the
// 8-bit volume (image unit 1) receives 0 for a background voxel and 127 + the distance to the
// seed in texels of the smallest voxel axis (measured through u_voxelSize) for any other,
// capped at 255 (255 as well when no seed reached it).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r8) uniform image3D u_volume;
layout(binding = 2, r32ui) uniform uimage3D u_field;
layout(binding = 3, r32ui) writeonly uniform uimage3D u_fieldCopy;
layout(std430, binding = 3) buffer ObjectGroups
{
    uint u_listed[];
};

uniform ivec3 u_resultSize;
uniform float u_threshold;
uniform int u_preProcess;
uniform vec3 u_voxelSize;
uniform int u_groupCount;
uniform int u_groups;

uint PackSeed(ivec3 s)
{
    return uint(s.x) | (uint(s.y) << 10) | (uint(s.z) << 20) | (1u << 30);
}

bool UnpackSeed(uint bits, out ivec3 s)
{
    s = ivec3(bits & 1023u, (bits >> 10) & 1023u, (bits >> 20) & 1023u);
    return (bits & (1u << 30)) != 0u;
}

void main()
{
    if (u_preProcess != 0)
    {
        ivec3 p = ivec3(gl_GlobalInvocationID);
        if (any(greaterThanEqual(p, u_resultSize)))
            return;
        bool background = imageLoad(u_volume, p).r <= 0.0;
        uvec4 seed = uvec4(background ? PackSeed(p) : 0u);
        imageStore(u_field, p, seed);
        imageStore(u_fieldCopy, p, seed);
        if (!background)
        {
            uvec3 g = gl_WorkGroupID, n = gl_NumWorkGroups;
            uint flag = 1u + uint(u_groups) + (g.z * n.y + g.y) * n.x + g.x;
            if (atomicOr(u_listed[flag], 1u) == 0u)
                u_listed[1u + atomicAdd(u_listed[0], 1u)] = g.x | (g.y << 10) | (g.z << 20);
        }
        return;
    }
    int listed = int(gl_WorkGroupID.x + gl_WorkGroupID.y * gl_NumWorkGroups.x);
    if (listed >= u_groupCount)
        return;
    uint code = u_listed[1 + listed];
    ivec3 p = ivec3(code & 1023u, (code >> 10) & 1023u, (code >> 20) & 1023u) * 4 + ivec3(gl_LocalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    ivec3 s;
    float value = 1.0;
    if (UnpackSeed(imageLoad(u_field, p).r, s))
    {
        vec3 unit = max(u_voxelSize, vec3(1e-12));
        float smallest = min(unit.x, min(unit.y, unit.z));
        float d = length(vec3(p - s) * unit) / smallest;
        value = d <= 0.0 ? 0.0 : min(127.0 + round(d), 255.0) / 255.0;
    }
    imageStore(u_volume, p, vec4(value, 0.0, 0.0, 0.0));
}
