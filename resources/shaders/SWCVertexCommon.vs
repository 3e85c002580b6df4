#version 450 compatibility
// Neuron-trace geometry of the geometry renderer: hands each vertex (position in the renderer's
// own space, radius, colour bytes 0..255) to the geometry shader that builds the sphere or tube.
// Colours are display values: red, green and blue are linearised (power 2.2) here.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;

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
    v_out.size = a_weight;
    v_out.color = vec4(pow(a_color.rgb / 255.0, vec3(2.2)), a_color.a / 255.0);
    gl_Position = vec4(a_pos, 1.0);
}
