#version 450 compatibility
// Cubes: a cube of half side = the vertex size around each point, turned by u_orientation (its
// upper 3 x 3 part, in the renderer's space): six faces of two triangles, with the face normals
// in scene space (through u_W).
layout(points) in;
layout(triangle_strip, max_vertices = 24) out;

in VertexData
{
    vec3 position;
    float size;
    vec4 color;
}
v_in[];

uniform mat4 u_WVP;
uniform mat4 u_W;
uniform mat4 u_orientation;

out vec3 g_normal;
out vec4 g_color;

void main()
{
    mat3 turn = mat3(u_orientation);
    vec3 centre = v_in[0].position;
    float halfSide = v_in[0].size;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
        {
            vec3 n = vec3(0.0);
            n[axis] = float(sign);
            vec3 s = vec3(0.0);
            s[(axis + 1) % 3] = 1.0;
            vec3 t = cross(n, s);
            vec3 normal = normalize(mat3(u_W) * (turn * n));
            for (int i = 0; i < 4; ++i)
            {
                vec2 c = vec2(float(i & 1) * 2.0 - 1.0, float(i >> 1) * 2.0 - 1.0);
                vec3 corner = centre + turn * ((n + c.x * s + c.y * t) * halfSide);
                g_normal = normal;
                g_color = v_in[0].color;
                gl_Position = u_WVP * vec4(corner, 1.0);
                EmitVertex();
            }
            EndPrimitive();
        }
}
