#version 450 compatibility
// The DVID slice: the grey value of the image pixel under the fragment (nearest pixel), with
// u_textureTransform.xy the image's width and height in pixels.
in vec2 g_uv;
in vec4 g_color;
in vec3 g_normal;

uniform sampler2D u_texture;
uniform vec4 u_textureTransform;

out vec4 fragColor;

void main()
{
    ivec2 size = max(ivec2(u_textureTransform.xy), ivec2(1));
    ivec2 pixel = clamp(ivec2(floor(g_uv * vec2(size))), ivec2(0), size - 1);
    float grey = texelFetch(u_texture, pixel, 0).r;
    fragColor = vec4(grey, grey, grey, 1.0);
}
