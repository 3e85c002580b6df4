#version 450 compatibility
// Glow points: a square facing the viewer around each point, half side = the vertex size in the
// renderer's space. g_quad runs from -1 to 1 across the square.
layout(points) in;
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

out vec2 g_quad;
out vec4 g_color;

void main()
{
    vec4 centre = u_WV * vec4(v_in[0].position, 1.0);
    // Sizes are lengths of the renderer's space: scaled like its x axis.
    float halfSide = v_in[0].size * length(u_WV[0].xyz);
    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        g_quad = corners[i];
        g_color = v_in[0].color;
        gl_Position = u_P * (centre + vec4(corners[i] * halfSide, 0.0, 0.0));
        EmitVertex();
    }
    EndPrimitive();
}
