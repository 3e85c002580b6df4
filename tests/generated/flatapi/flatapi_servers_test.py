# The multi-user records and services from a ctypes host: the server and private-room records
# field by field (texts through the host's strings, null texts reported and the field kept, a
# setter on a null record ignored); the packet header's field widths (a 16-bit group id takes
# 65535, the 8-bit fields keep the low byte); a usage session's maps reached in place through
# the host's map class; the state-processor hash against sha256sum over the processors' names;
# a state update through the register (null file, unknown processor); the usage reporter and the
# update check with no service set (nothing asked, every answer "no"); the room broker with no
# broker set (empty results) and its null arguments.
import ctypes
import os
import subprocess

import pytest

from flatapi_fixtures import string_int_map

NULL = None


def null(message):
    return [("argument-null", message, None)]


T = {"i": ctypes.c_int, "u": ctypes.c_uint, "d": ctypes.c_double, "f": ctypes.c_float, "q": ctypes.c_longlong}


def scalar(host, record_class, record, field, kind, value):
    """Sets a number field and reads it back."""
    host("CSharp_%s_%s_set" % (record_class, field), "v:p" + kind, record, value)
    return host("CSharp_%s_%s_get" % (record_class, field), kind + ":p", record)


def text_field(host, record_class, record, field):
    return host.text(host("CSharp_%s_%s_get" % (record_class, field), "p:p", record))


@pytest.mark.parametrize("record_class, numbers, texts", [
    ("ServerInfo", [("address", "i", -1062731500), ("address", "i", 0x7F000001), ("userCount", "i", -3),
                    ("userCount", "i", 2147483647), ("pingTime", "d", 12.625), ("pingTime", "d", -0.5)],
     ["accessCode", "name", "region", "procHash"]),
    ("PrivateRoomInfo", [("year", "i", 2027), ("month", "i", 12), ("day", "i", 31), ("hour", "i", 23),
                         ("minute", "i", 59), ("duration", "d", 89.2), ("duration", "d", 0.0)],
     ["accessCode"]),
])
def test_record_fields_read_back_and_null_texts_keep_the_field(fresh, record_class, numbers, texts):
    record = fresh("CSharp_new_%s" % record_class, "p:")
    for field, kind, value in numbers:
        assert scalar(fresh, record_class, record, field, kind, value) == value, field
    for i, field in enumerate(texts):
        assert text_field(fresh, record_class, record, field) == ""
        value = "räum %d %%s" % i
        fresh("CSharp_%s_%s_set" % (record_class, field), "v:ps", record, value.encode())
        fresh("CSharp_%s_%s_set" % (record_class, field), "v:ps", record, NULL)
        assert fresh.take() == null("null string"), field
        assert text_field(fresh, record_class, record, field) == value
    # Texts are independent fields.
    assert len({text_field(fresh, record_class, record, f) for f in texts}) == len(texts)
    # A setter on a null record is reported and does nothing.
    field, kind, value = numbers[0]
    fresh("CSharp_%s_%s_set" % (record_class, field), "v:p" + kind, NULL, value)
    fresh("CSharp_%s_%s_set" % (record_class, texts[0]), "v:ps", NULL, b"x")
    assert fresh.take() == null("Attempt to dereference null " + record_class) * 2
    fresh("CSharp_delete_%s" % record_class, "v:p", record)


def test_a_server_address_is_the_ipv4_number_the_host_formats(fresh):
    record = fresh("CSharp_new_ServerInfo", "p:")
    fresh("CSharp_ServerInfo_address_set", "v:pi", record, ctypes.c_int(0xC0A80114).value)
    address = fresh("CSharp_ServerInfo_address_get", "i:p", record) & 0xFFFFFFFF
    assert fresh.text(fresh("CSharp_ip2str", "p:u", address)) == "192.168.1.20"
    fresh("CSharp_delete_ServerInfo", "v:p", record)


# (field, type passed, value given, value read back): the header's fields are 32, 8, 64 and 16
# bits wide; a wider value keeps its low bits.
HEADER = [
    ("sequence", "i", -7, -7), ("sequence", "i", 2147483647, 2147483647),
    ("ack", "i", -2147483648, -2147483648),
    ("ackBitfield", "u", 0xFFFFFFFF, 0xFFFFFFFF), ("ackBitfield", "u", 0x80000001, 0x80000001),
    ("type", "u", 0x1FF, 0xFF), ("type", "u", 0x134, 0x34), ("type", "u", 7, 7),
    ("retries", "u", 0x180, 0x80), ("retries", "u", 255, 255), ("retries", "u", 3, 3),
    ("time", "q", 2 ** 40 + 3, 2 ** 40 + 3), ("time", "q", -(2 ** 62), -(2 ** 62)),
    ("clientSlots", "u", 0xDEADBEEF, 0xDEADBEEF),
    ("groupID", "u", 65535, 65535), ("groupID", "u", 65536 + 5, 5),
    ("groupSize", "u", 0x12345, 0x2345), ("groupSize", "u", 1, 1),
]


def test_the_packet_headers_fields_keep_their_widths(fresh):
    header = fresh("CSharp_new_UDPPacketHeader", "p:")
    for field, kind, given, read in HEADER:
        fresh("CSharp_UDPPacketHeader_%s_set" % field, "v:p" + kind, header, given)
        result_kind = "q" if kind == "q" else ("i" if kind == "i" else "u")
        assert fresh("CSharp_UDPPacketHeader_%s_get" % field, result_kind + ":p", header) == read, (field, given)
    # Setting one field leaves the others as they were.
    assert fresh("CSharp_UDPPacketHeader_groupID_get", "u:p", header) == 5
    assert fresh("CSharp_UDPPacketHeader_type_get", "u:p", header) == 7
    fresh("CSharp_delete_UDPPacketHeader", "v:p", header)


def test_a_usage_session_is_reached_in_place(fresh):
    session = fresh("CSharp_new_UsageReporter_Session", "p:")
    assert scalar(fresh, "UsageReporter_Session", session, "buildNumber", "i", 4711) == 4711
    assert scalar(fresh, "UsageReporter_Session", session, "runTime", "f", 30.25) == 30.25
    fresh("CSharp_UsageReporter_Session_startTimeStamp_set", "v:ps", session, b"2026-12-19T16:00:00Z")
    assert text_field(fresh, "UsageReporter_Session", session, "startTimeStamp") == "2026-12-19T16:00:00Z"

    events = fresh("CSharp_UsageReporter_Session_events_get", "p:p", session)
    assert events == fresh("CSharp_UsageReporter_Session_events_get", "p:p", session)
    fresh("CSharp_StringToIntMap_setitem", "v:psi", events, b"open project", 2)
    assert string_int_map(fresh, fresh("CSharp_UsageReporter_Session_events_get", "p:p", session)) == \
        {"open project": 2}
    # Given its own map, the setter keeps it; given another, it takes a copy.
    fresh("CSharp_UsageReporter_Session_events_set", "v:pp", session, events)
    assert string_int_map(fresh, events) == {"open project": 2}
    other = fresh("CSharp_new_StringToIntMap__SWIG_0", "p:")
    fresh("CSharp_StringToIntMap_setitem", "v:psi", other, b"b", 1)
    fresh("CSharp_StringToIntMap_setitem", "v:psi", other, b"a", 5)
    fresh("CSharp_UsageReporter_Session_events_set", "v:pp", session, other)
    fresh("CSharp_StringToIntMap_setitem", "v:psi", other, b"later", 9)
    assert string_int_map(fresh, events) == {"a": 5, "b": 1}
    fresh("CSharp_delete_StringToIntMap", "v:p", other)
    fresh("CSharp_UsageReporter_Session_events_set", "v:pp", session, NULL)
    assert fresh.take() == null("std::map< std::string,int,std::less< std::string > > const & type is null")
    assert string_int_map(fresh, events) == {"a": 5, "b": 1}

    times = fresh("CSharp_UsageReporter_Session_logTimes_get", "p:p", session)
    assert times and times == fresh("CSharp_UsageReporter_Session_logTimes_get", "p:p", session)
    fresh("CSharp_UsageReporter_Session_logTimes_set", "v:pp", session, times)
    fresh("CSharp_UsageReporter_Session_logTimes_set", "v:pp", session, NULL)
    assert fresh.take() == null("std::map< std::string,float,std::less< std::string > > const & type is null")
    fresh("CSharp_delete_UsageReporter_Session", "v:p", session)


# The names of the 84 state processors in the order they are registered.
PROCESSOR_NAMES = [
    "ProjectTransformation", "AttachedProjectTransformation", "OpenedProject", "AttachedProject", "Cutplanes",
    "HeadTransform", "HandleTransforms", "ToolNames", "UserGeometry", "UserAudioBuffer", "CountingPointUniqueID",
    "ROI", "ShaderVariant", "ShaderUniforms", "ShaderRenderID", "ColorMatrix", "ColorPalette", "PaletteHash",
    "AttachedShaderVariant", "AttachedShaderUniforms", "AttachedShaderRenderID", "AttachedColorMatrix",
    "AttachedColorPalette", "AttachedPaletteHash", "PaletteRaster", "AttachedPaletteRaster", "CountingPoints",
    "CountingPointColorMap", "ArrowDecorations", "BoxDecorations", "UserNames", "UserAffiliations", "UserColors",
    "MeshTransformation", "AttachedMeshTransformation", "WhiteboardStrokes", "ShouldClearWhiteboard",
    "AreMenusOpen", "SupplementalImage", "AngleMeasurements", "LengthMeasurements", "SurfaceTagOpacities",
    "SurfaceGlobalOpacity", "TransferFunctionColors", "TransferFunctionOpacity", "UserEmotions", "ConfettiBuffer",
    "IsRoomOn", "FurnitureSettingID", "ChairCount", "SkyboxID", "NarrationState", "NarrationMenuState",
    "NarrationMenuTransform", "InactiveUsers", "MutedUsers", "PartyMode", "RoiLocked", "RoomBrightness",
    "UseAutoBrightness", "MaskStrokes", "IndependentMeshTransforms", "NarrationViewerPosition",
    "NarrationViewerLookDirection", "MVDTransformation", "MVDAxisIndex", "AreLeftRadialMenusOpen",
    "AreRightRadialMenusOpen", "OverlapMasks", "CutMeshes", "MeshCutDistance", "TimepointID", "AttachedTimepointID",
    "IsMoviePlaying", "IsAttachedMoviePlaying", "FrameHz", "AttachedFrameHz", "MultiTrackingSeries",
    "MultiTrackingHash", "UserAvatarVersions", "UserAvatarURLs", "DrawingPoints", "IsMirrorModeEnabled",
    "UserAudioBufferMeans",
]


def test_the_processor_hash_is_sha256sum_of_the_names_and_six(fresh, tmp_path):
    assert len(PROCESSOR_NAMES) == 84
    names = tmp_path / "names"
    names.write_bytes(("".join(PROCESSOR_NAMES) + "6").encode())
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}
    digest = subprocess.run(["sha256sum", str(names)], check=True, capture_output=True, text=True,
                            env=env).stdout.split()[0]
    assert fresh.text(fresh("CSharp_StateProcessorRegister_GetProcessorHash", "p:")) == digest
    # A register made by the host rebuilds the same table.
    register = fresh("CSharp_new_StateProcessorRegister", "p:")
    assert fresh.text(fresh("CSharp_StateProcessorRegister_GetProcessorHash", "p:")) == digest
    fresh("CSharp_delete_StateProcessorRegister", "v:p", register)


def memory_handle(host, data):
    memory = host("CSharp_new_MemoryFileAppenable__SWIG_0", "p:")
    assert host("CSharp_MemoryFileAppenable_Write", "u:ppu", memory, data, len(data))
    host("CSharp_MemoryFileAppenable_Seek", "v:pu", memory, 0)
    name = host("CSharp_new_path", "p:s", b"update.bin")
    handle = host("CSharp_new_FileHandle__SWIG_1", "p:pp", memory, name)
    host("CSharp_delete_path", "v:p", name)
    return handle


def test_a_state_update_goes_through_the_register(fresh):
    # A state the host does not have (null) is never reached: the null file is reported first,
    # and an unknown processor stops the update before the state is touched.
    state = NULL
    fresh("CSharp_StateProcessorRegister_ProcessState", "v:ppu", state, NULL, 0)
    assert fresh.take() == null("Attempt to dereference null SB::FileHandle")
    # An id no processor has: reported, nothing after it read.
    update = memory_handle(fresh, (9999).to_bytes(4, "little") + b"rest")
    for route_global in (0, 1):
        fresh("CSharp_StateProcessorRegister_ProcessState", "v:ppu", state, update, route_global)
        assert fresh("CSharp_FileHandle_Tell", "u:p", update) == 4
        fresh("CSharp_FileHandle_Seek", "v:pu", update, 0)
    reports = fresh.take()
    assert reports == [] or all("Unknown state processor type" in (r[1] or "") for r in reports)
    fresh("CSharp_delete_FileHandle", "v:p", update)


def test_usage_and_update_checks_without_a_service_say_no(fresh):
    reporter = fresh("CSharp_new_UsageReporter", "p:ss", b"local", b"")
    fresh("CSharp_UsageReporter_LogEvent", "v:ps", reporter, b"opened")
    fresh("CSharp_UsageReporter_UpdateLogTime", "v:psf", reporter, b"room", ctypes.c_float(2.5))
    fresh("CSharp_UsageReporter_Update", "v:pf", reporter, ctypes.c_float(31.0))
    for export, signature, arguments in [("CSharp_UsageReporter_LogEvent", "v:ps", (NULL,)),
                                         ("CSharp_UsageReporter_UpdateLogTime", "v:psf", (NULL, 1.0))]:
        fresh(export, signature, reporter, *arguments)
        assert fresh.take() == null("null string"), export
    fresh("CSharp_delete_UsageReporter", "v:p", reporter)

    for build, number, local in [("local", 2147483647, 1), ("1234", 1234, 0), ("987abc", 987, 0)]:
        checker = fresh("CSharp_new_VersionChecker", "p:ss", build.encode(), b"")
        fresh("CSharp_VersionChecker_CheckForUpdate", "v:p", checker)
        assert fresh("CSharp_VersionChecker_GetBuildNumber", "i:p", checker) == number, build
        assert fresh("CSharp_VersionChecker_IsLocalBuild", "u:p", checker) & 0xFF == local, build
        # A local build counts as the newest. No service: the answer is "no update", and there is no box to ask the user with.
        assert fresh("CSharp_VersionChecker_IsUpdateAvailable", "u:p", checker) & 0xFF == 0
        assert fresh("CSharp_VersionChecker_AskShouldUpdate", "u:p", checker) & 0xFF == 0
        assert fresh.text(fresh("CSharp_VersionChecker_GetUpdateInstallerName", "p:p", checker)) == ""
        fresh("CSharp_delete_VersionChecker", "v:p", checker)
    fresh.take()


def test_the_room_broker_without_an_address_answers_empty(fresh):
    servers = fresh("CSharp_ServerSecretaryRelay_GetServerInfos", "p:")
    assert servers and fresh("CSharp_ServerInfoList_size", "i:p", servers) == 0
    fresh("CSharp_delete_ServerInfoList", "v:p", servers)
    room = fresh("CSharp_ServerSecretaryRelay_FindPrivateRoom", "p:s", b"abc123")
    assert room and fresh("CSharp_ServerInfo_address_get", "i:p", room) == 0
    fresh("CSharp_delete_ServerInfo", "v:p", room)
    relay = fresh("CSharp_new_ServerSecretaryRelay", "p:")
    rooms = fresh("CSharp_ServerSecretaryRelay_GetPrivateRooms", "p:p", relay)
    assert rooms and fresh("CSharp_RoomInfoList_size", "i:p", rooms) == 0
    fresh("CSharp_delete_RoomInfoList", "v:p", rooms)
    schedule = fresh("CSharp_new_PrivateRoomInfo", "p:")
    assert fresh("CSharp_ServerSecretaryRelay_SchedulePrivateInstance", "u:pp", relay, schedule) & 0xFF == 0
    assert fresh("CSharp_ServerSecretaryRelay_DeleteScheduledRoom", "u:s", b"abc123") & 0xFF == 0
    assert fresh("CSharp_ServerSecretaryRelay_checkValidRoomHash", "u:s", b"hash") & 0xFF == 0
    fresh("CSharp_ServerSecretaryRelay_DeleteTokenPath", "v:")
    fresh.take()

    for export, signature, arguments, message, result in [
            ("CSharp_ServerSecretaryRelay_FindPrivateRoom", "p:s", (NULL,), "null string", None),
            ("CSharp_ServerSecretaryRelay_DeleteScheduledRoom", "u:s", (NULL,), "null string", 0),
            ("CSharp_ServerSecretaryRelay_checkValidRoomHash", "u:s", (NULL,), "null string", 0),
            ("CSharp_ServerSecretaryRelay_SchedulePrivateInstance", "u:pp", (relay, NULL),
             "PrivateRoomInfo const & type is null", 0)]:
        value = fresh(export, signature, *arguments)
        assert (value & 0xFF if isinstance(value, int) and signature[0] == "u" else value) == result, export
        assert fresh.take() == null(message), export
    fresh("CSharp_delete_PrivateRoomInfo", "v:p", schedule)
    fresh("CSharp_delete_ServerSecretaryRelay", "v:p", relay)
