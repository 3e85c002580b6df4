#version 450
// Smooths one channel of a block into an 8-bit volume for automatic counting: one invocation per
// texel of the result (u_resultSize), work groups of 4 x 4 x 4. Result texel p reads the block
// (u_voxels, unit 6) around texel u_min + p: the mean of channel u_channel over a box of
// u_kernelSize texels (at most 7 per axis, centred; texels outside the block are left out).
// A mean below u_threshold writes 0, any other the mean x 255 (at least 1), into image unit 1.
// Built with BLOCK_FORMAT (the block texture's image format, where one exists), the block is
// read through image unit 2 instead, which Mesa's software rasteriser does many times faster:
// u_blockComponent is the texel component that channel u_channel shows (its swizzle), -1 where
// it shows 0.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(binding = 1, r8) writeonly uniform image3D u_result;

uniform sampler3D u_voxels;
uniform ivec3 u_kernelSize;
uniform ivec3 u_resultSize;
uniform ivec3 u_inputSize;
uniform ivec3 u_min;
uniform int u_channel;
uniform float u_threshold;
#ifdef BLOCK_FORMAT
layout(binding = 2, BLOCK_FORMAT) readonly uniform image3D u_block;
uniform int u_blockComponent;
#endif

float Texel(ivec3 c, int channel)
{
#ifdef BLOCK_FORMAT
    return u_blockComponent < 0 ? 0.0 : imageLoad(u_block, c)[u_blockComponent];
#else
    return texelFetch(u_voxels, c, 0)[channel];
#endif
}

void main()
{
    ivec3 p = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(p, u_resultSize)))
        return;
    ivec3 size = clamp(u_kernelSize, ivec3(1), ivec3(7));
    ivec3 lo = u_min + p - (size - 1) / 2;
    ivec3 hi = lo + size;
    int channel = clamp(u_channel, 0, 3);
    float sum = 0.0;
    float count = 0.0;
    if (all(lessThanEqual(size, ivec3(3))) && all(greaterThanEqual(lo, ivec3(0))) &&
        all(lessThanEqual(hi, u_inputSize)))
    {
        // A box of at most 3 texels per axis inside the block (the usual case): the same sum,
        // with loops of fixed length.
        for (int z = 0; z < 3; ++z)
            if (z < size.z)
                for (int y = 0; y < 3; ++y)
                    if (y < size.y)
                        for (int x = 0; x < 3; ++x)
                            if (x < size.x)
                                sum += Texel(lo + ivec3(x, y, z), channel);
        count = float(size.x * size.y * size.z);
    }
    else
    {
        lo = max(lo, ivec3(0));
        hi = min(hi, u_inputSize);
        for (int z = lo.z; z < hi.z; ++z)
            for (int y = lo.y; y < hi.y; ++y)
                for (int x = lo.x; x < hi.x; ++x)
                {
                    sum += Texel(ivec3(x, y, z), channel);
                    count += 1.0;
                }
    }
    float mean = count > 0.0 ? sum / count : 0.0;
    float value = mean < u_threshold ? 0.0 : max(mean, 1.0 / 255.0);
    imageStore(u_result, p, vec4(value, 0.0, 0.0, 0.0));
}
