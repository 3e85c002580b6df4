#version 450 compatibility
// A check box that cannot be used: its box texture (unit 0) drawn in a dim grey whatever the
// proxy's colour, with the proxy's opacity.
in vec2 v_uv;

uniform sampler2D u_texture0;
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    vec4 box = texture(u_texture0, v_uv);
    float grey = 0.35 * dot(box.rgb, vec3(0.299, 0.587, 0.114));
    fragColor = vec4(vec3(grey), box.a * u_color.a);
}
