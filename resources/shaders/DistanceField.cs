#version 450
// One jump-flooding pass of the distance field of automatic counting, work groups of 4 x 4 x 4,
// one work group per group listed by ProcessDF.cs (storage buffer 3, the groups from its second
// entry on; numbered x + y x the dispatch's x count, u_groupCount of them): the other groups hold only background voxels, each
// its own nearest seed in both flooding volumes. The seeds so far (u_voxels, unit 6, RGBA8,
// packed as ProcessDF.cs packs them: x, y, z in 10 bits each, bit 30 where one is known) are
// looked up at the voxel and its 26 neighbours at +-u_neighborStride; the nearest of them,
// measured in world units through u_voxelSize, is written to image unit 1. A voxel that is its
// own seed (background) keeps it at once: nothing is nearer. The seeds are read through image
// unit 2 (the texture of unit 6 bound as a 32-bit unsigned image, r32ui, the same four bytes),
// which Mesa's software rasteriser reads many times faster than a sampler, and written to image
// unit 1 the same way.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r32ui) writeonly uniform uimage3D u_target;
layout(std430, binding = 3) readonly buffer ObjectGroups
{
    uint u_listed[];
};

layout(binding = 2, r32ui) readonly uniform uimage3D u_seeds;

uniform sampler3D u_voxels;
uniform ivec3 u_resultSize;
uniform ivec3 u_neighborStride;
uniform vec3 u_voxelSize;
uniform int u_groupCount;

bool UnpackSeed(uint bits, out ivec3 s)
{
    s = ivec3(bits & 1023u, (bits >> 10) & 1023u, (bits >> 20) & 1023u);
    return (bits & (1u << 30)) != 0u;
}

void main()
{
    int listed = int(gl_WorkGroupID.x + gl_WorkGroupID.y * gl_NumWorkGroups.x);
    if (listed >= u_groupCount)
        return;
    uint code = u_listed[1 + listed];
    ivec3 p = ivec3(code & 1023u, (code >> 10) & 1023u, (code >> 20) & 1023u) * 4 + ivec3(gl_LocalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    uint own = imageLoad(u_seeds, p).r;
    ivec3 s;
    if (UnpackSeed(own, s) && s == p)
    {
        imageStore(u_target, p, uvec4(own));
        return;
    }
    uint best = 0u;
    float bestDistance = 3.4e38;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                // A neighbour outside the volume reads as 0 (an image load of a texel outside
                // the image returns 0): no seed.
                ivec3 q = p + ivec3(x, y, z) * u_neighborStride;
                uint seed = x == 0 && y == 0 && z == 0 ? own : imageLoad(u_seeds, q).r;
                if (!UnpackSeed(seed, s))
                    continue;
                vec3 d = vec3(s - p) * u_voxelSize;
                float distance = dot(d, d);
                if (distance < bestDistance)
                {
                    bestDistance = distance;
                    best = seed;
                }
            }
    imageStore(u_target, p, uvec4(best));
}
