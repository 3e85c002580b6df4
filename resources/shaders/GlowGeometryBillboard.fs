#version 450 compatibility
// Billboards and planes. Unlit: the texture as it is. Lit (planes closed as lit): the texture
// (when u_hasTexture) times the vertex colour (when u_hasColor), lit by the sky and by the sun
// on the side of the plane that faces the viewer. Fully transparent texels are not drawn.
in vec2 g_uv;
in vec4 g_color;
in vec3 g_normal;

uniform sampler2D u_texture;
uniform int u_isLit;
uniform int u_hasTexture;
uniform int u_hasColor;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

out vec4 fragColor;

void main()
{
    vec4 colour;
    if (u_isLit != 0)
    {
        vec4 base = vec4(1.0);
        if (u_hasTexture != 0)
            base *= texture(u_texture, g_uv);
        if (u_hasColor != 0)
            base *= g_color;
        vec3 normal = normalize(gl_FrontFacing ? g_normal : -g_normal);
        vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normal, normalize(u_sunDirection)), 0.0);
        colour = vec4(base.rgb * light, base.a);
    }
    else
        colour = texture(u_texture, g_uv);
    if (colour.a <= 0.0)
        discard;
    fragColor = colour;
}
