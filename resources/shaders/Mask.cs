#version 450
// Classifies the voxels of one block for meshing: one invocation per voxel of the block
// raster (u_rasterSize: the block plus one seam voxel on +x, +y and +z), work groups of
// 4 x 4 x 4. The block is the input volume u_voxels (unit 7; blocks in unsigned integer
// textures through u_voxelsInteger when u_integerVoxels is set); u_mask (unit 6) is the mask
// volume, which lies over the region of interest.
//
// A voxel is inside the region when it lies strictly within the voxel range on every side that
// has one (u_rangeMin / u_rangeMax, -1 for an open side): the voxels on a bound are outside, so
// that the cubes marched from the lower to the upper bound close the surface on both faces. Its position in the block, (voxel + 0.5) /
// (u_rasterSize - 1), is mapped into the mask through the region's part of the block,
// [u_bbMin, u_bbMax] (exact when the region lies within the block, as for single-block
// meshing). Its value is component u_channel of the input (0..1), which passes when it lies in
// u_nativeThreshold.
//
// Mask mode (u_splitByID = 0): the byte at u_channel * u_bpChn of each voxel (in the byte view
// of the block, image unit 1, u_channelCount * u_bpChn bytes per voxel) becomes 255 for a
// voxel to mesh and 0 otherwise: inside the region and passing the threshold (with
// u_cullOnly, inside is enough), and with u_positiveMask only where a mask value is set.
// Label mode (u_splitByID = 1): image unit 2 receives a 16-bit label per voxel: with
// u_cullOnly the input's own value (a label volume) inside the region, else the mask value
// under voxels inside the region that pass the threshold; 0 elsewhere.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r8) writeonly uniform image3D u_byteMask;
layout(binding = 2, r16) writeonly uniform image3D u_labels;

uniform sampler3D u_voxels;
uniform usampler3D u_voxelsInteger;
uniform int u_integerVoxels;
uniform sampler3D u_mask;
uniform ivec3 u_rasterSize;
uniform int u_channelCount;
uniform int u_channel;
uniform int u_bpChn;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform ivec3 u_rangeMin;
uniform ivec3 u_rangeMax;
uniform float u_positiveMask;
uniform int u_splitByID;
uniform int u_cullOnly;
uniform vec2 u_nativeThreshold;

float Value(ivec3 voxel)
{
    int channel = clamp(u_channel, 0, 3);
    if (u_integerVoxels != 0)
        return float(texelFetch(u_voxelsInteger, voxel, 0)[channel]) / 4294967295.0;
    return texelFetch(u_voxels, voxel, 0)[channel];
}

uint MaskValue(ivec3 voxel)
{
    vec3 inBlock = (vec3(voxel) + 0.5) / vec3(max(u_rasterSize - 1, ivec3(1)));
    vec3 span = u_bbMax - u_bbMin;
    if (any(lessThanEqual(span, vec3(0.0))))
        return 0u;
    vec3 inMask = (inBlock - u_bbMin) / span;
    if (any(lessThan(inMask, vec3(0.0))) || any(greaterThanEqual(inMask, vec3(1.0))))
        return 0u;
    ivec3 maskSize = textureSize(u_mask, 0);
    ivec3 texel = clamp(ivec3(floor(inMask * vec3(maskSize))), ivec3(0), maskSize - 1);
    return uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
}

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, u_rasterSize)))
        return;
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (u_rangeMin[axis] >= 0 && voxel[axis] <= u_rangeMin[axis])
            inside = false;
        if (u_rangeMax[axis] >= 0 && voxel[axis] >= u_rangeMax[axis])
            inside = false;
    }
    float value = Value(voxel);
    bool passes = value >= u_nativeThreshold.x && value <= u_nativeThreshold.y;

    if (u_splitByID != 0)
    {
        uint label = 0u;
        if (inside && u_cullOnly != 0)
            label = uint(value * 65535.0 + 0.5);
        else if (inside && passes)
            label = MaskValue(voxel);
        imageStore(u_labels, voxel, vec4(float(label) / 65535.0));
        return;
    }
    bool mesh = inside && (u_cullOnly != 0 || passes);
    if (mesh && u_positiveMask > 0.5)
        mesh = MaskValue(voxel) != 0u;
    ivec3 byteAt = ivec3(voxel.x * u_channelCount * u_bpChn + u_channel * u_bpChn, voxel.y, voxel.z);
    imageStore(u_byteMask, byteAt, vec4(mesh ? 1.0 : 0.0));
}
