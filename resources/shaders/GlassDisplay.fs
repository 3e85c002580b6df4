#version 450 compatibility
// A display behind glass: the picture of texture unit 0 (a screen's frame buffer, once its
// owner sets one; black before) with the glass's reflection, which grows towards grazing
// angles (Schlick's approximation of the Fresnel term).
in vec3 v_position;
in vec3 v_normal;
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec3 u_eyePosition;
uniform vec3 u_skyLuminance;

out vec4 fragColor;

void main()
{
    vec3 picture = texture(u_texture, v_uv).rgb;
    float normalLength = length(v_normal);
    vec3 normal = normalLength > 0.0 ? v_normal / normalLength : vec3(0.0, 0.0, 1.0);
    vec3 toEye = u_eyePosition - v_position;
    float distance = length(toEye);
    float facing = distance > 0.0 ? abs(dot(normal, toEye / distance)) : 1.0;
    float reflection = 0.04 + 0.96 * pow(1.0 - facing, 5.0);
    fragColor = vec4(mix(picture, u_skyLuminance, reflection), 1.0);
}
