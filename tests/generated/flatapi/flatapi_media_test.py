# Cards, capture, key frames and narration records from a ctypes host: which fields the host
# reads as copies and which as the field itself, the null rules of value fields, a card file
# written and read back (its leading poses checked with struct), the capture receiver's null
# handle, the key-frame manager's pairs and track handles, the narration file record, and the
# serialised sizes of narration texts against Python's own byte counts.
import ctypes
import struct

import pytest

from flatapi_fixtures import core  # noqa: F401 (a fixture)

QUAT = ctypes.c_float * 4
MAT = ctypes.c_float * 16


def null(message):
    return [("argument-null", message, None)]


def floats(address, n):
    return list((ctypes.c_float * n).from_address(address))


def vec3(host, handle):
    return [host("CSharp_vec3_%s_get" % a, "f:p", handle) for a in "xyz"]


def new_vec3(host, x, y, z):
    return host("CSharp_new_vec3", "p:fff", x, y, z)


@pytest.fixture
def card(fresh):
    record = fresh("CSharp_new_CardRecord", "p:")
    yield record
    fresh("CSharp_delete_CardRecord", "v:p", record)


def test_the_json_form_is_the_hosts(fresh, card):
    fresh("CSharp_CardRecord_m_title_set", "v:ps", card, b"T")
    value = fresh("CSharp_CardRecord_ToJson", "p:p", card)
    other = fresh("CSharp_new_CardRecord", "p:")
    fresh("CSharp_CardRecord_FromJson", "v:pp", other, value)
    assert fresh.text(fresh("CSharp_CardRecord_m_title_get", "p:p", other)) == "T"
    fresh("CSharp_CardRecord_FromJson", "v:pp", other, None)
    assert fresh.take() == null("Attempt to dereference null Json::Value")
    fresh("CSharp_delete_Value", "v:p", value)
    fresh("CSharp_delete_CardRecord", "v:p", other)


@pytest.mark.parametrize("field", ["m_user_rotation", "m_scene_rotation", "m_rotation_2"])
def test_rotation_fields_are_read_as_copies(fresh, card, field):
    first = fresh("CSharp_CardRecord_%s_get" % field, "p:p", card)
    second = fresh("CSharp_CardRecord_%s_get" % field, "p:p", card)
    assert first != second
    assert floats(first, 4) == [0, 0, 0, 1], "the identity rotation, x y z w"
    # Writing through a copy leaves the record as it was.
    QUAT.from_address(first)[0] = 0.5
    third = fresh("CSharp_CardRecord_%s_get" % field, "p:p", card)
    assert floats(third, 4) == [0, 0, 0, 1]
    value = QUAT(0.1, 0.2, 0.3, 0.9)
    fresh("CSharp_CardRecord_%s_set" % field, "v:pp", card, ctypes.addressof(value))
    fourth = fresh("CSharp_CardRecord_%s_get" % field, "p:p", card)
    assert floats(fourth, 4) == pytest.approx([0.1, 0.2, 0.3, 0.9])
    # A null value or a null record is refused; the field keeps its value.
    fresh("CSharp_CardRecord_%s_set" % field, "v:pp", card, None)
    assert fresh.take() == null("Attempt to dereference null glm::quat")
    fresh("CSharp_CardRecord_%s_set" % field, "v:pp", None, ctypes.addressof(value))
    assert fresh.take() == null("Attempt to dereference null CardRecord")
    fifth = fresh("CSharp_CardRecord_%s_get" % field, "p:p", card)
    assert floats(fifth, 4) == pytest.approx([0.1, 0.2, 0.3, 0.9])
    for handle in (first, second, third, fourth, fifth):
        fresh("CSharp_delete_quat", "v:p", handle)


@pytest.mark.parametrize("field,default", [("m_user_position", 0), ("m_scene_position", 0), ("m_scene_scale", 1),
                                           ("m_position_2", 0), ("m_scale_2", 1)])
def test_vector_fields_are_the_fields_themselves(fresh, card, field, default):
    handle = fresh("CSharp_CardRecord_%s_get" % field, "p:p", card)
    assert handle == fresh("CSharp_CardRecord_%s_get" % field, "p:p", card)
    assert vec3(fresh, handle) == [default] * 3
    fresh("CSharp_vec3_y_set", "v:pf", handle, 0.7)
    assert vec3(fresh, fresh("CSharp_CardRecord_%s_get" % field, "p:p", card))[1] == pytest.approx(0.7)
    value = new_vec3(fresh, 0.3, 0.7, 1.9)
    fresh("CSharp_CardRecord_%s_set" % field, "v:pp", card, value)
    assert vec3(fresh, handle) == pytest.approx([0.3, 0.7, 1.9])
    fresh("CSharp_delete_vec3", "v:p", value)


def test_a_card_file_reads_back_as_written(fresh, card, tmp_path):
    position = new_vec3(fresh, 0.3, 0.7, 1.9)
    fresh("CSharp_CardRecord_m_user_position_set", "v:pp", card, position)
    rotation = QUAT(0.0, 0.6, 0.0, 0.8)
    fresh("CSharp_CardRecord_m_user_rotation_set", "v:pp", card, ctypes.addressof(rotation))
    texts = {"m_title": "50% of \u00e9t\u00e9", "m_description": "a\nb", "m_projectName": "brain 0.3x0.7x1.9",
             "m_shaderSettings": "{\"k\": 1}", "m_imageFilename": "card.png"}
    for field, text in texts.items():
        fresh("CSharp_CardRecord_%s_set" % field, "v:ps", card, text.encode())
    fresh("CSharp_CardRecord_m_currentFrame_set", "v:pi", card, 3)
    fresh("CSharp_CardRecord_m_hasPose_set", "v:pu", card, 1)
    path = tmp_path / "saved.vxc"
    p = fresh("CSharp_new_path", "p:s", str(path).encode())
    assert fresh("CSharp_CardManager_SaveCardToFile", "u:pp", card, p) == 1
    data = path.read_bytes()
    assert struct.unpack_from("<3f4f", data, 0) == pytest.approx((0.3, 0.7, 1.9, 0.0, 0.6, 0.0, 0.8))
    (title_length,) = struct.unpack_from("<i", data, 4 * (3 + 4 + 3 + 4 + 3))
    assert title_length == len(texts["m_title"].encode())
    back = fresh("CSharp_CardManager_GetSupplementalCard", "p:p", p)
    assert vec3(fresh, fresh("CSharp_CardRecord_m_user_position_get", "p:p", back)) == pytest.approx([0.3, 0.7, 1.9])
    copy = fresh("CSharp_CardRecord_m_user_rotation_get", "p:p", back)
    assert floats(copy, 4) == pytest.approx([0.0, 0.6, 0.0, 0.8])
    for field, text in texts.items():
        assert fresh.text(fresh("CSharp_CardRecord_%s_get" % field, "p:p", back)) == text, field
    assert fresh("CSharp_CardRecord_m_currentFrame_get", "i:p", back) == 3
    assert fresh("CSharp_CardRecord_m_hasPose_get", "u:p", back) == 1
    for handle, kind in ((copy, "quat"), (back, "CardRecord"), (p, "path"), (position, "vec3")):
        fresh("CSharp_delete_" + kind, "v:p", handle)


def test_card_manager_rows_without_a_core(fresh, card):
    manager = fresh("CSharp_new_CardManager__SWIG_1", "p:")
    fresh("CSharp_CardManager_CreateTest", "v:p", manager)
    pair = fresh("CSharp_CardManager_GetIsRestoringSharedCard", "p:p", manager)
    assert pair and ctypes.c_bool.from_address(pair).value is False
    fresh("CSharp_CardManager_SetIsRestoringSharedCard", "v:pu", manager, 1)
    again = fresh("CSharp_CardManager_GetIsRestoringSharedCard", "p:p", manager)
    assert ctypes.c_bool.from_address(again).value is True
    for handle in (pair, again):
        fresh("CSharp_delete_BoolCardRecordPair", "v:p", handle)
    # Each form of RestoreState takes the card by value: a null card is refused before the call.
    for name, signature, extra in (("RestoreState__SWIG_0", "v:ppuu", [1, 0]), ("RestoreState__SWIG_1", "v:ppu", [1]),
                                   ("RestoreState__SWIG_2", "v:pp", []), ("RestoreState__SWIG_3", "v:pps", [b"x"])):
        fresh("CSharp_CardManager_" + name, signature, manager, None, *extra)
        assert fresh.take() == null("Attempt to dereference null CardRecord"), name
        # Without a Core, a restore has nothing to restore into and returns.
        fresh("CSharp_CardManager_" + name, signature, manager, card, *extra)
    assert fresh.take() == []
    cards = fresh("CSharp_CardManager_GetProjectCards", "p:ps", manager, b"none")
    assert fresh("CSharp_ProjectCards_size", "u:p", cards) == 0
    fresh("CSharp_delete_ProjectCards", "v:p", cards)
    # Callback objects are kept; null clears them.
    callback = fresh("CSharp_new_CSharpCallback", "p:")
    fresh("CSharp_CardManager_SetCardSavedCallback", "v:pp", manager, callback)
    fresh("CSharp_CardManager_SetCardSavedCallback", "v:pp", manager, None)
    fresh("CSharp_CardManager_SetRefreshProjectInfoCallback", "v:pp", manager, callback)
    fresh("CSharp_CardManager_SetRefreshProjectInfoCallback", "v:pp", manager, None)
    fresh("CSharp_delete_CSharpCallback", "v:p", callback)
    fresh("CSharp_delete_CardManager", "v:p", manager)


def test_capture_receiver_handles(fresh):
    manager = fresh("CSharp_new_CaptureManager", "p:p", None)
    assert fresh("CSharp_CaptureManager_GetCaptureReceiver", "p:p", manager) is None
    fresh("CSharp_CaptureManager_SetReciever", "v:pp", manager, None)
    assert fresh.take() == [], "a null receiver clears it, unreported"
    assert fresh("CSharp_CaptureManager_GetCaptureReceiver", "p:p", manager) is None
    fresh("CSharp_CaptureManager_SetIsThumbnailCapture", "v:pu", manager, 1)
    assert fresh("CSharp_CaptureManager_GetIsThumbnailCapture", "u:p", manager) == 1
    raster = fresh("CSharp_CaptureManager_GetLastRaster", "p:p", manager)
    assert raster
    fresh("CSharp_delete_Raster", "v:p", raster)
    # Audio without a receiver goes nowhere.
    data = ctypes.create_string_buffer(b"\1\2\3\4")
    fresh("CSharp_CaptureManager_PushAudioBuffer", "v:ppi", manager, ctypes.addressof(data), 4)
    fresh("CSharp_delete_CaptureManager", "v:p", manager)


def test_narration_file_record(fresh):
    record = fresh("CSharp_new_NarrationFile", "p:")
    header = fresh("CSharp_NarrationFile_header_get", "p:p", record)
    assert header == fresh("CSharp_NarrationFile_header_get", "p:p", record), "the field itself"
    fresh("CSharp_NarrationFile_NarrationFileHeader_formatVersion_set", "v:pi", header, 0xBEEF)
    fresh("CSharp_NarrationFile_NarrationFileHeader_minBuildNumber_set", "v:pi", header, -123456)
    assert fresh("CSharp_NarrationFile_NarrationFileHeader_formatVersion_get", "i:p", header) == 0xBEEF
    assert fresh("CSharp_NarrationFile_NarrationFileHeader_minBuildNumber_get", "i:p", header) == -123456
    # The header is six bytes without padding: the build number directly after the version.
    assert struct.unpack("<Hi", ctypes.string_at(header, 6)) == (0xBEEF, -123456)
    # The header setter copies the header's fields into the record's.
    other = fresh("CSharp_new_NarrationFile_NarrationFileHeader", "p:")
    fresh("CSharp_NarrationFile_NarrationFileHeader_formatVersion_set", "v:pi", other, 7)
    fresh("CSharp_NarrationFile_NarrationFileHeader_minBuildNumber_set", "v:pi", other, 9)
    fresh("CSharp_NarrationFile_header_set", "v:pp", record, other)
    assert fresh("CSharp_NarrationFile_NarrationFileHeader_formatVersion_get", "i:p", header) == 7
    assert fresh("CSharp_NarrationFile_NarrationFileHeader_minBuildNumber_get", "i:p", header) == 9
    assert ctypes.string_at(header, 6) == struct.pack("<Hi", 7, 9)
    narration = fresh("CSharp_NarrationFile_narration_get", "p:p", record)
    fresh("CSharp_NarrationFile_Narration_narrationDurationSeconds_set", "v:pi", narration, 42)
    assert fresh("CSharp_NarrationFile_Narration_narrationDurationSeconds_get", "i:p", narration) == 42
    names = fresh("CSharp_NarrationFile_projectNames_get", "p:p", record)
    fresh("CSharp_StringList_Add", "v:ps", names, b"brain")
    again = fresh("CSharp_NarrationFile_projectNames_get", "p:p", record)
    assert fresh("CSharp_StringList_size", "u:p", again) == 1
    fresh("CSharp_delete_NarrationFile_NarrationFileHeader", "v:p", other)
    fresh("CSharp_delete_NarrationFile", "v:p", record)


def serialised(texts):
    """What the binary serialiser writes: an int32 count or length, then the bytes."""
    if isinstance(texts, str):
        return len(struct.pack("<i", 0) + texts.encode())
    return len(struct.pack("<i", len(texts))) + sum(serialised(t) for t in texts)


@pytest.fixture
def player(fresh):
    """A player of the host's own (made without a Core): the sizes below need none."""
    handle = fresh("CSharp_new_NarrationPlayer", "p:p", None)
    yield handle
    fresh("CSharp_delete_NarrationPlayer", "v:p", handle)


@pytest.mark.parametrize("text", ["", "abc", "\u00e9t\u00e9", "x" * 1000])
def test_serialised_size_of_a_text(fresh, player, text):
    assert fresh("CSharp_NarrationPlayer_GetSerializedSize__SWIG_1", "u:ps", player, text.encode()) == serialised(text)


@pytest.mark.parametrize("texts", [[], ["a", "bc"], ["", "", ""], ["\u00e9", "long" * 100]])
def test_serialised_size_of_a_list_of_texts(fresh, player, texts):
    handle = fresh("CSharp_new_StringList__SWIG_0", "p:")
    for text in texts:
        fresh("CSharp_StringList_Add", "v:ps", handle, text.encode())
    assert fresh("CSharp_NarrationPlayer_GetSerializedSize__SWIG_0", "u:pp", player, handle) == serialised(texts)
    fresh("CSharp_delete_StringList", "v:p", handle)


def test_serialised_sizes_of_the_examples(fresh, player):
    assert fresh("CSharp_NarrationPlayer_GetSerializedSize__SWIG_1", "u:ps", player, b"") == 4
    assert fresh("CSharp_NarrationPlayer_GetSerializedSize__SWIG_1", "u:ps", player, b"abc") == 7
    assert fresh("CSharp_NarrationPlayer_GetSerializedSize__SWIG_0", "u:pp", player, None) == 0
    assert fresh.take() == null("std::vector< std::string > const & type is null")




def test_key_frame_manager_pairs_and_tracks(fresh, core):
    manager = fresh("CSharp_new_KeyFrameManager", "p:p", core)
    fresh("CSharp_KeyFrameManager_SetAreMenusDirty", "v:puu", manager, 2, 0)
    pair = fresh("CSharp_KeyFrameManager_GetAreMenusDirty", "p:p", manager)
    assert fresh("CSharp_BoolPair_first_get", "u:p", pair) == 1
    assert fresh("CSharp_BoolPair_second_get", "u:p", pair) == 0
    fresh("CSharp_delete_BoolPair", "v:p", pair)
    track = fresh("CSharp_KeyFrameManager_GetKeyFrameTrack", "p:pi", manager, 0)
    assert track and ctypes.c_void_p.from_address(track).value
    fresh("CSharp_delete_ITrackPtr", "v:p", track)
    # A track the manager lacks is the null handle, reported.
    for index in (-1, 2, 7):
        assert fresh("CSharp_KeyFrameManager_GetKeyFrameTrack", "p:pi", manager, index) is None
        assert fresh.take() == [("argument-out-of-range", "the track index is outside the manager's tracks", "track")]
    times = fresh("CSharp_KeyFrameManager_GetKeyFrameTime", "p:pi", manager, 0)
    assert times
    fresh("CSharp_delete_IntPair", "v:p", times)
    fresh("CSharp_KeyFrameManager_SetTime", "v:piu", manager, 1500, 0)
    assert fresh("CSharp_KeyFrameManager_GetTime", "i:p", manager) == 1500
    for flag in ("PlayIntroSequence", "ShouldStartCapture", "ShowIndicators", "UsePrevCamera"):
        fresh("CSharp_KeyFrameManager_Set" + flag, "v:pu", manager, 1)
        assert fresh("CSharp_KeyFrameManager_Get" + flag, "u:p", manager) == 1, flag
        fresh("CSharp_KeyFrameManager_Set" + flag, "v:pu", manager, 0)
        assert fresh("CSharp_KeyFrameManager_Get" + flag, "u:p", manager) == 0, flag
    fresh("CSharp_KeyFrameManager_InjectDB", "v:pp", manager, None)
    assert fresh.take() == null("Attempt to dereference null ProjectIO::DBAccessor")
    fresh("CSharp_delete_KeyFrameManager", "v:p", manager)
    fresh.take()


def test_drone_camera_rows(fresh):
    drone = fresh("CSharp_new_DroneCamera", "p:p", None)
    assert fresh("CSharp_DroneCamera_GetIsDroneEnabled", "u:p", drone) == 0
    assert fresh("CSharp_DroneCamera_GetCaptureReceiver", "p:p", drone) is None, "no receiver: the null handle"
    fresh("CSharp_DroneCamera_SetCaptureSize", "v:pp", drone, None)
    assert fresh.take() == null("Attempt to dereference null SB::ScreenBufferSizes")
    sizes = fresh("CSharp_new_ScreenBufferSizes", "p:")
    fresh("CSharp_DroneCamera_SetCaptureSize", "v:pp", drone, sizes)
    fresh("CSharp_delete_ScreenBufferSizes", "v:p", sizes)
    fresh("CSharp_delete_DroneCamera", "v:p", drone)
    fresh.take()
