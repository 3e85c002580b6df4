#version 450 compatibility
// The transfer-function editor's histogram: 256 bins across the panel (u_histogram, the first
// channel's bar height 0..1), each lit bar coloured with the transfer function's colour at that
// value (u_colors, rgb; its alpha dims the bar), and the opacity curve through the anchors
// u_opacityAnchors (position, opacity) drawn in u_opacityColor.
in vec2 v_uv;

uniform vec4 u_histogram[256];
uniform vec4 u_colors[256];
uniform int u_numOpacityAnchors;
uniform vec2 u_opacityAnchors[64];
uniform vec4 u_opacityColor;
uniform vec4 u_color;

out vec4 fragColor;

// The curve's height at x: a linear ramp between anchors sorted on the fly, flat outside.
float Curve(float x)
{
    int n = min(u_numOpacityAnchors, 64);
    if (n <= 0)
        return 1.0;
    float leftX = -1.0, leftY = 0.0, rightX = 2.0, rightY = 0.0;
    float firstX = 2.0, firstY = 0.0, lastX = -1.0, lastY = 0.0;
    for (int i = 0; i < n; ++i)
    {
        vec2 a = u_opacityAnchors[i];
        if (a.x <= x && a.x > leftX) { leftX = a.x; leftY = a.y; }
        if (a.x >= x && a.x < rightX) { rightX = a.x; rightY = a.y; }
        if (a.x < firstX) { firstX = a.x; firstY = a.y; }
        if (a.x > lastX) { lastX = a.x; lastY = a.y; }
    }
    if (leftX < 0.0)
        return firstY;
    if (rightX > 1.5)
        return lastY;
    if (rightX - leftX <= 0.0)
        return leftY;
    return mix(leftY, rightY, (x - leftX) / (rightX - leftX));
}

void main()
{
    float x = clamp(v_uv.x, 0.0, 1.0);
    float y = 1.0 - v_uv.y;
    int bin = min(int(x * 256.0), 255);
    vec4 colour = vec4(0.0);
    if (y <= u_histogram[bin].x)
        colour = vec4(u_colors[bin].rgb, 0.5 + 0.5 * u_colors[bin].a);
    if (abs(y - Curve(x)) < 0.01)
        colour = u_opacityColor;
    fragColor = colour * u_color;
}
