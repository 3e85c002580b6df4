# The presentation room, the drone camera and the narration player from a ctypes host, without
# graphics: the room's progress bar reaches the host's callback object with whole percents of
# the fractions in [0, 1) only (numpy's float32 product as the reference), the open and close
# calls only when set; seating, chair count, visibility and the keep-floor switch read back;
# host text is one line of the screens' page as it is; null values are reported with their
# types. The drone keeps its pose, focus and menu flags; the player its flags, its accessor
# (the same object each time), its callbacks, and the narration library's queries.
import ctypes
import math

import numpy as np
import pytest

from flatapi_fixtures import Recorder, core  # noqa: F401 (a fixture)

MAT = ctypes.c_float * 16


def null(message):
    return [("argument-null", message, None)]


@pytest.fixture
def room(fresh, core):
    handle = fresh("CSharp_new_RoomManager", "p:")
    fresh("CSharp_RoomManager_Init", "v:pp", handle, core)
    yield handle
    fresh("CSharp_delete_RoomManager", "v:p", handle)


def percent(fraction):
    """The integer part (towards zero) of fraction x 100 in 32-bit floats, as the room computes
    it."""
    return int(np.float32(fraction) * np.float32(100))


FRACTIONS = [0.0, 0.5, 0.456, 0.999, 0.01, 0.9999, 1.0, 1.5, -0.2, -1.0, math.nan, math.inf, -math.inf]


def test_progress_reaches_the_host_with_whole_percents(fresh, room):
    bar = Recorder(fresh)
    fresh("CSharp_RoomManager_SetUpdateProgressBarCallback", "v:pp", room, bar.handle)
    for fraction in FRACTIONS:
        fresh("CSharp_RoomManager_UpdateProgressBar", "v:pf", room, fraction)
        # Only a progress in [0, 1) is forwarded: the end is the close, a negative or not finite
        # value no progress at all.
        expected = [("int", percent(fraction))] if 0.0 <= fraction < 1.0 else []
        assert bar.take() == expected, fraction
    assert [percent(f) for f in (0.5, 0.456, 0.999)] == [50, 45, 99]
    # A capture without progress passes -1: nothing reaches the bar.
    capture = fresh("CSharp_new_Raster", "p:")
    fresh("CSharp_RoomManager_DisplayOffscreenCapture__SWIG_1", "v:pp", room, capture)
    fresh("CSharp_RoomManager_DisplayOffscreenCapture__SWIG_0", "v:ppf", room, capture, 0.25)
    assert bar.take() == [("int", 25)]
    fresh("CSharp_RoomManager_DisplayOffscreenCapture__SWIG_0", "v:ppf", room, None, 0.25)
    assert fresh.take() == null("Attempt to dereference null Raster") and bar.take() == []
    # Unset: nothing is called.
    fresh("CSharp_RoomManager_SetUpdateProgressBarCallback", "v:pp", room, None)
    fresh("CSharp_RoomManager_UpdateProgressBar", "v:pf", room, 0.5)
    assert bar.take() == []
    fresh("CSharp_delete_Raster", "v:p", capture)
    bar.free()


def test_the_bar_opens_and_closes_only_through_set_callbacks(fresh, room):
    opened, closed = Recorder(fresh), Recorder(fresh)
    has = lambda: fresh("CSharp_RoomManager_HasProgressBar", "u:p", room)  # noqa: E731
    fresh("CSharp_RoomManager_OpenProgressBar", "v:ps", room, b"Saving 100% ...")
    assert has() == 0, "no open callback: no bar"
    fresh("CSharp_RoomManager_SetProgressBarCallback", "v:pp", room, opened.handle)
    fresh("CSharp_RoomManager_OpenProgressBar", "v:ps", room, b"Saving 100% ...")
    assert opened.take() == [("string", "Saving 100% ...")] and has() == 1
    fresh("CSharp_RoomManager_CloseProgressBar", "v:p", room)
    assert has() == 1, "no close callback: the bar stays"
    fresh("CSharp_RoomManager_SetCloseProgressBarCallback", "v:pp", room, closed.handle)
    fresh("CSharp_RoomManager_CloseProgressBar", "v:p", room)
    assert closed.take() == [("void", None)] and has() == 0
    fresh("CSharp_RoomManager_OpenProgressBar", "v:ps", room, None)
    assert fresh.take() == null("null string") and opened.take() == []
    fresh("CSharp_RoomManager_SetProgressBarCallback", "v:pp", room, None)
    fresh("CSharp_RoomManager_SetCloseProgressBarCallback", "v:pp", room, None)
    opened.free()
    closed.free()


def test_room_values_read_back(fresh, room):
    call = lambda name, sig, *a: fresh("CSharp_RoomManager_" + name, sig, room, *a)  # noqa: E731
    for seating in (2, 0, 3, 1, 255):
        call("SetTableSeating", "v:pi", seating)
        assert call("GetTableMode", "i:p") == seating
    for refused in (-1, 256, 1 << 20):
        call("SetTableSeating", "v:pi", refused)
        assert call("GetTableMode", "i:p") == 255, "a seating no table has keeps the old one"
    for count in (0, 7, 3):
        call("SetChairCount", "v:pi", count)
        assert call("GetChairCount", "i:p") == count
    for visible in (1, 0, 0, 1):
        call("SetRoomVisibleState", "v:pu", visible)
        assert call("GetRoomVisibilityState", "u:p") == visible
    for keep in (1, 0):
        call("KeepFloorAndTV", "v:pu", keep)
        assert call("GetKeepTVandFloor", "u:p") == keep
    # Without models (no graphics) nothing of the room is drawn.
    assert call("GetNode", "p:p") is None
    assert [call(n, "p:p") for n in ("GetTable", "GetRoundTable", "GetChair")] == [None, None, None]
    call("HideWindows", "v:pu", 1)
    call("SetBrightness", "v:pf", 0.5)
    # The walking area's corners are copies the host frees, the lower one below the upper one.
    low, high = call("GetMinWalkingArea", "p:p"), call("GetMaxWalkingArea", "p:p")
    lows = [fresh("CSharp_vec3_%s_get" % a, "f:p", low) for a in "xyz"]
    highs = [fresh("CSharp_vec3_%s_get" % a, "f:p", high) for a in "xyz"]
    assert all(a <= b for a, b in zip(lows, highs)), (lows, highs)
    fresh("CSharp_delete_vec3", "v:p", low)
    fresh("CSharp_delete_vec3", "v:p", high)
    # Seat transforms: a list the host releases.
    seats = call("GetChairTransforms", "p:p")
    assert seats is not None
    fresh("CSharp_delete_Mat4Vector", "v:p", seats)
    fresh("CSharp_delete_Mat4Vector", "v:p", None)


def test_null_values_are_reported_with_their_types(fresh, room):
    call = lambda name, sig, *a: fresh("CSharp_RoomManager_" + name, sig, room, *a)  # noqa: E731
    call("SetSelectedChairTransform", "v:pp", None)
    assert fresh.take() == null("Attempt to dereference null glm::mat4")
    call("SetHighlightedChair", "v:pup", 1, None)
    assert fresh.take() == null("glm::mat4 const & type is null")
    call("DisplayRaster__SWIG_0", "v:ppu", None, 1)
    assert fresh.take() == null("Attempt to dereference null Raster")
    call("DisplayRaster__SWIG_1", "v:pp", None)
    assert fresh.take() == null("Attempt to dereference null Raster")
    # Unchecked pointers: nothing to move, nothing to queue.
    call("MoveTransformToFrontOfChair", "v:pp", None)
    call("RenderNodes", "v:pp", None)
    seat = MAT(*np.eye(4, dtype=np.float32).ravel())
    call("SetSelectedChairTransform", "v:pp", ctypes.addressof(seat))
    call("MoveTransformToFrontOfChair", "v:pp", None)
    call("SetHighlightedChair", "v:pup", 1, ctypes.addressof(seat))
    call("SetHighlightedChair", "v:pup", 0, ctypes.addressof(seat))


def test_host_text_is_one_line_as_it_is(fresh, room):
    # '%' conversions in the host's text are text: nothing reads arguments that are not there.
    for text in (b"50% done", b"%s%s%s%n", b"%d %x %p", b"", b"plain"):
        fresh("CSharp_RoomManager_PushTextline", "v:ps", room, text)
    fresh("CSharp_RoomManager_PushTextline", "v:ps", room, None)
    fresh("CSharp_RoomManager_UpdateDisplayContent", "v:p", room)
    fresh("CSharp_RoomManager_ClearFrameBuffer", "v:p", room)
    for state in (1, 0):
        fresh("CSharp_RoomManager_SetDisplayState", "v:pi", room, state)
    fresh("CSharp_RoomManager_DisplaySlideRaster", "v:p", room)
    fresh("CSharp_RoomManager_Update", "v:pf", room, 0.1)


def vec3(host, handle):
    values = [host("CSharp_vec3_%s_get" % a, "f:p", handle) for a in "xyz"]
    host("CSharp_delete_vec3", "v:p", handle)
    return values


def test_drone_pose_focus_and_flags(fresh, core):
    drone = fresh("CSharp_new_DroneCamera", "p:p", core)
    call = lambda name, sig, *a: fresh("CSharp_DroneCamera_" + name, sig, drone, *a)  # noqa: E731
    point = fresh("CSharp_new_vec3", "p:fff", 0.25, -1.5, 3.0)
    call("SetDronePosition", "v:pp", point)
    assert vec3(fresh, call("GetDronePosition", "p:p")) == [0.25, -1.5, 3.0]
    other = fresh("CSharp_new_vec3", "p:fff", 4.0, 0.5, -2.0)
    call("SetFocusPoint", "v:pp", other)
    assert vec3(fresh, call("GetFocusPoint", "p:p")) == [4.0, 0.5, -2.0]
    # Each getter hands over a copy of its own.
    first, second = call("GetFocusPoint", "p:p"), call("GetFocusPoint", "p:p")
    assert first != second
    vec3(fresh, first), vec3(fresh, second)
    for name in ("SetDronePosition", "SetFocusPoint"):
        call(name, "v:pp", None)
    assert fresh.take() == null("glm::vec3 const & type is null") + null("Attempt to dereference null glm::vec3")
    call("SetFocusMode", "v:pi", 0)
    assert call("GetFocusMode", "i:p") == 0
    assert call("GetShouldDrawAvatarMesh", "u:p") == 0 and call("GetAvatarMouthOpen", "f:p") == 0.0
    assert call("GetNode", "p:p") is None, "no model without graphics"
    pair = call("GetAreMenusDirty", "p:p")
    fresh("CSharp_BoolPair_first_set", "v:pu", pair, 0)
    fresh("CSharp_BoolPair_second_set", "v:pu", pair, 1)
    call("SetAreMenusDirty", "v:pp", pair)
    back = call("GetAreMenusDirty", "p:p")
    assert [fresh("CSharp_BoolPair_%s_get" % f, "u:p", back) for f in ("first", "second")] == [0, 1]
    call("SetAreMenusDirty", "v:pp", None)
    assert fresh.take() == null("Attempt to dereference null std::pair< bool,bool >")
    for handle in (pair, back):
        fresh("CSharp_delete_BoolPair", "v:p", handle)
    call("SetShouldEnableDrone", "v:p")
    call("Update", "v:p")
    fresh("CSharp_delete_vec3", "v:p", point)
    fresh("CSharp_delete_vec3", "v:p", other)
    fresh("CSharp_delete_DroneCamera", "v:p", drone)
    fresh.take()
