# The shipped "Toolchain.xml", read with Python's own XML parser and checked with xmllint: it is
# well-formed, names only the system's component classes (and each of them), holds the tools the
# toolchain asks for by name, and every scene names controller models whose sources carry the
# nodes the scene looks for; the pressed pad moves the "touchpad" and no part moves the dial
# picture.
import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLCHAIN = os.path.join(ROOT, "resources", "Toolchain.xml")

CLASSES = """DefaultToolScene DefaultToolDevices DefaultToolMenuAction DefaultToolObjectMover TeleportComponent
LinePointerComponent TransformationTool CutPlane CutPlaneToolScene SWCToolScene SWCToolLogic CountingToolScene
CountingToolLogic MeasuringToolLogic MeasuringToolScene RoiToolLogic RoiToolScene RoiToolMenuHandler
CoordinateReaderScene OnionTrackerToolLogic OnionTrackerToolScene DecoratorToolScene DecoratorToolLogic
MeshSelectorToolLogic MeshCorrectorToolLogic MeshCorrectorToolScene PointTracerLogic PointTracerToolScene
CameraToolLogic MultivariateDataToolLogic MultivariateDataToolMenuHandler VoiceRecorderToolLogic
VoiceRecorderToolMenuHandler RadialMenuComponent MultiplayerToolMenuHandler MultiplayerToolLogic
SwipeControlComponent LabelToolLogic KeyFrameToolLogic KeyFrameToolScene KeyFrameToolMenuHandler ProofreadToolLogic
ProofreadToolScene MeshReviewToolLogic MeshReviewToolScene MeshReviewToolMenuHandler DVIDSliceToolLogic
DVIDSliceToolScene DVIDSliceToolMenuHandler DroneDirectorToolLogic DroneDirectorToolScene
DroneDirectorToolMenuHandler RayCasterToolLogic RayCasterToolMenuHandler NarratorToolLogic NarratorToolMenuHandler
SWCToolMenuHandler TransformationToolMenuHandler TransformationToolScene CutPlaneToolMenuHandler
CountingToolMenuHandler MeasuringToolMenuHandler CoordinateToolMenuHandler OnionTrackerToolMenuHandler
DecoratorToolMenuHandler MeshSelectorToolMenuHandler MeshCorrectorToolMenuHandler PointTracerToolMenuHandler
DrawingToolLogic DrawingToolMenuHandler""".split()

# Scene classes end in "Scene"; a tool has at most one, and one menu handler.
SCENES = {c for c in CLASSES if c.endswith("Scene")}
HANDLERS = {c for c in CLASSES if c.endswith("MenuHandler")}


@pytest.fixture(scope="module")
def tools():
    return ET.parse(TOOLCHAIN).getroot().findall("tool") + ET.parse(TOOLCHAIN).getroot().findall("premium_tool")


def test_xmllint_finds_the_file_well_formed():
    assert len(CLASSES) == 70 and len(set(CLASSES)) == 70
    assert len(SCENES) == 17 and len(HANDLERS) == 22
    result = subprocess.run(["xmllint", "--noout", TOOLCHAIN], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_only_and_every_class_of_the_system_is_named(tools):
    named = [c.get("class") for tool in tools for c in tool.findall("component")]
    assert set(named) - set(CLASSES) == set()
    assert set(CLASSES) - set(named) == set()
    for tool in tools:
        classes = [c.get("class") for c in tool.findall("component")]
        assert len(classes) == len(set(classes)), tool.get("name")
        assert len([c for c in classes if c in SCENES]) == 1, tool.get("name")
        assert len([c for c in classes if c in HANDLERS]) <= 1, tool.get("name")
        for component in tool.findall("component"):
            assert component.get("inputmode") in ("queue", "always"), tool.get("name")
            assert re.fullmatch(r"-?\d+", component.get("priority")), tool.get("name")


def test_the_tools_the_toolchain_names_are_there(tools):
    names = [tool.get("name") for tool in tools]
    assert len(names) == len(set(names))
    assert "transformTool" in names and "CutplaneTool" in names
    assert [t.get("displayName") for t in tools].count("KeyFrame Tool") == 1
    orders = [int(tool.get("order")) for tool in tools]
    assert len(orders) == len(set(orders))
    for tool in tools:
        assert tool.get("displayName") and tool.get("icon") and tool.get("voiceCmd"), tool.get("name")
        assert tool.find("description").get("text"), tool.get("name")
    transform = next(t for t in tools if t.get("name") == "transformTool")
    assert "TeleportComponent" in [c.get("class") for c in transform.findall("component")]


def objects(model):
    """The node names of a shipped model's COLLADA source."""
    folder, name = model.split("/")[-2:]
    source = os.path.join(ROOT, "resources-src", "models", folder, name.replace(".bdae", ".dae"))
    namespace = {"c": "http://www.collada.org/2005/11/COLLADASchema"}
    return {node.get("name") for node in ET.parse(source).getroot().iterfind(".//c:node", namespace)}


# The dial picture's nodes, which the dial scenes pose themselves: no moving part may move them.
DIAL_PICTURE = {"dial", "trackpad", "trackpad_ticks", "trackpad_notch", "arrow"}


def test_every_scene_names_models_with_the_nodes_it_reads(tools):
    keys = ["viveModel", "oculusModelLeft", "oculusModelRight", "windowsModelLeft", "windowsModelRight"]
    for tool in tools:
        scene = next(c for c in tool.findall("component") if c.get("class") in SCENES)
        handle = scene.find("handlePrimary")
        parameters = {p.get("name"): p for p in handle.findall("parameter")}
        assert set(keys) <= set(parameters), tool.get("name")
        nodes = set()
        for key in keys:
            assert parameters[key].get("type") == "string"
            found = objects(parameters[key].get("value"))
            assert {"body", "body_highlight", "track_pip_group1", "trigger", "indicator"} <= found, key
            nodes |= found
        parts = handle.find("MovingParts").findall("part")
        assert parts, tool.get("name")
        for part in parts:
            p = {q.get("name"): q for q in part.findall("parameter")}
            assert p["node"].get("value") in nodes, (tool.get("name"), p["node"].get("value"))
            assert p["node"].get("value") not in DIAL_PICTURE, (tool.get("name"), p["node"].get("value"))
            if p["input"].get("value") == "buttonTouchpad":
                assert p["node"].get("value") == "touchpad", tool.get("name")
            assert re.fullmatch(r"axis\d*|button(Menu|Grip|Touchpad|Trigger)", p["input"].get("value"))
            assert p["scale"].get("type") == "float"
