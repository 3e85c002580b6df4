#version 450 compatibility
// The DVID slice: hands the plane's three corners (voxel space) to the plane geometry stage,
// which completes the parallelogram and places it.
in vec3 a_pos;

out VertexData
{
    vec3 position;
    float size;
    vec4 color;
}
v_out;

void main()
{
    v_out.position = a_pos;
    v_out.size = 1.0;
    v_out.color = vec4(1.0);
    gl_Position = vec4(a_pos, 1.0);
}
