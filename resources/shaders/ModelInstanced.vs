#version 450 compatibility
// Textured model meshes, drawn instanced: each instance reads its world matrix (four texels)
// from the matrix texture buffer on unit 1. Normals arrive as signed bytes (-127 to 127) and
// are normalised in the fragment stage.
in vec3 a_pos;
in vec3 a_normal;
in vec2 a_uv;

uniform mat4 u_VP;
uniform samplerBuffer u_model_matrix_tbo;

out vec3 v_position;
out vec3 v_normal;
out vec2 v_uv;

mat4 InstanceMatrix(int instance)
{
    int base = 4 * instance;
    return mat4(texelFetch(u_model_matrix_tbo, base), texelFetch(u_model_matrix_tbo, base + 1),
                texelFetch(u_model_matrix_tbo, base + 2), texelFetch(u_model_matrix_tbo, base + 3));
}

void main()
{
    mat4 world = InstanceMatrix(gl_InstanceID);
    vec4 position = world * vec4(a_pos, 1.0);
    v_position = position.xyz;
    v_normal = transpose(inverse(mat3(world))) * a_normal;
    v_uv = a_uv;
    gl_Position = u_VP * position;
}
