#version 450
// The tablet's whiteboard: paints one line segment into the bound RGBA8 image (unit 0, accessed
// as unsigned bytes), or clears the whole image to zero when u_clear is 1. A pixel (x, y), its
// centre at the integer coordinates, is painted when its distance to the segment from
// u_lineSegmentPoint1 to u_lineSegmentPoint2 is at most u_radius; the colour components are
// held to 0..255. Work groups of 4 x 4 pixels; the dispatch covers the image in whole groups.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 1) in;

layout(rgba8ui, binding = 0) uniform uimage2D u_image;

uniform ivec2 u_lineSegmentPoint1;
uniform ivec2 u_lineSegmentPoint2;
uniform float u_radius;
uniform ivec4 u_color;
uniform int u_clear;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(u_image);
    if (pixel.x >= size.x || pixel.y >= size.y)
        return;
    if (u_clear == 1)
    {
        imageStore(u_image, pixel, uvec4(0u));
        return;
    }
    // In floating point: segment ends far outside the image stay finite.
    vec2 a = vec2(u_lineSegmentPoint1);
    vec2 b = vec2(u_lineSegmentPoint2);
    vec2 p = vec2(pixel);
    vec2 ab = b - a;
    float length2 = dot(ab, ab);
    float t = length2 > 0.0 ? clamp(dot(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    float distance = length(p - (a + t * ab));
    if (distance <= u_radius)
        imageStore(u_image, pixel, uvec4(clamp(u_color, ivec4(0), ivec4(255))));
}
