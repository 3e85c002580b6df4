#version 450 core
// Converts the scene depth (a depth texture of the viewport's size on unit 4) into what the
// volume shaders read from u_depth: per texel of the depth target, the distance from the eye to
// the first opaque surface in the volume's voxel units. Where nothing was drawn (depth 1) the
// distance is taken as unbounded.
in vec2 v_uv;
out float distanceOut;

uniform sampler2D u_texture;
uniform vec2 u_size; // viewport width and height in pixels
uniform mat4 u_IWV;  // eye space to volume voxel space
uniform mat4 u_IP;   // clip space to eye space

float SceneDepth()
{
    ivec2 texel = clamp(ivec2(floor((v_uv * 0.5 + 0.5) * u_size)), ivec2(0), ivec2(u_size) - 1);
    return texelFetch(u_texture, texel, 0).r;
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
