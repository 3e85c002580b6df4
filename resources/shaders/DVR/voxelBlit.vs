#version 450 core
// Vertex stage of the blit of the volume's colour target: the grid vertex goes to its
// undistorted screen position and reads the target where the volume pass drew it.
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_texCoord;

void main()
{
    v_texCoord = a_pos * 0.5 + 0.5;
    gl_Position = vec4(a_uv, 0.0, 1.0);
}
