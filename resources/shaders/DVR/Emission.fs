#version 450 core
// Emission renders of one block.
//
// The variant without options; the resource build derives the others by defining the enabled
// options' names. Without options the block is drawn as an absorption image (the mean visible
// value along the ray, like a radiograph). EMISSION makes every visible sample emit light that
// adds up along the ray, with the colour written unpremultiplied (the blit then weighs it by
// its coverage); IMPROVED_EMISSION_MODEL, which needs EMISSION, lets the emitted light be
// absorbed by what lies in front of it. COLORRGB colours up to four channels by u_colorMatrix.
// The contract shared by the volume shaders, their uniforms and the ray set-up are in
// RayCasting.glsl.
#include "shaders/DVR/RayCasting.glsl"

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
    vec3 light = vec3(0.0);
    float coverage = 0.0;
    float samples = 0.0;
    float t = ray.tNear + Jitter() * step;
    for (int i = 0; i < kMaxSteps && t < ray.tFar; ++i, t += step)
    {
        if (HeadClipped(ray, t))
            continue;
        float place;
        vec4 voxel = Classify(classifier, Sample(ray, t), place, classifier.linear);
        float amount = voxel.a * u_opacity;
#if defined(EMISSION) && defined(IMPROVED_EMISSION_MODEL)
        float absorbed = 1.0 - exp(-amount * step);
        light += (1.0 - coverage) * voxel.rgb * absorbed;
        coverage += (1.0 - coverage) * absorbed;
#elif defined(EMISSION)
        light += voxel.rgb * amount * step;
        coverage = max(coverage, clamp(amount, 0.0, 1.0));
#else
        light += voxel.rgb * amount;
        coverage += amount;
        samples += 1.0;
#endif
    }
#if defined(EMISSION)
    fragColor = vec4(behind.rgb + light, max(behind.a, coverage));
#else
    float mean = samples > 0.0 ? coverage / samples : 0.0;
    vec3 color = samples > 0.0 ? light / samples : vec3(0.0);
    float alpha = clamp(mean, 0.0, 1.0);
    fragColor = behind + (1.0 - behind.a) * vec4(clamp(color, 0.0, 1.0) * alpha, alpha);
#endif
}
