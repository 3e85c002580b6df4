#version 450 compatibility
// Fast approximate anti-aliasing. The luma of the four diagonal neighbours gives the direction
// across which an edge runs; the colour is then averaged along the edge, over a span that
// grows as the local contrast falls (at most u_fxaaSpanMax pixels). Two averages are tried, a
// narrow one (two samples) and a wide one (four samples); the wide one is kept unless its luma
// leaves the range of the neighbourhood, which means it reached across another edge.
in vec2 v_uv;

uniform sampler2D u_filterTexture;
uniform vec3 u_inverseFilterTextureSize;
uniform float u_fxaaSpanMax;
uniform float u_fxaaReduceMin;
uniform float u_fxaaReduceMul;

out vec4 fragColor;

float Luma(vec3 rgb)
{
    return dot(rgb, vec3(0.299, 0.587, 0.114));
}

void main()
{
    vec2 texel = u_inverseFilterTextureSize.xy;
    vec4 centre = texture(u_filterTexture, v_uv);
    float lumaNW = Luma(texture(u_filterTexture, v_uv + vec2(-1.0, -1.0) * texel).rgb);
    float lumaNE = Luma(texture(u_filterTexture, v_uv + vec2(1.0, -1.0) * texel).rgb);
    float lumaSW = Luma(texture(u_filterTexture, v_uv + vec2(-1.0, 1.0) * texel).rgb);
    float lumaSE = Luma(texture(u_filterTexture, v_uv + vec2(1.0, 1.0) * texel).rgb);
    float lumaM = Luma(centre.rgb);
    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

    vec2 direction = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));
    float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * u_fxaaReduceMul), u_fxaaReduceMin);
    float scale = 1.0 / (min(abs(direction.x), abs(direction.y)) + reduce);
    direction = clamp(direction * scale, vec2(-u_fxaaSpanMax), vec2(u_fxaaSpanMax)) * texel;

    vec3 narrow = 0.5 * (texture(u_filterTexture, v_uv + direction * (1.0 / 3.0 - 0.5)).rgb +
                         texture(u_filterTexture, v_uv + direction * (2.0 / 3.0 - 0.5)).rgb);
    vec3 wide = narrow * 0.5 + 0.25 * (texture(u_filterTexture, v_uv + direction * -0.5).rgb +
                                       texture(u_filterTexture, v_uv + direction * 0.5).rgb);
    float lumaWide = Luma(wide);
    vec3 rgb = (lumaWide < lumaMin || lumaWide > lumaMax) ? narrow : wide;
    fragColor = vec4(rgb, centre.a);
}
