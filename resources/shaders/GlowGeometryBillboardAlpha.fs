#version 450 compatibility
// Alpha planes: the texture blended by its alpha; with u_ignoreDepth the plane is drawn over
// everything in front of it (its depth becomes the nearest). Fully transparent texels are not
// drawn.
in vec2 g_uv;
in vec4 g_color;
in vec3 g_normal;

uniform sampler2D u_texture;
uniform int u_ignoreDepth;

out vec4 fragColor;

void main()
{
    vec4 colour = texture(u_texture, g_uv);
    if (colour.a <= 0.0)
        discard;
    fragColor = colour;
    gl_FragDepth = u_ignoreDepth != 0 ? 0.0 : gl_FragCoord.z;
}
