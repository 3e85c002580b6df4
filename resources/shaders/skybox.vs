#version 450 compatibility
// The sky cube around the viewer: each cube vertex is also the direction in which the cube map
// is sampled.
layout(location = 0) in vec3 a_pos;

uniform mat4 u_VP;

out vec3 v_direction;

void main()
{
    v_direction = a_pos;
    gl_Position = u_VP * vec4(a_pos, 1.0);
}
