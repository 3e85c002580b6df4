#version 450 compatibility
// Glow lines: a ribbon along each segment, turned towards the eye at each end (its side is
// perpendicular to the segment and to the line of sight), half width = each end's size in the
// renderer's space. g_across runs from -1 to 1 across the ribbon.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

in VertexData
{
    vec3 position;
    float size;
    vec4 color;
}
v_in[];

uniform mat4 u_WV;
uniform mat4 u_P;

out float g_across;
out vec4 g_color;

void main()
{
    float scale = length(u_WV[0].xyz);
    vec3 ends[2] = vec3[2]((u_WV * vec4(v_in[0].position, 1.0)).xyz, (u_WV * vec4(v_in[1].position, 1.0)).xyz);
    vec3 along = ends[1] - ends[0];
    for (int e = 0; e < 2; ++e)
    {
        vec3 side = cross(along, ends[e]);
        float length2 = dot(side, side);
        // A segment seen end on (or of no length) has no ribbon.
        if (length2 <= 0.0)
            return;
        side *= inversesqrt(length2) * v_in[e].size * scale;
        for (int s = -1; s <= 1; s += 2)
        {
            g_across = float(s);
            g_color = v_in[e].color;
            gl_Position = u_P * vec4(ends[e] + float(s) * side, 1.0);
            EmitVertex();
        }
    }
    EndPrimitive();
}
