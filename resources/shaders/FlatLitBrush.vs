#version 450 compatibility
// Brush strokes of the drawing manager: hands each stroke node (position, brush width, brush
// direction, colour bytes 0..255) to the geometry shader that widens the strip into a ribbon.
// Colours are display values: red, green and blue are linearised (power 2.2) here.
in vec3 a_pos;
in float a_alpha;
in vec3 a_normal;
in vec4 a_color;

out VertexData
{
    vec3 position;
    float size;
    vec3 direction;
    vec4 color;
}
v_out;

void main()
{
    v_out.position = a_pos;
    v_out.size = a_alpha;
    v_out.direction = a_normal;
    v_out.color = vec4(pow(a_color.rgb / 255.0, vec3(2.2)), a_color.a / 255.0);
    gl_Position = vec4(a_pos, 1.0);
}
