#version 450 compatibility
// Cubes: the colour lit by the sky (its luminance) and the sun (its luminance times
// max(n . sun, 0)), normal and sun direction in scene space.
in vec3 g_normal;
in vec4 g_color;

uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;

out vec4 fragColor;

void main()
{
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normalize(g_normal), normalize(u_sunDirection)), 0.0);
    fragColor = vec4(g_color.rgb * light, g_color.a);
}
