#version 450 compatibility
// Lit surface meshes, clipped by the active cut planes of the set: a point x is kept by plane i
// when dot(x - point_i, normal_i) is at least -u_cutOffset (set space).
//
// u_color carries the mesh colour and its opacity. Stored mesh colours are on the 0 to 255 scale,
// review colours on 0 to 1: a colour with a component above 1 is read on the 0 to 255 scale.
in vec3 v_worldNormal;
in vec3 v_worldPosition;
in vec3 v_setPosition;
in vec3 v_color;
in vec3 v_uvw;

uniform vec4 u_color;
uniform vec3 u_eyePosition;
uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_rimlight;
uniform float u_hasColor;
uniform float u_hasTexture;
uniform float u_texLuminanceOff;
uniform float u_mtlCount;
uniform float u_cutOffset;
uniform vec4 u_planeDirections[10];
uniform vec4 u_planePoints[10];
uniform int u_planeCount;
uniform sampler3D u_texture;

out vec4 fragColor;

void main()
{
    for (int i = 0; i < u_planeCount && i < 10; ++i)
    {
        float side = dot(v_setPosition - u_planePoints[i].xyz, u_planeDirections[i].xyz);
        if (!(side >= -u_cutOffset))
            discard;
    }
    vec3 base = u_color.rgb;
    if (max(base.r, max(base.g, base.b)) > 1.0)
        base /= 255.0;
    if (u_hasColor > 0.5)
        base = v_color;
    bool textured = u_hasTexture > 0.5 && u_mtlCount > 0.0;
    if (textured)
    {
        float layer = (v_uvw.z + 0.5) / max(u_mtlCount, 1.0);
        base = texture(u_texture, vec3(v_uvw.xy, layer)).rgb;
    }
    vec3 n = normalize(v_worldNormal);
    if (!gl_FrontFacing)
        n = -n;
    vec3 light = u_skyLuminance + u_sunLuminance * max(dot(n, normalize(u_sunDirection)), 0.0);
    if (textured && u_texLuminanceOff > 0.5)
        light = vec3(1.0);
    vec3 toEye = normalize(u_eyePosition - v_worldPosition);
    float rim = u_rimlight * pow(1.0 - max(dot(n, toEye), 0.0), 3.0);
    fragColor = vec4(base * light + vec3(rim), u_color.a);
}
