#version 450 compatibility
// Highlighted surface meshes, drawn over everything in one flat colour. With u_instanced above 1
// the mesh is drawn instanced: each instance reads its world matrix (four texels) from the
// matrix texture buffer on unit 1 and is placed with u_VP; otherwise u_WVP places the mesh.
in vec3 a_pos;

uniform mat4 u_WVP;
uniform mat4 u_VP;
uniform float u_instanced;
uniform samplerBuffer u_model_matrix_tbo;

mat4 InstanceMatrix(int instance)
{
    int base = 4 * instance;
    return mat4(texelFetch(u_model_matrix_tbo, base), texelFetch(u_model_matrix_tbo, base + 1),
                texelFetch(u_model_matrix_tbo, base + 2), texelFetch(u_model_matrix_tbo, base + 3));
}

void main()
{
    if (u_instanced > 1.5)
        gl_Position = u_VP * InstanceMatrix(gl_InstanceID) * vec4(a_pos, 1.0);
    else
        gl_Position = u_WVP * vec4(a_pos, 1.0);
}
