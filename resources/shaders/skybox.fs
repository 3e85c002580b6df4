#version 450 compatibility
// The sky: the cube map in the view direction, scaled by the sky's brightness setting. The
// sampler is never set, so it reads texture unit 0.
in vec3 v_direction;

uniform samplerCube u_cubemap;
uniform float u_brightness;

out vec4 fragColor;

void main()
{
    fragColor = vec4(texture(u_cubemap, v_direction).rgb * u_brightness, 1.0);
}
