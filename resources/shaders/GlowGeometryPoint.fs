#version 450 compatibility
// Glow points: full colour out to half the radius, fading to nothing at the rim
// (alpha x (1 - smoothstep(0.5, 1, r)), r the distance from the centre in half sides).
in vec2 g_quad;
in vec4 g_color;

out vec4 fragColor;

void main()
{
    float glow = 1.0 - smoothstep(0.5, 1.0, length(g_quad));
    if (glow <= 0.0)
        discard;
    fragColor = vec4(g_color.rgb, g_color.a * glow);
}
