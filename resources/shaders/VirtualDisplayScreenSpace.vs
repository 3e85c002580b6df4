#version 450 compatibility
// The desktop form of the virtual display: the grid spread over the whole viewport, its image
// upright (the grid's bottom row at the bottom of the window).
in vec2 a_pos;

out vec2 v_uv;

void main()
{
    v_uv = a_pos;
    gl_Position = vec4(2.0 * a_pos - 1.0, 0.0, 1.0);
}
