#version 450 compatibility
// Glyph cells of the atlas: R = outline coverage, G = fill coverage (equal where a style has no
// outline). The fill takes the text colour, the outline around it is black; the coverage of
// both together is the alpha.
in vec2 v_uv;
in vec4 v_color;

uniform sampler2D u_texture;

out vec4 fragColor;

void main()
{
    vec2 coverage = texture(u_texture, v_uv).rg;
    float outline = coverage.r;
    float fill = coverage.g;
    float alpha = max(outline, fill);
    vec3 rgb = alpha > 0.0 ? v_color.rgb * (fill / alpha) : v_color.rgb;
    fragColor = vec4(rgb, alpha * v_color.a);
}
