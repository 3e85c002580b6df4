#version 450 compatibility
// Icon check boxes: the quad -1..1 placed in the GUI plane by the element's 2-D transform and
// shown through the view-projection; texture coordinates through the quad's texture transform
// and the proxy's UV offset and scale.
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_VP;
uniform mat3 u_local2dTransform;
uniform vec4 u_textureTransform;
uniform vec2 u_uv0;
uniform vec2 u_uvt;

out vec2 v_uv;

void main()
{
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    v_uv = (u_textureTransform.xy + a_uv * u_textureTransform.zw) * u_uvt + u_uv0;
    gl_Position = u_VP * vec4(position.xy, 0.0, 1.0);
}
