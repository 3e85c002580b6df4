#version 450 core
// Draws the volume's colour target (premultiplied colour and coverage) into the frame. Without
// distortion (u_distortion 1) the target has the viewport's size and each pixel takes its own
// texel; with it, the target is read with linear filtering through the distorted grid.
in vec2 v_texCoord;
out vec4 fragColor;

uniform sampler2D u_texture;
uniform float u_distortion;

void main()
{
    if (u_distortion == 1.0)
    {
        ivec2 size = textureSize(u_texture, 0);
        ivec2 texel = clamp(ivec2(floor(v_texCoord * vec2(size))), ivec2(0), size - 1);
        fragColor = texelFetch(u_texture, texel, 0);
    }
    else
        fragColor = texture(u_texture, v_texCoord);
}
