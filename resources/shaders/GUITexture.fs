#version 450 compatibility
// Textured GUI panels: the texture of unit 0 times the proxy's (linear) colour, 30 % brighter
// while a pointer is over the element (u_focus 1).
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    vec4 colour = texture(u_texture, v_uv) * u_color;
    fragColor = vec4(colour.rgb * (1.0 + 0.3 * u_focus), colour.a);
}
