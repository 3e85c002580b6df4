#version 450 compatibility
// Check boxes: a square frame in the proxy's (linear) colour, filled in the middle while checked
// (u_checked 1); dimmed while shown disabled (u_enabled 0); 30 % brighter while a pointer is over
// it (u_focus 1). Outside the frame and the mark the box is transparent.
in vec2 v_uv;

uniform vec4 u_color;
uniform float u_focus;
uniform float u_checked;
uniform float u_enabled;

out vec4 fragColor;

void main()
{
    vec2 d = abs(v_uv * 2.0 - 1.0);
    float m = max(d.x, d.y);
    float frame = step(0.8, m);
    float mark = step(m, 0.55) * u_checked;
    float cover = max(frame, mark);
    vec3 colour = u_color.rgb * (1.0 + 0.3 * u_focus) * mix(0.4, 1.0, u_enabled);
    fragColor = vec4(colour, u_color.a * cover);
}
