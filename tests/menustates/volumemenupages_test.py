# The pages of the volume action menu, the colour switch menu and the wrist menu, read with
# Python's own XML parser: each is well-formed, holds every element name its menu looks up with
# the class and action the menu relies on, draws with shaders that exist, names only colour
# variables the colour file defines, and sends every action of the menu's table that a page
# element sends.
import os
import xml.etree.ElementTree as ET

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MENUS = os.path.join(ROOT, "resources", "Menus")
SHADERS = os.path.join(ROOT, "resources", "shaders")

CHANNEL_BUTTONS = ["GlobalButton", "Channel1Button", "Channel2Button", "Channel3Button", "Channel4Button"]

PAGES = {
    "VolumeActionMenu.xml": {
        "FrameHzSlider": ("ScrubbingSlider", "frameHzSlider"),
        "FrameSlider": ("ScrubbingSlider", "slider_action_frame"),
        "Framelabel": ("Label", None),
        "CheckBoxTemplate": ("CheckBox", "checkbox_action"),
        "ThumbnailBackground": (None, None),
        "SecondThumbnailBackground": (None, None),
        "FirstProjectThumbnail": (None, "first_project_settings"),
        "SecondProjectThumbnail": (None, "second_project_settings"),
        "Background": (None, None),
        "body": (None, None),
        "SliderPanel": (None, None),
        "SliderBox": (None, None),
        "SliderTitlePanel": (None, None),
        "CheckBoxPanel": (None, None),
        "TimeSeriesSettings": (None, None),
        "Save icon": (None, None),
        "PlayPauseCheckBox": ("CheckBox", "volaction_play_movie"),
        "LoopCheckBox": ("CheckBox", "volaction_loop"),
        "FrameHzLabel": ("Label", None),
        "ProjectNameLabel": ("Label", None),
        "TabletOffText": ("Label", None),
        "TabletOnText": ("Label", None),
        "TabletIconBorder": ("CheckBox", "volaction_show_tablet"),
        "LUTPanel": (None, None),
        "LUTList": ("ScrollWindow", None),
        "TFCheckBox": ("CheckBox", "volaction_transferFunction"),
        "Shader Preset 1": (None, "shader_preset"),
        "Shader Preset 2": (None, "shader_preset"),
        "Shader Preset 3": (None, "shader_preset"),
        "Preset 1 Label": ("Label", None),
        "Preset 2 Label": ("Label", None),
        "Preset 3 Label": ("Label", None),
        "CheckBoxLabel": ("Label", None),
    },
    "SliderTemplate.xml": {
        "ScrubbingSlider": ("ScrubbingSlider", "slider_action"),
        "Title": ("Label", None),
        "SliderValue": ("Label", None),
    },
    "DoubleSliderTemplate.xml": {
        "DoubleScrubbingSlider": ("DoubleScrubbingSlider", "double_slider_action"),
        "Title": ("Label", None),
        "SliderValueMin": ("Label", None),
        "SliderValueMax": ("Label", None),
        "AutoWindowButton": ("Button", "auto_window"),
        "AutoThresholdButton": ("Button", "auto_threshold"),
    },
    "ChannelControls.xml": dict(
        {
            "ChannelControlAnchor": (None, None),
            "ChannelButtonsAnchor": (None, None),
            "ChannelSliders": (None, None),
            "ChannelSelectorDivider": (None, None),
            "ChannelSlidersBackground": (None, None),
            "ActiveLine": (None, None),
            "ChannelLabel": ("Label", None),
        },
        **{name: ("Button", "channel_select") for name in CHANNEL_BUTTONS},
        **{name + "Stripe": (None, None) for name in CHANNEL_BUTTONS[1:]},
        **{"Channel%dCheckBox" % i: ("CheckBox", "checkbox_channel_select") for i in range(1, 5)},
    ),
    "DividerTemplate.xml": {},
    "PaletteItemTemplate.xml": {"Palette": ("CheckBox", "palette")},
    "ColorSwitchMenu.xml": dict(
        {
            "ColorsBlock": (None, None),
            "ChannelBlock": (None, None),
            "colorblind_checkbox": ("CheckBox", "color_blind"),
            "ColorSwitchExit": ("Button", "colorSwitch_exit"),
        },
        **{"wire%d" % i: (None, None) for i in range(1, 5)},
        **{"Channel#%d" % i: (None, None) for i in range(1, 5)},
        **{"Channel#%dBackground" % i: (None, None) for i in range(1, 5)},
        **{"EndPoint%d" % i: ("Draggable", None) for i in range(1, 5)},
    ),
    "WristMenu.xml": dict(
        {"CheckboxList_1": (None, None)},
        **{"Checkbox%d" % i: ("CheckBox", "ToggleChn") for i in range(4)},
        **{"Label%d" % i: ("Label", None) for i in range(4)},
    ),
}


def body_of(page):
    body = ET.parse(os.path.join(MENUS, page)).getroot().find("body")
    assert body is not None, page
    return body


def elements_by_name(body):
    found = {}
    for node in [body] + list(body.iter("element")):
        found.setdefault(node.get("name"), node)
    return found


def colour_names():
    tree = ET.parse(os.path.join(MENUS, "_ColorVariables.xml"))
    return {c.get("name") for c in tree.getroot().iter("color")}


@pytest.mark.parametrize("page", sorted(PAGES))
def test_page_holds_the_names_its_menu_looks_up(page):
    body = body_of(page)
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
        shader = proxy.get("shader")
        for suffix in (".vs", ".fs"):
            assert os.path.isfile(os.path.join(SHADERS, shader + suffix)), (page, shader + suffix)


def test_the_menu_colours_exist():
    assert {"Accent", "AccentDark", "Line", "DarkBackground", "FaintBackground", "InactiveGray", "Black"} <= colour_names()


def test_volume_menu_sends_the_actions_of_its_table():
    actions = {e.get("action") for e in body_of("VolumeActionMenu.xml").iter("element")}
    for action in ["volaction_close", "mm_help", "volaction_loop", "volaction_play_movie",
                   "volaction_previous_frame", "volaction_next_frame", "frameHzSlider", "volaction_colorSwitch",
                   "volaction_transferFunction", "slider_action_frame", "volaction_regen_content",
                   "volaction_config", "volaction_save", "volaction_show_tablet", "shader_preset",
                   "first_project_settings", "second_project_settings"]:
        assert action in actions, action


def test_render_controls_nest_as_the_drag_focus_expects():
    # Background > body > SliderPanel > SliderBox: while a slider is held each level keeps only
    # the next one.
    found = elements_by_name(body_of("VolumeActionMenu.xml"))
    chain = ["Background", "body", "SliderPanel", "SliderBox"]
    for parent, child in zip(chain, chain[1:]):
        assert any(e.get("name") == child for e in found[parent].findall("element")), (parent, child)


def test_option_box_template_ends_with_its_horizontal_place():
    template = elements_by_name(body_of("VolumeActionMenu.xml"))["CheckBoxTemplate"]
    keys = list(template.find("position").attrib)
    assert keys[-1].split(".")[0] in ("left", "cleft"), keys


def test_channel_buttons_are_global_then_four_channels_with_their_indices():
    found = elements_by_name(body_of("ChannelControls.xml"))
    buttons = [e.get("name") for e in found["ChannelButtonsAnchor"].findall("element")]
    assert buttons == CHANNEL_BUTTONS
    arguments = [found[name].get("argument") for name in CHANNEL_BUTTONS]
    assert len(set(arguments)) == 5
    for i in range(1, 5):
        box = found["Channel%dCheckBox" % i]
        assert box.get("argument") == str(i - 1)
        assert box in list(found[CHANNEL_BUTTONS[i]].iter("element"))
    # The rows are not inside an element the drag focus hides.
    anchor = found["ChannelControlAnchor"]
    for hidden in ("ChannelButtonsAnchor", "ChannelSelectorDivider", "ChannelSlidersBackground"):
        assert found["ChannelSliders"] not in list(found[hidden].iter("element"))
    assert found["ChannelSliders"] in anchor.findall("element")


def test_colour_switch_has_ten_swatches_and_the_wire_shader():
    found = elements_by_name(body_of("ColorSwitchMenu.xml"))
    swatches = found["ColorsBlock"].findall("element")
    assert len(swatches) == 10
    colours = [tuple(int(v) for v in s.find("proxy").get("color").split(",")) for s in swatches]
    # Red at the top, black at the bottom, white and grey above it.
    assert colours[0][:3] == (255, 0, 0) and colours[9][:3] == (0, 0, 0)
    assert colours[7][:3] == (255, 255, 255)
    for i in range(1, 5):
        assert found["wire%d" % i].find("proxy").get("shader") == "ColorSwitchWire"
    source = open(os.path.join(SHADERS, "ColorSwitchWire.fs")).read()
    assert "u_splineParam" in source


def test_wrist_boxes_send_their_channel():
    found = elements_by_name(body_of("WristMenu.xml"))
    for i in range(4):
        assert found["Checkbox%d" % i].get("argument") == str(i)
