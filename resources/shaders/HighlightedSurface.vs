#version 450 compatibility
// Highlighted surface meshes, drawn over everything in one flat colour.
in vec3 a_pos;

uniform mat4 u_WVP;
uniform float u_instanced;

void main()
{
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
