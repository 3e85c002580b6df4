#version 450 compatibility
// Greyed icon check boxes (an option that cannot be changed now) and palette items: the icon at
// half strength, an accent frame while checked (u_checked 1).
in vec2 v_uv;

uniform sampler2D u_texture0;
uniform vec4 u_color;
uniform float u_checked;

out vec4 fragColor;

void main()
{
    vec4 icon = texture(u_texture0, v_uv);
    vec2 d = abs(v_uv * 2.0 - 1.0);
    float frame = step(0.9, max(d.x, d.y)) * u_checked;
    vec3 colour = mix(icon.rgb * u_color.rgb * 0.5, vec3(0.91, 0.61, 0.22), frame);
    fragColor = vec4(colour, max(icon.a * 0.5, frame) * u_color.a);
}
