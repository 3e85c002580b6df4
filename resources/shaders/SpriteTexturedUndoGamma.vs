#version 450 compatibility
// A textured sprite (the radial menu's icons): the unit quad -1..1 placed by the 3 x 3 transform
// u_local2dTransform (its columns: the x and y half-extents and the centre), shown through u_WVP.
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;

out vec2 v_uv;

void main()
{
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    v_uv = a_uv;
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
}
