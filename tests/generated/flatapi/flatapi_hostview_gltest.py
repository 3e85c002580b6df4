# The host of the README's flat C API example, through the flat C API only: it opens a project by
# path, lets a frame open it and puts it at its place in the room, and its first picture shows the
# volume; the project drawn through the flat API into the host's own target shows it there too.
# (A process of its own: the application's process-wide GL caches belong to one context.)
import ctypes
import os

import numpy as np
from PIL import Image

from conftest import Host
from flatapi_application_gltest import HEIGHT, WIDTH, Window, convert, picture, start, window_sizes
GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT, GL_FRAMEBUFFER, GL_RGBA, GL_UNSIGNED_BYTE = 0x4000, 0x100, 0x8D40, 0x1908, 0x1401


def draw_project(host, project):
    """The window's frame as the last frame drew it, then the window's target after the host
    cleared it to black and the project drew itself into it through the flat API (RGB, rows top
    first; GL through libGL, the host's context being current)."""
    gl = ctypes.CDLL("libGL.so.1")
    gl.glClearColor.argtypes = [ctypes.c_float] * 4
    pixels = (ctypes.c_ubyte * (WIDTH * HEIGHT * 4))()

    def read():
        gl.glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels)
        return np.frombuffer(bytes(pixels), dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)[::-1, :, :3].astype(np.int32)

    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0)
    gl.glViewport(0, 0, WIDTH, HEIGHT)
    frame = read()
    gl.glClearColor(0.0, 0.0, 0.0, 1.0)
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)
    assert not read().any(), "the host's target starts black"
    host("CSharp_BaseProject_OnNonUIRender", "v:pu", project, 0)
    return frame, read()


def test_the_readme_host_sees_the_volume_in_its_first_picture(tmp_path):
    """The host of the README: it opens the project by path, lets one frame open it, and puts it at
    its place in the room (opening by path keeps the stored placement: the volume's voxels at one
    scene unit each around the origin, round the viewer). Its first picture then shows the volume
    in front of the viewer."""
    vxg = convert(tmp_path)
    window = Window()
    host = Host()
    app = host("CSharp_new_vxApplication", "p:")
    try:
        start(host, app, window)
        sizes = window_sizes(host)
        size = host("CSharp_new_ivec2", "p:ii", WIDTH, HEIGHT)
        core = host("CSharp_vxApplication_GetCore", "p:p", app)

        def frame():
            host("CSharp_vxApplication_Update", "v:pf", app, 1.0 / 60)
            host("CSharp_vxApplication_SetScreenViewportSize", "v:pp", app, sizes)
            host("CSharp_vxApplication_DrawAll", "v:p", app)

        def shoot():
            raster = host("CSharp_vxApplication_OffScreenRender__SWIG_2", "p:pp", app, size)
            pixels = picture(host, raster, 3).astype(np.int32)
            host("CSharp_delete_Raster", "v:p", raster)
            return pixels

        frame()
        host("CSharp_vxApplication_OnShow", "v:p", app)
        frame()
        frame()
        empty = shoot()
        assert host("CSharp_vxApplication_OpenProjectByPath__SWIG_2", "u:ps", app, str(vxg).encode()) == 1
        project = None
        for _ in range(10):
            frame()
            project = host("CSharp_Core_GetProject", "p:p", core)
            if project:
                break
        assert project, "the project opens in the frame after the one that asked"
        host("CSharp_BaseProject_ResetPositionInRoom", "v:p", project)
        frame()
        first = shoot()
        Image.fromarray(empty.astype(np.uint8)).save(tmp_path / "empty.png")
        Image.fromarray(first.astype(np.uint8)).save(tmp_path / "first.png")
        if os.environ.get("LUMETRA_FLATAPI_PICTURES"):
            Image.fromarray(np.concatenate([empty, first], axis=1).astype(np.uint8)).save(
                os.environ["LUMETRA_FLATAPI_PICTURES"])
        # The bright ball of the stack (its voxels 0.3 x 0.7 x 1.9: an upright ellipsoid) stands
        # in the middle of the picture, in front of the viewer, and nothing else is that bright;
        # the empty room had no such light.
        bright = first.min(axis=2) > 200
        assert not (empty.min(axis=2) > 200).any()
        assert bright.sum() > 20, "the volume's ball is in the first picture"
        rows, columns = np.nonzero(bright)
        assert abs(columns.mean() - WIDTH / 2) < WIDTH / 10 and abs(rows.mean() - HEIGHT / 2) < HEIGHT / 5, \
            (columns.mean(), rows.mean())
        assert columns.min() > WIDTH / 4 and columns.max() < 3 * WIDTH / 4, "the whole ball is in view"
        # Taller than wide, as the voxel sizes make it.
        assert rows.max() - rows.min() > 2 * (columns.max() - columns.min())
        # The room toggle of the project (the voice word "room") reaches the room.
        room = host("CSharp_Core_GetRoom", "p:p", core)
        shown = host("CSharp_RoomManager_GetRoomVisibilityState", "u:p", room)
        host("CSharp_BaseProject_ToggleRoom", "v:p", project)
        assert host("CSharp_RoomManager_GetRoomVisibilityState", "u:p", room) == (not shown)
        host("CSharp_BaseProject_ToggleRoom", "v:p", project)
        assert host("CSharp_RoomManager_GetRoomVisibilityState", "u:p", room) == shown
        # The project draws itself into the host's bound target as the core's camera sees it: after
        # a frame without the room and the desktop's buttons, the window's target, cleared to black
        # by the host (GL through libGL), shows the ball where that frame showed it in the window,
        # and nothing before.
        if shown:
            host("CSharp_BaseProject_ToggleRoom", "v:p", project)
        host("CSharp_VRSelector_SetIsHidden", "v:pu", host("CSharp_Core_GetVRSelector", "p:p", core), 1)
        frame()
        framed, drawn = draw_project(host, project)
        assert host.take() == []
        Image.fromarray(drawn.astype(np.uint8)).save(tmp_path / "drawn.png")
        if os.environ.get("LUMETRA_FLATAPI_PICTURES"):
            Image.fromarray(np.concatenate([framed, drawn], axis=1).astype(np.uint8)).save(
                os.environ["LUMETRA_FLATAPI_PICTURES"].replace(".png", "-drawn.png"))
        in_frame = framed.min(axis=2) > 200
        assert in_frame.sum() > 20, "the frame shows the ball"
        ball = drawn.min(axis=2) > 200
        assert ball.sum() > 20, "the project drew the ball"
        near_frame = np.zeros_like(in_frame)
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                near_frame |= np.roll(np.roll(in_frame, dy, axis=0), dx, axis=1)
        assert (ball & near_frame).sum() >= 0.9 * ball.sum(), "where the frame shows it"
        assert 0.5 * in_frame.sum() <= ball.sum() <= 2 * in_frame.sum(), (ball.sum(), in_frame.sum())
        host("CSharp_delete_ivec2", "v:p", size)
        host("CSharp_delete_ScreenBufferSizes", "v:p", sizes)
        host("CSharp_vxApplication_Free", "v:p", app)
    finally:
        host("CSharp_delete_vxApplication", "v:p", app)
        window.close()
