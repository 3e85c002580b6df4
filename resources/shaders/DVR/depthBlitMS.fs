#version 450 core
// The depth conversion of depthBlit.fs for a multisampled scene depth: the nearest of the
// pixel's samples stops the rays.
in vec2 v_uv;
out float distanceOut;

uniform sampler2DMS u_texture;
uniform vec2 u_size; // viewport width and height in pixels
uniform mat4 u_IWV;  // eye space to volume voxel space
uniform mat4 u_IP;   // clip space to eye space

float SceneDepth()
{
    ivec2 texel = clamp(ivec2(floor((v_uv * 0.5 + 0.5) * u_size)), ivec2(0), ivec2(u_size) - 1);
    float nearest = 1.0;
    for (int s = 0; s < textureSamples(u_texture); ++s)
        nearest = min(nearest, texelFetch(u_texture, texel, s).r);
    return nearest;
}

void main()
{
    float depth = SceneDepth();
    if (depth >= 1.0)
    {
        distanceOut = 3.0e38;
        return;
    }
    vec4 eye = u_IP * vec4(v_uv, depth * 2.0 - 1.0, 1.0);
    eye /= eye.w;
    vec4 surface = u_IWV * eye;
    vec4 origin = u_IWV * vec4(0.0, 0.0, 0.0, 1.0);
    distanceOut = distance(surface.xyz / surface.w, origin.xyz / origin.w);
}
