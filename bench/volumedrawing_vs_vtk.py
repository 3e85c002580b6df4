#!/usr/bin/python3
"""Drawing a fully resident 16-bit volume at 1280 x 720, each renderer in a process of its own on
the same Mesa (llvmpipe under Xvfb when there is no display), the same voxels, transfer ramp,
view, sample distance (one sample per voxel) and interpolation (linear), in four cases:
- one block: a 256^3 volume, a project of one block;
- many blocks: a 512^3 volume, a project of 256^3 blocks drawn from its finest level (8 resident
  blocks), beside VTK drawing the same 512^3 volume;
each with front-to-back composition and with maximum intensity projection.
- Lumetra: bench/jobs/draw_volume.cpp (LUMETRA_DRAW_JOB): the octree driver with the render
  catalogue's composite render (white, opacity ramp 0 to 0.25 per voxel over the 16-bit range)
  or its maximum-intensity render (opacity 1), defaults otherwise, unfoveated;
- VTK: vtkGPUVolumeRayCastMapper, composite blending (a white colour and the same opacity ramp
  per voxel, scalar opacity unit distance one voxel) or maximum-intensity blending (the ramp
  0 to 1), off-screen.
Each case runs Lumetra, VTK and Lumetra again; prints the median milliseconds per frame of each
(frames timed after two untimed ones, each finished before the clock stops) and the ratio of
the medians, with the goal (Lumetra at most 0.8 of VTK)."""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1280, 720
FRAMES = 5
OPACITY = 0.25
# The view of draw_volume.cpp: the volume one unit wide at the origin, z up.
EYE = (0.0, -2.2, 0.3)
VIEW_ANGLE = 30.0


def make_volume(path, side):
    """A dark noisy background, bright spheres of several levels and a smooth gradient along z,
    made a slab of planes at a time."""
    rng = np.random.default_rng(11)
    scale = side / 256.0
    spheres = [(rng.uniform(40, 216, 3) * scale, rng.uniform(10, 40) * scale, rng.uniform(20000, 60000))
               for _ in range(12)]
    volume = np.empty((side, side, side), np.uint16)
    y, x = np.indices((side, side), dtype=np.float32) + 0.5
    for z0 in range(0, side, 16):
        z = np.arange(z0, z0 + 16, dtype=np.float32)[:, None, None] + 0.5
        slab = rng.integers(0, 3000, (16, side, side)).astype(np.float32) + 40 * z / scale
        for centre, radius, level in spheres:
            inside = (z - centre[0]) ** 2 + (y - centre[1]) ** 2 + (x - centre[2]) ** 2 <= radius ** 2
            slab[inside] = level
        volume[z0:z0 + 16] = np.clip(slab, 0, 65535).astype(np.uint16)
    volume.tofile(path)
    return volume


def lumetra(path, side, block, mode):
    job = os.environ.get("LUMETRA_DRAW_JOB")
    build = os.environ.get("LUMETRA_BUILD_DIR")
    if not job or not os.path.exists(job) or not build:
        print("volume drawing: LUMETRA_DRAW_JOB names no program; skipped")
        return None
    resources = [os.path.join(HERE, "..", "resources"), os.path.join(build, "generated-resources"),
                 os.path.join(build, "authored-resources")]
    result = subprocess.run([job, path, str(side), str(block), str(WIDTH), str(HEIGHT), str(FRAMES), mode] +
                            resources, capture_output=True, text=True)
    words = result.stdout.split()
    if result.returncode != 0 or "median_ms" not in words:
        print("volume drawing: the Lumetra job failed:", result.stdout.strip(), result.stderr.strip()[-2000:])
        return None
    figures = {words[i]: words[i + 1] for i in range(0, len(words) - 1, 2)}
    return {"times": [float(t) for t in figures["times"].split(",")], "lit": float(figures["lit_fraction"]),
            "blocks": int(figures["blocks"])}


def vtk_frames(volume, mode):
    import vtk
    from vtk.util import numpy_support
    image = vtk.vtkImageData()
    side = volume.shape[0]
    image.SetDimensions(side, side, side)
    spacing = 1.0 / side
    image.SetSpacing(spacing, spacing, spacing)
    image.SetOrigin(-0.5 + spacing / 2, -0.5 + spacing / 2, -0.5 + spacing / 2)
    scalars = numpy_support.numpy_to_vtk(volume.ravel(order="C"), deep=True, array_type=vtk.VTK_UNSIGNED_SHORT)
    image.GetPointData().SetScalars(scalars)

    color = vtk.vtkColorTransferFunction()
    color.AddRGBPoint(0, 1.0, 1.0, 1.0)
    color.AddRGBPoint(65535, 1.0, 1.0, 1.0)
    opacity = vtk.vtkPiecewiseFunction()
    opacity.AddPoint(0, 0.0)
    opacity.AddPoint(65535, OPACITY if mode == "composite" else 1.0)
    prop = vtk.vtkVolumeProperty()
    prop.SetColor(color)
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(spacing)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOff()

    mapper = vtk.vtkGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    if mode == "composite":
        mapper.SetBlendModeToComposite()
    else:
        mapper.SetBlendModeToMaximumIntensity()
    mapper.SetAutoAdjustSampleDistances(False)
    mapper.SetSampleDistance(spacing)
    actor = vtk.vtkVolume()
    actor.SetMapper(mapper)
    actor.SetProperty(prop)

    renderer = vtk.vtkRenderer()
    renderer.SetBackground(0, 0, 0)
    renderer.AddVolume(actor)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(WIDTH, HEIGHT)
    window.AddRenderer(renderer)
    camera = renderer.GetActiveCamera()
    camera.SetPosition(*EYE)
    camera.SetFocalPoint(0, 0, 0)
    camera.SetViewUp(0, 0, 1)
    camera.SetViewAngle(VIEW_ANGLE)
    camera.SetClippingRange(0.1, 10.0)

    times = []
    for i in range(FRAMES + 2):
        window.WaitForCompletion()
        start = time.perf_counter()
        window.Render()
        window.WaitForCompletion()
        if i >= 2:
            times.append((time.perf_counter() - start) * 1000.0)
    renderer_name = window.ReportCapabilities().split("OpenGL renderer string:")[-1].split("\n")[0].strip()
    pixels = numpy_support.vtk_to_numpy(_read(window)).reshape(-1, 3)
    lit = float((pixels[:, 0] > 8).mean())
    return times, renderer_name, lit


def _read(window):
    import vtk
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.ReadFrontBufferOff()
    grab.Update()
    return grab.GetOutput().GetPointData().GetScalars()


def median(values):
    return float(np.median(np.array(values)))


def main():
    cases = [("one block", 256, 256), ("many blocks", 512, 256)]
    with tempfile.TemporaryDirectory() as folder:
        for name, side, block in cases:
            path = os.path.join(folder, "volume-%d.raw" % side)
            volume = make_volume(path, side)
            for mode in ("composite", "mip"):
                ours = []
                lit = blocks = None
                vtk_times, renderer_name, vtk_lit = None, "", 0.0
                for turn in range(3):
                    if turn == 1:
                        try:
                            vtk_times, renderer_name, vtk_lit = vtk_frames(volume, mode)
                        except Exception as error:  # VTK without a usable GL context
                            print("volume drawing: VTK could not draw:", error)
                        continue
                    result = lumetra(path, side, block, mode)
                    if result:
                        ours += result["times"]
                        lit, blocks = result["lit"], result["blocks"]
                print("volume drawing, %s (%d^3 16-bit, %d blocks drawn), %dx%d, %s:" %
                      (name, side, blocks or 0, WIDTH, HEIGHT, "composite" if mode == "composite" else "maximum"))
                if ours:
                    print("  Lumetra   %8.1f ms per frame (median of %d, min %.1f, %.0f%% of pixels lit)" %
                          (median(ours), len(ours), min(ours), 100 * lit))
                if vtk_times:
                    print("  VTK 9     %8.1f ms per frame (median of %d, min %.1f, %.0f%% of pixels lit) on %s" %
                          (median(vtk_times), len(vtk_times), min(vtk_times), 100 * vtk_lit, renderer_name))
                if ours and vtk_times:
                    print("  ratio Lumetra / VTK: %.2f (goal: at most 0.80)" % (median(ours) / median(vtk_times)))
            del volume


if __name__ == "__main__":
    sys.exit(main())
