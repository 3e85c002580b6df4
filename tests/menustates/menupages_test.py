# The VR menu pages in resources/Menus, read with Python's own XML parser: each is well-formed,
# has a body, holds every element name its menu looks up, with the class and action the menu
# relies on, and names only colour variables that the colour file defines.
import os
import xml.etree.ElementTree as ET

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MENUS = os.path.join(ROOT, "resources", "Menus")

# page -> {element name: (class or None, action or None)}
PAGES = {
    "RadialMenu.xml": {},
    "MainMenu.xml": {
        "ConfirmButton": ("Button", "confirm_selection"),
        "FirstProjectButton": ("Button", "first_project"),
        "SecondProjectButton": ("Button", "second_project"),
        "ButtonIconCheckBox": ("CheckBox", "icon_view"),
        "CurrentDirLabel": ("Label", None),
        "BackButton": ("Button", "previous_dir"),
        "ScrollList": ("ScrollWindow", None),
        "Content": (None, None),
        "FirstProjectIcon": (None, None),
        "SecondProjectIcon": (None, None),
        "Background": (None, None),
        "SortingButtons": (None, None),
        "filterContainer": (None, None),
    },
    "MainMenuButtonTemplate.xml": {
        "Button": ("Button", "dense_voxel_action"),
        "thumbnailContainer": (None, None),
        "thumbnail": (None, None),
        "ButtonLabel": ("Label", None),
        "Gray": (None, None),
        "lock": (None, None),
        "Number": ("Label", None),
    },
    "AlphabetButtonTemplate.xml": {"Button": ("Button", "letter"), "ButtonLabel": ("Label", None)},
    "FilterCheckBoxTemplate.xml": {},
    "HelpMenu.xml": {"ScrollList": ("ScrollWindow", None), "HelpExit": ("Button", "help_exit")},
    "HelpMenuButtonTemplate.xml": {"Button": ("Button", "help_menu_action"), "ButtonLabel": ("Label", None)},
    "Toolbar.xml": {
        "ToolList": (None, None),
        "ToolButtomTemplate": ("Button", None),
        "ToolButtomLabel": ("Label", None),
        "RightToolLabel": (None, None),
        "LeftToolLabel": (None, None),
        "RestrictedToolLabelTop": (None, None),
        "RestrictedToolLabelBottom": (None, None),
    },
    "Toolmenu.xml": {
        "ToolNameRight": ("Label", None),
        "ToolIconRight": (None, None),
        "UserContentRight": (None, None),
        "ToolNameLeft": ("Label", None),
        "ToolIconLeft": (None, None),
        "UserContentLeft": (None, None),
        "MinimizeMaximize": ("Label", None),
    },
}


def colour_names():
    tree = ET.parse(os.path.join(MENUS, "_ColorVariables.xml"))
    return {c.get("name") for c in tree.getroot().iter("color")}


def elements_by_name(body):
    found = {}
    for node in [body] + list(body.iter("element")):
        found.setdefault(node.get("name"), node)
    return found


@pytest.mark.parametrize("page", sorted(PAGES))
def test_page_holds_the_names_its_menu_looks_up(page):
    tree = ET.parse(os.path.join(MENUS, page))
    body = tree.getroot().find("body")
    assert body is not None, page
    found = elements_by_name(body)
    for name, (cls, action) in PAGES[page].items():
        assert name in found, (page, name)
        if cls is not None:
            assert found[name].get("class") == cls, (page, name, found[name].get("class"))
        if action is not None:
            assert found[name].get("action") == action, (page, name, found[name].get("action"))
    colours = colour_names()
    for proxy in body.iter("proxy"):
        colour = proxy.get("color", "")
        if colour.startswith("$"):
            assert colour[1:] in colours, (page, colour)


def test_main_menu_nests_the_filter_container_and_sends_every_action_of_its_table():
    body = ET.parse(os.path.join(MENUS, "MainMenu.xml")).getroot().find("body")
    background = [e for e in body.iter("element") if e.get("name") == "Background"][0]
    sorting = [e for e in background.iter("element") if e.get("name") == "SortingButtons"][0]
    assert any(e.get("name") == "filterContainer" for e in sorting.iter("element"))
    actions = {e.get("action") for e in body.iter("element")}
    for action in ["mm_config", "mm_help", "previous_dir", "sort_name", "icon_view", "select_multiple",
                   "first_project", "second_project", "confirm_selection"]:
        assert action in actions, action


def test_radial_menu_starts_with_five_buttons_whose_children_draw():
    body = ET.parse(os.path.join(MENUS, "RadialMenu.xml")).getroot().find("body")
    buttons = body.findall("element")[:5]
    assert len(buttons) == 5
    for button in buttons:
        assert button.find("proxy") is not None, button.get("name")
        children = button.findall("element")
        assert children and all(child.find("proxy") is not None for child in children), button.get("name")


def test_tool_button_template_gives_a_pitch():
    # The tool bar's pitch is the template's first constraint plus its last; the third and the
    # fourth are the offsets the machine rewrites (top, then left).
    body = ET.parse(os.path.join(MENUS, "Toolbar.xml")).getroot().find("body")
    template = elements_by_name(body)["ToolButtomTemplate"]
    keys = list(template.find("position").attrib)
    assert len(keys) >= 4
    assert keys[2].startswith("top.") and keys[3].startswith("left."), keys
    pitch = float(template.find("position").get(keys[0])) + float(template.find("position").get(keys[-1]))
    assert pitch > 0
