#version 450 compatibility
// A controller's small display: the model's "display" node placed by u_WVP, showing the
// display picture through its texture coordinates.
in vec3 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;

out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
