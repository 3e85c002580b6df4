#version 450
// Intensity versus distance along the rays of the ray caster: one invocation per voxel of the
// block bound as u_voxels (work groups of 4 x 4 x 4). Each voxel is placed in the ray caster's
// box and adds itself to the sample of the ray it lies on, in storage binding 1:
// three counters per ray r and sample k at (r * u_disIntervalCount + k) * 3:
//   0: the summed intensity (the voxel's value, 0..255, times u_voxelWeight),
//   1: the summed squared intensity (value^2 / 255, times u_voxelWeight),
//   2: the weight (u_voxelWeight per voxel: the full-resolution voxels it stands for).
// The counters of every block of the list are summed in the same place (blocks of a display
// list do not overlap), so the buffer holds one table whatever the number of blocks.
//
// Box space: u_boxITransform maps the project's voxel space (centred on the volume, extent
// u_objectDimensions) into the cube [-1, 1]^3 of the box. The rays run along the box's y axis,
// entering at y = +1; ray (j, k) of the u_planeRes grid holds the points whose x lies in column j
// and whose z lies in row k (r = k * columns + j); sample s covers the depths
// 1 - 2 (s + 1) / S < y <= 1 - 2 s / S, S = u_disIntervalCount. A voxel's intensity is the
// sum of its channels times u_weights (1 / channel count for the channels the project has).
// Blocks in unsigned integer textures (32-bit data) are read through u_voxelsInteger when
// u_integerVoxels is set.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(std430, binding = 1) buffer RaySamples
{
    uint samples[];
};

uniform sampler3D u_voxels;
uniform usampler3D u_voxelsInteger;
uniform int u_integerVoxels;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_boxITransform;
uniform vec3 u_objectDimensions;
uniform vec2 u_planeRes;
uniform int u_disIntervalCount;
uniform uint u_voxelWeight;
uniform vec4 u_weights;
uniform int u_listItem;

void main()
{
    ivec3 size = u_integerVoxels != 0 ? textureSize(u_voxelsInteger, 0) : textureSize(u_voxels, 0);
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)) || u_disIntervalCount <= 0)
        return;
    vec3 normalised = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
    vec3 position = (normalised - 0.5) * u_objectDimensions;
    vec3 box = (u_boxITransform * vec4(position, 1.0)).xyz;
    if (any(lessThan(box, vec3(-1.0))) || any(greaterThan(box, vec3(1.0))))
        return;
    ivec2 grid = max(ivec2(u_planeRes), ivec2(1));
    int column = clamp(int(floor((box.x + 1.0) * 0.5 * float(grid.x))), 0, grid.x - 1);
    int row = clamp(int(floor((box.z + 1.0) * 0.5 * float(grid.y))), 0, grid.y - 1);
    int sampleIndex = clamp(int(floor((1.0 - box.y) * 0.5 * float(u_disIntervalCount))), 0, u_disIntervalCount - 1);
    vec4 v = u_integerVoxels != 0 ? vec4(texelFetch(u_voxelsInteger, voxel, 0)) / 4294967295.0
                                   : texelFetch(u_voxels, voxel, 0);
    float intensity = clamp(dot(v, u_weights), 0.0, 1.0) * 255.0;
    uint ray = uint(row * grid.x + column);
    uint at = (ray * uint(u_disIntervalCount) + uint(sampleIndex)) * 3u;
    atomicAdd(samples[at], uint(intensity + 0.5) * u_voxelWeight);
    atomicAdd(samples[at + 1u], uint(intensity * intensity / 255.0 + 0.5) * u_voxelWeight);
    atomicAdd(samples[at + 2u], u_voxelWeight);
}
