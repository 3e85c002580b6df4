#version 450 core
// Vertex stage of every volume render: the screen grid of the dense voxel renderer. a_pos is
// where the grid vertex lands in the off-screen target (distorted when foveated), a_uv the
// undistorted screen position (-1..1) that the fragment stage turns into a view ray.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
