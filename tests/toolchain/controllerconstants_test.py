# The shipped "ControllerConstants.xml", read with Python's own XML parser and checked with
# xmllint: well-formed, both colours, every label the drawing looks up for every headset family
# and hand (button labels) and the touch-pad labels, values of four finite numbers, and texts
# only for tools of "Toolchain.xml".
import math
import os
import subprocess
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONSTANTS = os.path.join(ROOT, "resources", "ControllerConstants.xml")
TOOLCHAIN = os.path.join(ROOT, "resources", "Toolchain.xml")

FAMILIES = ["vive", "oculus_r", "oculus_l", "win_r", "win_l"]
BUTTONS = ["_menu", "_grip", "_trigger", "_dial"]
RADIAL = ["_up", "_down", "_left", "_right", "_center"]


def table():
    root = ET.parse(CONSTANTS).getroot()
    values = {}
    for v in root.find("colors").findall("vec4"):
        values[v.get("name")] = v.get("value")
    offsets = root.find("offsets")
    for group in offsets.findall("device") + offsets.findall("component"):
        for v in group.findall("vec4"):
            values[group.get("name") + v.get("name")] = v.get("value")
    return root, values


def test_well_formed():
    subprocess.run(["xmllint", "--noout", CONSTANTS], check=True)


def test_every_label_has_its_offsets():
    _, values = table()
    wanted = ["font_color", "bg_color"]
    for family in FAMILIES:
        for button in BUTTONS:
            wanted += [family + button + "_offset", family + button + "_ref_offset"]
    for button in RADIAL:
        wanted += ["radialMenu" + button + "_offset", "radialMenu" + button + "_ref_offset"]
    missing = [k for k in wanted if k not in values]
    assert not missing
    for key, text in values.items():
        numbers = [float(x) for x in text.split()]
        assert len(numbers) == 4 and all(math.isfinite(x) for x in numbers), key


def test_texts_belong_to_tools():
    root, _ = table()
    toolchain = ET.parse(TOOLCHAIN).getroot()
    names = {t.get("name") for t in toolchain.findall("tool") + toolchain.findall("premium_tool")}
    for tool in root.find("strings").findall("tool"):
        assert tool.get("name") in names
        for s in tool.findall("string"):
            assert s.get("name").endswith("_str")
            assert s.get("name")[: -len("_str")] in BUTTONS
            assert s.get("value")
