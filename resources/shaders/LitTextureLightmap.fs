#version 450 compatibility
// The diffuse texture (unit 0) times the baked light of the lightmap (unit 1, second texture
// coordinates) times the proxy's colour.
in vec2 v_uv;
in vec2 v_uv2;

uniform sampler2D u_texture;
uniform sampler2D u_lightmap;
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    vec4 surface = texture(u_texture, v_uv) * u_color;
    fragColor = vec4(surface.rgb * texture(u_lightmap, v_uv2).rgb, surface.a);
}
