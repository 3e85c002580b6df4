#version 450 core
// Direct volume rendering of one block: emission and absorption composited front to back.
//
// This file is the variant without options. The other variants of the render are built from it
// by the resource build, which adds one "#define <option name>" line per enabled option after
// the version line; the options this file knows:
//   COLORRGB   up to four channels, each with its own window, threshold, contrast and intensity,
//              coloured by u_colorMatrix (column c is the colour of channel c)
//   COLORMAP   one channel coloured by the palette on unit 5
//   GRAD       gradient (head-light) shading
//   CUT_PLANE  the faces that cut planes make are shown opaque
//
// The contract shared by the volume shaders, their uniforms and the ray set-up are in
// RayCasting.glsl. Rays stop once the coverage of the pixel (the nearer blocks' and this one's)
// reaches 0.99.
#include "shaders/DVR/RayCasting.glsl"

// Composites the block along the ray from t on. The default settings (a linear ramp, one sample
// per voxel) take a loop of their own in which the literals true and false let the compiler
// drop both powers.
vec4 March(Ray ray, Classifier classifier, float t, float step, float throughBehind, bool linearRamp, bool corrected)
{
    vec4 sum = vec4(0.0);
    for (int i = 0; i < kMaxSteps && t < ray.tFar; ++i, t += step)
    {
        if (HeadClipped(ray, t))
            continue;
        float place;
        vec4 voxel = Classify(classifier, Sample(ray, t), place, linearRamp);
        float alpha = clamp(voxel.a * u_opacity, 0.0, 0.999);
        if (corrected)
            alpha = 1.0 - pow(1.0 - alpha, step);
#ifdef CUT_PLANE
        if (i == 0 && ray.enteredByPlane && voxel.a > 0.0)
            alpha = 1.0;
#endif
        vec3 color = voxel.rgb;
#ifdef GRAD
        vec3 g = Gradient(ray, t);
        float len = length(g);
        if (len > 1e-5)
            color *= 0.3 + 0.7 * abs(dot(g / len, ray.dir));
#endif
        sum.rgb += (1.0 - sum.a) * alpha * color;
        sum.a += (1.0 - sum.a) * alpha;
        if (throughBehind * (1.0 - sum.a) <= 0.01)
            break;
    }
    return sum;
}

void main()
{
    vec4 behind = Behind();
    Ray ray;
    if (behind.a >= 0.99 || !RaySpan(ray))
    {
        fragColor = behind;
        return;
    }
    Classifier classifier = MakeClassifier();
    float step = max(u_stride, 0.05);
    // The pixel's coverage is behind.a + (1 - behind.a) * sum.a: it reaches 0.99 when what
    // lets light through, (1 - behind.a) * (1 - sum.a), falls to 0.01.
    float throughBehind = 1.0 - behind.a;
    float t = ray.tNear + (ray.enteredByPlane ? 0.0 : Jitter() * step);
    // One sample per voxel needs no opacity correction.
    bool corrected = step != 1.0;
    vec4 sum;
    if (classifier.linear && !corrected)
        sum = March(ray, classifier, t, step, throughBehind, true, false);
    else
        sum = March(ray, classifier, t, step, throughBehind, classifier.linear, corrected);
    fragColor = behind + (1.0 - behind.a) * sum;
}
