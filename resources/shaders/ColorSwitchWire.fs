#version 450 compatibility
// A wire from the left edge at height u_splineParam.x to the end point (u_splineParam.z,
// u_splineParam.y) (0..1 across the element, y from the top): a smooth step between the two
// heights, drawn a few pixels wide in the proxy's colour.
in vec2 v_box;

uniform vec4 u_color;
uniform vec3 u_splineParam;

out vec4 fragColor;

void main()
{
    float endX = max(u_splineParam.z, 0.0001);
    float t = clamp(v_box.x / endX, 0.0, 1.0);
    float y = mix(u_splineParam.x, u_splineParam.y, t * t * (3.0 - 2.0 * t));
    float width = fwidth(v_box.y) * 2.0 + 0.004;
    float on = (1.0 - smoothstep(width * 0.5, width, abs(v_box.y - y))) * step(v_box.x, endX);
    fragColor = vec4(u_color.rgb, u_color.a * on);
}
