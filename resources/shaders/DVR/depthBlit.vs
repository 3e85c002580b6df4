#version 450 core
// Vertex stage of the depth conversion: the renderer's screen grid. a_pos is where the vertex
// lands in the depth target (distorted when foveated), a_uv its undistorted screen position.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
