# The narration player from a ctypes host over a Core without graphics: a player of the host's
# own reads the library's narrations (".vxn" files written here with struct from their layout,
# one of them cut short) through the exports; its flags and
# pairs read back; its accessor is one borrowed object; its callbacks reach the host's object
# only while set; null values are reported with their types and change nothing.
import ctypes
import datetime
import re
import struct

import pytest

from flatapi_fixtures import Recorder, core  # noqa: F401 (a fixture)


IDLE, RECORDING, PLAYING, PAUSED, RECORDED = range(5)


def null(message):
    return [("argument-null", message, None)]


@pytest.fixture
def player(fresh, core):
    handle = fresh("CSharp_new_NarrationPlayer", "p:p", core)
    assert handle is not None
    yield handle
    fresh("CSharp_delete_NarrationPlayer", "v:p", handle)


def call(host, player, name, signature, *args):
    return host("CSharp_NarrationPlayer_" + name, signature, player, *args)


def strings(host, handle):
    n = host("CSharp_StringList_size", "u:p", handle)
    values = [host.text(host("CSharp_StringList_getitemcopy", "p:pi", handle, i)) for i in range(n)]
    host("CSharp_delete_StringList", "v:p", handle)
    return values


def pair(host, handle):
    values = [host("CSharp_BoolPair_%s_get" % f, "u:p", handle) for f in ("first", "second")]
    host("CSharp_delete_BoolPair", "v:p", handle)
    return values


def new_pair(host, first, second):
    return host("CSharp_new_BoolPair__SWIG_1", "p:uu", first, second)


def test_flags_and_pairs_read_back(fresh, player):
    c = lambda name, sig, *a: call(fresh, player, name, sig, *a)  # noqa: E731
    assert c("GetState", "i:p") == IDLE
    assert c("GetElapsedSeconds", "d:p") == 0.0 and c("GetPlaybackPercentage", "f:p") == 0.0
    for on in (1, 0):
        c("SetIsRedubbingAudio", "v:pu", on)
        assert c("GetIsRedubbingAudio", "u:p") == on
        c("SetIsRestoringState", "v:pu", on)
        assert c("GetIsRestoringState", "u:p") == on
    for multiplier in (2.5, 0.25, 1.0):
        c("SetNextTimeMultiplier", "v:pf", multiplier)
        assert c("GetNextTimeMultiplier", "f:p") == multiplier
    for first, second in ((1, 0), (0, 1), (1, 1)):
        c("SetShouldUpdateVolumeSlider", "v:puu", first, second)
        assert pair(fresh, c("GetShouldUpdateVolumeSlider", "p:p")) == [first, second]
        for name in ("HidePrompt", "AreMenusDirty"):
            given = new_pair(fresh, first, second)
            c("Set" + name, "v:pp", given)
            fresh("CSharp_delete_BoolPair", "v:p", given)
            assert pair(fresh, c("Get" + name, "p:p")) == [first, second], name
    c("SetHidePrompt", "v:pp", None)
    assert fresh.take() == null("std::pair< bool,bool > const & type is null")
    assert pair(fresh, c("GetHidePrompt", "p:p")) == [1, 1], "unchanged"
    for name in ("GetHasAppliedViewerPosition", "GetIsThirdPerson", "InterfacesShouldHide"):
        assert c(name, "u:p") == 0, name
    position = c("GetLastViewerPosition", "p:p")
    assert [fresh("CSharp_vec3_%s_get" % a, "f:p", position) for a in "xyz"] == [0.0, 0.0, 0.0]
    fresh("CSharp_delete_vec3", "v:p", position)
    c("SetFastForwardPressed", "v:pu", 1)
    c("SetIsPlayingAll", "v:pu", 0)
    # The narrator tool's name for a new recording: the local time, as strptime reads it.
    stamp = fresh.text(c("GetTimeStampFilename", "p:p"))
    assert re.fullmatch(r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d", stamp), stamp
    datetime.datetime.strptime(stamp, "%Y-%m-%d_%H-%M-%S")


def test_idle_operations_refuse_or_do_nothing(fresh, player):
    c = lambda name, sig, *a: call(fresh, player, name, sig, *a)  # noqa: E731
    # Nothing to pause, resume, stop, trim or restore while idle.
    for name in ("PausePlaying", "ResumePlaying", "StopPlaying", "StopRecording", "TrimRemaining"):
        assert c(name, "u:p") == 0, name
    assert c("RestoreState", "u:ps", b"no such narration") == 0
    # Nothing recorded: saving, discarding and filming change nothing.
    for name in ("SaveRecording", "DiscardRecording", "RecordVideo"):
        c(name, "v:p")
        assert c("GetState", "i:p") == IDLE, name
    assert fresh.text(c("GetPlayingNarrationName", "p:p")) == ""
    # A chunk of samples from the host's buffer: at most one chunk is taken, whatever the count.
    samples = (ctypes.c_short * 8192)()
    for count in (0, 16, 16384, 1 << 31):
        c("UpdateAudioBuffer", "v:ppud", ctypes.addressof(samples), count, 2.5)
    fresh.take()


def test_the_accessor_is_one_borrowed_object(fresh, player):
    first = call(fresh, player, "GetCurrentDBAccessor", "p:p")
    assert first is not None and first == call(fresh, player, "GetCurrentDBAccessor", "p:p")
    accessor = fresh("CSharp_new_DBAccessor", "p:")
    call(fresh, player, "InjectDB", "v:pp", accessor)
    fresh("CSharp_delete_DBAccessor", "v:p", accessor)
    assert call(fresh, player, "GetCurrentDBAccessor", "p:p") == first, "the injected copy lands in the same object"
    call(fresh, player, "InjectDB", "v:pp", None)
    assert fresh.take() == null("Attempt to dereference null ProjectIO::DBAccessor")


def test_null_values_are_reported_and_change_nothing(fresh, player):
    c = lambda name, sig, *a: call(fresh, player, name, sig, *a)  # noqa: E731
    handle = fresh("CSharp_new_FileHandle__SWIG_0", "p:")
    for args in ((None, handle), (handle, None)):
        c("RedubAudioBuffer", "v:pppdi", *args, 1.0, 10)
        assert fresh.take() == null("Attempt to dereference null SB::FileHandle")
    fresh("CSharp_delete_FileHandle", "v:p", handle)
    assert c("PlayPresentation", "u:pp", None) == 0
    assert fresh.take() == null("PresentationFile::Narration const & type is null")
    for name in ("Play", "RestoreState", "RecordWithCountdown", "RequireSupplementalFile",
                 "ReadNarrationFile", "GetRecordingDurationSeconds", "GetRecordingRequiredProjects",
                 "GetRecordingRequiredSupplementalFiles"):
        c(name, "p:ps", None)
        assert fresh.take() == null("null string"), name
    assert c("GetState", "i:p") == IDLE
    # A count without samples reads nothing.
    c("UpdateAudioBuffer", "v:pppd", None, 4096, 1.0)


def test_callbacks_reach_the_host_only_while_set(fresh, player):
    recorder = Recorder(fresh)
    callback = recorder.handle
    call(fresh, player, "PerformVolumeCallback", "v:p")
    assert recorder.take() == []
    call(fresh, player, "SetVolumeCallback", "v:pp", callback)
    call(fresh, player, "PerformVolumeCallback", "v:p")
    assert recorder.take() == [("void", None)]
    call(fresh, player, "SetVolumeCallback", "v:pp", None)
    call(fresh, player, "PerformVolumeCallback", "v:p")
    assert recorder.take() == []
    # Nothing plays, so neither the play nor the stop object is called; the playing object is
    # called from every update.
    for name in ("SetNarrationPlayCallback", "SetNarrationStopCallback"):
        call(fresh, player, name, "v:pp", callback)
    assert call(fresh, player, "Play", "u:ps", b"no such narration") == 0
    assert call(fresh, player, "StopPlaying", "u:p") == 0
    call(fresh, player, "Update", "v:pf", 0.1)
    assert recorder.take() == []
    call(fresh, player, "SetNarrationPlayingCallback", "v:pp", callback)
    for _ in range(2):
        call(fresh, player, "Update", "v:pf", 0.1)
    assert recorder.take() == [("void", None)] * 2
    for name in ("SetNarrationPlayCallback", "SetNarrationStopCallback", "SetNarrationPlayingCallback"):
        call(fresh, player, name, "v:pp", None)
    recorder.free()
    fresh.take()


def texts(values):
    return struct.pack("<i", len(values)) + b"".join(struct.pack("<i", len(v)) + v for v in values)


def narration_file(version, build, projects, supplementary, seconds, recording, preview=b""):
    """A ".vxn" file as its layout says: u16 version, u32 build, two text lists, i32 duration, the
    recording and the preview each as u64 size and bytes."""
    return (struct.pack("<HI", version, build) + texts(projects) + texts(supplementary)
            + struct.pack("<i", seconds) + struct.pack("<Q", len(recording)) + recording
            + struct.pack("<Q", len(preview)) + preview)


def test_library_narrations_read_through_the_player(fresh, core, player, tmp_path):
    c = lambda name, sig, *a: call(fresh, player, name, sig, *a)  # noqa: E731
    # One recorded entry: f64 time, i32 byte count, the bytes.
    recording = struct.pack("<di", 0.5, 3) + b"abc"
    whole = narration_file(1, 4242, [b"cells", b"nuclei"], [b"a.png"], 17, recording)
    (tmp_path / "flat host lecture.vxn").write_bytes(whole)
    # Cut inside the supplementary paths: the fields before the cut are read, no more.
    (tmp_path / "flat host cut.vxn").write_bytes(whole[:6 + len(texts([b"cells", b"nuclei"])) + 6])
    library = fresh("CSharp_Core_GetNarrationLibrary", "p:p", core)
    for name in ("flat host lecture.vxn", "flat host cut.vxn"):
        source = fresh("CSharp_new_path", "p:s", str(tmp_path / name).encode())
        fresh("CSharp_NarrationLibrary_ImportFile", "v:pp", library, source)
        fresh("CSharp_delete_path", "v:p", source)
    names = strings(fresh, c("GetRecordingNames", "p:p"))
    assert {"flat host lecture", "flat host cut"} <= set(names), names
    assert c("GetRecordingDurationSeconds", "i:ps", b"flat host lecture") == 17
    assert strings(fresh, c("GetRecordingRequiredProjects", "p:ps", b"flat host lecture")) == ["cells", "nuclei"]
    assert strings(fresh, c("GetRecordingRequiredSupplementalFiles", "p:ps", b"flat host lecture")) == ["a.png"]
    record = c("ReadNarrationFile", "p:ps", b"flat host lecture")
    header = fresh("CSharp_NarrationFile_header_get", "p:p", record)
    assert fresh("CSharp_NarrationFile_NarrationFileHeader_formatVersion_get", "i:p", header) == 1
    assert fresh("CSharp_NarrationFile_NarrationFileHeader_minBuildNumber_get", "i:p", header) == 4242
    narration = fresh("CSharp_NarrationFile_narration_get", "p:p", record)
    assert fresh("CSharp_NarrationFile_Narration_narrationDurationSeconds_get", "i:p", narration) == 17
    fresh("CSharp_delete_NarrationFile", "v:p", record)
    assert strings(fresh, c("GetRecordingRequiredProjects", "p:ps", b"flat host cut")) == ["cells", "nuclei"]
    assert c("GetRecordingDurationSeconds", "i:ps", b"flat host cut") == 0
    # A missing narration reads as an empty record and no duration.
    assert c("GetRecordingDurationSeconds", "i:ps", b"not recorded") == 0
    assert strings(fresh, c("GetRecordingRequiredProjects", "p:ps", b"not recorded")) == []
    empty = c("ReadNarrationFile", "p:ps", b"not recorded")
    fresh("CSharp_delete_NarrationFile", "v:p", empty)
    # Without a multi-user client nothing is recorded: the countdown ends, the player stays idle.
    c("RecordWithCountdown", "v:ps", b"flat host new")
    c("Update", "v:pf", 3.5)
    assert c("GetState", "i:p") == IDLE
    assert c("StopRecording", "u:p") == 0
    fresh.take()
