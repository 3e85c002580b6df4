#version 450
// One step of mask dilation: one invocation per mask voxel, work groups of 4 x 4 x 4, over
// voxels 0..u_maxCoords.
//
// u_dilate = 0 copies: image unit 1 = image unit 0 (the mask into the edit volume before a
// growth step, the grown edit volume back into the mask after it).
// u_dilate = 1 grows, once per block of the volume: image unit 1 is the mask (read), image
// unit 0 the edit volume (written; it holds a copy of the mask). An unlabelled mask voxel
// whose centre lies in this block's box [u_bbMin, u_bbMax] (normalised to the volume; the
// mask's unit cube maps onto the volume's through u_roiTransform), and whose intensity in
// channel u_channel of the block (0..1; unsigned integer blocks through u_voxelsInteger when
// u_integerVoxels is set) lies in the window u_thresholds, takes the label of a face
// neighbour in the mask:
// - only labels u_maskID (overlap: bits of it) when u_maskID is not 0;
// - only labels whose voxel count (storage binding 4) is below u_countLimit when
//   u_hasCountLimit is set;
// - only inside the planes u_dirLock names, not across its axis (0 YZ-planes: not along x,
//   1 XZ-planes: not along y, 2 XY-planes: not along z; 3 grows in every direction);
// - of several candidates the smallest label, or in overlap mode (u_overlap) the union of
//   their bits.
// u_dilate = 2 trims, once per block: image unit 0 is the mask (read and written). A voxel
// holding u_maskID (overlap: its bit) whose centre lies in this block's box and whose
// intensity lies outside the window u_thresholds loses it (overlap: only that bit).
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 0, r16ui) uniform uimage3D u_image0;
layout(binding = 1, r16ui) uniform uimage3D u_image1;
layout(std430, binding = 4) readonly buffer MaskCounts
{
    uint maskCounts[];
};

uniform int u_dilate;
uniform ivec3 u_maxCoords;
uniform int u_overlap;
uniform sampler3D u_voxels;
uniform usampler3D u_voxelsInteger;
uniform int u_integerVoxels;
uniform mat4 u_roiTransform;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec2 u_thresholds;
uniform int u_channel;
uniform uint u_maskID;
uniform int u_dirLock;
uniform uint u_countLimit;
uniform int u_hasCountLimit;

float Intensity(vec3 position)
{
    int channel = clamp(u_channel, 0, 3);
    if (u_integerVoxels != 0)
        return float(texture(u_voxelsInteger, position)[channel]) / 4294967295.0;
    return texture(u_voxels, position)[channel];
}

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThan(voxel, u_maxCoords)))
        return;
    if (u_dilate == 0)
    {
        imageStore(u_image1, voxel, imageLoad(u_image0, voxel));
        return;
    }
    bool trim = u_dilate == 2;
    uint held = trim ? imageLoad(u_image0, voxel).r : 0u;
    uint kept = u_overlap != 0 ? (held & ~u_maskID) : (held == u_maskID ? 0u : held);
    if (trim ? kept == held : imageLoad(u_image1, voxel).r != 0u)
        return;

    vec3 unit = (vec3(voxel) + 0.5) / vec3(u_maxCoords + 1);
    vec3 normalised = (u_roiTransform * vec4(unit, 1.0)).xyz;
    if (any(lessThan(normalised, u_bbMin)) || any(greaterThan(normalised, u_bbMax)))
        return;
    float value = Intensity((normalised - u_bbMin) / (u_bbMax - u_bbMin));
    bool inside = value >= u_thresholds.x && value <= u_thresholds.y;
    if (trim)
    {
        if (!inside)
            imageStore(u_image0, voxel, uvec4(kept));
        return;
    }
    if (!inside)
        return;

    bool overlap = u_overlap != 0;
    uint grown = 0u;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (u_dirLock == axis)
            continue;
        for (int side = -1; side <= 1; side += 2)
        {
            ivec3 neighbour = voxel;
            neighbour[axis] += side;
            if (neighbour[axis] < 0 || neighbour[axis] > u_maxCoords[axis])
                continue;
            uint label = imageLoad(u_image1, neighbour).r;
            if (label == 0u)
                continue;
            if (u_hasCountLimit != 0 && maskCounts[label] >= u_countLimit)
                continue;
            if (u_maskID != 0u)
            {
                if (overlap)
                    label &= u_maskID;
                else if (label != u_maskID)
                    continue;
                if (label == 0u)
                    continue;
            }
            if (overlap)
                grown |= label;
            else if (grown == 0u || label < grown)
                grown = label;
        }
    }
    if (grown != 0u)
        imageStore(u_image0, voxel, uvec4(grown));
}
