#version 450 compatibility
// Avatar models: the base colour (texture unit 10 times the material's colour) lit by a soft
// light from the viewer's side; the normal map (unit 11) perturbs the normal when it is used.
in vec3 v_worldNormal;
in vec3 v_worldPosition;
in vec2 v_uv;

uniform sampler2D u_texture;
uniform sampler2D u_normalTexture;
uniform int u_useNormalTexture;
uniform vec4 u_color;
uniform vec3 u_eyePosition;

out vec4 fragColor;

void main()
{
    vec4 base = texture(u_texture, v_uv) * u_color;
    vec3 n = v_worldNormal;
    if (u_useNormalTexture == 1)
        n += texture(u_normalTexture, v_uv).xyz * 2.0 - 1.0;
    float lit = 1.0;
    if (dot(n, n) > 1e-8)
    {
        vec3 toEye = u_eyePosition - v_worldPosition;
        if (dot(toEye, toEye) > 1e-8)
            lit = 0.6 + 0.4 * abs(dot(normalize(n), normalize(toEye)));
    }
    fragColor = vec4(base.rgb * lit, base.a);
}
