"""Reference pictures of the geometry renderer's batches, ray-cast with numpy.

Usage: geometryreference.py SCENE.json DRAWN.png

SCENE describes the view and the items drawn: "size" (pixels, square), "fov" (vertical field of
view, degrees), "eye" (the camera at eye looks down -z with up +y, so view space is the scene
moved by -eye), "planes" (clip planes (nx, ny, nz, d) of the trace geometry) and "items", each a
dict with "kind" and its values (positions in the scene, colours RGBA 0-255):

  point         p, s, c           a square facing the eye in the plane z = p.z (view), half side s;
                                  alpha x (1 - smoothstep(0.5, 1, r))
  line          a, b, s, c        a ribbon along a-b, its side cross(b - a, a) (view) scaled to s;
                                  alpha x (1 - smoothstep(0.5, 1, |across|))
  cylinder      a, b, r, c        the 16-sided tube of the geometry shader (its frame: u = cross(axis,
                                  x or y), w = cross(axis, u)), normals interpolated across each
                                  side; colour x (0.35 + 0.65 |n . to eye|)
  tracecylinder a, b, r, c, alpha the same tube lit by sky and sun, cut by the clip planes
  sphere        p, r, c, alpha    the exact sphere, nearest kept hit (else the far one), lit by
                                  sky (0.3 (0.5 + 0.5 n.sky)) and sun (0.7 max(n.sun, 0)), sky the
                                  scene's +z and sun (1, 0, 1) normalised
  billboard     p, s, rect, texture  a rectangle of rect (w, h, ax, ay) texels of size s facing the
                                  eye with texel (ax, ay) (from the left and top) on p; t = 1 at
                                  the top; nearest texels
  plane         v (three corners), texture | lit colour  the rectangle v1 + s e1 + t e2; unlit:
                                  texel (s, t); lit: colour x (0.3 + 0.7 max(n . sun, 0)), n the
                                  side of cross(e1, e2) facing the eye
  cube          p, s, turn (3 x 3, rows), c   the turned cube of half side s; colour x (0.8 + 0.5
                                  max(n . sun, 0))
Textures are {"width", "height", "texels"}: RGBA 0-255, rows from t = 0 upwards. Vertex colours
are linearised (power 2.2); texels are taken as they are. Each pixel shows the item its centre's
ray meets first, blended (source alpha, one minus source alpha) over a clear (0, 0, 0, 0) target
and stored sRGB-encoded (alpha as blended).

A pixel counts ("certain") when the rays through its centre and four points 0.4 pixels away see
the same item part (coverage, texel or face), so that edges are not judged. Writes DRAWN's name
with -reference.png and -diff.png (differences times 8) beside it and prints a JSON line: the
largest channel difference over certain pixels, how many pixels are certain, and per item the
number of certain pixels it covers.
"""

import json
import math
import sys

import numpy as np
from PIL import Image

SIDES = 16


def normalize(v):
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def linear(c):
    c = np.asarray(c, dtype=np.float64) / 255.0
    return np.concatenate([c[:3] ** 2.2, c[3:4]])


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def encode(c):
    c = np.clip(c, 0.0, 1.0)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055)


class Hits:
    """Per pixel: the ray parameter of the hit (inf: none), the straight RGBA and a part key."""

    def __init__(self, shape):
        self.t = np.full(shape, np.inf)
        self.rgba = np.zeros(shape + (4,))
        self.key = np.full(shape, -1, dtype=np.int64)

    def take(self, mask, t, rgba, key):
        closer = mask & (t < self.t)
        self.t[closer] = t[closer]
        self.rgba[closer] = rgba[closer]
        self.key[closer] = key[closer] if np.ndim(key) else key


def plane_hit(dirs, origin, e1, e2):
    """Ray from 0 along dirs against origin + s e1 + t e2: (T, s, t), NaN where parallel."""
    m = np.stack([np.broadcast_to(e1, dirs.shape), np.broadcast_to(e2, dirs.shape), -dirs], axis=-1)
    rhs = np.broadcast_to(-origin, dirs.shape)
    det = np.linalg.det(m)
    ok = np.abs(det) > 1e-12
    sol = np.full(dirs.shape, np.nan)
    sol[ok] = np.linalg.solve(m[ok], rhs[ok][..., None])[..., 0]
    return sol[..., 2], sol[..., 0], sol[..., 1]


def texel(texture, s, t):
    w, h = texture["width"], texture["height"]
    texels = np.asarray(texture["texels"], dtype=np.float64).reshape(h, w, 4)
    col = np.clip(np.floor(s * w), 0, w - 1).astype(int)
    row = np.clip(np.floor(t * h), 0, h - 1).astype(int)
    return texels[row, col] / 255.0, row * w + col


def kept(points, planes):
    ok = np.ones(points.shape[:-1], dtype=bool)
    for p in planes:
        ok &= points @ np.asarray(p[:3]) + p[3] >= 0.0
    return ok


def tube(dirs, a, b, r):
    """The GS tube: (T, normal) of the nearest side hit, T = inf where missed."""
    axis = normalize(b - a)
    helper = np.array([1.0, 0.0, 0.0]) if abs(axis[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
    u = normalize(np.cross(axis, helper))
    w = np.cross(axis, u)
    best = np.full(dirs.shape[:-1], np.inf)
    normal = np.zeros(dirs.shape)
    for k in range(SIDES):
        n0 = math.cos(2 * math.pi * k / SIDES) * u + math.sin(2 * math.pi * k / SIDES) * w
        n1 = math.cos(2 * math.pi * (k + 1) / SIDES) * u + math.sin(2 * math.pi * (k + 1) / SIDES) * w
        p0 = a + n0 * r
        t, lam, mu = plane_hit(dirs, p0, (a + n1 * r) - p0, (b + n0 * r) - p0)
        inside = (lam >= 0) & (lam <= 1) & (mu >= 0) & (mu <= 1) & (t > 0) & (t < best)
        best[inside] = t[inside]
        normal[inside] = normalize((1 - lam[inside, None]) * n0 + lam[inside, None] * n1)
    return best, normal


def render(scene, dirs):
    eye = np.asarray(scene["eye"], dtype=np.float64)
    sun_view = normalize(np.array([1.0, 0.0, 1.0]))
    sky_view = np.array([0.0, 0.0, 1.0])
    planes = scene.get("planes", [])
    hits = Hits(dirs.shape[:-1])
    item_ids = np.full(dirs.shape[:-1], -1)
    for index, item in enumerate(scene["items"]):
        kind = item["kind"]
        before = hits.t.copy()
        if kind == "point":
            v = np.asarray(item["p"]) - eye
            t = v[2] / dirs[..., 2]
            q = (dirs[..., :2] * t[..., None] - v[:2]) / item["s"]
            glow = 1.0 - smoothstep(0.5, 1.0, np.linalg.norm(q, axis=-1))
            mask = (np.abs(q) < 1).all(axis=-1) & (glow > 0)
            c = linear(item["c"])
            rgba = np.concatenate([np.broadcast_to(c[:3], q.shape[:-1] + (3,)), (c[3] * glow)[..., None]], axis=-1)
            hits.take(mask, t, rgba, 0)
        elif kind == "line":
            va, vb = np.asarray(item["a"]) - eye, np.asarray(item["b"]) - eye
            along = vb - va
            side = normalize(np.cross(along, va)) * item["s"]
            t, u, across = plane_hit(dirs, va - side, along, 2 * side)
            across = across * 2 - 1
            glow = 1.0 - smoothstep(0.5, 1.0, np.abs(across))
            inside_along = (u >= 0) & (u <= 1)
            mask = inside_along & (np.abs(across) < 1) & (glow > 0) & (t > 0)
            c = linear(item["c"])
            rgba = np.concatenate([np.broadcast_to(c[:3], t.shape + (3,)), (c[3] * glow)[..., None]], axis=-1)
            hits.take(mask, t, rgba, inside_along.astype(np.int64))
        elif kind in ("cylinder", "tracecylinder"):
            va, vb = np.asarray(item["a"]) - eye, np.asarray(item["b"]) - eye
            t, n = tube(dirs, va, vb, item["r"])
            hit = dirs * t[..., None]
            mask = np.isfinite(t)
            c = linear(item["c"])
            if kind == "cylinder":
                facing = np.abs((n * normalize(-np.where(mask[..., None], hit, 1.0))).sum(-1))
                rgb = c[:3] * (0.35 + 0.65 * facing)[..., None]
                alpha = np.full(t.shape, c[3])
            else:
                mask &= kept(np.where(mask[..., None], hit, 0.0) + eye, planes)
                n = np.where(((n * hit).sum(-1) > 0)[..., None], -n, n)
                light = 0.3 * (0.5 + 0.5 * (n @ sky_view)) + 0.7 * np.maximum(n @ sun_view, 0.0)
                rgb = c[:3] * light[..., None]
                alpha = np.full(t.shape, c[3] * item.get("alpha", 1.0))
            hits.take(mask, t, np.concatenate([rgb, alpha[..., None]], axis=-1), 0)
        elif kind == "sphere":
            v = np.asarray(item["p"]) - eye
            r = item["r"]
            rd = normalize(dirs)
            b = rd @ v
            disc = b * b - (v @ v - r * r)
            mask = disc >= 0
            root = np.sqrt(np.where(mask, disc, 0.0))
            t = b - root
            hit = rd * t[..., None]
            n = (hit - v) / r
            front_ok = kept(hit + eye, planes)
            t_back = b + root
            hit_back = rd * t_back[..., None]
            back_ok = kept(hit_back + eye, planes)
            use_back = ~front_ok
            hit = np.where(use_back[..., None], hit_back, hit)
            n = np.where(use_back[..., None], (v - hit_back) / r, n)
            t = np.where(use_back, t_back, t)
            mask &= front_ok | back_ok
            light = 0.3 * (0.5 + 0.5 * (n @ sky_view)) + 0.7 * np.maximum(n @ sun_view, 0.0)
            c = linear(item["c"])
            rgba = np.concatenate([c[:3] * light[..., None], np.full(t.shape + (1,), c[3] * item.get("alpha", 1.0))], -1)
            # Distances along the normalised ray compare with the others through the ray's length.
            hits.take(mask, t / np.linalg.norm(dirs, axis=-1), rgba, np.where(use_back, 2, 1))
        elif kind == "billboard":
            v = np.asarray(item["p"]) - eye
            s = item["s"]
            w, h, ax, ay = item["rect"]
            t = v[2] / dirs[..., 2]
            xy = dirs[..., :2] * t[..., None] - v[:2]
            u = (xy[..., 0] + ax * s) / (w * s)
            tt = (xy[..., 1] - (ay - h) * s) / (h * s)
            colour, key = texel(item["texture"], u, tt)
            mask = (u >= 0) & (u <= 1) & (tt >= 0) & (tt <= 1) & (colour[..., 3] > 0)
            hits.take(mask, t, colour, key)
        elif kind == "plane":
            v1, v2, v3 = (np.asarray(p, dtype=np.float64) - eye for p in item["v"])
            e1, e2 = v2 - v1, v3 - v1
            t, s, tt = plane_hit(dirs, v1, e1, e2)
            mask = (s >= 0) & (s <= 1) & (tt >= 0) & (tt <= 1) & (t > 0)
            if "texture" in item:
                colour, key = texel(item["texture"], s, tt)
                mask &= colour[..., 3] > 0
            else:
                normal = normalize(np.cross(e1, e2))
                if normal @ (-v1) < 0:
                    normal = -normal
                light = 0.3 + 0.7 * max(normal @ normalize(np.array([0.7071068, 0.0, 0.7071068])), 0.0)
                c = linear(item["c"])
                colour = np.broadcast_to(np.concatenate([c[:3] * light, c[3:]]), t.shape + (4,))
                key = 0
            hits.take(mask, t, colour, key)
        elif kind == "cube":
            turn = np.asarray(item["turn"], dtype=np.float64)
            origin = turn.T @ (eye - np.asarray(item["p"]))
            local = dirs @ turn  # turn^T applied to each direction
            s = item["s"]
            with np.errstate(divide="ignore", invalid="ignore"):
                t0 = (-s - origin) / local
                t1 = (s - origin) / local
            near = np.minimum(t0, t1)
            far = np.maximum(t0, t1)
            enter = near.max(axis=-1)
            leave = far.min(axis=-1)
            mask = (enter <= leave) & (enter > 0)
            face = near.argmax(axis=-1)
            sign = -np.sign(np.take_along_axis(local, face[..., None], -1)[..., 0])
            n_local = np.zeros(dirs.shape)
            np.put_along_axis(n_local, face[..., None], sign[..., None], -1)
            n = n_local @ turn.T
            light = 0.8 + 0.5 * np.maximum(n @ normalize(np.array([1.0, 0.0, 1.0])), 0.0)
            c = linear(item["c"])
            rgba = np.concatenate([c[:3] * light[..., None], np.full(enter.shape + (1,), c[3])], -1)
            hits.take(mask, enter, rgba, face * 2 + (sign > 0))
        else:
            raise ValueError("unknown kind " + kind)
        item_ids[hits.t < before] = index
    return hits, item_ids


def main():
    np.seterr(all="ignore")  # rays that miss give NaN and inf, masked out
    scene = json.load(open(sys.argv[1]))
    drawn_path = sys.argv[2]
    n = scene["size"]
    tangent = math.tan(math.radians(scene["fov"]) / 2)

    def directions(dx, dy):
        x = ((np.arange(n) + 0.5 + dx) / n) * 2 - 1
        y = ((np.arange(n) + 0.5 + dy) / n) * 2 - 1
        gx, gy = np.meshgrid(x * tangent, y * tangent)
        return np.stack([gx, gy, -np.ones_like(gx)], axis=-1)  # rows from the bottom

    centre, items = render(scene, directions(0, 0))
    certain = np.ones((n, n), dtype=bool)
    for dx, dy in ((-0.4, -0.4), (0.4, -0.4), (-0.4, 0.4), (0.4, 0.4)):
        other, other_items = render(scene, directions(dx, dy))
        certain &= (other.key == centre.key) & (other_items == items)

    rgba = centre.rgba
    alpha = rgba[..., 3:4]
    expected = np.concatenate([encode(rgba[..., :3] * alpha), alpha * alpha], axis=-1) * 255
    drawn = np.asarray(Image.open(drawn_path).convert("RGBA")).astype(np.float64)[::-1]
    reference = np.round(expected).astype(np.uint8)
    Image.fromarray(reference[::-1], "RGBA").save(drawn_path.replace(".png", "-reference.png"))
    diff = np.abs(drawn - expected).max(axis=-1)
    diff_picture = np.clip(diff * 8, 0, 255).astype(np.uint8)
    Image.fromarray(diff_picture[::-1], "L").save(drawn_path.replace(".png", "-diff.png"))
    judged = diff[certain]
    worst = float(judged.max()) if judged.size else 0.0
    where = np.unravel_index(np.argmax(np.where(certain, diff, -1)), diff.shape)
    per_item = [int(((items == i) & certain).sum()) for i in range(len(scene["items"]))]
    print(json.dumps({"max": math.ceil(worst - 1e-9), "certain": int(certain.sum()), "items": per_item,
                      "worst": [int(where[1]), int(where[0])]}))


if __name__ == "__main__":
    main()
