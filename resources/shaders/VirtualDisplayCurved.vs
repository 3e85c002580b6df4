#version 450 compatibility
// A view of the virtual display bent onto its cylinder: the grid coordinate (column, row) in
// 0..1 runs across the angle -u_angle..u_angle and the height -u_size.y..u_size.y of the cylinder
// of radius u_size.x around the model's y axis, on the side of -z. A point at angle theta stands
// at (r sin theta, y, -r cos theta), so that atan2(x, -z) gives theta back. The view's image
// follows the grid: its left column at -u_angle, its bottom row at -u_size.y.
in vec2 a_pos;

uniform mat4 u_WVP;
uniform vec2 u_size;  // radius, half-height
uniform float u_angle; // half-angle in radians

out vec2 v_uv;

void main()
{
    float theta = (2.0 * a_pos.x - 1.0) * u_angle;
    float y = (2.0 * a_pos.y - 1.0) * u_size.y;
    v_uv = a_pos;
    gl_Position = u_WVP * vec4(u_size.x * sin(theta), y, -u_size.x * cos(theta), 1.0);
}
