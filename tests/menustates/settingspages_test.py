# The pages of the configuration menu and the transfer-function editor, read with Python's own
# XML parser: each is well-formed, every control the menus look up is there with the class and
# action they rely on, every action a handler listens for is sent by some control, and only
# colour variables the colour file defines are named. The shipped presets are read with
# Python's json module.
import json
import os
import xml.etree.ElementTree as ET

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESOURCES = os.path.join(ROOT, "resources")
MENUS = os.path.join(RESOURCES, "Menus")

CHECK = "CheckBox"
SLIDER = "Slider"
LABEL = "Label"
BUTTON = "Button"

GENERAL_CHECKS = {
    "check_swc_loop": "loop_control", "check_component_color": "single_color_swc", "scaleBar": "scaleBar",
    "distanceFade": "distanceFade", "RenderToolsForScreenshot": "RenderToolsForScreenshot", "demoMode": "demoMode",
    "cutSWC": "cutSWC", "check_cutMesh": "volaction_cutMesh", "check_interpolateVoxels": "interpolateVoxels",
    "check_renderInsideOfMeshes": "renderInsideOfMeshes", "check_showBoundingBox": "showBoundingBox",
    "check_showCitation": "showCitation", "check_showLabels": "showLabels", "check_watertight": "watertightROI",
    "check_showButtonLabels": "showButtonLabels", "check_colorBlind": "colorBlind",
    "check_easierTouchpadControls": "easierTouchpadControls",
    "check_hideKeyFrameIndicatorsByDefault": "hideKeyFrameIndicatorsByDefault",
    "check_swipeToRotate": "swipeToRotate", "check_enableTexMeshShading": "enableTexMeshShading",
    "check_usePodium": "usePodium", "check_useDifferenceShader": "useDifferenceShader",
}
GENERAL_SLIDERS = {
    "RadiusSizeSlider": ("radius_multiplier_value", "radiusMultiplier"),
    "CutSurfaceOffsetSlider": ("surfaceCutOffset_label", "surfaceCutOffset"),
    "menuBrightnessSlider": ("menuBrightnessValue", "menuBrightness"),
    "headClippingRadiusSlider": ("headClippingRadiusValue", "headClippingRadius"),
    "controllerSmoothingSlider": ("controllerSmoothingValue", "controllerSmoothingSlider"),
}
RENDERING_CHECKS = {
    "check_showSubBoundingBoxes": "showSubBoundingBoxes", "check_forceIsotropicity": "forceIsotropicity",
    "check_enable_fxaa": "enableFXAA", "check_enable_msaa": "enableMSAA",
    "check_enable_greenscreen": "enableGreenScreen", "check_keepTVandFloor": "keepTVandFloor",
    "check_showRoom": "showRoom", "check_manual_brightness": "autoBrightness",
}
RENDERING_SLIDERS = {
    "skyboxBrightnessSlider": ("skyboxBrightnessValue", "skyboxBrightness"),
    "roomBrightnessSlider": ("roomBrightnessValue", "roomBrightness"),
    "FoveationSlider": ("FoveationValue", "Foveation"),
}


def table(checks, sliders, labels=(), buttons=()):
    names = {name: (CHECK, action) for name, action in checks.items()}
    for name, (label, action) in sliders.items():
        names[name] = (SLIDER, action)
        names[label] = (LABEL, None)
    for label in labels:
        names[label] = (LABEL, None)
    for action in buttons:
        names[action] = (None, action)
    return names


# page -> {element name: (class or None, action or None)}; an element named after an action is
# looked up by action instead.
PAGES = {
    "ConfigMenu.xml": {
        "button_generalTab": (BUTTON, "button_generalTab"), "button_octreeTab": (BUTTON, "button_octreeTab"),
        "button_captureTab": (BUTTON, "button_captureTab"), "button_audioTab": (BUTTON, "button_audioTab"),
        "GeneralLabel": (LABEL, None), "OctreeLabel": (LABEL, None), "VideoLabel": (LABEL, None),
        "AudioLabel": (LABEL, None), "ActiveLine": (None, None), "TabContent": (None, None),
        "volaction_close": (BUTTON, "volaction_close"),
    },
    "ConfigMenu_General.xml": dict(table(GENERAL_CHECKS, GENERAL_SLIDERS, ["useDifferenceShaderLabel"],
                                         ["button_startExhibitMode"]), ScrollingList=("ScrollWindow", None)),
    "ConfigMenu_Octree.xml": dict(table(RENDERING_CHECKS, RENDERING_SLIDERS,
                                        ["label_workingset_size", "label_maxdepth", "label_skybox_name",
                                         "label_table", "chair_label"],
                                        ["volaction_inc_workingset", "volaction_dec_workingset",
                                         "volaction_inc_maxdepth", "volaction_dec_maxdepth", "skybox_next",
                                         "skybox_prev", "table_next", "table_prev", "add_chair", "remove_chair"]),
                                  ScrollingList=("ScrollWindow", None)),
    "ConfigMenu_VideoCapture.xml": dict(table({"check_dataQuality": "captureDataQuality", "check_msaa": "useMSAA"},
                                              {"BitRateSlider": ("capture_bitRate_value", "captureBitRate"),
                                               "CameraSmoothingSlider": ("camera_smoothing_value",
                                                                         "captureCameraSmoothing")},
                                              ["label_current_capture_mode", "label_current_resolution",
                                               "label_current_framerate"],
                                              ["vidcapture_increase_state", "vidcapture_decrease_state",
                                               "vidcapture_increase_resolution", "vidcapture_decrease_resolution",
                                               "vidcapture_increase_framerate", "vidcapture_decrease_framerate",
                                               "stereoResolution", "captureResolution"]),
                                        ScrollingList=("ScrollWindow", None)),
    "ConfigMenu_Audio.xml": dict(table({"check_useSpatialAudio": "useSpatialAudio"}, {}, [],
                                       ["button_audioOutputTest"]),
                                 ScrollingList=("ScrollWindow", None),
                                 audio_input_list_container=("ScrollWindow", None),
                                 audio_output_list_container=("ScrollWindow", None),
                                 **{"input%d" % i: (None, None) for i in range(1, 6)}),
    "AudioInputListItem.xml": {"item_root": (BUTTON, "select_audio_input"), "item_name": (LABEL, None)},
    "AudioOutputListItem.xml": {"item_root": (BUTTON, "select_audio_output"), "item_name": (LABEL, None)},
    "TransferFunctionMenu.xml": {
        "Background": (None, None), "body": (None, None), "TransferFunctionMenu": (None, None),
        "TransferFunctionColorMenu": (None, None), "TransferFunctionPresetMenu": (None, None),
        "TransferFunctionHistogram": ("Histogram", None), "ColorSlider": ("MultiSlider", "colorSliderChange"),
        "RemoveOpacityAnchorLabel": (LABEL, None), "PresetOptions": (None, None), "PresetWindow": (None, None),
        "ColorMenuBackground": (None, None), "ColorPicker": (None, "dragColor"), "ColorPickerCursor": (None, None),
        "HueSlider": (SLIDER, "slide_hue"), "ColorPreview": (None, None), "EditColorPreview": (None, None),
        "EditColorLabels": (None, None), "EditSliderButtons": (None, None), "AddButton": (BUTTON, "addColor"),
        "dragHistogram": (None, "dragHistogram"),
        **{a: (BUTTON, a) for a in ["transferFunction_exit", "closeMenu", "openColorMenu", "openPresetMenu",
                                    "editColor", "removeColor", "removeOpacityAnchor", "savePreset",
                                    "applyDefaultPreset", "clearPreset", "previousPresetPage", "nextPresetPage"]},
    },
    "MultiSliderAnchorTemplate.xml": {"SliderAnchor": (None, None), "SliderValue": (None, None),
                                      "SliderButton": (BUTTON, None), "SliderButtonBackground": (None, None)},
    "PresetMenuButtonTemplate.xml": {"Button": (BUTTON, "applyPreset"), "ButtonLabel": (LABEL, None)},
}


def colour_names():
    tree = ET.parse(os.path.join(MENUS, "_ColorVariables.xml"))
    return {c.get("name") for c in tree.getroot().iter("color")}


@pytest.mark.parametrize("page", sorted(PAGES))
def test_page_holds_the_controls_its_menu_uses(page):
    body = ET.parse(os.path.join(MENUS, page)).getroot().find("body")
    assert body is not None, page
    nodes = [body] + list(body.iter("element"))
    by_name, by_action = {}, {}
    for node in nodes:
        by_name.setdefault(node.get("name"), node)
        if node.get("action"):
            by_action.setdefault(node.get("action"), node)
    for name, (cls, action) in PAGES[page].items():
        node = by_name.get(name)
        if node is None and action == name:
            node = by_action.get(name)
        assert node is not None, (page, name)
        if cls is not None:
            assert node.get("class") == cls, (page, name, node.get("class"))
        if action is not None:
            assert node.get("action") == action, (page, name, node.get("action"))
    colours = colour_names()
    for proxy in body.iter("proxy"):
        colour = proxy.get("color", "")
        if colour.startswith("$"):
            assert colour[1:] in colours, (page, colour)


def test_colour_variables_the_menus_paint_with_exist():
    colours = colour_names()
    for name in ["Background", "FaintBackground", "Accent", "AccentSolid"]:
        assert name in colours, name


def test_shipped_presets_are_objects_of_numeric_anchors():
    with open(os.path.join(RESOURCES, "transferFunctionDefaultPresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    assert isinstance(presets, dict) and presets
    for name, preset in presets.items():
        assert set(preset) == {"colors", "opacity"}, name
        for entry in preset["colors"]:
            assert 0 <= entry["step"] <= 1 and len(entry["color"]) == 3, (name, entry)
            assert all(0 <= c <= 1 for c in entry["color"]), (name, entry)
        for entry in preset["opacity"]:
            assert 0 <= entry["step"] <= 1 and 0 <= entry["value"] <= 1, (name, entry)
