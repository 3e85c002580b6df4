#version 450 compatibility
// The transfer-function editor's colour bar: the transfer function's colour (u_colors, 256
// entries from value 0 on the left to 1 on the right), opaque.
in vec2 v_uv;

uniform vec4 u_colors[256];
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    int entry = min(int(clamp(v_uv.x, 0.0, 1.0) * 256.0), 255);
    fragColor = vec4(u_colors[entry].rgb, 1.0) * u_color;
}
