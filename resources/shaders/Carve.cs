#version 450
// Edits the mask volume: one invocation per mask voxel, work groups of 4 x 4 x 4.
//
// Image unit 0 is the mask volume, image unit 1 the edit volume (both 16-bit unsigned). A
// voxel holds a mask id (0 = no mask), or in overlap mode (u_overlap) a bit set in which id n
// is the bit 1 << (n - 1); u_maskID is already in that stored form.
//
// One pass does one of:
// - clear (u_clear): the value u_maskID leaves the whole volume (overlap: its bits); the edit
//   volume records what each voxel lost, for a later restore;
// - probe (u_probe): every voxel inside the sphere of radius u_radius around u_position adds
//   one to the count of its value in storage binding 5; nothing is painted;
// - stroke: voxels inside the brush take u_maskID (overlap: gain its bit), or with u_erase
//   lose their value (with u_eraseCurrent only u_maskID). The brush is a sphere, or a cube of
//   half-side u_radius in the frame of u_iCubeRotation when its element [3][3] is 1. A
//   negative radius paints nothing.
// Before the probe or the stroke, u_idPair = (x, y, z) with x != 0 edits two ids:
// - z = 0, merge: voxels holding y (overlap: any bit of y) take x instead; the edit volume
//   records y;
// - z = 1, restore: voxels whose edit record is x (overlap: has bits of x) and that now hold y
//   or nothing get x back, and their record is cleared. This undoes a merge of x into y or a
//   clear of x.
//
// Positions: a mask voxel's centre, in the mask's unit cube, is mapped by u_roiTransform onto
// the volume's unit cube; voxel space is that cube centred on the origin and scaled by the
// volume's extent (1 / u_scale), the space of u_position and u_radius.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 0, r16ui) uniform uimage3D u_maskImage;
layout(binding = 1, r16ui) uniform uimage3D u_editImage;
layout(std430, binding = 5) buffer ProbeCounts
{
    uint probeCounts[];
};

uniform int u_overlap;
uniform int u_clear;
uniform uint u_maskID;
uniform vec3 u_position;
uniform vec3 u_scale;
uniform float u_radius;
uniform int u_erase;
uniform int u_eraseCurrent;
uniform mat4 u_roiTransform;
uniform mat4 u_iCubeRotation;
uniform int u_probe;
uniform uvec3 u_idPair;

bool Holds(uint value, uint id, bool overlap)
{
    return overlap ? (value & id) != 0u : value == id;
}

void main()
{
    ivec3 size = imageSize(u_maskImage);
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)))
        return;
    bool overlap = u_overlap != 0;
    uint original = imageLoad(u_maskImage, voxel).r;
    uint value = original;

    if (u_clear != 0)
    {
        if (u_maskID == 0u || !Holds(value, u_maskID, overlap))
            return;
        uint record = imageLoad(u_editImage, voxel).r;
        imageStore(u_maskImage, voxel, uvec4(overlap ? value & ~u_maskID : 0u));
        imageStore(u_editImage, voxel, uvec4(overlap ? record | u_maskID : u_maskID));
        return;
    }

    if (u_idPair.x != 0u)
    {
        uint x = u_idPair.x;
        uint y = u_idPair.y;
        uint record = imageLoad(u_editImage, voxel).r;
        uint newRecord = record;
        if (u_idPair.z == 0u)
        {
            if (y != 0u && y != x && Holds(value, y, overlap))
            {
                value = overlap ? (value & ~y) | x : x;
                newRecord = overlap ? record | y : y;
            }
        }
        else if (overlap)
        {
            uint lost = record & x;
            if (lost != 0u)
            {
                value = (value & ~y) | lost;
                newRecord = record & ~x;
            }
        }
        else if (record == x && (value == y || value == 0u))
        {
            value = x;
            newRecord = 0u;
        }
        if (newRecord != record)
            imageStore(u_editImage, voxel, uvec4(newRecord));
    }

    vec3 unit = (vec3(voxel) + 0.5) / vec3(size);
    vec3 normalised = (u_roiTransform * vec4(unit, 1.0)).xyz;
    vec3 offset = (normalised - 0.5) / u_scale - u_position;

    if (u_probe != 0)
    {
        if (length(offset) <= u_radius)
            atomicAdd(probeCounts[original], 1u);
    }
    else
    {
        bool inside;
        if (u_iCubeRotation[3][3] > 0.5)
        {
            vec3 local = abs(mat3(u_iCubeRotation) * offset);
            inside = max(local.x, max(local.y, local.z)) <= u_radius;
        }
        else
            inside = length(offset) <= u_radius;
        if (inside)
        {
            if (u_erase == 0)
                value = overlap ? value | u_maskID : u_maskID;
            else if (u_eraseCurrent == 0)
                value = 0u;
            else if (Holds(value, u_maskID, overlap))
                value = overlap ? value & ~u_maskID : 0u;
        }
    }
    if (value != original)
        imageStore(u_maskImage, voxel, uvec4(value));
}
