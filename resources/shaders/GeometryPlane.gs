#version 450 compatibility
// Planes: the triangle V1, V2, V3 (a corner and its two neighbours) becomes the rectangle
// V1 + s (V2 - V1) + t (V3 - V1), s and t in 0..1, with texture coordinate (s, t): a texture read
// from a file (first row at t = 0) shows its first row along V1-V2. The normal (renderer space)
// is cross(V2 - V1, V3 - V1); the plane takes the first vertex's colour.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

in VertexData
{
    vec3 position;
    float size;
    vec4 color;
}
v_in[];

uniform mat4 u_WVP;

out vec2 g_uv;
out vec4 g_color;
out vec3 g_normal;

void main()
{
    vec3 v1 = v_in[0].position;
    vec3 e1 = v_in[1].position - v1;
    vec3 e2 = v_in[2].position - v1;
    vec3 normal = cross(e1, e2);
    const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        g_uv = corners[i];
        g_color = v_in[0].color;
        g_normal = normal;
        gl_Position = u_WVP * vec4(v1 + corners[i].x * e1 + corners[i].y * e2, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
