#version 450
// The GPU climb of automatic counting: one invocation per seed cell. Seed (i, j, k) starts at
// texel (i, j, k) * u_climberSpacingStride of the distance field (u_voxels, unit 6, 8-bit,
// inRasterSize texels) and climbs: the window of +-stride texels around it (cut at the volume)
// gives its largest value M, and the seed moves to the centroid of the window's texels equal to
// M (each coordinate rounded half away from zero), at most 201 times, until it stays. The
// result texel (image unit 1, RGBA16, u_resultSize) holds the position reached, in texels, and
// a flag that is 1 when the value there is 128 or more (inside an object); seeds outside the
// volume write nothing.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(binding = 1, rgba16) writeonly uniform image3D u_result;

uniform sampler3D u_voxels;
uniform ivec3 u_resultSize;
uniform ivec3 u_climberSpacingStride;
uniform ivec3 u_kernelSize;
uniform ivec3 inRasterSize;
uniform int u_channel;

int Value(ivec3 q)
{
    return int(round(texelFetch(u_voxels, q, 0).r * 255.0));
}

void main()
{
    ivec3 cell = ivec3(gl_GlobalInvocationID);
    ivec3 s = max(u_climberSpacingStride, ivec3(1));
    ivec3 p = cell * s;
    if (any(greaterThanEqual(cell, u_resultSize)) || any(greaterThanEqual(p, inRasterSize)))
        return;
    for (int i = 0; i <= 200; ++i)
    {
        ivec3 lo = max(p - s, ivec3(0));
        ivec3 hi = min(p + s + 1, inRasterSize);
        int best = -1;
        vec3 sum = vec3(0.0);
        float count = 0.0;
        for (int z = lo.z; z < hi.z; ++z)
            for (int y = lo.y; y < hi.y; ++y)
                for (int x = lo.x; x < hi.x; ++x)
                {
                    int v = Value(ivec3(x, y, z));
                    if (v > best)
                    {
                        best = v;
                        sum = vec3(0.0);
                        count = 0.0;
                    }
                    if (v == best)
                    {
                        sum += vec3(x, y, z);
                        count += 1.0;
                    }
                }
        vec3 c = sum / count;
        ivec3 next = ivec3(sign(c) * floor(abs(c) + 0.5));
        if (next == p)
            break;
        p = next;
    }
    float found = Value(p) >= 128 ? 1.0 : 0.0;
    imageStore(u_result, cell, vec4(vec3(p), found * 65535.0) / 65535.0);
}
