#version 450 core
// Maximum intensity projection of one block: the brightest visible sample along the view ray.
//
// The variant without options; the resource build derives the others by defining the enabled
// options' names. Options: COLORRGB (per-channel maxima coloured by u_colorMatrix), COLORMAP
// (one channel through the palette on unit 5), CUT_PLANE (the face a cut plane makes is shown
// as it is). The contract shared by the volume shaders is written in Composite.fs; blocks are
// combined by taking the maximum with what unit 3 holds.
in vec2 v_uv;
out vec4 fragColor;

uniform sampler3D u_voxels;
uniform sampler2D u_noise;
uniform sampler2D u_texture;
uniform sampler2D u_depth;
uniform sampler2D u_colormap;

uniform mat4 u_cameraTransform;
uniform mat4 u_IWVP;
uniform vec3 u_map;
uniform int u_planeSize;
uniform vec4 u_planeList[10];
uniform vec2 u_noise_vec2;
uniform mat4 u_colorMatrix;
uniform int u_useHeadClipping;
uniform vec3 u_headPosition;
uniform float u_headClippingRadius;
uniform float u_scale;

uniform float u_intensity;
uniform float u_contrast;
uniform float u_opacity;
uniform float u_stride;
uniform vec2 u_threshold;
uniform vec2 u_select;
#ifdef COLORRGB
uniform vec3 u_intensity_rgb;
uniform float u_intensity_alpha;
uniform vec4 u_channelContrasts;
uniform vec4 u_channelThresholdsLow;
uniform vec4 u_channelThresholdsHigh;
uniform vec4 u_channelWindowsLow;
uniform vec4 u_channelWindowsHigh;
#endif

const int kMaxSteps = 4096;

// The part of the view ray inside the block, the cut planes and the scene; false when empty.
// enteredByPlane tells whether the ray enters through a cut plane.
bool RaySpan(out vec3 eye, out vec3 dir, out float tNear, out float tFar, out bool enteredByPlane)
{
    eye = (u_cameraTransform * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vec4 far = u_IWVP * vec4(v_uv, 1.0, 1.0);
    dir = normalize(far.xyz / far.w - eye);
    vec3 safe = vec3(abs(dir.x) < 1e-8 ? 1e-8 : dir.x, abs(dir.y) < 1e-8 ? 1e-8 : dir.y,
                     abs(dir.z) < 1e-8 ? 1e-8 : dir.z);
    vec3 t0 = (-u_map - eye) / safe;
    vec3 t1 = (u_map - eye) / safe;
    vec3 tMin = min(t0, t1);
    vec3 tMax = max(t0, t1);
    tNear = max(max(max(tMin.x, tMin.y), tMin.z), 0.0);
    tFar = min(min(tMax.x, tMax.y), tMax.z);
    enteredByPlane = false;
    for (int i = 0; i < u_planeSize && i < 10; ++i)
    {
        vec3 n = u_planeList[i].xyz;
        float side = dot(n, eye) + u_planeList[i].w;
        float along = dot(n, dir);
        if (abs(along) < 1e-8)
        {
            if (side < 0.0)
                return false;
            continue;
        }
        float t = -side / along;
        if (along > 0.0)
        {
            if (t > tNear)
            {
                tNear = t;
                enteredByPlane = true;
            }
        }
        else
            tFar = min(tFar, t);
    }
    tFar = min(tFar, texelFetch(u_depth, ivec2(gl_FragCoord.xy), 0).r);
    return tNear < tFar;
}

bool HeadClipped(vec3 p)
{
    return u_useHeadClipping != 0 && u_scale > 0.0 && distance(p, u_headPosition) < u_headClippingRadius / u_scale;
}

vec3 TexCoord(vec3 p) { return p / (2.0 * u_map) + 0.5; }

// Visible amount of a channel value: I * t^e inside the thresholds, t its place in the window.
float Visible(float s, float intensity, float exponent, float low, float high, float windowLow, float windowHigh)
{
    if (s < low || s > high)
        return 0.0;
    float t = clamp((s - windowLow) / max(windowHigh - windowLow, 1e-6), 0.0, 1.0);
    // The linear ramp (exponent 1, the default) without a power: a power costs two
    // transcendental functions per sample.
    float e = max(exponent, 1e-3);
    return intensity * (e == 1.0 ? t : pow(t, e));
}

// Straight colour and amount of one sample; t receives the window position used for palettes.
vec4 Classify(vec4 s, out float t)
{
#ifdef COLORRGB
    vec4 intensity = u_intensity * vec4(u_intensity_rgb, u_intensity_alpha);
    vec4 exponent = u_contrast * u_channelContrasts;
    vec4 high = min(vec4(u_threshold.y), u_channelThresholdsHigh);
    vec4 low = min(max(vec4(u_threshold.x), u_channelThresholdsLow), high);
    vec4 windowHigh = min(vec4(u_select.y), u_channelWindowsHigh);
    vec4 windowLow = min(max(vec4(u_select.x), u_channelWindowsLow), windowHigh);
    vec4 v;
    for (int c = 0; c < 4; ++c)
        v[c] = Visible(s[c], intensity[c], exponent[c], low[c], high[c], windowLow[c], windowHigh[c]);
    t = 0.0;
    float amount = max(max(v.x, v.y), max(v.z, v.w));
    vec3 color = (u_colorMatrix * v).rgb / max(amount, 1e-6);
    return vec4(color, amount);
#else
    float v = Visible(s.r, u_intensity, u_contrast, u_threshold.x, u_threshold.y, u_select.x, u_select.y);
    t = clamp((s.r - u_select.x) / max(u_select.y - u_select.x, 1e-6), 0.0, 1.0);
#ifdef COLORMAP
    vec4 entry = texture(u_colormap, vec2(0.5, 1.0 - t));
    return vec4(entry.rgb, v * entry.a);
#else
    return vec4(u_colorMatrix[0].rgb, v);
#endif
#endif
}

// The start offset of this pixel's samples (0..1 of a step): the noise texture on unit 2,
// repeated over the target and shifted every frame by u_noise_vec2.
float Jitter()
{
    ivec2 size = max(textureSize(u_noise, 0), ivec2(1));
    vec2 texel = mod(floor(gl_FragCoord.xy + u_noise_vec2 * vec2(size)), vec2(size));
    return texelFetch(u_noise, ivec2(texel), 0).r;
}

void main()
{
    vec4 behind = texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0);
    vec3 eye, dir;
    float tNear, tFar;
    bool enteredByPlane;
    if (!RaySpan(eye, dir, tNear, tFar, enteredByPlane))
    {
        fragColor = behind;
        return;
    }
    float step = max(u_stride, 0.05);
    float jitter = Jitter();
    vec4 best = vec4(0.0);
    float t = tNear + (enteredByPlane ? 0.0 : jitter * step);
    for (int i = 0; i < kMaxSteps && t < tFar; ++i, t += step)
    {
        vec3 p = eye + dir * t;
        if (HeadClipped(p))
            continue;
        float place;
        vec4 voxel = Classify(texture(u_voxels, TexCoord(p)), place);
#ifdef CUT_PLANE
        if (i == 0 && enteredByPlane && voxel.a > 0.0)
        {
            best = voxel;
            break;
        }
#endif
        if (voxel.a > best.a)
            best = voxel;
    }
    float alpha = clamp(best.a * u_opacity, 0.0, 1.0);
    fragColor = max(behind, vec4(best.rgb * alpha, alpha));
}
