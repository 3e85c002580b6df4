#version 450 compatibility
// GUI panels of one colour: the proxy's (linear) colour, 30 % brighter while a pointer is over
// the element (u_focus 1).
in vec2 v_uv;

uniform vec4 u_color;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    fragColor = vec4(u_color.rgb * (1.0 + 0.3 * u_focus), u_color.a);
}
