#version 450 compatibility
// Trace cylinders: lit and cut like the trace spheres (see SWCSphere.fs); the side of the tube
// that faces the viewer is lit.
in vec3 g_normal;
in vec3 g_viewPosition;
in vec4 g_color;

uniform mat4 u_IWV;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec4 u_sunDirectionWV;
uniform vec4 u_skyDirectionWV;
uniform float u_swcAlpha;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

out vec4 fragColor;

void main()
{
    vec3 p = (u_IWV * vec4(g_viewPosition, 1.0)).xyz;
    int count = min(u_planeCount, 10);
    for (int i = 0; i < count; ++i)
        if (dot(u_planeList[i].xyz, p) + u_planeList[i].w < 0.0)
            discard;
    vec3 normal = normalize(g_normal);
    if (dot(normal, g_viewPosition) > 0.0)
        normal = -normal;
    vec3 light = u_skyLuminance * (0.5 + 0.5 * dot(normal, normalize(u_skyDirectionWV.xyz))) +
                 u_sunLuminance * max(dot(normal, normalize(u_sunDirectionWV.xyz)), 0.0);
    fragColor = vec4(g_color.rgb * light, g_color.a * u_swcAlpha);
}
