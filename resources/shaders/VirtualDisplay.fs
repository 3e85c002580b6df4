#version 450 compatibility
// A view's image times the display's colour (menu brightness and fade in its alpha).
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    fragColor = texture(u_texture, v_uv) * u_color;
}
