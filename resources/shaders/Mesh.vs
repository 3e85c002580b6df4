#version 450 compatibility
// Surface meshes of a mesh set. Positions are in mesh coordinates; u_W places them in the scene
// and u_meshSetTransform places the set itself, so inverse(u_meshSetTransform) * u_W maps a vertex
// into set space, where the cut planes are given. Normals arrive as signed bytes (-127..127) and
// colours as bytes (0..255), not normalised by the GL.
in vec3 a_pos;
in vec4 a_normal;
in vec3 a_color;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat4 u_W;
uniform mat4 u_meshSetTransform;

out vec3 v_worldNormal;
out vec3 v_worldPosition;
out vec3 v_setPosition;
out vec3 v_color;
out vec3 v_uvw;

void main()
{
    vec4 world = u_W * vec4(a_pos, 1.0);
    v_worldPosition = world.xyz;
    v_setPosition = (inverse(u_meshSetTransform) * world).xyz;
    v_worldNormal = mat3(u_W) * (a_normal.xyz / 127.0);
    v_color = a_color / 255.0;
    // The fourth normal byte of a textured vertex is its material layer.
    v_uvw = vec3(a_uv, a_normal.w);
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
