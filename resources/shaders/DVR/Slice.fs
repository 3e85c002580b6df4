#version 450 core
// The slice render (render 3 of the scheme file): a maximum projection of one block, used for
// the pictures that tools take of the volume and place in the scene.
//
// The variant without options; the resource build derives the others by defining the enabled
// options' names. Options: COLORRGB (per-channel maxima coloured by u_colorMatrix), ZMAP (the
// maximum coloured by its height in the volume through the palette on unit 5; also when the
// caller sets u_useZMap), ROI (only what lies inside the region of interest, u_roiITransform
// mapping the region to the unit cube of the volume's normalised coordinates, u_bbMin and
// u_bbMax being the block's box in those coordinates). The contract shared by the volume
// shaders, their uniforms and the ray set-up are in RayCasting.glsl.
#include "shaders/DVR/RayCasting.glsl"

uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_useZMap;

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
#ifdef ROI
    // The point at t in the region's unit cube: roi0 + t * droi.
    vec3 roi0 = (u_roiITransform * vec4(mix(u_bbMin, u_bbMax, ray.q0), 1.0)).xyz;
    vec3 droi = (u_roiITransform * vec4((u_bbMax - u_bbMin) * ray.dq, 0.0)).xyz;
#endif
    vec4 best = vec4(0.0);
    float height = 0.0;
    float t = ray.tNear + (ray.enteredByPlane ? 0.0 : Jitter() * step);
    for (int i = 0; i < kMaxSteps && t < ray.tFar; ++i, t += step)
    {
        if (HeadClipped(ray, t))
            continue;
#ifdef ROI
        vec3 q = roi0 + droi * t;
        if (any(lessThan(q, vec3(0.0))) || any(greaterThan(q, vec3(1.0))))
            continue;
#endif
        float place;
        vec4 voxel = Classify(classifier, Sample(ray, t), place, classifier.linear);
        if (voxel.a > best.a)
        {
            best = voxel;
            height = mix(u_bbMin.z, u_bbMax.z, ray.q0.z + ray.dq.z * t);
        }
    }
#ifndef COLORRGB
    bool zMap = u_useZMap != 0;
#ifdef ZMAP
    zMap = true;
#endif
    if (zMap)
        best.rgb = texture(u_colormap, vec2(0.5, 1.0 - clamp(height, 0.0, 1.0))).rgb;
#endif
    float alpha = clamp(best.a * u_opacity, 0.0, 1.0);
    fragColor = max(behind, vec4(best.rgb * alpha, alpha));
}
