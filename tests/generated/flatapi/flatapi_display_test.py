# VR and display members from a ctypes host: an SWC vertex's fields at full width; the virtual
# display's button masks, modes, transitions and views (a view or controller it does not have is
# reported and changes nothing); the VR selector asked for a headset when our runtime layer has
# none (it stays at the desktop prompt); the screen saver's exhibit mode; every null argument
# reported with its type and the member not called.
import ctypes

import pytest

from flatapi_fixtures import core  # noqa: F401 (fixture)

NULL = None


def null(message):
    return [("argument-null", message, None)]


def out_of_range(message, parameter):
    return [("argument-out-of-range", message, parameter)]


VIEWS = "the virtual display's views are 0 to 7"
HANDS = "the controllers are 0 and 1"


def test_a_vertex_keeps_every_field_at_its_width(fresh):
    vertex = fresh("CSharp_new_Vertex__SWIG_1", "p:")
    for field, kind, value in [("id", "q", 2 ** 40 + 7), ("id", "q", -(2 ** 63)), ("id", "q", 4294967296),
                               ("x", "d", 0.3), ("y", "d", -1e300), ("z", "d", 1.9),
                               ("radius", "f", 0.5), ("radius", "f", -2.25), ("type", "i", 7), ("type", "i", -1)]:
        fresh("CSharp_Vertex_%s_set" % field, "v:p" + kind, vertex, value)
        assert fresh("CSharp_Vertex_%s_get" % field, kind + ":p", vertex) == value, (field, value)
    for given, read in [(1, 1), (0, 0), (2, 1), (256, 1)]:
        fresh("CSharp_Vertex_visited_set", "v:pu", vertex, given)
        assert fresh("CSharp_Vertex_visited_get", "u:p", vertex) & 0xFF == read, given
    fresh("CSharp_delete_Vertex", "v:p", vertex)


@pytest.mark.parametrize("button, mask", [(0, 1), (1, 2), (2, 28), (3, 32), (4, 0), (7, 0), (-1, 0)])
def test_the_mouse_button_masks(fresh, button, mask):
    assert fresh("CSharp_VirtualDisplay_GetMask", "u:i", button) & 0xFF == mask


@pytest.fixture
def display(fresh):
    handle = fresh("CSharp_new_VirtualDisplay", "p:")
    yield handle
    fresh("CSharp_delete_VirtualDisplay", "v:p", handle)


def test_modes_transitions_and_views(fresh, display):
    for mode in (1, 0):
        fresh("CSharp_VirtualDisplay_SetMode", "v:pi", display, mode)
        assert fresh("CSharp_VirtualDisplay_GetMode", "i:p", display) == mode
    fresh("CSharp_VirtualDisplay_StartTransitionToDedicatedMode", "v:p", display)
    assert fresh("CSharp_VirtualDisplay_GetTransitionState", "i:p", display) == 2
    fresh("CSharp_VirtualDisplay_StartTransitionToNormalMode", "v:p", display)
    assert fresh("CSharp_VirtualDisplay_GetTransitionState", "i:p", display) == 3

    # In the normal mode views 1 and 2 show; hiding one leaves the others as they were, and
    # showing it again brings it back.
    before = [fresh("CSharp_VirtualDisplay_IsViewVisible", "u:pi", display, v) & 0xFF for v in range(8)]
    assert before[1] == before[2] == 1
    fresh("CSharp_VirtualDisplay_SetViewVisible", "v:piu", display, 2, 0)
    after = [fresh("CSharp_VirtualDisplay_IsViewVisible", "u:pi", display, v) & 0xFF for v in range(8)]
    assert after == before[:2] + [0] + before[3:]
    fresh("CSharp_VirtualDisplay_SetViewVisible", "v:piu", display, 2, 1)
    expected = before
    assert [fresh("CSharp_VirtualDisplay_IsViewVisible", "u:pi", display, v) & 0xFF for v in range(8)] == expected
    assert fresh.take() == []
    # Views the display does not have: reported, nothing changes.
    for view in (-1, 8, 1000):
        fresh("CSharp_VirtualDisplay_SetViewVisible", "v:piu", display, view, 1)
        assert fresh.take() == out_of_range(VIEWS, "view"), view
        assert fresh("CSharp_VirtualDisplay_IsViewVisible", "u:pi", display, view) & 0xFF == 0
        assert fresh.take() == out_of_range(VIEWS, "view"), view
        for export in ("CSharp_VirtualDisplay_GetFrameBuffer", "CSharp_VirtualDisplay_GetProjectionMatrix",
                       "CSharp_VirtualDisplay_GetSurface"):
            assert fresh(export, "p:pi", display, view) is None, export
            assert fresh.take() == out_of_range(VIEWS, "view"), export
        for export in ("CSharp_VirtualDisplay_Bind", "CSharp_VirtualDisplay_DrawCursor"):
            fresh(export, "v:pi", display, view)
            assert fresh.take() == out_of_range(VIEWS, "view"), export
    assert [fresh("CSharp_VirtualDisplay_IsViewVisible", "u:pi", display, v) & 0xFF for v in range(8)] == expected

    # Controllers: 0 and 1; the kept intersection is -1 after a release.
    for hand in (0, 1):
        fresh("CSharp_VirtualDisplay_HideCursor", "v:pi", display, hand)
        fresh("CSharp_VirtualDisplay_ReleaseCursor", "v:pi", display, hand)
        assert fresh("CSharp_VirtualDisplay_GetPrevIntersection", "i:pi", display, hand) == -1
    for hand in (-1, 2):
        for export in ("CSharp_VirtualDisplay_HideCursor", "CSharp_VirtualDisplay_ReleaseCursor"):
            fresh(export, "v:pi", display, hand)
            assert fresh.take() == out_of_range(HANDS, "hand"), (export, hand)
        assert fresh("CSharp_VirtualDisplay_GetPrevIntersection", "i:pi", display, hand) == -1
        assert fresh.take() == out_of_range(HANDS, "hand")

    dpi = fresh("CSharp_VirtualDisplay_GetDPI", "p:p", display)
    assert dpi
    fresh("CSharp_delete_vec2", "v:p", dpi)
    transform = fresh("CSharp_VirtualDisplay_GetHandleObjectTransfrom", "p:p", display)
    assert transform
    fresh("CSharp_delete_mat4", "v:p", transform)
    fresh("CSharp_VirtualDisplay_TrigerFadeOut", "v:p", display)
    fresh("CSharp_VirtualDisplay_ResetPosition", "v:p", display)
    fresh("CSharp_VirtualDisplay_ChangeWristMenuWidthHeight", "v:pf", display, ctypes.c_float(1.5))
    fresh("CSharp_VirtualDisplay_SetEnabled", "v:pu", display, 1)
    fresh("CSharp_delete_GUIScreen", "v:p", NULL)
    fresh("CSharp_delete_IVRPtr", "v:p", NULL)


def test_null_arguments_of_the_display(fresh, display):
    vec3 = fresh("CSharp_new_vec3", "p:fff", ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(1))
    ivec2 = fresh("CSharp_new_ivec2", "p:ii", 800, 600)
    vec2 = fresh("CSharp_new_vec2", "p:ff", ctypes.c_float(1.175), ctypes.c_float(0.4))
    cases = [
        ("CSharp_VirtualDisplay_Init", "v:pppiipfp", (NULL, NULL, 30, 2, NULL, ctypes.c_float(0.5), ivec2),
         "Attempt to dereference null glm::vec2"),
        ("CSharp_VirtualDisplay_Init", "v:pppiipfp", (NULL, NULL, 30, 2, vec2, ctypes.c_float(0.5), NULL),
         "Attempt to dereference null glm::ivec2"),
        ("CSharp_VirtualDisplay_SetHandleObject", "v:pp", (NULL,), "Attempt to dereference null InteractivePointPtr"),
        ("CSharp_VirtualDisplay_SetHandleObjectTransform", "v:pp", (NULL,), "glm::mat4 const & type is null"),
        ("CSharp_VirtualDisplay_SetControllers", "v:ppp", (NULL, NULL),
         "Attempt to dereference null SB::VR::IControllerPtr"),
        ("CSharp_VirtualDisplay_GetIntersection__SWIG_0", "p:ppu", (NULL, 0),
         "Attempt to dereference null SB::VR::IControllerPtr"),
        ("CSharp_VirtualDisplay_GetIntersection__SWIG_1", "p:pppi", (NULL, vec3, 0),
         "Attempt to dereference null glm::vec3"),
        ("CSharp_VirtualDisplay_GetIntersection__SWIG_1", "p:pppi", (vec3, NULL, 0),
         "Attempt to dereference null glm::vec3"),
        ("CSharp_VirtualDisplay_CursorDown", "v:pp", (NULL,), "Attempt to dereference null MenuViewIntersection"),
        ("CSharp_VirtualDisplay_CursorMove", "v:pp", (NULL,), "Attempt to dereference null MenuViewIntersection"),
        ("CSharp_VirtualDisplay_CursorUp", "v:pp", (NULL,), "Attempt to dereference null MenuViewIntersection"),
        ("CSharp_VirtualDisplay_SetScreenSize", "v:pp", (NULL,), "SB::ScreenBufferSizes const & type is null"),
    ]
    for export, signature, arguments, message in cases:
        result = fresh(export, signature, display, *arguments)
        assert result in (None, 0), export
        assert fresh.take() == null(message), export
    for handle, kind in [(vec3, "vec3"), (ivec2, "ivec2"), (vec2, "vec2")]:
        fresh("CSharp_delete_" + kind, "v:p", handle)


def test_the_vr_selector_stays_at_the_prompt_without_a_headset(fresh, core):
    selector = fresh("CSharp_new_VRSelector", "p:p", core)
    for state in (0, 1):
        assert fresh("CSharp_VRSelector_TrySetState", "u:pi", selector, state) & 0xFF == 1
        assert fresh("CSharp_VRSelector_GetCurrentState", "i:p", selector) == state
        assert fresh("CSharp_VRSelector_ShouldUseVirtualDisplay", "u:p", selector) & 0xFF == 0
        assert fresh("CSharp_VRSelector_ShouldUseHeadTrackedPointer", "u:p", selector) & 0xFF == 0
    # Our runtime layer reports no headset: both runtimes fall back to the prompt.
    for state in (3, 2):
        assert fresh("CSharp_VRSelector_TrySetState", "u:pi", selector, state) & 0xFF == 0, state
        assert fresh("CSharp_VRSelector_GetCurrentState", "i:p", selector) == 1, state
        assert fresh("CSharp_VRSelector_ShouldUseVirtualDisplay", "u:p", selector) & 0xFF == 0
    device = fresh("CSharp_VRSelector_GetVR", "p:p", selector)
    assert device
    fresh("CSharp_delete_IVRPtr", "v:p", device)
    for value in (1, 0):
        fresh("CSharp_VRSelector_SetIsHidden", "v:pu", selector, value)
        assert fresh("CSharp_VRSelector_GetIsHidden", "u:p", selector) & 0xFF == value
    fresh("CSharp_VRSelector_SetVrOffTimer", "v:pf", selector, ctypes.c_float(2.0))

    # Sizes are checked before the cursor: with both null only the sizes are reported.
    fresh("CSharp_VRSelector_Update", "v:pppf", selector, NULL, NULL, ctypes.c_float(0.016))
    assert fresh.take() == null("SB::ScreenBufferSizes & type is null")
    sizes = fresh("CSharp_new_ScreenBufferSizes", "p:")
    fresh("CSharp_VRSelector_Update", "v:pppf", selector, sizes, NULL, ctypes.c_float(0.016))
    assert fresh.take() == null("Attempt to dereference null glm::vec2")
    fresh("CSharp_delete_ScreenBufferSizes", "v:p", sizes)
    fresh("CSharp_VRSelector_Init", "v:pppp", selector, NULL, NULL, NULL)
    assert fresh.take() == null("Attempt to dereference null std::shared_ptr< Toolchain >")
    for overload, message in [(0, "SB::BasicEvents::OnMouseButtonEvent const & type is null"),
                              (1, "SB::BasicEvents::OnMouseMoveEvent const & type is null"),
                              (2, "SB::BasicEvents::GUIAction const & type is null")]:
        fresh("CSharp_VRSelector_EventReceiver_OnEvent__SWIG_%d" % overload, "v:pp", selector, NULL)
        assert fresh.take() == null(message), overload
    fresh("CSharp_delete_VRSelector", "v:p", selector)
    fresh.take()


def test_the_screen_saver_exhibit_mode(fresh, core):
    saver = fresh("CSharp_new_ScreenSaver", "p:p", core)
    assert fresh("CSharp_ScreenSaver_GetIsScreenSaverOn", "u:p", saver) & 0xFF == 0
    for value in (1, 0, 1):
        fresh("CSharp_ScreenSaver_SetIsExhibitMode", "v:pu", saver, value)
        assert fresh("CSharp_ScreenSaver_GetIsExhibitMode", "u:p", saver) & 0xFF == value
    fresh("CSharp_ScreenSaver_SetToolchain", "v:pp", saver, NULL)
    assert fresh.take() == null("Attempt to dereference null std::shared_ptr< Toolchain >")
    fresh("CSharp_delete_ScreenSaver", "v:p", saver)
    fresh.take()
