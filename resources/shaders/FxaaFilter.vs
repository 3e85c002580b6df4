#version 450 compatibility
// The full-screen quad of the post-processing filters. The quad's texture coordinates put
// texture row 0 at the top (the convention of images); a frame copied from a frame buffer has
// row 0 at the bottom, so the vertical coordinate is turned over here.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_uv;

void main()
{
    v_uv = vec2(a_uv.x, 1.0 - a_uv.y);
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
