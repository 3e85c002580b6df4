#version 450 compatibility
// Brush strokes: the stroke colour lit by a sky term and a sun term (u_skyLuminance +
// u_sunLuminance x the cosine towards u_sunDirection), the round brush's normal bent across the
// ribbon as on a tube; the outer edge of the ribbon is softened over its last tenth.
in vec4 g_color;
in vec3 g_normal;
in vec3 g_side;
in float g_across;
flat in int g_round;

uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

out vec4 fragColor;

void main()
{
    float a = clamp(g_across, -1.0, 1.0);
    vec3 n = normalize(g_normal);
    if (g_round != 0)
        n = normalize(n * sqrt(max(1.0 - a * a, 0.0)) + normalize(g_side) * a);
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(n, normalize(u_sunDirection)), 0.0);
    float edge = 1.0 - smoothstep(0.9, 1.0, abs(a));
    fragColor = vec4(g_color.rgb * light, g_color.a * edge);
}
