#version 450 compatibility
// Trace spheres: the view ray through the fragment against the sphere. The nearest hit is
// drawn (with its true depth) unless a clip plane cuts it away; then the far hit, seen from
// inside, when no plane cuts that. A point p of the renderer's space is kept where
// dot(plane.xyz, p) + plane.w >= 0 for each of the first u_planeCount planes. Lighting: the sky
// (its luminance times 0.5 + 0.5 n.sky) and the sun (its luminance times max(n.sun, 0)),
// directions in view space; opacity times u_swcAlpha.
in vec3 g_centre;
in float g_radius;
in vec3 g_viewPosition;
in vec4 g_color;

uniform mat4 u_P;
uniform mat4 u_IWV;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec4 u_sunDirectionWV;
uniform vec4 u_skyDirectionWV;
uniform float u_swcAlpha;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

out vec4 fragColor;

bool Kept(vec3 viewPoint)
{
    vec3 p = (u_IWV * vec4(viewPoint, 1.0)).xyz;
    int count = min(u_planeCount, 10);
    for (int i = 0; i < count; ++i)
        if (dot(u_planeList[i].xyz, p) + u_planeList[i].w < 0.0)
            return false;
    return true;
}

void main()
{
    vec3 ray = normalize(g_viewPosition);
    float b = dot(ray, g_centre);
    float c = dot(g_centre, g_centre) - g_radius * g_radius;
    float discriminant = b * b - c;
    if (discriminant < 0.0)
        discard;
    float root = sqrt(discriminant);
    vec3 hit = ray * (b - root);
    vec3 normal = (hit - g_centre) / g_radius;
    if (!Kept(hit))
    {
        hit = ray * (b + root);
        normal = (g_centre - hit) / g_radius;
        if (!Kept(hit))
            discard;
    }
    vec3 light = u_skyLuminance * (0.5 + 0.5 * dot(normal, normalize(u_skyDirectionWV.xyz))) +
                 u_sunLuminance * max(dot(normal, normalize(u_sunDirectionWV.xyz)), 0.0);
    fragColor = vec4(g_color.rgb * light, g_color.a * u_swcAlpha);
    vec4 clip = u_P * vec4(hit, 1.0);
    gl_FragDepth = clamp(0.5 * clip.z / clip.w + 0.5, 0.0, 1.0);
}
