// The part every volume shader (DVR/*.fs) shares, included after its version line and its
// option defines with: #include "shaders/DVR/RayCasting.glsl"
//
// Contract shared by the volume shaders:
// - Space: block-centred voxel space; the block covers [-u_map, u_map] and its texture on
//   unit 0 is sampled at p / (2 u_map) + 0.5. u_cameraTransform maps the camera to this space,
//   u_IWVP maps normalised device coordinates to it.
// - Parameters arrive as effective values: threshold and window on 0..1 of the data range,
//   intensities and contrasts as factors and exponents. A channel value s is visible with
//   I * t^e, t its position in the window, between the threshold bounds.
// - Behind() is what the nearer blocks of this frame left at this pixel of the off-screen
//   target, which is also the target being drawn: each shader composites its block behind that
//   and writes the sum (the volume pass draws with blending off). Where the driver lets a
//   fragment shader read the pixel it draws to (GL_EXT_shader_framebuffer_fetch), Behind()
//   reads it there, in draw order, and the program has no u_texture; otherwise (or with
//   NO_FRAMEBUFFER_FETCH defined) it reads unit 3 (u_texture), which holds the same target, and
//   the caller separates block draws with a texture barrier. The caller tells the two apart by
//   whether u_texture is an active uniform.
// - Unit 4 (u_depth) holds per target pixel the distance from the eye to the first opaque
//   scene surface, in the volume's voxel units (distances are the same in block-centred
//   space); rays stop there.
// - u_orthographic 1 (off-screen pictures with an affine projection): the rays are parallel,
//   each starting on the near plane of its pixel and ending on the far plane, so the picture
//   shows the slab between the two planes; 0 (every frame of the viewer): rays from the eye.
// - Cut planes (u_planeList[0 .. u_planeSize-1], normal and offset in block-centred space)
//   keep the points x with dot(n, x) + d >= 0; a plane (0, 0, 0, 0) keeps everything.
// - The result is premultiplied colour and coverage.
//
// What costs per sample is kept to the texture fetch and a few multiply-adds: everything that
// is the same for the whole ray (texture coordinates along the ray, the head-clipping stretch,
// the window scale of each channel) is worked out once per pixel here.
#if defined(GL_EXT_shader_framebuffer_fetch) && !defined(NO_FRAMEBUFFER_FETCH)
#extension GL_EXT_shader_framebuffer_fetch : require
#define READS_TARGET_IN_PLACE
#endif

in vec2 v_uv;
#ifdef READS_TARGET_IN_PLACE
inout vec4 fragColor;
#else
out vec4 fragColor;
#endif

uniform sampler3D u_voxels;
uniform sampler2D u_noise;
uniform sampler2D u_texture;
uniform sampler2D u_depth;
uniform sampler2D u_colormap;

uniform mat4 u_cameraTransform;
uniform mat4 u_IWVP;
uniform int u_orthographic;
uniform vec3 u_map;
uniform int u_planeSize;
uniform vec4 u_planeList[10];
uniform vec2 u_noise_vec2;
uniform mat4 u_colorMatrix;
uniform int u_useHeadClipping;
uniform vec3 u_headPosition;
uniform float u_headClippingRadius;
// The room distance that a head-clipping radius of 1 stands for (the setting is a factor).
uniform float u_headClippingUnit;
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

// One view ray through the block.
struct Ray
{
    vec3 eye;
    vec3 dir;
    // The stretch of the ray inside the block, the cut planes and the scene.
    float tNear;
    float tFar;
    // The ray enters through a cut plane.
    bool enteredByPlane;
    // Texture coordinates of the point at t: q0 + t * dq.
    vec3 q0;
    vec3 dq;
    // Samples with clipNear < t < clipFar lie inside the head-clipping sphere.
    float clipNear;
    float clipFar;
};

// The part of the view ray inside the block, the cut planes and the scene; false when empty.
bool RaySpan(out Ray ray)
{
    vec3 eye = (u_cameraTransform * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vec4 far = u_IWVP * vec4(v_uv, 1.0, 1.0);
    float reach = 3.0e38;
    if (u_orthographic != 0)
    {
        vec4 near = u_IWVP * vec4(v_uv, -1.0, 1.0);
        eye = near.xyz / near.w;
        reach = length(far.xyz / far.w - eye);
    }
    vec3 dir = normalize(far.xyz / far.w - eye);
    ray.eye = eye;
    ray.dir = dir;
    vec3 safe = vec3(abs(dir.x) < 1e-8 ? 1e-8 : dir.x, abs(dir.y) < 1e-8 ? 1e-8 : dir.y,
                     abs(dir.z) < 1e-8 ? 1e-8 : dir.z);
    vec3 t0 = (-u_map - eye) / safe;
    vec3 t1 = (u_map - eye) / safe;
    vec3 tMin = min(t0, t1);
    vec3 tMax = max(t0, t1);
    float tNear = max(max(max(tMin.x, tMin.y), tMin.z), 0.0);
    float tFar = min(min(tMax.x, tMax.y), tMax.z);
    bool enteredByPlane = false;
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
    tFar = min(min(tFar, reach), texelFetch(u_depth, ivec2(gl_FragCoord.xy), 0).r);
    ray.tNear = tNear;
    ray.tFar = tFar;
    ray.enteredByPlane = enteredByPlane;

    vec3 inverseSize = 1.0 / (2.0 * u_map);
    ray.q0 = eye * inverseSize + 0.5;
    ray.dq = dir * inverseSize;

    // The samples closer to the head than the clipping radius: the stretch of the ray inside
    // that sphere (none while head clipping is off).
    ray.clipNear = 0.0;
    ray.clipFar = 0.0;
    if (u_useHeadClipping != 0 && u_scale > 0.0)
    {
        float radius = u_headClippingRadius * u_headClippingUnit / u_scale;
        vec3 fromHead = eye - u_headPosition;
        float b = dot(dir, fromHead);
        float d = b * b - (dot(fromHead, fromHead) - radius * radius);
        if (radius > 0.0 && d > 0.0)
        {
            float root = sqrt(d);
            ray.clipNear = -b - root;
            ray.clipFar = -b + root;
        }
    }
    return tNear < tFar;
}

bool HeadClipped(Ray ray, float t)
{
    return t > ray.clipNear && t < ray.clipFar;
}

// What the nearer blocks left at this pixel (see the contract above). Read it before writing
// fragColor: in place, fragColor is that pixel until the shader assigns it.
vec4 Behind()
{
#ifdef READS_TARGET_IN_PLACE
    return fragColor;
#else
    return texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0);
#endif
}

// Texture coordinates of a point of block-centred space.
vec3 TexCoord(vec3 p)
{
    return p / (2.0 * u_map) + 0.5;
}

// The block's channels at t along the ray (the texture has no mipmaps: level 0 always).
vec4 Sample(Ray ray, float t)
{
    return textureLod(u_voxels, ray.q0 + ray.dq * t, 0.0);
}

// The channel windows of the render, worked out once per pixel. A channel value s is visible
// with gain * w^exponent between low and high, w = clamp((s - windowLow) * inverseWidth, 0, 1)
// its place in the window.
struct Classifier
{
    vec4 gain;
    vec4 exponent;
    vec4 low;
    vec4 high;
    vec4 windowLow;
    vec4 inverseWidth;
    // Every exponent is 1: the linear ramp, without a power (a power costs two transcendental
    // functions per sample).
    bool linear;
};

Classifier MakeClassifier()
{
    Classifier c;
#ifdef COLORRGB
    c.gain = u_intensity * vec4(u_intensity_rgb, u_intensity_alpha);
    c.exponent = max(u_contrast * u_channelContrasts, vec4(1e-3));
    c.high = min(vec4(u_threshold.y), u_channelThresholdsHigh);
    c.low = min(max(vec4(u_threshold.x), u_channelThresholdsLow), c.high);
    vec4 windowHigh = min(vec4(u_select.y), u_channelWindowsHigh);
    c.windowLow = min(max(vec4(u_select.x), u_channelWindowsLow), windowHigh);
    c.inverseWidth = 1.0 / max(windowHigh - c.windowLow, vec4(1e-6));
    c.linear = all(equal(c.exponent, vec4(1.0)));
#else
    c.gain = vec4(u_intensity);
    c.exponent = vec4(max(u_contrast, 1e-3));
    c.low = vec4(u_threshold.x);
    c.high = vec4(u_threshold.y);
    c.windowLow = vec4(u_select.x);
    c.inverseWidth = vec4(1.0 / max(u_select.y - u_select.x, 1e-6));
    c.linear = c.exponent.x == 1.0;
#endif
    return c;
}

// The loops of the shaders pass linearRamp as the literal true when c.linear holds (a loop of
// its own): the compiler then drops the power, which it would otherwise work out for every
// sample even where the ramp is linear.

// Visible amount of each channel of s.
vec4 Visible(Classifier c, vec4 s, bool linearRamp)
{
    vec4 w = clamp((s - c.windowLow) * c.inverseWidth, 0.0, 1.0);
    vec4 ramp = linearRamp ? w : pow(w, c.exponent);
    // 1 between the thresholds (bounds included), else 0.
    vec4 inside = step(c.low, s) * step(s, c.high);
    return c.gain * ramp * inside;
}

// Visible amount of the first channel of s; place receives its place in the window (palettes).
float VisibleFirst(Classifier c, float s, out float place, bool linearRamp)
{
    place = clamp((s - c.windowLow.x) * c.inverseWidth.x, 0.0, 1.0);
    float ramp = linearRamp ? place : pow(place, c.exponent.x);
    return s >= c.low.x && s <= c.high.x ? c.gain.x * ramp : 0.0;
}

// Straight colour and amount of one sample; place receives the window position used for
// palettes. linearRamp: c.linear, or the literal true where c.linear is known to hold.
vec4 Classify(Classifier c, vec4 s, out float place, bool linearRamp)
{
#ifdef COLORRGB
    vec4 v = Visible(c, s, linearRamp);
    place = 0.0;
    float amount = max(max(v.x, v.y), max(v.z, v.w));
    vec3 color = (u_colorMatrix * v).rgb / max(amount, 1e-6);
    return vec4(color, amount);
#else
    float v = VisibleFirst(c, s.r, place, linearRamp);
#ifdef COLORMAP
    vec4 entry = texture(u_colormap, vec2(0.5, 1.0 - place));
    return vec4(entry.rgb, v * entry.a);
#else
    return vec4(u_colorMatrix[0].rgb, v);
#endif
#endif
}

// Central differences of the first channel around the point at t (gradient shading).
vec3 Gradient(Ray ray, float t)
{
    vec3 h = 1.0 / max(2.0 * u_map, vec3(1.0));
    vec3 q = ray.q0 + ray.dq * t;
    return vec3(textureLod(u_voxels, q + vec3(h.x, 0, 0), 0.0).r - textureLod(u_voxels, q - vec3(h.x, 0, 0), 0.0).r,
                textureLod(u_voxels, q + vec3(0, h.y, 0), 0.0).r - textureLod(u_voxels, q - vec3(0, h.y, 0), 0.0).r,
                textureLod(u_voxels, q + vec3(0, 0, h.z), 0.0).r - textureLod(u_voxels, q - vec3(0, 0, h.z), 0.0).r);
}

// The start offset of this pixel's samples (0..1 of a step): the noise texture on unit 2,
// repeated over the target and shifted every frame by u_noise_vec2.
float Jitter()
{
    ivec2 size = max(textureSize(u_noise, 0), ivec2(1));
    vec2 texel = mod(floor(gl_FragCoord.xy + u_noise_vec2 * vec2(size)), vec2(size));
    return texelFetch(u_noise, ivec2(texel), 0).r;
}
