#version 450 compatibility
// Billboards: a textured rectangle facing the viewer. u_textureTransform holds the texture
// rectangle (w, h, ax, ay) in texels: the rectangle is w x h texels, each texel the vertex size
// (in the renderer's space) on a side, and the texel (ax, ay), counted from the image's left and
// top edges, sits on the vertex. The image's top is the texture's last row (t = 1), as frame
// buffers store it.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in VertexData
{
    vec3 position;
    float size;
    vec4 color;
}
v_in[];

uniform mat4 u_WV;
uniform mat4 u_P;
uniform vec4 u_textureTransform;

out vec2 g_uv;
out vec4 g_color;
out vec3 g_normal;

void main()
{
    vec4 centre = u_WV * vec4(v_in[0].position, 1.0);
    float texel = v_in[0].size * length(u_WV[0].xyz);
    vec2 size = u_textureTransform.xy;
    vec2 anchor = u_textureTransform.zw;
    const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        // x from the left edge, y up from the bottom edge, in texels relative to the anchor.
        vec2 offset = vec2(corners[i].x * size.x - anchor.x, anchor.y - (1.0 - corners[i].y) * size.y);
        g_uv = corners[i];
        g_color = v_in[0].color;
        g_normal = vec3(0.0, 0.0, 1.0);
        gl_Position = u_P * (centre + vec4(offset * texel, 0.0, 0.0));
        EmitVertex();
    }
    EndPrimitive();
}
