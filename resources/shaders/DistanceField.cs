#version 450
// One jump-flooding pass of the distance field of automatic counting, one invocation per voxel
// of u_resultSize, work groups of 4 x 4 x 4. The seeds so far (u_voxels, unit 6, RGBA8: the
// seed's (x, y, z) / 255, alpha 1 where one is known) are looked up at the voxel and its 26
// neighbours at +-u_neighborStride; the nearest of them, measured in world units through
// u_voxelSize, is written to image unit 1.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, rgba8) writeonly uniform image3D u_target;

uniform sampler3D u_voxels;
uniform ivec3 u_resultSize;
uniform ivec3 u_neighborStride;
uniform vec3 u_voxelSize;

void main()
{
    ivec3 p = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    vec4 best = vec4(0.0);
    float bestDistance = 3.4e38;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                ivec3 q = p + ivec3(x, y, z) * u_neighborStride;
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, u_resultSize)))
                    continue;
                vec4 seed = texelFetch(u_voxels, q, 0);
                if (seed.a < 0.5)
                    continue;
                vec3 d = (round(seed.xyz * 255.0) - vec3(p)) * u_voxelSize;
                float distance = dot(d, d);
                if (distance < bestDistance)
                {
                    bestDistance = distance;
                    best = seed;
                }
            }
    imageStore(u_target, p, best);
}
