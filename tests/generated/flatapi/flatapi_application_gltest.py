# A managed host that drives the application object itself, through the flat C API only: it
# makes its own window and GL context (GLFW through ctypes, under the tests' virtual X server),
# creates the application, starts it, opens a project that the command-line tool converted from
# a TIFF stack written by tifffile (voxel size 0.3 x 0.7 x 1.9), runs frames and takes pictures.
# Each picture is a new raster of the asked size that the host deletes; the picture grabbed from
# the off-screen target holds the pixels the off-screen render returned.
import ctypes
import os
import subprocess

import numpy as np
import pytest
import tifffile
from PIL import Image

from conftest import Host, paths

GLFW_VISIBLE = 0x00020004
GLFW_CONTEXT_VERSION_MAJOR = 0x00022002
GLFW_CONTEXT_VERSION_MINOR = 0x00022003
GLFW_OPENGL_PROFILE = 0x00022008
GLFW_OPENGL_COMPAT_PROFILE = 0x00032002
RGB8, RGBA8 = 6, 9
WIDTH, HEIGHT = 160, 120


class Window:
    def __init__(self):
        self.glfw = ctypes.CDLL("libglfw.so.3")
        g = self.glfw
        g.glfwCreateWindow.restype = ctypes.c_void_p
        g.glfwCreateWindow.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]
        g.glfwMakeContextCurrent.argtypes = [ctypes.c_void_p]
        g.glfwGetX11Window.restype = ctypes.c_ulong
        g.glfwGetX11Window.argtypes = [ctypes.c_void_p]
        g.glfwDestroyWindow.argtypes = [ctypes.c_void_p]
        if not g.glfwInit():
            pytest.fail("no display: the GL tests run under xvfb-run")
        for hint, value in ((GLFW_VISIBLE, 0), (GLFW_CONTEXT_VERSION_MAJOR, 4), (GLFW_CONTEXT_VERSION_MINOR, 5),
                            (GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE)):
            g.glfwWindowHint(hint, value)
        self.window = g.glfwCreateWindow(WIDTH, HEIGHT, b"flat API host", None, None)
        assert self.window, "no OpenGL 4.5 compatibility context"
        g.glfwMakeContextCurrent(self.window)
        self.native = g.glfwGetX11Window(self.window)

    def close(self):
        self.glfw.glfwMakeContextCurrent(None)
        self.glfw.glfwDestroyWindow(self.window)
        self.glfw.glfwTerminate()


def convert(tmp_path):
    """A project converted by `lumetra-cli run` from a 16-bit stack with a bright ball."""
    z, y, x = np.indices((24, 32, 40))
    voxels = (200 + 50 * ((x + y + z) % 7)).astype(np.uint16)
    voxels[(x - 20) ** 2 + (y - 16) ** 2 + (z - 12) ** 2 < 64] = 60000
    stack = tmp_path / "ball.tif"
    tifffile.imwrite(stack, voxels, imagej=True, resolution=(1 / 0.3, 1 / 0.7),
                     metadata={"spacing": 1.9, "unit": "um", "axes": "ZYX"})
    out = tmp_path / "projects"
    run = subprocess.run([paths()["cli"], "run", str(stack), "--output", str(out), "--name", "ball", "--no-picture"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    vxg = out / "ball" / "ball.vxg"
    assert vxg.exists(), os.listdir(out)
    return vxg


def picture(host, raster, channels):
    """The raster's pixels as rows of channels bytes, read through its scan lines."""
    size = host("CSharp_Raster_GetSize", "p:p", raster)
    shape = tuple(host("CSharp_ivec3_%s_get" % axis, "i:p", size) for axis in "xyz")
    host("CSharp_delete_ivec3", "v:p", size)
    assert shape == (WIDTH, HEIGHT, 1)
    # Scan lines of whole voxels padded to four bytes; the serialised form adds a 16-byte head.
    line = (WIDTH * channels + 3) // 4 * 4
    assert host("CSharp_Raster_GetDataSize", "u:p", raster) == line * HEIGHT
    assert host("CSharp_Raster_size", "u:p", raster) == line * HEIGHT + 16
    assert host("CSharp_Raster_GetScanLinePtr__SWIG_0", "p:piiu", raster, 1, 0, 1) == \
        host("CSharp_Raster_GetScanLinePtr__SWIG_0", "p:piiu", raster, 0, 0, 1) + line
    rows = [ctypes.string_at(host("CSharp_Raster_GetScanLinePtr__SWIG_1", "p:pii", raster, row, 0), WIDTH * channels)
            for row in range(HEIGHT)]
    return np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(HEIGHT, WIDTH, channels)


def start(host, app, window):
    """The start of the README's host: the file system, the DPI, graphics, Init and the window."""
    host("CSharp_vxApplication_SetupFileSystem", "v:p", app)
    host("CSharp_vxApplication_SetDPI", "v:pii", app, 96, 96)
    host("CSharp_vxApplication_SetHasGlfw", "v:pu", app, 1)
    assert host("CSharp_vxApplication_Init", "i:p", app) == 0
    host("CSharp_vxApplication_InjectHWND", "v:pp", app, window.native)


def window_sizes(host):
    """A new ScreenBufferSizes of the window (the host deletes it)."""
    sizes = host("CSharp_new_ScreenBufferSizes", "p:")
    for field, value in (("framebufferWidth", WIDTH), ("framebufferHeight", HEIGHT),
                         ("windowWidth", WIDTH), ("windowHeight", HEIGHT)):
        host("CSharp_ScreenBufferSizes_m_%s_set" % field, "v:pi", sizes, value)
    return sizes


def test_a_host_drives_the_application(tmp_path):
    vxg = convert(tmp_path)
    window = Window()
    host = Host()
    app = host("CSharp_new_vxApplication", "p:")
    try:
        start(host, app, window)
        assert host("CSharp_vxApplication_GetCore", "p:p", app) is not None
        assert host.text(host("CSharp_vxApplication_GetBuildNumber", "p:p", app)) is not None
        sizes = window_sizes(host)
        size = host("CSharp_new_ivec2", "p:ii", WIDTH, HEIGHT)

        def frames(count):
            for i in range(count):
                host("CSharp_vxApplication_Update", "v:pf", app, 1.0 / 60)
                if i == 0:
                    host("CSharp_vxApplication_OnShow", "v:p", app)
                host("CSharp_vxApplication_SetScreenViewportSize", "v:pp", app, sizes)
                host("CSharp_vxApplication_DrawAll", "v:p", app)

        def shoot():
            rendered = host("CSharp_vxApplication_OffScreenRender__SWIG_2", "p:pp", app, size)
            grabbed = host("CSharp_vxApplication_GrabScreen__SWIG_1", "p:pp", app, size)
            with_alpha = host("CSharp_vxApplication_GrabScreen__SWIG_0", "p:ppu", app, size, 1)
            handles = [rendered, grabbed, with_alpha]
            assert None not in handles and len(set(handles)) == 3
            for raster, kind in zip(handles, (RGB8, RGB8, RGBA8)):
                assert host("CSharp_Raster_Valid", "u:p", raster) == 1
                assert host("CSharp_Raster_GetDataType", "i:p", raster) == kind
            pixels = [picture(host, r, c) for r, c in zip(handles, (3, 3, 4))]
            for raster in handles:
                host("CSharp_delete_Raster", "v:p", raster)
            assert np.array_equal(pixels[0], pixels[1])
            assert np.array_equal(pixels[0], pixels[2][:, :, :3])
            return pixels[0]

        def render(form, signature, *arguments):
            raster = host("CSharp_vxApplication_OffScreenRender__SWIG_%d" % form, signature, app, size, *arguments)
            assert raster is not None
            kind = host("CSharp_Raster_GetDataType", "i:p", raster)
            pixels = picture(host, raster, 4 if kind == RGBA8 else 3)
            host("CSharp_delete_Raster", "v:p", raster)
            return kind, pixels

        def forms():
            """The shorter forms pass no alpha and a 60-degree field of view; the room alone draws the
            same picture every time (a streaming volume may add blocks between two renders)."""
            kind, short = render(2, "p:pp")
            assert kind == RGB8
            kind, plain = render(1, "p:ppu", 0)
            assert kind == RGB8 and np.array_equal(plain, short)
            kind, full = render(0, "p:ppuf", 0, 60.0)
            assert kind == RGB8 and np.array_equal(full, short)
            kind, alpha = render(1, "p:ppu", 1)
            assert kind == RGBA8 and np.array_equal(alpha[:, :, :3], short)
            kind, wide = render(0, "p:ppuf", 0, 100.0)
            assert kind == RGB8 and not np.array_equal(wide, short)

        frames(3)
        before = shoot()
        forms()
        assert host("CSharp_vxApplication_OpenProjectByPath__SWIG_2", "u:ps", app, str(vxg).encode()) == 1
        frames(30)
        after = shoot()
        Image.fromarray(before).save(tmp_path / "before.png")
        Image.fromarray(after).save(tmp_path / "after.png")
        if os.environ.get("LUMETRA_FLATAPI_PICTURES"):
            Image.fromarray(np.concatenate([before, after], axis=1)).save(os.environ["LUMETRA_FLATAPI_PICTURES"])
        # The opened volume changed the picture: its bright voxels add light to the room.
        assert not np.array_equal(before, after)
        assert after.mean() > before.mean() + 10
        assert host.take() == []

        host("CSharp_vxApplication_CloseOpenedProject", "v:p", app)
        frames(1)
        host("CSharp_delete_ivec2", "v:p", size)
        host("CSharp_delete_ScreenBufferSizes", "v:p", sizes)
        host("CSharp_vxApplication_Free", "v:p", app)
        assert host("CSharp_vxApplication_GetCore", "p:p", app) is None
    finally:
        host("CSharp_delete_vxApplication", "v:p", app)
        window.close()

