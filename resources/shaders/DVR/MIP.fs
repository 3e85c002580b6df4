#version 450 core
// Maximum intensity projection of one block: the brightest visible sample along the view ray.
//
// The variant without options; the resource build derives the others by defining the enabled
// options' names. Options: COLORRGB (per-channel maxima coloured by u_colorMatrix), COLORMAP
// (one channel through the palette on unit 5), CUT_PLANE (the face a cut plane makes is shown
// as it is). The contract shared by the volume shaders, their uniforms and the ray set-up are
// in RayCasting.glsl; blocks are combined by taking the maximum with Behind().
#include "shaders/DVR/RayCasting.glsl"

// The brightest visible sample of the block along the ray from t on (see Composite.fs for
// linearRamp).
vec4 Brightest(Ray ray, Classifier classifier, float t, float step, bool linearRamp)
{
    vec4 best = vec4(0.0);
    for (int i = 0; i < kMaxSteps && t < ray.tFar; ++i, t += step)
    {
        if (HeadClipped(ray, t))
            continue;
        float place;
        vec4 voxel = Classify(classifier, Sample(ray, t), place, linearRamp);
#ifdef CUT_PLANE
        if (i == 0 && ray.enteredByPlane && voxel.a > 0.0)
            return voxel;
#endif
        if (voxel.a > best.a)
            best = voxel;
    }
    return best;
}

void main()
{
    vec4 behind = Behind();
    Ray ray;
    if (!RaySpan(ray))
    {
        fragColor = behind;
        return;
    }
    Classifier classifier = MakeClassifier();
    float step = max(u_stride, 0.05);
    vec4 best = vec4(0.0);
    float place;
    float t = ray.tNear + (ray.enteredByPlane ? 0.0 : Jitter() * step);
#if !defined(COLORRGB) && !defined(COLORMAP)
    // One channel in one colour: the visible amount never falls as the value rises between the
    // thresholds, so the brightest sample is the one of the largest value between them, which
    // is classified once at the end.
    float brightest = -3.0e38;
    bool cutFace = false;
    for (int i = 0; i < kMaxSteps && t < ray.tFar; ++i, t += step)
    {
        if (HeadClipped(ray, t))
            continue;
        float s = Sample(ray, t).r;
#ifdef CUT_PLANE
        if (i == 0 && ray.enteredByPlane)
        {
            vec4 face = Classify(classifier, vec4(s), place, classifier.linear);
            if (face.a > 0.0)
            {
                best = face;
                cutFace = true;
                break;
            }
        }
#endif
        if (s >= classifier.low.x && s <= classifier.high.x)
            brightest = max(brightest, s);
    }
    if (!cutFace && brightest > -3.0e38)
    {
        vec4 voxel = Classify(classifier, vec4(brightest), place, classifier.linear);
        if (voxel.a > 0.0)
            best = voxel;
    }
#else
    if (classifier.linear)
        best = Brightest(ray, classifier, t, step, true);
    else
        best = Brightest(ray, classifier, t, step, false);
#endif
    float alpha = clamp(best.a * u_opacity, 0.0, 1.0);
    fragColor = max(behind, vec4(best.rgb * alpha, alpha));
}
