#version 450 compatibility
// Icon check boxes: the icon (texture unit 0) tinted by the proxy's colour, with an accent frame
// while checked (u_checked 1) and 30 % brighter while a pointer is over it (u_focus 1).
in vec2 v_uv;

uniform sampler2D u_texture0;
uniform vec4 u_color;
uniform float u_focus;
uniform float u_checked;

out vec4 fragColor;

void main()
{
    vec4 icon = texture(u_texture0, v_uv);
    vec2 d = abs(v_uv * 2.0 - 1.0);
    float frame = step(0.9, max(d.x, d.y)) * u_checked;
    vec3 colour = mix(icon.rgb * u_color.rgb, vec3(0.91, 0.61, 0.22), frame) * (1.0 + 0.3 * u_focus);
    fragColor = vec4(colour, max(icon.a, frame) * u_color.a);
}
