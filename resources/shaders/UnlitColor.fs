#version 450 compatibility
// The surface colour times the instance colour; no lighting.
in vec4 v_color;

uniform vec3 u_unlitColor;

out vec4 fragColor;

void main()
{
    fragColor = vec4(u_unlitColor, 1.0) * v_color;
}
