#version 450 compatibility
// Glow cylinders: a tube of 16 sides along each segment, radius = each end's size in the
// renderer's space, with the radial normal of the tube at every vertex (view space).
layout(lines) in;
layout(triangle_strip, max_vertices = 34) out;

in VertexData
{
    vec3 position;
    float size;
    vec4 color;
}
v_in[];

uniform mat4 u_WV;
uniform mat4 u_P;

out vec3 g_normal;
out vec3 g_viewPosition;
out vec4 g_color;

const int kSides = 16;

void main()
{
    float scale = length(u_WV[0].xyz);
    vec3 a = (u_WV * vec4(v_in[0].position, 1.0)).xyz;
    vec3 b = (u_WV * vec4(v_in[1].position, 1.0)).xyz;
    vec3 axis = b - a;
    if (dot(axis, axis) <= 0.0)
        return;
    axis = normalize(axis);
    vec3 helper = abs(axis.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    vec3 u = normalize(cross(axis, helper));
    vec3 w = cross(axis, u);
    float radii[2] = float[2](v_in[0].size * scale, v_in[1].size * scale);
    vec3 ends[2] = vec3[2](a, b);
    for (int k = 0; k <= kSides; ++k)
    {
        float angle = 6.28318531 * float(k) / float(kSides);
        vec3 normal = cos(angle) * u + sin(angle) * w;
        for (int e = 0; e < 2; ++e)
        {
            vec3 p = ends[e] + normal * radii[e];
            g_normal = normal;
            g_viewPosition = p;
            g_color = v_in[e].color;
            gl_Position = u_P * vec4(p, 1.0);
            EmitVertex();
        }
    }
    EndPrimitive();
}
