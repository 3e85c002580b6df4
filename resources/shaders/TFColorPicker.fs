#version 450 compatibility
// The transfer-function editor's colour field for one hue (u_color): white to the hue from left
// to right (saturation), black to full brightness from bottom to top (value).
in vec2 v_uv;

uniform vec3 u_color;

out vec4 fragColor;

void main()
{
    float saturation = clamp(v_uv.x, 0.0, 1.0);
    float value = clamp(1.0 - v_uv.y, 0.0, 1.0);
    fragColor = vec4(mix(vec3(1.0), u_color, saturation) * value, 1.0);
}
