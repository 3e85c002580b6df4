#version 450 compatibility
// The sprite's texture times its colour, the texture's display values turned linear (the colours
// of the GUI are stored linear), so an icon keeps its look through the final gamma step.
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, v_uv);
    fragColor = vec4(pow(texel.rgb, vec3(2.2)), texel.a) * u_color;
}
