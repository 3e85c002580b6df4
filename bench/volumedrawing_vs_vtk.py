#!/usr/bin/python3
"""Drawing a fully resident 256^3 16-bit volume at 1280 x 720 with front-to-back composition,
each renderer in a process of its own on the same Mesa (llvmpipe under Xvfb when there is no
display), the same volume file, transfer ramp and view:
- Lumetra: bench/jobs/draw_volume.cpp (LUMETRA_DRAW_JOB): the octree driver with the render
  catalogue's composite render and its defaults (white, opacity ramp 0 to 0.25 per voxel over
  the 16-bit range, one sample per voxel, linear interpolation), unfoveated;
- VTK: vtkGPUVolumeRayCastMapper, composite blending, a white colour and the same opacity ramp
  per voxel (scalar opacity unit distance one voxel), one sample per voxel, linear
  interpolation, off-screen.
Prints milliseconds per frame of each (the mean of the timed frames after two untimed ones,
each frame finished before the clock stops) and their ratio."""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 256
WIDTH, HEIGHT = 1280, 720
FRAMES = 5
OPACITY = 0.25
# The view of draw_volume.cpp: the volume one unit wide at the origin, z up.
EYE = (0.0, -2.2, 0.3)
VIEW_ANGLE = 30.0


def make_volume(path):
    """A dark noisy background, bright spheres of several levels and a smooth gradient."""
    rng = np.random.default_rng(11)
    z, y, x = np.indices((SIDE, SIDE, SIDE), dtype=np.float32) + 0.5
    volume = rng.integers(0, 3000, (SIDE, SIDE, SIDE)).astype(np.float32) + 40 * z
    for _ in range(12):
        centre = rng.uniform(40, SIDE - 40, 3)
        radius = rng.uniform(10, 40)
        level = rng.uniform(20000, 60000)
        inside = (z - centre[0]) ** 2 + (y - centre[1]) ** 2 + (x - centre[2]) ** 2 <= radius ** 2
        volume[inside] = level
    volume = np.clip(volume, 0, 65535).astype(np.uint16)
    volume.tofile(path)
    return volume


def lumetra(path):
    job = os.environ.get("LUMETRA_DRAW_JOB")
    build = os.environ.get("LUMETRA_BUILD_DIR")
    if not job or not os.path.exists(job) or not build:
        print("volume drawing: LUMETRA_DRAW_JOB names no program; skipped")
        return None
    resources = [os.path.join(HERE, "..", "resources"), os.path.join(build, "generated-resources"),
                 os.path.join(build, "authored-resources")]
    result = subprocess.run([job, path, str(SIDE), str(WIDTH), str(HEIGHT), str(FRAMES)] + resources,
                            capture_output=True, text=True)
    words = result.stdout.split()
    if result.returncode != 0 or "ms_per_frame" not in words:
        print("volume drawing: the Lumetra job failed:", result.stdout.strip(), result.stderr.strip()[-2000:])
        return None
    return {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def vtk_frames(volume):
    import vtk
    from vtk.util import numpy_support
    image = vtk.vtkImageData()
    image.SetDimensions(SIDE, SIDE, SIDE)
    spacing = 1.0 / SIDE
    image.SetSpacing(spacing, spacing, spacing)
    image.SetOrigin(-0.5 + spacing / 2, -0.5 + spacing / 2, -0.5 + spacing / 2)
    scalars = numpy_support.numpy_to_vtk(volume.ravel(order="C"), deep=True, array_type=vtk.VTK_UNSIGNED_SHORT)
    image.GetPointData().SetScalars(scalars)

    color = vtk.vtkColorTransferFunction()
    color.AddRGBPoint(0, 1.0, 1.0, 1.0)
    color.AddRGBPoint(65535, 1.0, 1.0, 1.0)
    opacity = vtk.vtkPiecewiseFunction()
    opacity.AddPoint(0, 0.0)
    opacity.AddPoint(65535, OPACITY)
    prop = vtk.vtkVolumeProperty()
    prop.SetColor(color)
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(spacing)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOff()

    mapper = vtk.vtkGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetBlendModeToComposite()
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
    return float(np.mean(times)), float(np.min(times)), renderer_name, lit


def _read(window):
    import vtk
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.ReadFrontBufferOff()
    grab.Update()
    return grab.GetOutput().GetPointData().GetScalars()


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "volume.raw")
        volume = make_volume(path)
        ours = lumetra(path)
        try:
            vtk_ms, vtk_min, renderer_name, vtk_lit = vtk_frames(volume)
        except Exception as error:  # VTK without a usable GL context
            print("volume drawing: VTK could not draw:", error)
            vtk_ms = None
    print("volume drawing, %d^3 16-bit, %dx%d, composite:" % (SIDE, WIDTH, HEIGHT))
    if ours:
        print("  Lumetra   %8.1f ms per frame (min %.1f, %d frames, %.0f%% of pixels lit)" %
              (ours["ms_per_frame"], ours["min_ms"], ours["frames"], 100 * ours["lit_fraction"]))
    if vtk_ms is not None:
        print("  VTK 9     %8.1f ms per frame (min %.1f, %d frames, %.0f%% of pixels lit) on %s" %
              (vtk_ms, vtk_min, FRAMES, 100 * vtk_lit, renderer_name))
    if ours and vtk_ms is not None:
        print("  ratio Lumetra / VTK: %.2f" % (ours["ms_per_frame"] / vtk_ms))


if __name__ == "__main__":
    sys.exit(main())
