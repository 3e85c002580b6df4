#version 450 compatibility
// The highlight colour. The pass draws a highlighted mesh twice: u_mode 1 in front of everything,
// then u_mode 0 at the far depth, which writes the same colour again and leaves the far depth
// over the mesh's pixels, so geometry drawn later still shows through the outline's area: a
// highlight shell slightly larger than its object then shows as an outline around the object.
uniform vec4 u_highlightColor;
uniform float u_mode;

out vec4 fragColor;

void main()
{
    fragColor = u_highlightColor;
    gl_FragDepth = u_mode < 0.5 ? 1.0 : gl_FragCoord.z;
}
