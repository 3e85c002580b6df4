#version 450
// Burns counting points into the mask volume: one invocation per point, work groups of
// 4 x 4 x 4 over a grid of up to 512 points per axis (point index x + 512 y + 512 * 512 z).
//
// Storage binding 3 holds the points' positions as tightly packed three-float records, in the
// project's physical space; u_pointCount says how many there are (invocations past it do
// nothing). u_iTransform maps a position onto mask voxel coordinates: the region box onto
// 0..size of the mask. The voxel that holds the point (the integer part of those coordinates)
// takes mask id 1; positions outside the mask write nothing.
//
// Image unit 2 is the mask (16-bit normalised, written only): id 1 is 1 / 65535.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 2, r16) writeonly uniform image3D u_mask;
layout(std430, binding = 3) readonly buffer Points
{
    float positions[];
};

uniform int u_pointCount;
uniform mat4 u_iTransform;

const uint kGridAxis = 512u;
const float kMarkValue = 1.0 / 65535.0;

void main()
{
    const uvec3 id = gl_GlobalInvocationID;
    if (id.x >= kGridAxis || id.y >= kGridAxis)
        return;
    const uint index = id.x + kGridAxis * (id.y + kGridAxis * id.z);
    if (u_pointCount <= 0 || index >= uint(u_pointCount))
        return;
    const vec3 position = vec3(positions[3u * index], positions[3u * index + 1u], positions[3u * index + 2u]);
    const vec3 voxel = floor((u_iTransform * vec4(position, 1.0)).xyz);
    const ivec3 size = imageSize(u_mask);
    if (any(lessThan(voxel, vec3(0.0))) || any(greaterThanEqual(voxel, vec3(size))))
        return;
    imageStore(u_mask, ivec3(voxel), vec4(kMarkValue));
}
