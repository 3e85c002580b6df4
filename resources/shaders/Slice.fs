#version 450 compatibility
// Data slices: the image a tool rendered (u_texture, unit 0) on the plane the geometry stage
// made, with the texture coordinates (s, t) of the plane. Map mode 0 colours the image through
// u_colorMatrix, 1 looks its grey level up in the colour map (u_colormap, unit 5; row 0), 2 as
// 1 with the depth in the plane; the gradient and RGBA modes scale the colour by the intensity
// uniforms. Transparent where the image is.
in vec2 g_uv;
in vec4 g_color;
in vec3 g_normal;

uniform sampler2D u_texture;
uniform sampler2D u_colormap;
uniform int u_mapMode;
uniform int u_gradMode;
uniform int u_rgbaMode;
uniform mat4 u_colorMatrix;
uniform vec4 u_intensity_rgba;
uniform float u_intensity;

out vec4 fragColor;

void main()
{
    vec4 image = texture(u_texture, g_uv);
    vec4 color = image;
    if (u_mapMode == 1 || u_mapMode == 2)
    {
        float grey = max(image.r, max(image.g, image.b));
        color = vec4(texture(u_colormap, vec2(grey, 0.5)).rgb, image.a);
    }
    else
        color = vec4((u_colorMatrix * vec4(image.rgb, 0.0)).rgb, image.a);
    if (u_rgbaMode != 0)
        color.rgb *= u_intensity_rgba.rgb;
    fragColor = color;
}
