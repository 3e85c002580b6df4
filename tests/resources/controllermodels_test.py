# The controller models' sources (resources-src/models/Controllers/*.dae), read with Python's own
# XML reader and numpy: the dial picture ("trackpad" disc and "arrow") hangs on a pivot at the
# centre of the pad it lies on, with its z axis out of the pad, so that turning the two nodes
# about their own axes turns them in place; the disc is thin, centred, two-sided and inside the
# pad; its marks point forward on the top face and back on the back face; and every triangle
# faces the way its normals say.
import os
import xml.etree.ElementTree as ET

import numpy as np
import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MODELS = os.path.join(ROOT, "resources-src", "models", "Controllers")
NS = {"c": "http://www.collada.org/2005/11/COLLADASchema"}
NAMES = ["ViveController", "OculusTouchLeft", "OculusTouchRight", "WindowsMRLeft", "WindowsMRRight"]
# The dial picture's own nodes, which the tool scenes pose.
DIAL_NODES = {"dial", "trackpad", "trackpad_ticks", "trackpad_notch", "arrow"}


class Model:
    """The nodes of a COLLADA file: name -> (parent name, local matrix, world matrix, triangles),
    the triangles as arrays (n, 3, 3) of positions and normals in the node's own frame."""

    def __init__(self, name):
        self.name = name
        root = ET.parse(os.path.join(MODELS, name + ".dae")).getroot()
        geometries = {}
        for geometry in root.iterfind("c:library_geometries/c:geometry", NS):
            arrays = {}
            for source in geometry.iterfind("c:mesh/c:source", NS):
                arrays[source.get("id")] = np.array(source.find("c:float_array", NS).text.split(), float)
            triangles = geometry.find("c:mesh/c:triangles", NS)
            inputs = {i.get("semantic"): i for i in triangles.iterfind("c:input", NS)}
            vertices = geometry.find("c:mesh/c:vertices/c:input[@semantic='POSITION']", NS).get("source")
            positions = arrays[vertices.lstrip("#")].reshape(-1, 3)
            normals = arrays[inputs["NORMAL"].get("source").lstrip("#")].reshape(-1, 3)
            stride = 1 + max(int(i.get("offset")) for i in inputs.values())
            p = np.array(triangles.find("c:p", NS).text.split(), int).reshape(-1, stride)
            corners_p = positions[p[:, int(inputs["VERTEX"].get("offset"))]].reshape(-1, 3, 3)
            corners_n = normals[p[:, int(inputs["NORMAL"].get("offset"))]].reshape(-1, 3, 3)
            assert corners_p.shape[0] == int(triangles.get("count"))
            geometries[geometry.get("id")] = (corners_p, corners_n)
        self.up_axis = root.find("c:asset/c:up_axis", NS).text
        self.nodes = {}
        scene = root.find("c:library_visual_scenes/c:visual_scene", NS)

        def Walk(element, parent, world):
            for node in element.iterfind("c:node", NS):
                name = node.get("name")
                assert name not in self.nodes, name + " twice"
                local = np.array(node.find("c:matrix", NS).text.split(), float).reshape(4, 4)
                here = world @ local
                instance = node.find("c:instance_geometry", NS)
                triangles = geometries[instance.get("url").lstrip("#")] if instance is not None else None
                self.nodes[name] = (parent, local, here, triangles)
                Walk(node, name, here)
        Walk(scene, None, np.eye(4))

    def Parent(self, name):
        return self.nodes[name][0]

    def Local(self, name):
        return self.nodes[name][1]

    def World(self, name):
        return self.nodes[name][2]

    def Corners(self, name, frame=None):
        """The node's triangle corners (n, 3, 3) in the frame given (a world matrix), by default
        the model's own."""
        positions, _ = self.nodes[name][3]
        to = np.linalg.inv(frame) @ self.World(name) if frame is not None else self.World(name)
        flat = np.c_[positions.reshape(-1, 3), np.ones(positions.size // 3)] @ to.T
        return flat[:, :3].reshape(-1, 3, 3)

    def Pad(self):
        """The node the dial lies on: the touchpad, or the thumbstick of a controller without one."""
        return "touchpad" if "touchpad" in self.nodes else "thumbstick"


@pytest.fixture(scope="module", params=NAMES)
def model(request):
    return Model(request.param)


def test_the_dial_hangs_on_a_pivot_at_the_pad_centre(model):
    assert model.up_axis == "Y_UP"
    pivot = model.Parent("trackpad")
    assert pivot == model.Parent("arrow") == "dial"
    # Below the part it lies on, so it moves with it: the pad that sinks when pressed, or the
    # stick of the controllers without a pad.
    assert model.Parent(pivot) == model.Pad()
    assert model.Pad() == ("thumbstick" if model.name.startswith("OculusTouch") else "touchpad")
    np.testing.assert_allclose(model.Local("trackpad"), np.eye(4), atol=1e-9)
    np.testing.assert_allclose(model.Local("arrow"), np.eye(4), atol=1e-9)
    frame = model.World(pivot)
    # x to the right, y forward (-z of the controller), z out of the pad (+y).
    np.testing.assert_allclose(frame[:3, :3], [[1, 0, 0], [0, 0, 1], [0, -1, 0]], atol=1e-9)
    pad = model.Corners(model.Pad()).reshape(-1, 3)
    low, high = pad.min(axis=0), pad.max(axis=0)
    centre = frame[:3, 3]
    assert centre[0] == pytest.approx((low[0] + high[0]) / 2, abs=1e-7)
    assert centre[2] == pytest.approx((low[2] + high[2]) / 2, abs=1e-7)
    assert 0.0 < centre[1] - high[1] <= 0.001


def test_the_disc_is_thin_centred_two_sided_and_inside_the_pad(model):
    frame = model.World("dial")
    disc = model.Corners("trackpad", frame)
    points = disc.reshape(-1, 3)
    radius = np.hypot(points[:, 0], points[:, 1])
    np.testing.assert_allclose(points[:, :2].mean(axis=0), 0.0, atol=1e-6)
    pad = model.Corners(model.Pad()).reshape(-1, 3)
    half = min(pad[:, 0].max() - pad[:, 0].min(), pad[:, 2].max() - pad[:, 2].min()) / 2
    assert 0.8 * half < radius.max() < half
    assert np.abs(points[:, 2]).max() < 0.0005
    # Both faces are covered: the triangles facing +z and those facing -z each fill the disc.
    edges = np.cross(disc[:, 1] - disc[:, 0], disc[:, 2] - disc[:, 0])
    area_up = edges[edges[:, 2] > 0, 2].sum() / 2
    area_down = -edges[edges[:, 2] < 0, 2].sum() / 2
    full = np.pi * radius.max() ** 2
    assert area_up == pytest.approx(full, rel=0.02)
    assert area_down == pytest.approx(full, rel=0.02)
    # At rest the whole picture lies above the pad and within its outline.
    top = pad[:, 1].max()
    for name in DIAL_NODES - {"dial"}:
        corners = model.Corners(name).reshape(-1, 3)
        assert corners[:, 1].min() > top - 0.0002, name
        for axis in (0, 2):
            assert pad[:, axis].min() < corners[:, axis].min() and corners[:, axis].max() < pad[:, axis].max(), name


def test_the_marks_point_forward_on_the_top_face_and_back_on_the_back(model):
    frame = model.World("dial")
    disc_top = np.abs(model.Corners("trackpad", frame)[..., 2]).max()
    for name in ("trackpad_notch", "arrow"):
        points = model.Corners(name, frame).reshape(-1, 3)
        assert np.abs(points[:, 2]).min() >= disc_top - 1e-9, name + " lies above its face"
        for face in (1, -1):
            mine = points[points[:, 2] * face > 0]
            assert len(mine) > 0, name
            # The mark lies on the y axis, forward (+y) on the top face.
            middle = mine.mean(axis=0)
            assert abs(middle[0]) < 1e-6 and middle[1] * face > 0, (name, face)
    assert model.Parent("trackpad_notch") == model.Parent("trackpad_ticks") == "trackpad"


def test_every_triangle_faces_the_way_its_normals_point(model):
    for name, (_, _, _, triangles) in model.nodes.items():
        if triangles is None:
            continue
        positions, normals = triangles
        facing = np.cross(positions[:, 1] - positions[:, 0], positions[:, 2] - positions[:, 0])
        assert (np.einsum("ij,ij->i", facing, normals.mean(axis=1)) > 0).all(), name
