#version 450 compatibility
// Unlit model meshes, drawn instanced: each instance reads its world matrix (four texels) and
// its linear colour from the two texture buffers.
in vec3 a_pos;

uniform mat4 u_VP;
uniform samplerBuffer u_color_tbo;
uniform samplerBuffer u_model_matrix_tbo;

out vec4 v_color;

mat4 InstanceMatrix(int instance)
{
    int base = 4 * instance;
    return mat4(texelFetch(u_model_matrix_tbo, base), texelFetch(u_model_matrix_tbo, base + 1),
                texelFetch(u_model_matrix_tbo, base + 2), texelFetch(u_model_matrix_tbo, base + 3));
}

void main()
{
    v_color = texelFetch(u_color_tbo, gl_InstanceID);
    gl_Position = u_VP * InstanceMatrix(gl_InstanceID) * vec4(a_pos, 1.0);
}
