#version 450 compatibility
// Lightmapped model meshes: the diffuse texture and the lightmap take texture units 0 and 1,
// so the instance buffers cannot be read and the proxy's world matrix places the mesh.
in vec3 a_pos;
in vec2 a_uv;
in vec2 a_uv2;

uniform mat4 u_VP;
uniform mat4 u_W;

out vec2 v_uv;
out vec2 v_uv2;

void main()
{
    v_uv = a_uv;
    v_uv2 = a_uv2;
    gl_Position = u_VP * u_W * vec4(a_pos, 1.0);
}
