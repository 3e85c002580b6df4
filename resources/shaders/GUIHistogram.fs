#version 450 compatibility
// Histograms drawn by the histogram element. The panel's width holds 256 bins from left to
// right; bin i is u_histogram[i], up to four bar heights (one per channel, 0 to 1 of the panel's
// height, from its bottom). At a point x across (0..1) and y up (0..1), channel c is lit when
// y <= the height of channel c of the bin under x; the colour is u_colorMatrix times the lit
// channels (column c: the colour of channel c), opaque where any channel is lit, and a third as
// bright outside the x thresholds u_xThresholds (from, to); all times the proxy's colour.
in vec2 v_uv;

uniform vec4 u_histogram[256];
uniform mat4 u_colorMatrix;
uniform vec2 u_xThresholds;
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    float x = clamp(v_uv.x, 0.0, 1.0);
    // The quad's texture rows run downwards.
    float y = 1.0 - v_uv.y;
    int bin = min(int(x * 256.0), 255);
    vec4 lit = step(vec4(y), u_histogram[bin]);
    vec4 colour = u_colorMatrix * lit;
    float alpha = max(max(lit.x, lit.y), max(lit.z, lit.w));
    if (x < u_xThresholds.x || x > u_xThresholds.y)
        colour.rgb *= 1.0 / 3.0;
    fragColor = vec4(colour.rgb, alpha) * u_color;
}
