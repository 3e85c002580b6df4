#!/usr/bin/python3
"""Generates the sources of the textures and models the engine ships: PNG images and Wavefront
OBJ models (with their MTL materials) of simple geometry. Their outputs are kept in this folder;
run this script again only to change them:

    /usr/bin/python3 resources-src/make_sources.py

The build turns them into the engine's files (cmake/Resources.cmake): every PNG below textures/
into Textures/<name>.pvr, every folder below skyboxes/ into the cube map Textures/<folder>.pvr,
and every model below models/ into models/<folder>/<name>.bdae.

Conventions: the engine's world is z-up, lengths are metres. Cube-map faces follow OpenGL: the
face images are +x, -x, +y, -y, +z, -z, and a face texel at column s, row t (row 0 at the top
of the PNG, which is the first row the texture stores) shows the direction given by Direction().
"""
import math
import os

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
FACES = ["px", "nx", "py", "ny", "pz", "nz"]


def Direction(face, sc, tc):
    """The direction shown at face coordinates sc, tc in -1..1 (OpenGL's cube-map table)."""
    one = np.ones_like(sc)
    return {
        "px": (one, -tc, -sc),
        "nx": (-one, -tc, sc),
        "py": (sc, one, tc),
        "ny": (sc, -one, -tc),
        "pz": (sc, -tc, one),
        "nz": (-sc, -tc, -one),
    }[face]


def Sky(x, y, z, zenith, horizon, ground, nadir):
    length = np.sqrt(x * x + y * y + z * z)
    elevation = z / length
    up = np.sqrt(np.clip(elevation, 0, 1))[..., None]
    down = np.sqrt(np.clip(-elevation, 0, 1))[..., None]
    sky = np.array(horizon) * (1 - up) + np.array(zenith) * up
    earth = np.array(ground) * (1 - down) + np.array(nadir) * down
    return np.where((elevation >= 0)[..., None], sky, earth)


def WriteSkybox(name, size, **colours):
    folder = os.path.join(HERE, "skyboxes", name)
    os.makedirs(folder, exist_ok=True)
    centres = (np.arange(size) + 0.5) / size * 2 - 1
    tc, sc = np.meshgrid(centres, centres, indexing="ij")  # rows are t, columns are s
    for face in FACES:
        rgb = Sky(*Direction(face, sc, tc), **colours)
        pixels = np.round(np.clip(rgb, 0, 1) * 255).astype(np.uint8)
        Image.fromarray(pixels, "RGB").save(os.path.join(folder, face + ".png"), optimize=True)


def WriteTexture(name, pixels):
    os.makedirs(os.path.join(HERE, "textures"), exist_ok=True)
    Image.fromarray(np.round(np.clip(pixels, 0, 1) * 255).astype(np.uint8), "RGB").save(
        os.path.join(HERE, "textures", name + ".png"), optimize=True)


def Textures():
    size = 128
    v, u = np.meshgrid(np.arange(size) / size, np.arange(size) / size, indexing="ij")
    grain = 0.5 + 0.5 * np.sin(2 * math.pi * (u * 9 + 0.35 * np.sin(2 * math.pi * v * 2)))
    wood = np.array([0.45, 0.29, 0.16]) * (0.8 + 0.2 * grain[..., None])
    WriteTexture("Wood", wood)

    size = 64
    y, x = np.meshgrid((np.arange(size) + 0.5) / size * 2 - 1, (np.arange(size) + 0.5) / size * 2 - 1, indexing="ij")
    radius = np.sqrt(x * x + y * y)[..., None]
    WriteTexture("ButtonBase", np.array([0.22, 0.23, 0.25]) * (1.1 - 0.3 * np.clip(radius, 0, 1)))
    ring = (np.abs(radius - 0.7) < 0.08)
    WriteTexture("ButtonCap", np.where(ring, np.array([0.2, 0.55, 0.9]), np.array([0.92, 0.93, 0.95])))
    WriteTexture("TabletBody", np.array([0.08, 0.08, 0.09]) * (1.2 - 0.4 * ((y[..., None] + 1) / 2)))
    # The face plate of the procedural user head: light, darker towards its rim.
    WriteTexture("vxGuyFace", np.array([0.93, 0.9, 0.86]) * (1.05 - 0.2 * np.clip(np.maximum(np.abs(x), np.abs(y))[..., None], 0, 1)))

    # The jitter of the volume shaders' first samples: white noise, one value per texel, read
    # without filtering.
    noise = np.random.default_rng(20261217).integers(0, 256, (64, 64)) / 255
    WriteTexture("noise", np.repeat(noise[..., None], 3, axis=2))


def WriteTextureRGBA(name, pixels):
    os.makedirs(os.path.join(HERE, "textures"), exist_ok=True)
    Image.fromarray(np.round(np.clip(pixels, 0, 1) * 255).astype(np.uint8), "RGBA").save(
        os.path.join(HERE, "textures", name + ".png"), optimize=True)


def TabletTextures():
    """The tablet's whiteboard: 736 x 444 transparent pixels (a multiple of the whiteboard
    program's 4 x 4 work groups, about the board's size on the 780 x 520 screen). Its pointer
    spot is the virtual display's "LaserPointer"."""
    WriteTextureRGBA("Whiteboard", np.zeros((444, 736, 4)))


def Icons():
    """The heads-up display's warning sign: a red triangle with a white exclamation mark on a
    transparent background (the image's first row is its top)."""
    size = 64
    y, x = np.meshgrid((np.arange(size) + 0.5) / size, (np.arange(size) + 0.5) / size, indexing="ij")
    # The triangle's apex at the top middle, its base along the bottom.
    inside = (y > 0.08) & (y < 0.92) & (np.abs(x - 0.5) < (y - 0.08) * 0.55)
    bar = (np.abs(x - 0.5) < 0.05) & (y > 0.35) & (y < 0.7)
    dot = (np.abs(x - 0.5) < 0.05) & (y > 0.76) & (y < 0.85)
    mark = bar | dot
    rgba = np.zeros((size, size, 4))
    rgba[inside] = (0.85, 0.1, 0.08, 1.0)
    rgba[inside & mark] = (1.0, 1.0, 1.0, 1.0)
    WriteTextureRGBA("warningIconRed", rgba)

    # The muted sign over a user's head: a red disc with a white microphone struck through.
    size = 64
    y, x = np.meshgrid((np.arange(size) + 0.5) / size * 2 - 1, (np.arange(size) + 0.5) / size * 2 - 1, indexing="ij")
    disc = x * x + y * y < 0.92 ** 2
    capsule = (np.abs(x) < 0.18) & (y > -0.4) & (y < 0.1)
    capsule |= (x * x + (y + 0.4) ** 2 < 0.18 ** 2) | (x * x + (y - 0.1) ** 2 < 0.18 ** 2)
    cradle = (np.abs(np.sqrt(x * x + (y - 0.05) ** 2) - 0.3) < 0.04) & (y > 0.05)
    stand = (np.abs(x) < 0.04) & (y > 0.3) & (y < 0.55) | (np.abs(x) < 0.2) & (np.abs(y - 0.55) < 0.04)
    strike = np.abs(x + y) < 0.09 * math.sqrt(2)
    rgba = np.zeros((size, size, 4))
    rgba[disc] = (0.85, 0.1, 0.08, 1.0)
    rgba[disc & (capsule | cradle | stand | strike)] = (1.0, 1.0, 1.0, 1.0)
    WriteTextureRGBA("micOffRed", rgba)

    # The star over the user who holds the narration menu: a gold five-pointed star.
    angle = np.arctan2(x, -y)
    radius = np.sqrt(x * x + y * y)
    # The star's outline in polar form: 1 at the points, 0.4 between them.
    sector = np.abs(((angle / (2 * math.pi / 5)) % 1.0) - 0.5) * 2
    rgba = np.zeros((size, size, 4))
    rgba[radius < 0.4 + 0.55 * sector] = (1.0, 0.78, 0.15, 1.0)
    WriteTextureRGBA("starGold", rgba)


def CitationBackground():
    """The backdrop of a project's citation panel: a dark, slightly translucent plate with a
    light rim, stretched over the whole panel."""
    size = 64
    y, x = np.meshgrid(np.arange(size), np.arange(size), indexing="ij")
    rim = (np.minimum(np.minimum(x, size - 1 - x), np.minimum(y, size - 1 - y)) < 2)[..., None]
    rgba = np.where(rim, np.array([0.75, 0.78, 0.82, 1.0]), np.array([0.07, 0.08, 0.10, 0.85]))
    WriteTextureRGBA("citationBackground", np.broadcast_to(rgba, (size, size, 4)))


def VRIcons():
    """The desktop VR prompt's switch icons: a headset seen from the front (a rounded visor with
    two lenses) on a transparent background: "vr_icon_on" filled in blue, "vr_icon_off" grey and
    struck through, "vr_icon_notselected" a white outline."""
    size = 64
    y, x = np.meshgrid((np.arange(size) + 0.5) / size, (np.arange(size) + 0.5) / size, indexing="ij")
    # A rounded rectangle 0.08..0.92 x 0.28..0.72 (corner radius 0.14), minus a nose notch.
    cx, cy = np.clip(x, 0.22, 0.78), np.clip(y, 0.42, 0.58)
    visor = np.hypot(x - cx, y - cy) < 0.14
    notch = (np.abs(x - 0.5) < 0.12 - (0.72 - y) * 0.5) & (y > 0.6)
    visor &= ~notch
    inner_cx, inner_cy = np.clip(x, 0.27, 0.73), np.clip(y, 0.47, 0.53)
    rim = visor & ~(np.hypot(x - inner_cx, y - inner_cy) < 0.08)
    lenses = (np.hypot(x - 0.32, y - 0.5) < 0.09) | (np.hypot(x - 0.68, y - 0.5) < 0.09)

    on = np.zeros((size, size, 4))
    on[visor] = (0.2, 0.55, 0.9, 1.0)
    on[visor & lenses] = (0.92, 0.95, 1.0, 1.0)
    WriteTextureRGBA("vr_icon_on", on)

    off = np.zeros((size, size, 4))
    off[visor] = (0.5, 0.5, 0.52, 1.0)
    off[visor & lenses] = (0.25, 0.25, 0.27, 1.0)
    slash = np.abs((x - 0.5) - (y - 0.5)) < 0.05
    slash &= (x > 0.1) & (x < 0.9)
    off[slash] = (0.85, 0.1, 0.08, 1.0)
    WriteTextureRGBA("vr_icon_off", off)

    outline = np.zeros((size, size, 4))
    outline[rim] = (1.0, 1.0, 1.0, 1.0)
    outline[lenses & visor & ~(np.hypot(x - 0.32, y - 0.5) < 0.06) & ~(np.hypot(x - 0.68, y - 0.5) < 0.06)] = (
        1.0, 1.0, 1.0, 1.0)
    WriteTextureRGBA("vr_icon_notselected", outline)


def SevenSegmentDigits():
    """The wristwatch's digits: "7_segment_<d>" for d = 0..9, lit segments in pale green on a dark
    display (the image's first row is its top)."""
    width, height = 32, 48
    y, x = np.meshgrid((np.arange(height) + 0.5) / height, (np.arange(width) + 0.5) / width, indexing="ij")
    t = 0.09  # segment thickness (of the height)
    horizontal = lambda yc: (np.abs(y - yc) < t / 2) & (x > 0.22) & (x < 0.78)
    vertical = lambda xc, y0, y1: (np.abs(x - xc) < t * 0.75) & (y > y0) & (y < y1)
    segments = {
        "a": horizontal(0.1), "g": horizontal(0.5), "d": horizontal(0.9),
        "f": vertical(0.18, 0.12, 0.48), "b": vertical(0.82, 0.12, 0.48),
        "e": vertical(0.18, 0.52, 0.88), "c": vertical(0.82, 0.52, 0.88),
    }
    lit = ["abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"]
    for digit, names in enumerate(lit):
        on = np.zeros((height, width), bool)
        for name in names:
            on |= segments[name]
        WriteTexture("7_segment_%d" % digit, np.where(on[..., None], np.array([0.7, 1.0, 0.75]),
                                                       np.array([0.05, 0.07, 0.06])))


class Obj:
    """A Wavefront OBJ writer: objects of triangles, each vertex with a normal and a UV."""

    def __init__(self):
        self.lines = []
        self.vertices = 0

    def Object(self, name, material):
        self.lines += ["o " + name, "usemtl " + material]

    def Triangle(self, corners):
        """corners: three (position, normal, uv)."""
        face = []
        for position, normal, uv in corners:
            self.vertices += 1
            self.lines.append("v %.6g %.6g %.6g" % tuple(position))
            self.lines.append("vn %.6g %.6g %.6g" % tuple(normal))
            self.lines.append("vt %.6g %.6g" % tuple(uv))
            face.append("%d/%d/%d" % (self.vertices, self.vertices, self.vertices))
        self.lines.append("f " + " ".join(face))

    def Quad(self, a, b, c, d, normal, uvs=((0, 0), (1, 0), (1, 1), (0, 1))):
        """a, b, c, d counter-clockwise seen from the side normal points to."""
        self.Triangle([(a, normal, uvs[0]), (b, normal, uvs[1]), (c, normal, uvs[2])])
        self.Triangle([(a, normal, uvs[0]), (c, normal, uvs[2]), (d, normal, uvs[3])])

    def Box(self, low, high):
        x0, y0, z0 = low
        x1, y1, z1 = high
        self.Quad((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1), (0, 0, 1))
        self.Quad((x0, y1, z0), (x1, y1, z0), (x1, y0, z0), (x0, y0, z0), (0, 0, -1))
        self.Quad((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1), (0, -1, 0))
        self.Quad((x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1), (0, 1, 0))
        self.Quad((x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1), (1, 0, 0))
        self.Quad((x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (-1, 0, 0))

    def Cylinder(self, radius, z0, z1, segments=32):
        def Rim(i, r=radius):
            angle = 2 * math.pi * i / segments
            return (r * math.cos(angle), r * math.sin(angle)), (math.cos(angle), math.sin(angle))
        for i in range(segments):
            (p, n), (q, m) = Rim(i), Rim(i + 1)
            # side, smooth normals
            self.Triangle([((p[0], p[1], z0), (n[0], n[1], 0), (i / segments, 1)),
                           ((q[0], q[1], z0), (m[0], m[1], 0), ((i + 1) / segments, 1)),
                           ((q[0], q[1], z1), (m[0], m[1], 0), ((i + 1) / segments, 0))])
            self.Triangle([((p[0], p[1], z0), (n[0], n[1], 0), (i / segments, 1)),
                           ((q[0], q[1], z1), (m[0], m[1], 0), ((i + 1) / segments, 0)),
                           ((p[0], p[1], z1), (n[0], n[1], 0), (i / segments, 0))])
            # caps, textured with the disc of the image
            def Disc(point):
                return (0.5 + 0.5 * point[0] / radius, 0.5 + 0.5 * point[1] / radius)
            self.Triangle([((0, 0, z1), (0, 0, 1), (0.5, 0.5)), ((p[0], p[1], z1), (0, 0, 1), Disc(p)),
                           ((q[0], q[1], z1), (0, 0, 1), Disc(q))])
            self.Triangle([((0, 0, z0), (0, 0, -1), (0.5, 0.5)), ((q[0], q[1], z0), (0, 0, -1), Disc(q)),
                           ((p[0], p[1], z0), (0, 0, -1), Disc(p))])

    def Save(self, folder, name, materials, frame="z-up, metres"):
        path = os.path.join(HERE, "models", folder)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, name + ".mtl"), "w") as mtl:
            mtl.write("# Materials of %s.obj (generated by resources-src/make_sources.py)\n" % name)
            for material, lines in materials:
                mtl.write("\nnewmtl %s\n" % material + "".join(line + "\n" for line in lines))
        with open(os.path.join(path, name + ".obj"), "w") as obj:
            obj.write("# %s, %s (generated by resources-src/make_sources.py)\nmtllib %s.mtl\n" % (name, frame, name))
            obj.write("\n".join(self.lines) + "\n")


def Models():
    # The podium button: a dark base with a lighter cap on top.
    button = Obj()
    button.Object("Base", "ButtonBase")
    button.Cylinder(0.05, 0.0, 0.02)
    button.Object("Cap", "ButtonCap")
    button.Cylinder(0.04, 0.02, 0.03)
    button.Save("Podium", "Button", [("ButtonBase", ["Kd 1 1 1", "map_Kd ButtonBase.png"]),
                                     ("ButtonCap", ["Kd 1 1 1", "map_Kd ButtonCap.png"])])

    # The conference table: a top 3 m x 1.2 m at 0.75 m and two pedestals.
    table = Obj()
    table.Object("Top", "Wood")
    table.Box((-1.5, -0.6, 0.72), (1.5, 0.6, 0.77))
    table.Object("Legs", "Wood")
    table.Box((-1.15, -0.4, 0.0), (-1.05, 0.4, 0.72))
    table.Box((1.05, -0.4, 0.0), (1.15, 0.4, 0.72))
    table.Save("ConferenceTable", "ConferenceTable", [("Wood", ["Kd 1 1 1", "map_Kd Wood.png"])])

    # The tablet, in the frame of its grab box (0.46 x 0.03 x 0.32 m from its corner: x to the
    # right, z up, y away from the viewer): a body filling the box and the screen on its y = 0
    # face, inset 0.0225 m at the sides and 0.01 m at top and bottom, where the pointer rays hit
    # it. The screen's picture is a frame buffer (row 0 at the bottom), so its v runs from 1 at
    # the bottom edge to 0 at the top: the model writer turns v over, which puts row 0 at the
    # bottom.
    tablet = Obj()
    tablet.Object("Body", "TabletBody")
    tablet.Box((0.0, 0.0, 0.0), (0.46, 0.03, 0.32))
    tablet.Object("Screen", "Screen")
    tablet.Quad((0.0225, -0.0002, 0.01), (0.4375, -0.0002, 0.01), (0.4375, -0.0002, 0.31), (0.0225, -0.0002, 0.31),
                (0, -1, 0), uvs=((0, 1), (1, 1), (1, 0), (0, 0)))
    # The wristwatch: a band-coloured case with four seven-segment displays on its top face, from
    # the left: tens and units of the hour, tens and units of the minute. Each display has a
    # material of its own, so that showing a digit on one leaves the others.
    watch = Obj()
    watch.Object("Case", "WatchCase")
    watch.Box((-0.022, -0.014, -0.004), (0.022, 0.014, 0.004))
    for i in range(4):
        x0 = -0.019 + i * 0.0095 + (0.002 if i >= 2 else 0.0)
        watch.Object("segDisplay_%d" % i, "Display%d" % i)
        watch.Quad((x0, -0.0105, 0.0042), (x0 + 0.0075, -0.0105, 0.0042), (x0 + 0.0075, 0.0105, 0.0042),
                   (x0, 0.0105, 0.0042), (0, 0, 1))
    watch.Save("Wristwatch", "Wristwatch", [("WatchCase", ["Kd 0.15 0.15 0.17"])] +
               [("Display%d" % i, ["Kd 1 1 1", "map_Kd 7_segment_8.png"]) for i in range(4)])

    tablet.Save("Tablet", "Tablet", [("TabletBody", ["Kd 1 1 1", "map_Kd TabletBody.png"]),
                                     ("Screen", ["Kd 0 0 0", "d 0.1"])])


def VirtualDisplayPictures():
    """The virtual display's pointer spot "LaserPointer" (a white disc fading out towards its rim,
    transparent outside) and the fixed picture of the controllers' radial-menu panels,
    "fixedRadialMenu" (a light ring cut into four sectors around a dark centre, transparent
    outside)."""
    size = 64
    y, x = np.meshgrid((np.arange(size) + 0.5) / size * 2 - 1, (np.arange(size) + 0.5) / size * 2 - 1, indexing="ij")
    radius = np.sqrt(x * x + y * y)
    spot = np.zeros((size, size, 4))
    spot[..., :3] = 1.0
    spot[..., 3] = np.clip((1.0 - radius) / 0.35, 0, 1)
    WriteTextureRGBA("LaserPointer", spot)

    size = 128
    y, x = np.meshgrid((np.arange(size) + 0.5) / size * 2 - 1, (np.arange(size) + 0.5) / size * 2 - 1, indexing="ij")
    radius = np.sqrt(x * x + y * y)
    ring = (radius > 0.45) & (radius < 0.95)
    # Gaps along the diagonals split the ring into up, right, down and left sectors.
    gap = np.abs(np.abs(x) - np.abs(y)) < 0.06
    menu = np.zeros((size, size, 4))
    menu[ring & ~gap] = (0.85, 0.88, 0.92, 1.0)
    menu[radius <= 0.45] = (0.25, 0.27, 0.3, 1.0)
    WriteTextureRGBA("fixedRadialMenu", menu)


def VirtualDisplayHandle():
    """The grab handle of the virtual display: a bar across x with a thin strip on the face towards the viewer,
    "glow", which the display draws additively on its own. It is placed in the frame of the
    screens (y up, the viewer towards -z of the handle), so it is written as it stands."""
    handle = Obj()
    handle.Object("handle", "HandleBar")
    handle.Box((-0.1, -0.0125, -0.0125), (0.1, 0.0125, 0.0125))
    handle.Object("glow", "HandleGlow")
    handle.Box((-0.09, -0.004, -0.0146), (0.09, 0.004, -0.0126))
    handle.Save("VirtualDisplayHandle", "handle", [("HandleBar", ["Kd 0.2 0.21 0.23"]),
                                                   ("HandleGlow", ["Kd 0.15 0.45 0.8"])])


CONTROLLER_FRAME = "controller frame: x right, y up, -z forward, metres"


def ControllerModels():
    """The controllers drawn in the hands, one model per headset family (and hand where the
    family's controllers differ), in the controller's own frame: x to the right, y up, z towards
    the user (the controller points along -z), metres. The origin is the trigger's hinge, so the
    trigger turns about the x axis through it. Node names are the ones the tool scene looks for:
    "trigger", "grip*", "menu_button", "trackpad", "thumbstick" and the face buttons move with the
    input; "track_pip_group1" marks the finger on the pad or stick; "indicator" is a small light;
    "body_highlight" is a shell 3 mm outside the body that only the highlight pass draws."""
    materials = [("ControllerBody", ["Kd 0.12 0.12 0.13"]), ("ControllerButton", ["Kd 0.42 0.43 0.46"]),
                 ("ControllerTrigger", ["Kd 0.26 0.27 0.3"]), ("ControllerPad", ["Kd 0.2 0.21 0.24"]),
                 ("ControllerPip", ["Kd 0.2 0.6 1.0"]), ("ControllerIndicator", ["Kd 0.1 0.9 0.3"]),
                 ("ControllerHighlight", ["Kd 1 0.6 0.02"])]

    def Shell(obj, low, high, margin=0.003):
        obj.Object("body_highlight", "ControllerHighlight")
        obj.Box(tuple(v - margin for v in low), tuple(v + margin for v in high))

    # The wand: a long body with a round pad on top, the trigger below its front, a grip button on
    # each side and the menu button behind the pad.
    vive = Obj()
    vive.Object("body", "ControllerBody")
    vive.Box((-0.02, -0.015, -0.02), (0.02, 0.015, 0.16))
    Shell(vive, (-0.02, -0.015, -0.02), (0.02, 0.015, 0.16))
    vive.Object("trackpad", "ControllerPad")
    vive.Box((-0.016, 0.015, -0.004), (0.016, 0.017, 0.028))
    vive.Object("track_pip_group1", "ControllerPip")
    vive.Box((-0.003, 0.017, 0.009), (0.003, 0.02, 0.015))
    vive.Object("menu_button", "ControllerButton")
    vive.Box((-0.005, 0.015, 0.04), (0.005, 0.018, 0.05))
    vive.Object("trigger", "ControllerTrigger")
    vive.Box((-0.008, -0.032, 0.001), (0.008, -0.015, 0.013))
    vive.Object("grip_left", "ControllerButton")
    vive.Box((-0.0235, -0.008, 0.07), (-0.02, 0.008, 0.1))
    vive.Object("grip_right", "ControllerButton")
    vive.Box((0.02, -0.008, 0.07), (0.0235, 0.008, 0.1))
    vive.Object("indicator", "ControllerIndicator")
    vive.Box((-0.003, 0.015, 0.065), (0.003, 0.0165, 0.071))
    vive.Save("Controllers", "ViveController", materials, CONTROLLER_FRAME)

    def Handheld(name, side, pad, faceButtons):
        """A controller with a tracking ring over the front, a thumbstick (and a pad) on the top
        face and the face buttons beside it; side -1 mirrors it for the left hand."""
        obj = Obj()
        obj.Object("body", "ControllerBody")
        obj.Box((-0.022, -0.018, -0.015), (0.022, 0.018, 0.11))
        Shell(obj, (-0.022, -0.018, -0.015), (0.022, 0.018, 0.11))
        obj.Object("ring", "ControllerBody")
        ring = sorted((side * 0.012, side * 0.05))
        obj.Box((ring[0], 0.018, -0.05), (ring[1], 0.03, -0.005))
        stick = -side * 0.008
        obj.Object("thumbstick", "ControllerButton")
        obj.Box((stick - 0.006, 0.018, 0.012), (stick + 0.006, 0.03, 0.024))
        obj.Object("track_pip_group1", "ControllerPip")
        obj.Box((stick - 0.003, 0.03, 0.015), (stick + 0.003, 0.033, 0.021))
        if pad:
            obj.Object("trackpad", "ControllerPad")
            obj.Box((stick - 0.01, 0.018, 0.03), (stick + 0.01, 0.02, 0.05))
        for i, button in enumerate(faceButtons):
            x = side * 0.01
            z = 0.03 + 0.014 * i
            obj.Object(button, "ControllerButton")
            obj.Box((x - 0.005, 0.018, z), (x + 0.005, 0.021, z + 0.01))
        obj.Object("trigger", "ControllerTrigger")
        obj.Box((-0.009, -0.034, 0.001), (0.009, -0.018, 0.014))
        obj.Object("grip", "ControllerButton")
        grip = sorted((side * 0.0255, side * 0.022))
        obj.Box((grip[0], -0.012, 0.04), (grip[1], 0.008, 0.08))
        obj.Object("indicator", "ControllerIndicator")
        obj.Box((-0.003, 0.018, 0.09), (0.003, 0.0195, 0.096))
        obj.Save("Controllers", name, materials, CONTROLLER_FRAME)

    Handheld("OculusTouchLeft", -1, False, ["button_x", "button_y"])
    Handheld("OculusTouchRight", 1, False, ["button_a", "button_b"])
    Handheld("WindowsMRLeft", -1, True, ["menu_button"])
    Handheld("WindowsMRRight", 1, True, ["menu_button"])


if __name__ == "__main__":
    WriteSkybox("skybox_0", 128, zenith=(0.26, 0.47, 0.80), horizon=(0.84, 0.89, 0.95), ground=(0.56, 0.55, 0.52),
                nadir=(0.27, 0.26, 0.24))
    WriteSkybox("skybox_1", 128, zenith=(0.05, 0.05, 0.07), horizon=(0.20, 0.20, 0.23), ground=(0.10, 0.10, 0.10),
                nadir=(0.03, 0.03, 0.03))
    Textures()
    Icons()
    TabletTextures()
    CitationBackground()
    VRIcons()
    SevenSegmentDigits()
    Models()
    VirtualDisplayPictures()
    VirtualDisplayHandle()
    ControllerModels()
