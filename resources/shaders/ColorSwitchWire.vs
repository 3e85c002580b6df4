#version 450 compatibility
// The colour switch menu's wires: the element's quad in the GUI plane, with its 0..1 coordinates
// (x from the left, y from the top) for the curve.
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_VP;
uniform mat3 u_local2dTransform;

out vec2 v_box;

void main()
{
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    v_box = vec2(a_pos.x * 0.5 + 0.5, 0.5 - a_pos.y * 0.5);
    gl_Position = u_VP * vec4(position.xy, 0.0, 1.0);
}
