# The cut plane tool's menu pages, read with Python's own XML parser: every element the menu
# handler looks up is there once, of the kind it is used as, sending the action the handler
# listens for; the list row carries the slot argument on both of its buttons and its delete
# button holds the progress bar.
import os
import xml.etree.ElementTree as ET

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
MENUS = os.path.join(ROOT, "resources", "Menus")

# name: (class, action or None)
MENU = {
    "settingsTab": ("Button", "settingsTab"),
    "cutsTab": ("Button", "cutsTab"),
    "settingsTabContent": ("Static", None),
    "cutsTabContent": ("Static", None),
    "SettingsLabel": ("Label", None),
    "CutsLabel": ("Label", None),
    "cut_list_container": ("ScrollWindow", None),
    "slab_clipping_checkbox": ("CheckBox", "slab_clipping"),
    "head_slab_checkbox": ("CheckBox", "head_slab"),
    "slab_width_slider": ("Slider", "slab_width"),
    "slab_width_value": ("Label", None),
    "show_patch_checkbox": ("CheckBox", "data_patch"),
    "patch_size_slider": ("Slider", "cut_patch_size"),
    "patch_size_value": ("Label", None),
    "snap_to_axis_checkbox": ("CheckBox", "snap_to_axis"),
    "show_all_checkbox": ("CheckBox", "show_all"),
}
ITEM = {
    "item_root": ("Button", "select_cut"),
    "item_name": ("Label", None),
    "delete_item": ("Button", "delete_item"),
    "item_color": ("Static", None),
    "delete_progress": ("Static", None),
}


def elements(path):
    return ET.parse(os.path.join(MENUS, path)).getroot().iter("element")


@pytest.mark.parametrize("path,expected", [("CutPlaneToolMenu.xml", MENU), ("CutPlaneItemTemplate.xml", ITEM)])
def test_named_elements_send_the_handlers_actions(path, expected):
    found = {}
    for element in elements(path):
        name = element.get("name")
        if name in expected:
            assert name not in found, f"{name} twice in {path}"
            found[name] = (element.get("class"), element.get("action"))
    assert found == expected


def test_tab_buttons_carry_an_active_line():
    root = ET.parse(os.path.join(MENUS, "CutPlaneToolMenu.xml")).getroot()
    for tab in ("settingsTab", "cutsTab"):
        button = [e for e in root.iter("element") if e.get("name") == tab][0]
        assert [c.get("name") for c in button.findall("element")].count("ActiveLine") == 1


def test_row_buttons_take_a_slot_and_the_bar_sits_in_the_delete_button():
    by_name = {e.get("name"): e for e in elements("CutPlaneItemTemplate.xml")}
    for button in ("item_root", "delete_item"):
        assert by_name[button].get("argument") == "0"
    assert "delete_progress" in [c.get("name") for c in by_name["delete_item"].iter("element")]
    assert by_name["delete_progress"].find("position").get("width.rel") == "0"
