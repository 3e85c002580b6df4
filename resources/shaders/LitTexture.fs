#version 450 compatibility
// The texture times the proxy's colour, lit by a sky term and a sun term (Lambert). A fully lit
// proxy shows its texture unshaded.
in vec3 v_normal;
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_fullyLit;

out vec4 fragColor;

void main()
{
    vec4 surface = texture(u_texture, v_uv) * u_color;
    float normalLength = length(v_normal);
    vec3 normal = normalLength > 0.0 ? v_normal / normalLength : vec3(0.0, 0.0, 1.0);
    vec3 sun = normalize(u_sunDirection);
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(normal, sun), 0.0);
    light = mix(light, vec3(1.0), clamp(u_fullyLit, 0.0, 1.0));
    fragColor = vec4(surface.rgb * light, surface.a);
}
