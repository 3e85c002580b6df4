#version 450
// The two ends of the distance field of automatic counting, one invocation per voxel of
// u_resultSize, work groups of 4 x 4 x 4.
// u_preProcess = 1: the 8-bit volume (image unit 1) gives the seeds of the flooding (image unit
// 2, RGBA8): every background voxel (value 0, below the convolution's threshold) is its own
// seed, stored as (x, y, z) / 255 with alpha 1; other voxels have no seed yet (alpha 0).
// u_preProcess = 0: the flooded field (image unit 2) gives each voxel its nearest seed; the
// 8-bit volume (image unit 1) receives 0 for a background voxel and 127 + the distance to the
// seed in texels of the smallest voxel axis (measured through u_voxelSize) for any other,
// capped at 255 (255 as well when no seed reached it).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r8) uniform image3D u_volume;
layout(binding = 2, rgba8) uniform image3D u_field;

uniform ivec3 u_resultSize;
uniform float u_threshold;
uniform int u_preProcess;
uniform vec3 u_voxelSize;

void main()
{
    ivec3 p = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    if (u_preProcess != 0)
    {
        float v = imageLoad(u_volume, p).r;
        if (v <= 0.0)
            imageStore(u_field, p, vec4(vec3(p) / 255.0, 1.0));
        else
            imageStore(u_field, p, vec4(0.0));
        return;
    }
    vec4 seed = imageLoad(u_field, p);
    float value = 1.0;
    if (seed.a > 0.5)
    {
        vec3 s = round(seed.xyz * 255.0);
        vec3 unit = max(u_voxelSize, vec3(1e-12));
        float smallest = min(unit.x, min(unit.y, unit.z));
        float d = length((vec3(p) - s) * unit) / smallest;
        value = d <= 0.0 ? 0.0 : min(127.0 + round(d), 255.0) / 255.0;
    }
    imageStore(u_volume, p, vec4(value, 0.0, 0.0, 0.0));
}
