#version 450 compatibility
// Glow cylinders: the colour shaded by how squarely the surface faces the eye
// (0.35 + 0.65 |n . v|, v the direction to the eye).
in vec3 g_normal;
in vec3 g_viewPosition;
in vec4 g_color;

out vec4 fragColor;

void main()
{
    float facing = abs(dot(normalize(g_normal), normalize(-g_viewPosition)));
    fragColor = vec4(g_color.rgb * (0.35 + 0.65 * facing), g_color.a);
}
