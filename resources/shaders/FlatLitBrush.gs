#version 450 compatibility
// Brush strokes: each segment of a line strip with adjacency (previous node, start, end, next
// node) becomes one quad of the ribbon. At each end the tangent runs from the node before to the
// node after, so that neighbouring quads meet edge to edge. The ribbon's half width is half the
// node's brush width, narrowed to half of it over the first and last u_smoothing nodes of the
// stroke (u_lastPoint is the index of the stroke's last segment).
//
// u_brushMode 0, the flat brush: the ribbon spans along the brush direction (the part of it
// across the tangent) and is lit as a flat surface. Any other mode, the round brush: the ribbon
// faces the eye and is lit as a tube. The lighting runs in model space; the eye position is given
// in it (the drawing manager draws with the identity model matrix).
layout(lines_adjacency) in;
layout(triangle_strip, max_vertices = 4) out;

in VertexData
{
    vec3 position;
    float size;
    vec3 direction;
    vec4 color;
}
v_in[];

uniform mat4 u_WV;
uniform mat4 u_P;
uniform vec4 u_eyePosition;
uniform int u_brushMode;
uniform int u_smoothing;
uniform int u_lastPoint;

out vec4 g_color;
out vec3 g_normal;
out vec3 g_side;
out float g_across;
flat out int g_round;

vec3 Tangent(int e)
{
    vec3 t = v_in[e + 1].position - v_in[e - 1].position;
    if (dot(t, t) <= 0.0)
        t = v_in[2].position - v_in[1].position;
    return dot(t, t) > 0.0 ? normalize(t) : vec3(1.0, 0.0, 0.0);
}

void main()
{
    bool round = u_brushMode != 0;
    for (int e = 1; e <= 2; ++e)
    {
        vec3 p = v_in[e].position;
        vec3 tangent = Tangent(e);
        vec3 toEye = u_eyePosition.xyz - p;
        toEye = dot(toEye, toEye) > 0.0 ? normalize(toEye) : vec3(0.0, 0.0, 1.0);
        vec3 side = round ? cross(tangent, toEye) : v_in[e].direction - dot(v_in[e].direction, tangent) * tangent;
        if (dot(side, side) <= 1e-12)
            side = cross(tangent, toEye);
        if (dot(side, side) <= 1e-12)
            side = cross(tangent, abs(tangent.z) < 0.9 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0));
        side = normalize(side);
        vec3 normal = round ? toEye : normalize(cross(tangent, side));
        if (dot(normal, toEye) < 0.0)
            normal = -normal;

        // Node index along the stroke and the taper at both of its ends.
        int node = gl_PrimitiveIDIn + e - 1;
        float fromEnd = float(min(node, u_lastPoint + 1 - node));
        float taper = mix(0.5, 1.0, clamp(fromEnd / float(max(u_smoothing, 1)), 0.0, 1.0));
        float halfWidth = 0.5 * v_in[e].size * taper;
        for (int s = -1; s <= 1; s += 2)
        {
            g_color = v_in[e].color;
            g_normal = normal;
            g_side = side;
            g_across = float(s);
            g_round = round ? 1 : 0;
            gl_Position = u_P * (u_WV * vec4(p + float(s) * halfWidth * side, 1.0));
            EmitVertex();
        }
    }
    EndPrimitive();
}
