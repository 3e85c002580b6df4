#version 450 compatibility
// Trace spheres: each point becomes a square facing it from the eye that just covers the
// sphere's outline (the sphere of radius = the vertex size in the renderer's space); the
// fragment shader casts the view ray against the sphere. A sphere around the eye is not drawn.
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

out vec3 g_centre;
out float g_radius;
out vec3 g_viewPosition;
out vec4 g_color;

void main()
{
    vec3 centre = (u_WV * vec4(v_in[0].position, 1.0)).xyz;
    float radius = v_in[0].size * length(u_WV[0].xyz);
    float distance = length(centre);
    if (!(radius > 0.0) || distance <= radius * 1.0001)
        return;
    // The outline's radius in the plane through the centre across the line of sight, with a
    // little room.
    float outline = 1.01 * radius * distance / sqrt(distance * distance - radius * radius);
    vec3 forward = centre / distance;
    vec3 helper = abs(forward.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 right = normalize(cross(forward, helper));
    vec3 up = cross(right, forward);
    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        vec3 p = centre + (corners[i].x * right + corners[i].y * up) * outline;
        g_centre = centre;
        g_radius = radius;
        g_viewPosition = p;
        g_color = v_in[0].color;
        gl_Position = u_P * vec4(p, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
