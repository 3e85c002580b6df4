#version 450 compatibility
// Glow lines: full colour out to half the ribbon's half width, fading to nothing at its edges
// (alpha x (1 - smoothstep(0.5, 1, |across|))).
in float g_across;
in vec4 g_color;

out vec4 fragColor;

void main()
{
    float glow = 1.0 - smoothstep(0.5, 1.0, abs(g_across));
    if (glow <= 0.0)
        discard;
    fragColor = vec4(g_color.rgb, g_color.a * glow);
}
