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
    # The room's screens before their first picture: a dark grey.
    WriteTexture("RoomScreen", np.full((8, 8, 3), 0.08))

    size = 64
    y, x = IconGrid(size)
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


# The light colour of the tool icons' symbols.
ICON_WHITE = (0.95, 0.95, 0.95, 1.0)


def IconGrid(size):
    """Pixel-centre coordinates of a square picture: (y, x), each from -1 to 1 (y grows downwards:
    the image's first row is its top)."""
    return np.meshgrid((np.arange(size) + 0.5) / size * 2 - 1, (np.arange(size) + 0.5) / size * 2 - 1, indexing="ij")


def IconSegment(x, y, ax, ay, bx, by, width):
    """The pixels within width of the segment from (ax, ay) to (bx, by)."""
    dx, dy = bx - ax, by - ay
    t = np.clip(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0, 1)
    return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 < width ** 2


def WriteIcon(name, mask, colour=ICON_WHITE):
    """An icon of the mask's size: colour where the mask is set, transparent elsewhere."""
    rgba = np.zeros(mask.shape + (4,))
    rgba[mask] = colour
    WriteTextureRGBA(name, rgba)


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
    y, x = IconGrid(size)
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


def SegmentationToolIcons():
    """The radial-menu icons of the segmentation tools, 64 x 64, light symbols on a transparent
    background (the image's first row is its top): the ROI tool's reset (a circular arrow), the
    ray caster's longer and shorter depth (a stick with an arrow up or down), its reset (a plane
    with a circular arrow) and its saved site (a box outline)."""
    size = 64
    y, x = IconGrid(size)
    white = ICON_WHITE

    def Line(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    Save = WriteIcon

    radius = np.sqrt(x * x + y * y)
    angle = np.arctan2(y, x)
    # Three quarters of a ring with an arrow head at its open end.
    arc = (np.abs(radius - 0.55) < 0.1) & ~((angle < -0.9) & (angle > -2.2))
    head = Line(0.1, -0.75, 0.45, -0.55, 0.1) | Line(0.1, -0.35, 0.45, -0.55, 0.1)
    Save("Transformation_ResetMesh", arc | head)
    stick = Line(0.0, -0.1, 0.0, 0.8, 0.09)
    Save("Drone_SelfieStickUP", stick | Line(-0.4, -0.3, 0.0, -0.75, 0.09) | Line(0.4, -0.3, 0.0, -0.75, 0.09))
    Save("Drone_SelfieStickDOWN", Line(0.0, -0.8, 0.0, 0.1, 0.09) | Line(-0.4, 0.3, 0.0, 0.75, 0.09) |
         Line(0.4, 0.3, 0.0, 0.75, 0.09))
    plane = Line(-0.8, 0.6, 0.8, 0.6, 0.07)
    Save("Cutplane_ResetCut", plane | ((np.abs(radius - 0.4) < 0.08) & (y < 0.35) & ~((angle < -1.2) & (angle > -2.0))))
    edge = np.maximum(np.abs(x), np.abs(y))
    Save("roiButton", (edge < 0.7) & (edge > 0.58) | (radius < 0.15))


def Models():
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



class Geometry(Obj):
    """Triangles for a COLLADA node, built with the OBJ writer's shapes (positions, normals and UVs
    per corner, one material per geometry)."""

    def __init__(self, material):
        super().__init__()
        self.material = material
        self.corners = []

    def Object(self, name, material):
        raise ValueError("a COLLADA geometry has one material")

    def Triangle(self, corners):
        self.corners += [(tuple(map(float, p)), tuple(map(float, n)), tuple(map(float, uv))) for p, n, uv in corners]

    def Sphere(self, radius, centre=(0, 0, 0), rings=8, segments=16):
        def Point(i, j):
            theta, phi = math.pi * i / rings, 2 * math.pi * j / segments
            n = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
            return (tuple(centre[k] + radius * n[k] for k in range(3)), n, (j / segments, i / rings))
        for i in range(rings):
            for j in range(segments):
                a, b, c, d = Point(i, j), Point(i + 1, j), Point(i + 1, j + 1), Point(i, j + 1)
                if i > 0:
                    self.Triangle([a, b, d])
                if i < rings - 1:
                    self.Triangle([b, c, d])


class Node:
    """A COLLADA node: a name, a 4 x 4 matrix (rows), an optional geometry and children."""

    def __init__(self, name, matrix=None, geometry=None, children=()):
        self.name = name
        self.matrix = matrix if matrix is not None else np.eye(4)
        self.geometry = geometry
        self.children = list(children)


def Translation(x, y, z):
    m = np.eye(4)
    m[:3, 3] = (x, y, z)
    return m


def LookFrom(position, target):
    """A camera pose at position looking at target (z up): columns right, up and backwards, the
    camera looking along its -z as OpenGL cameras do."""
    position, target = np.array(position, float), np.array(target, float)
    forward = target - position
    forward /= np.linalg.norm(forward)
    right = np.cross(forward, (0, 0, 1))
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    m = np.eye(4)
    m[:3, 0], m[:3, 1], m[:3, 2], m[:3, 3] = right, up, -forward, position
    return m


def SaveDae(folder, name, nodes, materials, frame="z-up, metres", up_axis="Z_UP"):
    """Writes models/<folder>/<name>.dae (COLLADA 1.4.1): the nodes below the scene's root, each
    geometry's material a lambert colour or texture. materials: {name: (r, g, b) or "file.png"}.
    up_axis names the model's up axis in the file's asset; coordinates are written as given."""
    geometries = []

    def Collect(node):
        if node.geometry is not None:
            geometries.append(node)
        for child in node.children:
            Collect(child)
    for node in nodes:
        Collect(node)

    def Numbers(values):
        return " ".join("%.6g" % v for v in values)
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<!-- %s, %s (generated by resources-src/make_sources.py) -->' % (name, frame),
           '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">',
           '  <asset><unit name="meter" meter="1"/><up_axis>%s</up_axis></asset>' % up_axis, '  <library_images>']
    for material, value in materials.items():
        if isinstance(value, str):
            out.append('    <image id="image-%s"><init_from>%s</init_from></image>' % (material, value))
    out.append('  </library_images>')
    out.append('  <library_effects>')
    for material, value in materials.items():
        out.append('    <effect id="effect-%s"><profile_COMMON>' % material)
        if isinstance(value, str):
            out.append('      <newparam sid="surface"><surface type="2D"><init_from>image-%s</init_from></surface>'
                       '</newparam>' % material)
            out.append('      <newparam sid="sampler"><sampler2D><source>surface</source></sampler2D></newparam>')
            diffuse = '<texture texture="sampler" texcoord="UV"/>'
        else:
            diffuse = '<color>%s 1</color>' % Numbers(value)
        out.append('      <technique sid="common"><lambert><diffuse>%s</diffuse></lambert></technique>' % diffuse)
        out.append('    </profile_COMMON></effect>')
    out.append('  </library_effects>')
    out.append('  <library_materials>')
    for material in materials:
        out.append('    <material id="material-%s" name="%s"><instance_effect url="#effect-%s"/></material>' %
                   (material, material, material))
    out.append('  </library_materials>')
    out.append('  <library_geometries>')
    for index, node in enumerate(geometries):
        g = "geometry-%d" % index
        corners = node.geometry.corners
        count = len(corners)
        out.append('    <geometry id="%s" name="%s"><mesh>' % (g, node.name))
        for key, part, stride, params in (("position", 0, 3, "XYZ"), ("normal", 1, 3, "XYZ"), ("uv", 2, 2, "ST")):
            values = [v for corner in corners for v in corner[part]]
            out.append('      <source id="%s-%s"><float_array id="%s-%s-array" count="%d">%s</float_array>'
                       % (g, key, g, key, len(values), Numbers(values)))
            out.append('        <technique_common><accessor source="#%s-%s-array" count="%d" stride="%d">%s'
                       '</accessor></technique_common></source>'
                       % (g, key, count, stride, "".join('<param name="%s" type="float"/>' % c for c in params)))
        out.append('      <vertices id="%s-vertices"><input semantic="POSITION" source="#%s-position"/></vertices>'
                   % (g, g))
        out.append('      <triangles material="%s" count="%d">' % (node.geometry.material, count // 3))
        out.append('        <input semantic="VERTEX" source="#%s-vertices" offset="0"/>' % g)
        out.append('        <input semantic="NORMAL" source="#%s-normal" offset="0"/>' % g)
        out.append('        <input semantic="TEXCOORD" source="#%s-uv" offset="0" set="0"/>' % g)
        out.append('        <p>%s</p>' % " ".join(str(i) for i in range(count)))
        out.append('      </triangles>')
        out.append('    </mesh></geometry>')
    out.append('  </library_geometries>')
    out.append('  <library_visual_scenes><visual_scene id="scene" name="%s">' % name)

    def Write(node, depth):
        pad = "  " * depth
        # Importers name a node after its id: the id is the name.
        out.append('%s<node id="%s" name="%s">' % (pad, node.name, node.name))
        out.append('%s  <matrix>%s</matrix>' % (pad, Numbers(np.asarray(node.matrix, float).reshape(16))))
        if node.geometry is not None:
            material = node.geometry.material
            out.append('%s  <instance_geometry url="#geometry-%d"><bind_material><technique_common>'
                       '<instance_material symbol="%s" target="#material-%s"><bind_vertex_input semantic="UV" '
                       'input_semantic="TEXCOORD" input_set="0"/></instance_material></technique_common>'
                       '</bind_material></instance_geometry>'
                       % (pad, geometries.index(node), material, material))
        for child in node.children:
            Write(child, depth + 1)
        out.append('%s</node>' % pad)
    for node in nodes:
        Write(node, 2)
    out.append('  </visual_scene></library_visual_scenes>')
    out.append('  <scene><instance_visual_scene url="#scene"/></scene>')
    out.append('</COLLADA>')
    path = os.path.join(HERE, "models", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name + ".dae"), "w") as f:
        f.write("\n".join(out) + "\n")


def Shape(material, build):
    geometry = Geometry(material)
    build(geometry)
    return geometry


def PresentationModels():
    """The presentation room and its furniture, the podium's desk, buttons, play button and
    microphone, and the drone camera, as COLLADA files (nodes with names and transforms).

    The room "room/room_0_windows": a 10 x 8 m room, floor at z = 0, 3 m high, centred on the
    origin. The root's direct children are the floor-and-screens parts "Box001" (the floor),
    "Box002" (the screen wall, with the three screens "TV", "TV001" and "TV002" below it),
    "Box003" (the screens' stand), "Plane014" (the stage) and "Plane007" (the carpet under the
    tables); the plain walls "wall_px001", the walls with windows "wall_px002" (hidden parts of
    the same outline, one of the two shown), the ceiling, the walking-area corners
    "WalkingDummyMin" and "WalkingDummyMax" and the intro's cameras "Camera_000" to
    "Camera_008", which fly round the room looking at its centre."""
    width, depth, height = 10.0, 8.0, 3.0
    hx, hy = width / 2, depth / 2
    grey = (0.38, 0.38, 0.40)

    def Walls(windows):
        def Build(g):
            for (x0, y0, x1, y1) in ((-hx, hy, hx, hy + 0.1), (-hx, -hy - 0.1, hx, -hy), (hx, -hy, hx + 0.1, hy)):
                if windows and y0 == hy:
                    # Three windows in the far wall: the wall below, above and between them.
                    g.Box((x0, y0, 0.0), (x1, y1, 0.9))
                    g.Box((x0, y0, 2.4), (x1, y1, height))
                    for k in range(4):
                        left = -hx + k * (width / 3) - (0.0 if k == 0 else 0.6)
                        right = min(hx, left + (1.2 if k not in (0, 3) else 0.6))
                        g.Box((left, y0, 0.9), (right, y1, 2.4))
                else:
                    g.Box((x0, y0, 0.0), (x1, y1, height))
        return Build
    screens = []
    for index, (screen, x) in enumerate((("TV", -3.0), ("TV001", 0.0), ("TV002", 3.0))):
        screens.append(Node(screen, Translation(x, -hy + 0.12, 1.6), Shape("Screen", lambda g: g.Quad(
            (-1.2, 0.0, -0.7), (1.2, 0.0, -0.7), (1.2, 0.0, 0.7), (-1.2, 0.0, 0.7), (0, 1, 0),
            uvs=((0, 1), (1, 1), (1, 0), (0, 0))))))
    nodes = [
        Node("Box001", geometry=Shape("Floor", lambda g: g.Box((-hx, -hy, -0.05), (hx, hy, 0.0)))),
        Node("Box002", geometry=Shape("Wall", lambda g: g.Box((-hx, -hy - 0.1, 0.0), (hx, -hy, height))),
             children=screens),
        Node("Box003", geometry=Shape("Wall", lambda g: g.Box((-4.4, -hy, 0.0), (4.4, -hy + 0.1, 0.85)))),
        Node("Plane014", geometry=Shape("Floor", lambda g: g.Box((-4.5, -hy, 0.0), (4.5, -hy + 1.2, 0.15)))),
        Node("Plane007", geometry=Shape("Carpet", lambda g: g.Box((-3.0, -2.0, 0.0), (3.0, 2.0, 0.01)))),
        Node("wall_px001", geometry=Shape("Wall", Walls(False))),
        Node("wall_px002", geometry=Shape("Wall", Walls(True))),
        Node("Ceiling", geometry=Shape("Ceiling", lambda g: g.Box((-hx, -hy, height), (hx, hy, height + 0.05)))),
        Node("WalkingDummyMin", Translation(-hx + 0.5, -hy + 1.5, 0.0)),
        Node("WalkingDummyMax", Translation(hx - 0.5, hy - 0.5, 0.0)),
    ]
    for k in range(9):
        angle = -math.pi / 2 + k * math.pi / 4
        radius = 3.5 - 0.15 * k
        nodes.append(Node("Camera_%03d" % k, LookFrom((radius * math.cos(angle), radius * math.sin(angle),
                                                       1.7 + 0.05 * k), (0.0, 0.0, 1.0))))
    # Dim walls and ceiling, so that what is shown in the room stands out against it.
    SaveDae("room", "room_0_windows", nodes, {"Floor": (0.30, 0.29, 0.28), "Wall": grey, "Ceiling": (0.45, 0.45, 0.46),
                                             "Carpet": (0.22, 0.24, 0.30), "Screen": "RoomScreen.png"})

    # The round table: a disc of 1.6 m at 0.75 m on a column (scaled 1.1 by the room).
    SaveDae("RoundTable", "RoundTable", [
        Node("Top", geometry=Shape("Wood", lambda g: g.Cylinder(0.8, 0.72, 0.77))),
        Node("Column", geometry=Shape("Wood", lambda g: g.Cylinder(0.08, 0.0, 0.72))),
    ], {"Wood": "Wood.png"})

    # The office chair, its front (where the sitter faces) towards -x, so that a seat turned with
    # +x away from the table faces the table: seat, back on the +x side, column and foot.
    SaveDae("OfficeChair", "OfficeChair", [
        Node("Seat", geometry=Shape("Fabric", lambda g: g.Box((-0.25, -0.25, 0.42), (0.25, 0.25, 0.5)))),
        Node("Back", geometry=Shape("Fabric", lambda g: g.Box((0.2, -0.23, 0.5), (0.26, 0.23, 1.0)))),
        Node("Column", geometry=Shape("Metal", lambda g: g.Cylinder(0.03, 0.05, 0.42))),
        Node("Foot", geometry=Shape("Metal", lambda g: g.Cylinder(0.3, 0.0, 0.05))),
    ], {"Fabric": (0.18, 0.2, 0.26), "Metal": (0.5, 0.5, 0.52)})

    # The podium button: a ball ("Sphere", coloured per button) on a short stem ("Cylinder") and
    # a collar ("Cylinder.001"), 0.06 m across.
    SaveDae("Podium", "Button", [
        Node("Sphere", geometry=Shape("ButtonBall", lambda g: g.Sphere(0.02, (0, 0, 0.03)))),
        Node("Cylinder", geometry=Shape("ButtonStem", lambda g: g.Cylinder(0.008, 0.0, 0.02))),
        Node("Cylinder.001", geometry=Shape("ButtonStem", lambda g: g.Cylinder(0.03, 0.0, 0.006))),
    ], {"ButtonBall": (1.0, 1.0, 1.0), "ButtonStem": (0.8, 0.8, 0.82)})

    # The desk: half of a square ring (inner radius 0.45, outer 0.75) in front of the presenter,
    # its centre 0.6 behind the desk origin, as the buttons' arc.
    def HalfRing(g, inner=0.45, outer=0.75, steps=12):
        for k in range(steps):
            a0, a1 = math.pi * k / steps, math.pi * (k + 1) / steps
            def P(r, a, z):
                return (r * math.cos(a), r * math.sin(a) - 0.6, z)
            g.Quad(P(inner, a0, 0.0), P(outer, a0, 0.0), P(outer, a1, 0.0), P(inner, a1, 0.0), (0, 0, 1))
            g.Quad(P(inner, a1, -0.04), P(outer, a1, -0.04), P(outer, a0, -0.04), P(inner, a0, -0.04), (0, 0, -1))
    SaveDae("Podium", "HalfSquareTorus", [Node("Desk", geometry=Shape("Desk", HalfRing))],
            {"Desk": (0.25, 0.27, 0.32)})

    # The play button: a triangle pointing along +x in a disc, in the x-y plane.
    def Triangle(g):
        g.Triangle([((-0.02, -0.025, 0.003), (0, 0, 1), (0, 0)), ((0.03, 0.0, 0.003), (0, 0, 1), (1, 0.5)),
                    ((-0.02, 0.025, 0.003), (0, 0, 1), (0, 1))])
    SaveDae("PlayPauseButton", "PlayButton", [
        Node("Disc", geometry=Shape("PlayDisc", lambda g: g.Cylinder(0.045, 0.0, 0.002))),
        Node("Play", geometry=Shape("PlaySign", Triangle)),
    ], {"PlayDisc": (0.15, 0.55, 0.3), "PlaySign": (1.0, 1.0, 1.0)})

    # The microphone: a handle along +x with its head ("Mic") and the muted sign ("MicSign"), a
    # ring round the head.
    SaveDae("Microphone", "Microphone", [
        Node("Mic", geometry=Shape("MicBody", lambda g: (g.Box((0.0, -0.012, -0.012), (0.14, 0.012, 0.012)),
                                                         g.Sphere(0.025, (0.16, 0.0, 0.0))))),
        Node("MicSign", Translation(0.16, 0.0, 0.0),
             Shape("MicSign", lambda g: g.Box((-0.004, -0.04, -0.04), (0.004, 0.04, 0.04)))),
    ], {"MicBody": (0.5, 0.5, 0.5), "MicSign": (1.0, 0.0, 0.0)})

    # The drone camera: a body with a lens along +z (the model's view direction).
    SaveDae("DroneCamera", "CameraModel", [
        Node("Body", geometry=Shape("CameraBody", lambda g: g.Box((-0.06, -0.04, -0.05), (0.06, 0.04, 0.05)))),
        Node("Lens", geometry=Shape("CameraLens", lambda g: g.Box((-0.025, -0.025, 0.05), (0.025, 0.025, 0.09)))),
    ], {"CameraBody": (0.1, 0.1, 0.12), "CameraLens": (0.2, 0.3, 0.5)})


def VirtualDisplayPictures():
    """The virtual display's pointer spot "LaserPointer" (a white disc fading out towards its rim,
    transparent outside) and the fixed picture of the controllers' radial-menu panels,
    "fixedRadialMenu" (a light ring cut into four sectors around a dark centre, transparent
    outside)."""
    size = 64
    y, x = IconGrid(size)
    radius = np.sqrt(x * x + y * y)
    spot = np.zeros((size, size, 4))
    spot[..., :3] = 1.0
    spot[..., 3] = np.clip((1.0 - radius) / 0.35, 0, 1)
    WriteTextureRGBA("LaserPointer", spot)

    size = 128
    y, x = IconGrid(size)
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


# The dial picture over the controllers' pads (see ControllerModels): the disc's radius as a
# share of the pad's half size, its thickness and the lift of its centre above the pad (metres),
# the ticks on its top and back faces, the red notch's inner and outer radius and the arrow's
# length (shares of the disc's radius), the heights of the marks and of the arrow above a face.
DIAL_RADIUS = 0.9
DIAL_THICKNESS = 0.0006
DIAL_LIFT = 0.0005
DIAL_TICKS = (8, 24)
DIAL_NOTCH = (0.52, 0.74)
ARROW_LENGTH = 0.45
MARK_HEIGHT = 0.0001
ARROW_HEIGHT = 0.0003


def ControllerModels():
    """The controllers drawn in the hands, one model per headset family (and hand where the
    family's controllers differ), in the controller's own frame: x to the right, y up, z towards
    the user (the controller points along -z), metres. The origin is the trigger's hinge, so the
    trigger turns about the x axis through it. They are COLLADA files, because the dial picture
    needs nodes with their own transforms. Node names are the ones the tool scene looks for:
    "trigger", "grip*", "menu_button", "touchpad" (the pad, which sinks when pressed),
    "thumbstick" and the face buttons move with the input; "track_pip_group1" marks the finger on
    the pad or stick; "indicator" is a small light; "body_highlight" is a shell 3 mm outside the
    body that only the highlight pass draws; "display" is the small screen on the top face behind
    the buttons, a 2:1 quad 0.5 mm above the body that the tools with a controller display
    texture with their 150 x 75 picture: the picture's top edge lies forward (-z), its left edge
    at -x, so it reads upright to the user looking down at the controller in the hand.

    The dial picture: a node "dial" below the pad (or, without a pad, below the thumbstick, so it
    moves with the part it lies on) whose frame has its origin at the centre of the pad's top
    face, lifted by DIAL_LIFT, x to the right, y forward (-z of the controller) and z out of the
    pad (+y of the controller). Its two children, each with the identity transform, so that a
    tool turning them about their z axis turns them in place and turning them about their x axis
    turns them over: "trackpad", a thin two-sided disc (radius DIAL_RADIUS of the pad's half
    size) whose faces each carry DIAL_TICKS[face] light ticks round the rim and one red notch
    at DIAL_NOTCH of the radius, pointing forward at rest (the back face's notch points back,
    so that it points forward once the disc is turned over); and "arrow", a white triangle
    on each face from the centre pointing forward (back on the back face), ARROW_LENGTH of the
    radius long, floating above the ticks."""
    materials = {"ControllerBody": (0.12, 0.12, 0.13), "ControllerButton": (0.42, 0.43, 0.46),
                 "ControllerTrigger": (0.26, 0.27, 0.3), "ControllerPad": (0.2, 0.21, 0.24),
                 "ControllerPip": (0.2, 0.6, 1.0), "ControllerIndicator": (0.1, 0.9, 0.3),
                 "ControllerHighlight": (1.0, 0.6, 0.02), "ControllerDisplay": (0.03, 0.03, 0.035),
                 "DialFace": (0.16, 0.17, 0.2), "DialTick": (0.75, 0.77, 0.8), "DialNotch": (0.95, 0.12, 0.08),
                 "DialArrow": (1.0, 1.0, 1.0)}

    def Part(name, material, *boxes, children=()):
        def Build(g):
            for low, high in boxes:
                g.Box(low, high)
        return Node(name, geometry=Shape(material, Build), children=children)

    def Display(x0, x1, z0, z1, y):
        """The screen quad, facing up; u runs with x. The picture is a frame buffer (row 0 at
        the bottom), so v runs from 1 at the back edge to 0 at the forward one and the model
        writer, turning v over, puts row 0 at the back, the top row forward."""
        return Node("display", geometry=Shape("ControllerDisplay", lambda g: g.Quad(
            (x0, y, z1), (x1, y, z1), (x1, y, z0), (x0, y, z0), (0, 1, 0), uvs=((0, 1), (1, 1), (1, 0), (0, 0)))))

    def Shell(low, high, margin=0.003):
        return Part("body_highlight", "ControllerHighlight",
                    (tuple(v - margin for v in low), tuple(v + margin for v in high)))

    def Prism(g, corners, z0, z1):
        """A closed prism over a convex polygon of (x, y) corners, between heights z0 and z1."""
        corners = [tuple(map(float, c)) for c in corners]
        area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(corners, corners[1:] + corners[:1]))
        if area < 0:
            corners.reverse()  # counter-clockwise seen from +z
        for i in range(1, len(corners) - 1):
            a, b, c = corners[0], corners[i], corners[i + 1]
            g.Triangle([((a[0], a[1], z1), (0, 0, 1), (0, 0)), ((b[0], b[1], z1), (0, 0, 1), (0, 0)),
                        ((c[0], c[1], z1), (0, 0, 1), (0, 0))])
            g.Triangle([((a[0], a[1], z0), (0, 0, -1), (0, 0)), ((c[0], c[1], z0), (0, 0, -1), (0, 0)),
                        ((b[0], b[1], z0), (0, 0, -1), (0, 0))])
        for a, b in zip(corners, corners[1:] + corners[:1]):
            n = np.array((b[1] - a[1], a[0] - b[0], 0.0))
            n /= np.linalg.norm(n)
            g.Quad((a[0], a[1], z0), (b[0], b[1], z0), (b[0], b[1], z1), (a[0], a[1], z1), tuple(n))

    def Dial(x, top, z, halfSize):
        """The dial picture over the pad whose top face is centred at (x, top, z)."""
        radius = DIAL_RADIUS * halfSize
        half = DIAL_THICKNESS / 2
        frame = np.eye(4)
        frame[:3, 0], frame[:3, 1], frame[:3, 2] = (1, 0, 0), (0, 0, -1), (0, 1, 0)
        frame[:3, 3] = (x, top + DIAL_LIFT, z)

        def Marks(g):
            # Evenly spaced ticks on each face: face +1 is the top (z > 0), face -1 the back.
            for face, ticks in ((1, DIAL_TICKS[0]), (-1, DIAL_TICKS[1])):
                for k in range(ticks):
                    a = 2 * math.pi * k / ticks
                    TickOnFace(g, face, a, 0.78 * radius, 0.95 * radius, 0.06 * radius)

        def TickOnFace(g, face, a, r0, r1, width):
            # A flat bar from radius r0 to r1 at angle a (from the face's forward direction),
            # standing MARK_HEIGHT proud of the face.
            direction = np.array((-math.sin(a), math.cos(a))) * face
            across = np.array((direction[1], -direction[0]))
            z0, z1 = (half, half + MARK_HEIGHT) if face > 0 else (-half - MARK_HEIGHT, -half)
            corners = [direction * r0 - across * width / 2, direction * r1 - across * width / 2,
                       direction * r1 + across * width / 2, direction * r0 + across * width / 2]
            Prism(g, corners, z0, z1)

        def Notches(g):
            for face in (1, -1):
                z0, z1 = (half, half + MARK_HEIGHT) if face > 0 else (-half - MARK_HEIGHT, -half)
                tip, base, width = DIAL_NOTCH[1] * radius, DIAL_NOTCH[0] * radius, 0.22 * radius
                Prism(g, [(-width / 2, face * base), (width / 2, face * base), (width / 2, face * tip),
                            (-width / 2, face * tip)], z0, z1)

        def Arrows(g):
            for face in (1, -1):
                z = face * (half + ARROW_HEIGHT)
                length, width = ARROW_LENGTH * radius, 0.3 * radius
                corners = [(-width / 2, -0.15 * radius * face), (0.0, length * face), (width / 2, -0.15 * radius * face)]
                area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(corners, corners[1:] + corners[:1]))
                if area * face < 0:
                    corners.reverse()  # counter-clockwise seen from the face's side
                g.Triangle([((cx, cy, z), (0, 0, face), (0.5, 0.5)) for cx, cy in corners])

        disc = Node("trackpad", geometry=Shape("DialFace", lambda g: g.Cylinder(radius, -half, half, segments=48)),
                    children=[Node("trackpad_ticks", geometry=Shape("DialTick", Marks)),
                              Node("trackpad_notch", geometry=Shape("DialNotch", Notches))])
        arrow = Node("arrow", geometry=Shape("DialArrow", Arrows))
        return Node("dial", frame, children=[disc, arrow])

    # The wand: a long body with a round pad on top, the trigger below its front, a grip button on
    # each side and the menu button behind the pad.
    low, high = (-0.02, -0.015, -0.02), (0.02, 0.015, 0.16)
    SaveDae("Controllers", "ViveController", [
        Part("body", "ControllerBody", (low, high)),
        Shell(low, high),
        Part("touchpad", "ControllerPad", ((-0.016, 0.015, -0.004), (0.016, 0.017, 0.028)),
             children=[Dial(0.0, 0.017, 0.012, 0.016)]),
        Part("track_pip_group1", "ControllerPip", ((-0.003, 0.017, 0.009), (0.003, 0.02, 0.015))),
        Part("menu_button", "ControllerButton", ((-0.005, 0.015, 0.04), (0.005, 0.018, 0.05))),
        Part("trigger", "ControllerTrigger", ((-0.008, -0.032, 0.001), (0.008, -0.015, 0.013))),
        Part("grip_left", "ControllerButton", ((-0.0235, -0.008, 0.07), (-0.02, 0.008, 0.1))),
        Part("grip_right", "ControllerButton", ((0.02, -0.008, 0.07), (0.0235, 0.008, 0.1))),
        Part("indicator", "ControllerIndicator", ((-0.003, 0.015, 0.065), (0.003, 0.0165, 0.071))),
        Display(-0.018, 0.018, 0.08, 0.098, 0.0155),
    ], materials, CONTROLLER_FRAME, up_axis="Y_UP")

    def Handheld(name, side, pad, faceButtons):
        """A controller with a tracking ring over the front, a thumbstick (and a pad) on the top
        face and the face buttons beside it; side -1 mirrors it for the left hand. The stick's
        cap is 18 mm across, so that the dial picture of a controller without a pad fits on
        it."""
        low, high = (-0.022, -0.018, -0.015), (0.022, 0.018, 0.11)
        ring = sorted((side * 0.012, side * 0.05))
        stick = -side * 0.008
        grip = sorted((side * 0.0255, side * 0.022))
        nodes = [Part("body", "ControllerBody", (low, high)), Shell(low, high),
                 Part("ring", "ControllerBody", ((ring[0], 0.018, -0.05), (ring[1], 0.03, -0.005))),
                 Part("thumbstick", "ControllerButton", ((stick - 0.009, 0.018, 0.009), (stick + 0.009, 0.03, 0.027)),
                      children=[] if pad else [Dial(stick, 0.03, 0.018, 0.009)]),
                 Part("track_pip_group1", "ControllerPip", ((stick - 0.003, 0.03, 0.015), (stick + 0.003, 0.033, 0.021)))]
        if pad:
            nodes.append(Part("touchpad", "ControllerPad", ((stick - 0.01, 0.018, 0.03), (stick + 0.01, 0.02, 0.05)),
                              children=[Dial(stick, 0.02, 0.04, 0.01)]))
        for i, button in enumerate(faceButtons):
            x = side * 0.01
            z = 0.03 + 0.014 * i
            nodes.append(Part(button, "ControllerButton", ((x - 0.005, 0.018, z), (x + 0.005, 0.021, z + 0.01))))
        nodes += [Part("trigger", "ControllerTrigger", ((-0.009, -0.034, 0.001), (0.009, -0.018, 0.014))),
                  Part("grip", "ControllerButton", ((grip[0], -0.012, 0.04), (grip[1], 0.008, 0.08))),
                  Part("indicator", "ControllerIndicator", ((-0.003, 0.018, 0.09), (0.003, 0.0195, 0.096))),
                  Display(-0.02, 0.02, 0.064, 0.084, 0.0185)]
        SaveDae("Controllers", name, nodes, materials, CONTROLLER_FRAME, up_axis="Y_UP")

    Handheld("OculusTouchLeft", -1, False, ["button_x", "button_y"])
    Handheld("OculusTouchRight", 1, False, ["button_a", "button_b"])
    Handheld("WindowsMRLeft", -1, True, ["menu_button"])
    Handheld("WindowsMRRight", 1, True, ["menu_button"])


def ToolBarIcons():
    """The tool bar's and tool menu's icons, one per tool of "Toolchain.xml" (Textures/Icons/):
    white pictograms on a transparent background, so that the button's colour tints them. Drawn
    at four times their 64 x 64 size and scaled down for smooth edges."""
    from PIL import ImageDraw
    folder = os.path.join(HERE, "textures", "Icons")
    os.makedirs(folder, exist_ok=True)
    big = 256
    white = (255, 255, 255, 255)

    def Arrow(d, x0, y0, x1, y1, width=14, head=34):
        d.line([(x0, y0), (x1, y1)], fill=white, width=width)
        angle = math.atan2(y1 - y0, x1 - x0)
        left = (x1 - head * math.cos(angle - 0.5), y1 - head * math.sin(angle - 0.5))
        right = (x1 - head * math.cos(angle + 0.5), y1 - head * math.sin(angle + 0.5))
        d.polygon([(x1, y1), left, right], fill=white)

    def Star(d, cx, cy, outer, inner, points=5):
        corners = []
        for i in range(points * 2):
            r = outer if i % 2 == 0 else inner
            a = -math.pi / 2 + i * math.pi / points
            corners.append((cx + r * math.cos(a), cy + r * math.sin(a)))
        d.polygon(corners, fill=white)

    def Head(d, cx, cy, r):
        d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=white)
        d.pieslice([cx - 2 * r, cy + r * 1.2, cx + 2 * r, cy + r * 5], 180, 360, fill=white)

    def transformTool(d):
        for x0, y0, x1, y1 in [(128, 128, 128, 28), (128, 128, 128, 228), (128, 128, 28, 128), (128, 128, 228, 128)]:
            Arrow(d, x0, y0, x1, y1)

    def cutplaneTool(d):
        d.polygon([(40, 170), (120, 60), (220, 90), (140, 200)], outline=white, width=12)
        d.line([(80, 115), (180, 145)], fill=white, width=8)

    def cameraTool(d):
        d.rounded_rectangle([28, 80, 228, 200], radius=20, fill=white)
        d.rectangle([90, 56, 160, 84], fill=white)
        d.ellipse([88, 100, 168, 180], fill=(0, 0, 0, 0))
        d.ellipse([108, 120, 148, 160], fill=white)

    def keyFrameTool(d):
        d.polygon([(128, 30), (210, 128), (128, 226), (46, 128)], outline=white, width=14)
        d.polygon([(128, 84), (165, 128), (128, 172), (91, 128)], fill=white)

    def droneDirectorTool(d):
        d.rectangle([100, 110, 156, 146], fill=white)
        for cx, cy in [(60, 70), (196, 70), (60, 186), (196, 186)]:
            d.line([(128, 128), (cx, cy)], fill=white, width=12)
            d.ellipse([cx - 34, cy - 12, cx + 34, cy + 12], fill=white)

    def narratorTool(d):
        Head(d, 100, 80, 34)
        for r in (40, 70):
            d.arc([170 - r, 110 - r, 170 + r, 110 + r], -45, 45, fill=white, width=10)

    def voiceRecorderTool(d):
        d.rounded_rectangle([98, 30, 158, 150], radius=30, fill=white)
        d.arc([70, 70, 186, 186], 0, 180, fill=white, width=12)
        d.line([(128, 186), (128, 222)], fill=white, width=12)
        d.line([(90, 222), (166, 222)], fill=white, width=12)

    def multiplayerTool(d):
        Head(d, 84, 90, 30)
        Head(d, 172, 90, 30)

    def countingTool(d):
        for cx, cy in [(70, 70), (186, 70), (128, 128), (70, 186), (186, 186)]:
            d.ellipse([cx - 26, cy - 26, cx + 26, cy + 26], fill=white)

    def coordinateTool(d):
        Arrow(d, 60, 200, 60, 30)
        Arrow(d, 60, 200, 230, 200)
        Arrow(d, 60, 200, 170, 90)

    def decoratorTool(d):
        Arrow(d, 40, 216, 170, 86, width=18, head=50)
        d.rectangle([150, 30, 226, 106], outline=white, width=10)

    def drawingTool(d):
        d.polygon([(60, 196), (80, 216), (220, 76), (200, 56)], fill=white)
        d.polygon([(60, 196), (80, 216), (40, 236)], fill=white)

    def labelTool(d):
        d.polygon([(30, 80), (170, 80), (226, 128), (170, 176), (30, 176)], outline=white, width=12)
        d.ellipse([150, 116, 174, 140], fill=white)

    def measuringTool(d):
        d.polygon([(20, 150), (200, 30), (236, 84), (56, 204)], outline=white, width=10)
        for i in range(1, 8):
            x, y = 20 + i * 22.5, 150 - i * 15
            d.line([(x, y), (x + 12, y + 18)], fill=white, width=6)

    def onionTrackerTool(d):
        for r in (30, 60, 90):
            d.ellipse([128 - r, 128 - r * 0.8, 128 + r, 128 + r * 0.8], outline=white, width=10)

    def pointTracerTool(d):
        points = [(40, 200), (90, 120), (150, 160), (210, 60)]
        d.line(points, fill=white, width=10)
        for x, y in points:
            d.ellipse([x - 18, y - 18, x + 18, y + 18], fill=white)

    def sWCTool(d):
        d.ellipse([96, 170, 160, 234], fill=white)
        d.line([(128, 180), (128, 110)], fill=white, width=14)
        d.line([(128, 110), (60, 40)], fill=white, width=10)
        d.line([(128, 110), (200, 50)], fill=white, width=10)
        d.line([(96, 74), (120, 36)], fill=white, width=8)

    def dVIDSliceTool(d):
        for i, y in enumerate((60, 110, 160)):
            d.polygon([(50 + i * 8, y + 40), (110 + i * 8, y), (210 - i * 8, y), (150 - i * 8, y + 40)],
                      outline=white, width=9)

    def meshCorrectorTool(d):
        d.polygon([(40, 200), (128, 40), (216, 200)], outline=white, width=12)
        d.line([(84, 120), (172, 120)], fill=white, width=10)
        d.line([(128, 40), (128, 200)], fill=white, width=10)

    def meshReviewTool(d):
        d.polygon([(30, 180), (100, 60), (170, 180)], outline=white, width=10)
        d.ellipse([120, 100, 210, 190], outline=white, width=14)
        d.line([(200, 180), (236, 216)], fill=white, width=18)

    def meshSelectorTool(d):
        d.polygon([(40, 190), (120, 50), (200, 190)], fill=white)
        d.polygon([(150, 130), (230, 190), (190, 196), (208, 236), (190, 242), (172, 204), (150, 226)],
                  fill=white, outline=(0, 0, 0, 255), width=6)

    def multivariateDataTool(d):
        for x, h in [(50, 80), (100, 150), (150, 110), (200, 190)]:
            d.rectangle([x - 18, 226 - h, x + 18, 226], fill=white)

    def proofreadTool(d):
        d.line([(50, 130), (105, 190), (210, 60)], fill=white, width=24)

    def rayCasterTool(d):
        d.ellipse([30, 100, 86, 156], fill=white)
        for y in (60, 128, 196):
            d.line([(86, 128), (226, y)], fill=white, width=10)

    def roiTool(d):
        d.rectangle([40, 60, 216, 196], outline=white, width=12)
        for x, y in [(40, 60), (216, 60), (40, 196), (216, 196)]:
            d.rectangle([x - 18, y - 18, x + 18, y + 18], fill=white)

    for draw in [transformTool, cutplaneTool, cameraTool, keyFrameTool, droneDirectorTool, narratorTool,
                 voiceRecorderTool, multiplayerTool, countingTool, coordinateTool, decoratorTool, drawingTool,
                 labelTool, measuringTool, onionTrackerTool, pointTracerTool, sWCTool, dVIDSliceTool,
                 meshCorrectorTool, meshReviewTool, meshSelectorTool, multivariateDataTool, proofreadTool,
                 rayCasterTool, roiTool]:
        image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
        draw(ImageDraw.Draw(image))
        image.resize((64, 64), Image.LANCZOS).save(os.path.join(folder, draw.__name__ + ".png"), optimize=True)


def ListPictures():
    """The main menu's pictures of a folder ("folderClosed"), a synced folder
    ("folderClosedSynced", with a circle of two arrows) and a project without a thumbnail
    ("defaultProjectThumbnail": a cube in outline), light on transparent, 128 x 128."""
    from PIL import ImageDraw
    big = 512
    pale = (230, 236, 242, 255)
    clear = (0, 0, 0, 0)

    def Save(name, image):
        image.resize((128, 128), Image.LANCZOS).save(os.path.join(HERE, "textures", name + ".png"), optimize=True)

    def Folder():
        image = Image.new("RGBA", (big, big), clear)
        d = ImageDraw.Draw(image)
        d.rounded_rectangle([56, 110, 240, 190], radius=24, fill=pale)
        d.rounded_rectangle([56, 150, 456, 420], radius=28, fill=pale)
        return image, d

    image, _ = Folder()
    Save("folderClosed", image)
    image, d = Folder()
    dark = (40, 60, 90, 255)
    d.arc([176, 196, 336, 356], 200, 340, fill=dark, width=22)
    d.arc([176, 196, 336, 356], 20, 160, fill=dark, width=22)
    d.polygon([(322, 226), (350, 270), (300, 266)], fill=dark)
    d.polygon([(190, 326), (162, 282), (212, 286)], fill=dark)
    Save("folderClosedSynced", image)

    image = Image.new("RGBA", (big, big), clear)
    d = ImageDraw.Draw(image)
    front = [(110, 190), (330, 190), (330, 410), (110, 410)]
    back = [(x + 80, y - 80) for x, y in front]
    d.polygon(front, outline=pale, width=18)
    d.line(back + [back[0]], fill=pale, width=18)
    for a, b in zip(front, back):
        d.line([a, b], fill=pale, width=18)
    Save("defaultProjectThumbnail", image)


def ToolIcons():
    """The radial-menu icons of the hand-held tools: light symbols on a transparent background,
    64 x 64 (the image's first row is its top). The shared ones (erase, hide, show, new, blank,
    checkMark, x, next_icon, previous_icon) serve every tool; the counting tool adds the
    outside-region pair and the two coloured check marks of its choice between two results."""
    size = 64
    y, x = IconGrid(size)
    white = ICON_WHITE

    def Segment(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    Icon = WriteIcon

    radius = np.sqrt(x * x + y * y)
    # An eraser: a slanted block with a lighter tip.
    u, v = (x + y) / math.sqrt(2), (y - x) / math.sqrt(2)
    block = (np.abs(u) < 0.7) & (np.abs(v) < 0.32)
    rgba = np.zeros((size, size, 4))
    rgba[block] = white
    rgba[block & (u < -0.25)] = (0.95, 0.55, 0.6, 1.0)
    WriteTextureRGBA("erase", rgba)
    # An eye, open (show) and struck through (hide).
    eye = (x / 0.85) ** 2 + (y / 0.45) ** 2 < 1
    pupil = radius < 0.22
    ring = eye & ~((x / 0.72) ** 2 + (y / 0.34) ** 2 < 1)
    strike = Segment(-0.8, 0.8, 0.8, -0.8, 0.08)
    Icon("show", ring | pupil)
    Icon("hide", (ring | pupil) & ~Segment(-0.8, 0.8, 0.8, -0.8, 0.16) | strike)
    # A plus: draw a new item.
    Icon("new", (np.abs(x) < 0.12) & (np.abs(y) < 0.7) | (np.abs(y) < 0.12) & (np.abs(x) < 0.7))
    # Nothing at all: a button without an action.
    Icon("blank", np.zeros((size, size), bool))
    # A check mark, in white and in the two colours of the counting tool's result choice.
    check = Segment(-0.65, 0.05, -0.2, 0.5, 0.13) | Segment(-0.2, 0.5, 0.7, -0.5, 0.13)
    Icon("checkMark", check)
    Icon("checkMarkCyan", check, (0.0, 0.85, 0.9, 1.0))
    Icon("checkMarkMagenta", check, (0.9, 0.1, 0.85, 1.0))
    # A cross: discard.
    Icon("x", Segment(-0.6, -0.6, 0.6, 0.6, 0.13) | Segment(-0.6, 0.6, 0.6, -0.6, 0.13))
    # Arrow heads to the right (next) and to the left (previous).
    Icon("next_icon", Segment(-0.3, -0.6, 0.35, 0.0, 0.13) | Segment(0.35, 0.0, -0.3, 0.6, 0.13))
    Icon("previous_icon", Segment(0.3, -0.6, -0.35, 0.0, 0.13) | Segment(-0.35, 0.0, 0.3, 0.6, 0.13))
    # Points outside a region: a dashed box with dots outside it, shown or struck through.
    box = (np.maximum(np.abs(x), np.abs(y)) < 0.42) & (np.maximum(np.abs(x), np.abs(y)) > 0.34)
    dashes = box & ((np.floor((x + y + 2) * 5) % 2) == 0)
    dots = ((x - 0.7) ** 2 + (y + 0.7) ** 2 < 0.1 ** 2) | ((x + 0.7) ** 2 + (y - 0.65) ** 2 < 0.1 ** 2) | \
        ((x - 0.72) ** 2 + (y - 0.55) ** 2 < 0.1 ** 2)
    Icon("Counting_SHOWOutsideROI", dashes | dots)
    Icon("Counting_HIDEOutsideROI", (dashes | dots) & ~Segment(-0.8, 0.8, 0.8, -0.8, 0.16) | strike)


def MeasuringIcons():
    """The measuring tool's radial-menu icons, 64 x 64 like the shared ones: a ruler with ticks
    (distance mode) and two arms meeting at a vertex with an arc (angle mode)."""
    size = 64
    y, x = IconGrid(size)

    def Segment(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    Icon = WriteIcon

    # A ruler: an outlined bar with ticks of two lengths along its upper edge.
    bar = (np.abs(x) < 0.85) & (np.abs(y) < 0.28)
    inner = (np.abs(x) < 0.77) & (np.abs(y) < 0.2)
    ticks = np.zeros((size, size), bool)
    for i, tx in enumerate(np.linspace(-0.6, 0.6, 7)):
        ticks |= (np.abs(x - tx) < 0.04) & (y > -0.2) & (y < (0.05 if i % 2 == 0 else -0.05))
    Icon("Measure_Ruler", (bar & ~inner) | ticks)
    # An angle: two arms from a vertex at the lower left and an arc between them.
    vertex = (-0.7, 0.6)
    radius = np.sqrt((x - vertex[0]) ** 2 + (y - vertex[1]) ** 2)
    direction = np.arctan2(vertex[1] - y, x - vertex[0])
    arc = (np.abs(radius - 0.75) < 0.06) & (direction > 0.0) & (direction < 0.85)
    Icon("Measure_Angle", Segment(vertex[0], vertex[1], 0.8, 0.6, 0.08) |
         Segment(vertex[0], vertex[1], 0.35, -0.7, 0.08) | arc)


def MeshCorrectorIcons():
    """The mesh corrector's mode icons, 64 x 64 like the other tool icons: a square cut in two by a
    dashed line (split) and two squares joined into one outline (merge)."""
    size = 64
    y, x = IconGrid(size)
    white = (0.95, 0.95, 0.95, 1.0)

    def Outline(cx, cy, half, width):
        d = np.maximum(np.abs(x - cx), np.abs(y - cy))
        return (d < half) & (d > half - width)

    split = Outline(0.0, 0.0, 0.6, 0.12) & (np.abs(x + y) > 0.1)
    split |= (np.abs(x + y) < 0.05) & ((np.floor((x - y + 2) * 6) % 2) == 0) & (np.maximum(np.abs(x), np.abs(y)) < 0.85)
    rgba = np.zeros((size, size, 4))
    rgba[split] = white
    WriteTextureRGBA("splitMesh", rgba)
    merged = (Outline(-0.25, -0.25, 0.45, 0.11) | Outline(0.25, 0.25, 0.45, 0.11))
    merged &= ~((np.maximum(np.abs(x + 0.25), np.abs(y + 0.25)) < 0.45 - 0.11) |
                (np.maximum(np.abs(x - 0.25), np.abs(y - 0.25)) < 0.45 - 0.11))
    rgba = np.zeros((size, size, 4))
    rgba[merged] = white
    WriteTextureRGBA("mergeMesh", rgba)


def MeshSelectorIcons():
    """The radial-menu icons of the mesh selector and the mesh review tool, 64 x 64 like the other
    tool icons: an arrow pointing up and to the right beside a cross (clear the arrow-picked
    selection), a face mask with two eye holes (make a mask from the selected meshes) and two
    arrow heads against a bar (skip a mesh without grading it)."""
    size = 64
    y, x = IconGrid(size)

    def Segment(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    # The arrow: a shaft from the centre to the upper right corner with a two-stroke head.
    arrow = Segment(0.0, 0.0, 0.7, -0.7, 0.09) | Segment(0.7, -0.7, 0.2, -0.7, 0.09) | \
        Segment(0.7, -0.7, 0.7, -0.2, 0.09)
    cross = Segment(-0.8, 0.3, -0.3, 0.8, 0.09) | Segment(-0.8, 0.8, -0.3, 0.3, 0.09)
    WriteIcon("Decorator_ArrowX", arrow | cross)
    # The mask: a wide rounded band, dipping in the middle over the nose, with two almond eye holes
    # and a ribbon end at each side.
    band = ((x / 0.78) ** 2 + ((y + 0.05) / 0.42) ** 2 < 1) & ~((x / 0.2) ** 2 + ((y - 0.42) / 0.22) ** 2 < 1)
    eyes = (((np.abs(x) - 0.36) / 0.22) ** 2 + ((y + 0.05) / 0.12) ** 2) < 1
    ribbons = Segment(-0.78, -0.05, -0.95, 0.35, 0.06) | Segment(0.78, -0.05, 0.95, 0.35, 0.06)
    WriteIcon("mask", band & ~eyes | ribbons)
    # Skip: two right-pointing arrow heads and the bar they run up against.
    heads = np.zeros(x.shape, bool)
    for left in (-0.7, -0.2):
        heads |= Segment(left, -0.5, left + 0.4, 0.0, 0.1) | Segment(left + 0.4, 0.0, left, 0.5, 0.1)
    WriteIcon("skip", heads | Segment(0.55, -0.55, 0.55, 0.55, 0.1))


def SessionToolIcons():
    """The radial-menu icons of the multiplayer and drone director tools, 64 x 64 like the other
    tool icons: confetti (scattered bits around a cone), the microphone free (micOff: pressing
    mutes it) and struck through (micOn: pressing unmutes it), the studio camera switched on and
    off (a camera body, struck through when off), and the drone's two focus targets (a person's
    head and shoulders for the user, a cube for the data)."""
    size = 64
    y, x = IconGrid(size)

    def Segment(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    Icon = WriteIcon

    radius = np.sqrt(x * x + y * y)
    strike = Segment(-0.8, 0.8, 0.8, -0.8, 0.08)
    gap = Segment(-0.8, 0.8, 0.8, -0.8, 0.16)
    # Confetti: a party cone from the lower left with bits flying out to the upper right.
    cone = Segment(-0.75, 0.75, -0.1, -0.2, 0.09) | Segment(-0.75, 0.75, 0.2, 0.1, 0.09) | \
        Segment(-0.1, -0.2, 0.2, 0.1, 0.09)
    bits = np.zeros((size, size), bool)
    for bx, by in [(0.1, -0.7), (0.45, -0.45), (0.7, -0.1), (0.55, -0.8), (0.8, -0.6), (0.35, 0.0)]:
        bits |= (x - bx) ** 2 + (y - by) ** 2 < 0.08 ** 2
    Icon("confetti", cone | bits)
    # A microphone: a capsule on a stand with a cradle.
    capsule = (np.abs(x) < 0.22) & (np.abs(y + 0.3) < 0.35) | ((x ** 2 + (y + 0.65) ** 2) < 0.22 ** 2) | \
        ((x ** 2 + (y - 0.05) ** 2) < 0.22 ** 2)
    cradle = (np.abs(radius - 0.42) < 0.06) & (y > 0.0) & (y < 0.45) | (np.abs(y - 0.05) < 0.05) & (np.abs(np.abs(x) - 0.42) < 0.06)
    stand = (np.abs(x) < 0.05) & (y > 0.42) & (y < 0.7) | (np.abs(y - 0.72) < 0.05) & (np.abs(x) < 0.3)
    microphone = capsule | cradle | stand
    Icon("micOff", microphone)
    Icon("micOn", microphone & ~gap | strike)
    # A camera: a body with a lens and a viewfinder bump.
    body = (np.abs(x) < 0.75) & (np.abs(y - 0.1) < 0.45)
    lens = (x ** 2 + (y - 0.1) ** 2) < 0.28 ** 2
    bump = (np.abs(x + 0.35) < 0.18) & (y > -0.5) & (y < -0.3)
    camera = (body & ~lens) | ((x ** 2 + (y - 0.1) ** 2) < 0.14 ** 2) | bump
    Icon("Drone_CameraON", camera)
    Icon("Drone_CameraOFF", camera & ~gap | strike)
    # The user: head and shoulders.
    head = (x ** 2 + (y + 0.35) ** 2) < 0.3 ** 2
    shoulders = ((x / 0.7) ** 2 + ((y - 0.75) / 0.45) ** 2 < 1) & (y < 0.75)
    Icon("Drone_FocusUSER", head | shoulders)
    # The data: a cube drawn by its edges.
    cube = np.zeros((size, size), bool)
    front = [(-0.6, -0.3), (0.3, -0.3), (0.3, 0.6), (-0.6, 0.6)]
    back = [(px + 0.3, py - 0.3) for px, py in front]
    for k in range(4):
        for a, b in [(front[k], front[(k + 1) % 4]), (back[k], back[(k + 1) % 4]), (front[k], back[k])]:
            cube |= Segment(a[0], a[1], b[0], b[1], 0.07)
    Icon("Drone_FocusDATA", cube)


def TransformationIcons():
    """The transform tool's radial-menu icons, 64 x 64 like the other tool icons: a figure's
    landing ring under a downward arrow (teleport), a pointer beam from a hand-held stick
    (pointer), and a cube drawn solid or as an outline with a surface blob inside (surfaces only
    on: the blob alone is bright; off: everything is)."""
    size = 64
    y, x = IconGrid(size)

    def Segment(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    # Teleport: an arrow down onto an ellipse on the floor.
    ring = np.abs((x / 0.7) ** 2 + ((y - 0.55) / 0.22) ** 2 - 1) < 0.35
    arrow = Segment(0.0, -0.8, 0.0, 0.25, 0.09) | Segment(-0.35, -0.1, 0.0, 0.3, 0.09) | \
        Segment(0.35, -0.1, 0.0, 0.3, 0.09)
    WriteIcon("Transformation_Teleport", ring | arrow)
    # Pointer: a short thick stick at the lower left and a thin dashed beam to the upper right.
    stick = Segment(-0.8, 0.8, -0.45, 0.45, 0.16)
    beam = Segment(-0.4, 0.4, 0.85, -0.85, 0.05) & ((np.floor((x - y + 4) * 3) % 2) == 0)
    WriteIcon("Transformation_LaserPointer", stick | beam | (np.sqrt((x - 0.85) ** 2 + (y + 0.85) ** 2) < 0.12))
    # Surfaces only: a cube outline (front square and the top and side faces' edges) around a blob.
    front = np.maximum(np.abs(x + 0.15), np.abs(y - 0.15))
    cube = (front < 0.6) & (front > 0.5)
    cube |= Segment(-0.75, -0.45, -0.45, -0.75, 0.05) | Segment(0.45, -0.45, 0.75, -0.75, 0.05) | \
        Segment(0.45, 0.75, 0.75, 0.45, 0.05) | Segment(-0.45, -0.75, 0.75, -0.75, 0.05) | \
        Segment(0.75, -0.75, 0.75, 0.45, 0.05)
    blob = ((x + 0.15) / 0.32) ** 2 + ((y - 0.15) / 0.24) ** 2 < 1
    rgba = np.zeros((size, size, 4))
    rgba[cube] = (0.45, 0.45, 0.45, 1.0)
    rgba[blob] = ICON_WHITE
    WriteTextureRGBA("Transformation_SurfaceOnly_ON", rgba)
    WriteIcon("Transformation_SurfaceOnly_OFF", cube | blob)


def CutPlaneIcons():
    """The cut plane tool's radial-menu icons, 64 x 64 like the other tool icons: a plane with a
    padlock (next cut, the current one stays), two parallel planes (slab on) or one plane (slab
    off) across a box outline, and a small square with a chequered inside beside a stick (raw data
    patch on: bright; off: struck through)."""
    size = 64
    y, x = IconGrid(size)

    def Segment(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    plane = Segment(-0.85, 0.35, 0.15, 0.35, 0.07) | Segment(-0.85, 0.35, -0.45, -0.15, 0.07) | \
        Segment(0.15, 0.35, 0.55, -0.15, 0.07) | Segment(-0.45, -0.15, 0.55, -0.15, 0.07)
    body = (np.abs(x - 0.55) < 0.3) & (y > 0.3) & (y < 0.8)
    shackle = (np.abs(np.sqrt((x - 0.55) ** 2 + (y - 0.3) ** 2) - 0.2) < 0.06) & (y < 0.3)
    WriteIcon("Cutplane_LockCut", plane | body | shackle)
    edge = np.maximum(np.abs(x), np.abs(y))
    box = (edge < 0.75) & (edge > 0.67)
    WriteIcon("Cutplane_SlabON", box | Segment(-0.9, 0.35, 0.9, -0.05, 0.06) | Segment(-0.9, 0.05, 0.9, -0.35, 0.06))
    WriteIcon("Cutplane_SlabOFF", box | Segment(-0.9, 0.2, 0.9, -0.2, 0.06))
    square = np.maximum(np.abs(x - 0.25), np.abs(y + 0.25))
    patch = ((square < 0.5) & (square > 0.42)) | ((square < 0.42) & ((np.floor((x + 2) * 4) + np.floor((y + 2) * 4)) % 2 == 0))
    stick = Segment(-0.85, 0.85, -0.35, 0.35, 0.14)
    WriteIcon("Cutplane_PatchON", patch | stick)
    WriteIcon("Cutplane_PatchOFF", (patch | stick) & ~Segment(-0.9, -0.9, 0.9, 0.9, 0.1) | Segment(-0.9, -0.9, 0.9, 0.9, 0.05))


def DecoratorDrawingCameraIcons():
    """The radial-menu icons of the decorator, drawing and camera tools, 64 x 64 like the other
    tool icons (the image's first row is its top): a box outline seen at an angle and an arrow
    (the decorator's box and arrow types), a square stop sign (the drawing tool's plane brush), a
    cube of one volume (its cube brush), a television with a stand (the camera's "Show on TV") and
    the camera's flash, a white burst fading to transparent at its rim (16 x 16, drawn stretched
    over the picture)."""
    size = 64
    y, x = IconGrid(size)

    def Segment(ax, ay, bx, by, width):
        return IconSegment(x, y, ax, ay, bx, by, width)

    Icon = WriteIcon
    # A box in cabinet projection: the front square and the back square shifted up and right.
    front = [(-0.7, -0.35), (0.35, -0.35), (0.35, 0.7), (-0.7, 0.7)]
    back = [(ax + 0.35, ay - 0.35) for ax, ay in front]
    edges = np.zeros((size, size), bool)
    for corners in (front, back):
        for i in range(4):
            (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 4]
            edges |= Segment(ax, ay, bx, by, 0.07)
    for (ax, ay), (bx, by) in zip(front, back):
        edges |= Segment(ax, ay, bx, by, 0.07)
    Icon("Decorator_Box", edges)
    # An arrow from the lower left to the upper right corner, its head at the tip: the arrow type.
    Icon("Decorator_Arrow", Segment(-0.7, 0.7, 0.7, -0.7, 0.09) | Segment(0.7, -0.7, 0.1, -0.7, 0.09) |
         Segment(0.7, -0.7, 0.7, -0.1, 0.09))
    # A filled square: the flat plane brush.
    Icon("stopIcon", np.maximum(np.abs(x), np.abs(y)) < 0.55)
    # A solid cube: three faces in three shades.
    rgba = np.zeros((size, size, 4))
    # Isometric: the top a rhombus 1.3 wide and 0.75 high, the two sides hanging 0.75 below its
    # lower edges.
    w, h = 0.65, 0.375
    top = np.abs(x) / w + np.abs(y + h) / h <= 1
    edge = -h + h * (w - np.abs(x)) / w
    side = (np.abs(x) <= w) & (y > edge) & (y <= edge + 2 * h)
    rgba[side & (x < 0)] = (0.75, 0.75, 0.75, 1.0)
    rgba[side & (x >= 0)] = (0.55, 0.55, 0.55, 1.0)
    rgba[top] = ICON_WHITE
    WriteTextureRGBA("singleVolume", rgba)
    # A television: a screen outline, a stand and a foot.
    screen = np.maximum(np.abs(x) / 0.8, np.abs(y + 0.15) / 0.5)
    tv = (screen < 1.0) & (screen > 0.8) | Segment(0.0, 0.4, 0.0, 0.6, 0.07) | Segment(-0.35, 0.65, 0.35, 0.65, 0.07)
    Icon("tvIcon", tv)
    # The flash: white, its alpha falling from the centre to the rim.
    flash = 16
    fy, fx = IconGrid(flash)
    alpha = np.clip(1.0 - np.sqrt(fx * fx + fy * fy) / 1.42, 0, 1)
    burst = np.ones((flash, flash, 4))
    burst[..., 3] = alpha
    WriteTextureRGBA("cameraFlash", burst)


def RecordingIcons():
    """The key frame, narrator and voice recorder tools' icons, 64 x 64 like the shared ones: a
    camera (captureButton: copy the previous key frame's view), a play triangle, two pause bars
    and a red record dot (captureIcon); their stop square is the drawing tool's "stopIcon"."""
    size = 64
    y, x = IconGrid(size)
    body = (np.abs(x) < 0.75) & (y > -0.35) & (y < 0.55)
    lens = (x ** 2 + (y - 0.1) ** 2) < 0.3 ** 2
    lens_inner = (x ** 2 + (y - 0.1) ** 2) < 0.17 ** 2
    top = (np.abs(x + 0.3) < 0.22) & (y > -0.55) & (y <= -0.35)
    WriteIcon("captureButton", (body & ~lens) | lens_inner | top)
    WriteIcon("playIcon", (x > -0.45) & (np.abs(y) < 0.6 * (0.65 - x) / 1.1) & (x < 0.65))
    WriteIcon("pauseIcon", ((np.abs(x + 0.28) < 0.15) | (np.abs(x - 0.28) < 0.15)) & (np.abs(y) < 0.6))
    WriteIcon("captureIcon", x ** 2 + y ** 2 < 0.6 ** 2, (0.86, 0.12, 0.12, 1.0))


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
    ToolBarIcons()
    ListPictures()
    SevenSegmentDigits()
    SegmentationToolIcons()
    Models()
    PresentationModels()
    VirtualDisplayPictures()
    VirtualDisplayHandle()
    ControllerModels()
    ToolIcons()
    MeasuringIcons()
    MeshCorrectorIcons()
    MeshSelectorIcons()
    RecordingIcons()
    SessionToolIcons()
    TransformationIcons()
    CutPlaneIcons()
    DecoratorDrawingCameraIcons()
