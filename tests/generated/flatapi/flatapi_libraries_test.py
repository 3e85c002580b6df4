# Library and presentation records from a ctypes host: a new library entry's defaults and its type
# names; the presentation file header (a 16-bit format version keeps the low bits); a
# presentation file's fields lent in place and set by copy (a field given itself unchanged, a
# file handle shared); the narration's thumbnail when it has none; the sharing service's
# presentation and project records; null texts reported with the field kept; the volume
# library's folders through every default-argument form, its entries and hashes, the host's
# remote-project callback, and a project converted by lumetra-cli renamed through the library
# and opened again under its new name; a presentation of three narrations written through the
# presentation library and played by name (the play and stop callbacks, the narration-index
# rule, a presentation without narrations); the script libraries' order and texts; the supplemental
# library's file kinds and entry record; the sharing suppliers with no service set (nothing sent,
# null texts reported in turn).
import ctypes
import os
import subprocess

import numpy as np
import pytest
import tifffile

from conftest import paths
from flatapi_fixtures import Recorder, core  # noqa: F401 (fixture)

NULL = None


def null(message):
    return [("argument-null", message, None)]


def text_of(host, export, record):
    return host.text(host(export, "p:p", record))


def test_a_new_library_entry_has_its_defaults(fresh):
    entry = fresh("CSharp_new_VolumeLibrary_LibraryEntry", "p:")
    prefix = "CSharp_VolumeLibrary_LibraryEntry_"
    assert fresh(prefix + "type_get", "i:p", entry) == 0
    assert fresh(prefix + "grade_get", "i:p", entry) == 0
    assert fresh(prefix + "isSigned_get", "i:p", entry) == 2
    assert fresh(prefix + "mandatory_get", "u:p", entry) & 0xFF == 0
    assert fresh(prefix + "local_get", "u:p", entry) & 0xFF == 1
    texts = ["path", "displayPath", "notes", "name", "voxelSize", "thumbnail", "creationDate", "dataType"]
    assert [text_of(fresh, prefix + f + "_get", entry) for f in texts] == [""] * len(texts)
    for i, field in enumerate(texts):
        fresh(prefix + field + "_set", "v:ps", entry, ("wert %d ö" % i).encode())
        fresh(prefix + field + "_set", "v:ps", entry, NULL)
        assert fresh.take() == null("null string"), field
    assert [text_of(fresh, prefix + f + "_get", entry) for f in texts] == ["wert %d ö" % i for i in range(len(texts))]
    # The enumerations cross as plain numbers, unchecked.
    for field, values in [("type", (1, 0, 5)), ("isSigned", (0, 1, 2, 9)), ("grade", (5, -1))]:
        for value in values:
            fresh(prefix + field + "_set", "v:pi", entry, value)
            assert fresh(prefix + field + "_get", "i:p", entry) == value, field
    for field in ("mandatory", "local"):
        for value in (1, 0):
            fresh(prefix + field + "_set", "v:pu", entry, value)
            assert fresh(prefix + field + "_get", "u:p", entry) & 0xFF == value, field
    fresh("CSharp_delete_VolumeLibrary_LibraryEntry", "v:p", entry)


@pytest.mark.parametrize("kind, name", [(0, "dense"), (1, "sparse"), (7, ""), (-1, "")])
def test_the_type_names(fresh, kind, name):
    assert fresh.text(fresh("CSharp_VolumeLibrary_LibraryEntry_GetTypeString", "p:i", kind)) == name


def test_the_presentation_header_keeps_its_widths(fresh):
    header = fresh("CSharp_new_PresentationFile_PresentationFileHeader", "p:")
    prefix = "CSharp_PresentationFile_PresentationFileHeader_"
    for given, kept in [(65538, 2), (65535, 65535), (3, 3), (0x12345, 0x2345)]:
        fresh(prefix + "formatVersion_set", "v:pu", header, given)
        assert fresh(prefix + "formatVersion_get", "u:p", header) & 0xFFFF == kept, given
    for value in (4000000000, 0, 12345):
        fresh(prefix + "minBuildNumber_set", "v:pu", header, value)
        assert fresh(prefix + "minBuildNumber_get", "u:p", header) == value
    for field in ("title", "author", "creationDateString", "description"):
        fresh(prefix + field + "_set", "v:ps", header, field.upper().encode())
        fresh(prefix + field + "_set", "v:ps", header, NULL)
        assert fresh.take() == null("null string")
        assert text_of(fresh, prefix + field + "_get", header) == field.upper()
    fresh("CSharp_delete_PresentationFile_PresentationFileHeader", "v:p", header)


def test_a_presentation_files_fields_are_lent_and_set_by_copy(fresh, tmp_path):
    presentation = fresh("CSharp_new_PresentationFile", "p:")
    inside = fresh("CSharp_PresentationFile_header_get", "p:p", presentation)
    assert inside == fresh("CSharp_PresentationFile_header_get", "p:p", presentation)
    header = fresh("CSharp_new_PresentationFile_PresentationFileHeader", "p:")
    fresh("CSharp_PresentationFile_PresentationFileHeader_title_set", "v:ps", header, b"Hirnrinde")
    fresh("CSharp_PresentationFile_PresentationFileHeader_minBuildNumber_set", "v:pu", header, 77)
    fresh("CSharp_PresentationFile_header_set", "v:pp", presentation, header)
    fresh("CSharp_PresentationFile_PresentationFileHeader_title_set", "v:ps", header, b"later")
    assert text_of(fresh, "CSharp_PresentationFile_PresentationFileHeader_title_get", inside) == "Hirnrinde"
    assert fresh("CSharp_PresentationFile_PresentationFileHeader_minBuildNumber_get", "u:p", inside) == 77
    fresh("CSharp_PresentationFile_header_set", "v:pp", presentation, inside)
    assert text_of(fresh, "CSharp_PresentationFile_PresentationFileHeader_title_get", inside) == "Hirnrinde"
    fresh("CSharp_delete_PresentationFile_PresentationFileHeader", "v:p", header)

    # Tags: the field's own list, and a copy of another.
    tags = fresh("CSharp_PresentationFile_tags_get", "p:p", presentation)
    fresh("CSharp_StringList_Add", "v:ps", tags, b"cortex")
    assert fresh("CSharp_StringList_size", "i:p", fresh("CSharp_PresentationFile_tags_get", "p:p", presentation)) == 1
    fresh("CSharp_PresentationFile_tags_set", "v:pp", presentation, tags)
    assert fresh("CSharp_StringList_size", "i:p", tags) == 1
    other = fresh("CSharp_new_StringList__SWIG_0", "p:")
    for t in (b"a", b"b", b"c"):
        fresh("CSharp_StringList_Add", "v:ps", other, t)
    fresh("CSharp_PresentationFile_tags_set", "v:pp", presentation, other)
    fresh("CSharp_StringList_Clear", "v:p", other)
    assert fresh("CSharp_StringList_size", "i:p", tags) == 3
    fresh("CSharp_delete_StringList", "v:p", other)
    fresh("CSharp_PresentationFile_tags_set", "v:pp", presentation, NULL)
    assert fresh("CSharp_StringList_size", "i:p", tags) == 3

    # The preview shares the given file.
    source = tmp_path / "preview.bin"
    source.write_bytes(b"PNG?")
    handle = fresh("CSharp_FileSystem_OpenFile__SWIG_0", "p:sii", str(source).encode(), 0, 9)
    fresh("CSharp_PresentationFile_preview_set", "v:pp", presentation, handle)
    preview = fresh("CSharp_PresentationFile_preview_get", "p:p", presentation)
    assert fresh("CSharp_FileHandle_GetSize", "u:p", preview) == 4
    fresh("CSharp_delete_FileHandle", "v:p", handle)
    assert fresh("CSharp_FileHandle_Valid", "u:p", preview) & 0xFF == 1

    narrations = fresh("CSharp_PresentationFile_narrations_get", "p:p", presentation)
    narration = fresh("CSharp_new_PresentationFile_Narration", "p:")
    fresh("CSharp_PresentationFile_Narration_narrationName_set", "v:ps", narration, b"intro")
    fresh("CSharp_PresentationFile_Narration_narrationDurationSeconds_set", "v:pi", narration, 95)
    fresh("CSharp_NarrationsList_Add", "v:pp", narrations, narration)
    fresh("CSharp_delete_PresentationFile_Narration", "v:p", narration)
    assert fresh("CSharp_NarrationsList_size", "i:p", narrations) == 1
    # A narration without a thumbnail gives an empty raster.
    first = fresh("CSharp_NarrationsList_getitem", "p:pi", narrations, 0)
    assert text_of(fresh, "CSharp_PresentationFile_Narration_narrationName_get", first) == "intro"
    assert fresh("CSharp_PresentationFile_Narration_narrationDurationSeconds_get", "i:p", first) == 95
    raster = fresh("CSharp_PresentationFile_Narration_GetRaster", "p:p", first)
    assert raster and fresh("CSharp_Raster_GetDataSize", "u:p", raster) == 0
    fresh("CSharp_delete_Raster", "v:p", raster)
    fresh("CSharp_delete_PresentationFile", "v:p", presentation)
    fresh.take()


@pytest.mark.parametrize("record, numbers, texts", [
    ("PresentationEntry", [("id", "i", 42), ("published", "u", 1), ("dataSizeMB", "f", 12.5)],
     ["title", "author", "creationDateString", "description", "dataURL", "thumbnailURL"]),
    ("ViewProject", [("id", "i", -3), ("published", "u", 1), ("dataSizeMB", "f", 0.25)],
     ["projectName", "dataURL", "thumbnailURL", "thumbnailData", "citation"]),
    ("PresentationFile_NarrationProject", [], ["name", "hash", "url"]),
    ("PresentationFile_SupplementaryFile", [("format", "i", 2)], ["name"]),
])
def test_sharing_records_keep_their_fields(fresh, record, numbers, texts):
    handle = fresh("CSharp_new_" + record, "p:")
    for field, kind, value in numbers:
        argument = ctypes.c_float(value) if kind == "f" else value
        fresh("CSharp_%s_%s_set" % (record, field), "v:p" + kind, handle, argument)
        got = fresh("CSharp_%s_%s_get" % (record, field), kind + ":p", handle)
        assert (got & 0xFF if kind == "u" else got) == value, field
    for field in texts:
        fresh("CSharp_%s_%s_set" % (record, field), "v:ps", handle, ("https://x.example/%s" % field).encode())
        fresh("CSharp_%s_%s_set" % (record, field), "v:ps", handle, NULL)
        assert fresh.take() == null("null string"), field
    assert [text_of(fresh, "CSharp_%s_%s_get" % (record, f), handle) for f in texts] == \
        ["https://x.example/%s" % f for f in texts]
    fresh("CSharp_delete_" + record, "v:p", handle)


def string_list(host, handle):
    items = [host.text(host("CSharp_StringList_getitem", "p:pi", handle, i))
             for i in range(host("CSharp_StringList_size", "i:p", handle))]
    host("CSharp_delete_StringList", "v:p", handle)
    return items


@pytest.fixture
def library(fresh):
    handle = fresh("CSharp_new_VolumeLibrary", "p:")
    yield handle
    fresh("CSharp_delete_VolumeLibrary", "v:p", handle)
    fresh.take()


def test_library_folders_through_every_default_form(fresh, library):
    lib = "CSharp_VolumeLibrary_"
    fresh(lib + "AddFolder__SWIG_2", "v:ps", library, b"Atlas")
    fresh(lib + "AddFolder__SWIG_0", "v:psuu", library, b"Brain", 0, 1)
    fresh(lib + "AddFolder__SWIG_1", "v:psu", library, b"Shared", 1)
    assert string_list(fresh, fresh(lib + "GetFolders__SWIG_1", "p:p", library)) == ["Atlas", "Brain"]
    assert string_list(fresh, fresh(lib + "GetFolders__SWIG_0", "p:pu", library, 0)) == ["Atlas", "Brain"]
    assert string_list(fresh, fresh(lib + "GetFolders__SWIG_0", "p:pu", library, 1)) == ["Shared"]
    fresh(lib + "UpdateFolder__SWIG_1", "v:pss", library, b"Atlas", b"Atlas 2")
    fresh(lib + "UpdateFolder__SWIG_0", "v:pssu", library, b"Shared", b"Shared 2", 1)
    assert sorted(string_list(fresh, fresh(lib + "GetFolders__SWIG_1", "p:p", library))) == ["Atlas 2", "Brain"]
    assert string_list(fresh, fresh(lib + "GetFolders__SWIG_0", "p:pu", library, 1)) == ["Shared 2"]
    fresh(lib + "DeleteFolder__SWIG_3", "v:ps", library, b"Atlas 2")
    fresh(lib + "DeleteFolder__SWIG_1", "v:psuu", library, b"Shared 2", 1, 1)
    assert string_list(fresh, fresh(lib + "GetFolders__SWIG_1", "p:p", library)) == ["Brain"]
    assert string_list(fresh, fresh(lib + "GetFolders__SWIG_0", "p:pu", library, 1)) == []
    fresh(lib + "DeleteFolder__SWIG_2", "v:psu", library, b"Brain", 1)
    fresh(lib + "DeleteFolder__SWIG_0", "v:psuuu", library, b"Brain", 1, 0, 1)
    assert string_list(fresh, fresh(lib + "GetFolders__SWIG_1", "p:p", library)) == []


def test_library_entries_and_the_remote_project_callback(fresh, library, tmp_path):
    lib = "CSharp_VolumeLibrary_"
    entry = fresh(lib + "CreateEntryFromPath__SWIG_2", "p:pss", library, str(tmp_path / "a.vxg").encode(), b"alpha")
    assert text_of(fresh, "CSharp_VolumeLibrary_LibraryEntry_name_get", entry) == "alpha"
    fresh(lib + "PutEntry__SWIG_2", "v:pp", library, entry)
    assert fresh(lib + "HasEntry", "u:ps", library, b"alpha") & 0xFF == 1
    assert fresh(lib + "HasProjectFile", "u:ps", library, str(tmp_path / "a.vxg").encode()) & 0xFF == 1
    fresh("CSharp_VolumeLibrary_LibraryEntry_name_set", "v:ps", entry, b"beta")
    fresh(lib + "PutEntry__SWIG_0", "v:ppsu", library, entry, b"hash-b", 1)
    fresh(lib + "PutEntry__SWIG_1", "v:pps", library, entry, b"hash-b2")
    assert fresh.text(fresh(lib + "GetHashByProject", "p:ps", library, b"beta")) == "hash-b"
    found = fresh(lib + "GetProjectByHash", "p:ps", library, b"hash-b2")
    assert text_of(fresh, "CSharp_VolumeLibrary_LibraryEntry_name_get", found) == "beta"
    fresh("CSharp_delete_VolumeLibrary_LibraryEntry", "v:p", found)
    fresh("CSharp_delete_VolumeLibrary_LibraryEntry", "v:p", entry)
    entries = fresh(lib + "GetLibraryEntries", "p:p", library)
    assert fresh("CSharp_VolumeLibraryList_size", "i:p", entries) == 2
    fresh("CSharp_delete_VolumeLibraryList", "v:p", entries)
    fresh(lib + "DeleteEntry", "v:ps", library, b"alpha")
    assert fresh(lib + "HasEntry", "u:ps", library, b"alpha") & 0xFF == 0
    assert fresh.text(fresh(lib + "GetFilePath", "p:p", library)).endswith(".json")

    for export, signature, arguments, message in [
            (lib + "PutEntry__SWIG_2", "v:pp", (NULL,), "VolumeLibrary::LibraryEntry const & type is null"),
            (lib + "PutEntry__SWIG_0", "v:ppsu", (NULL, NULL, 1), "VolumeLibrary::LibraryEntry const & type is null"),
            (lib + "CreateEntryFromPath__SWIG_0", "p:psssu", (b"p", NULL, NULL, 0), "null string"),
            (lib + "CreateEntryFromPath__SWIG_2", "p:pss", (NULL, b"n"), "null string"),
            (lib + "RenameEntry", "p:pss", (NULL, b"x"), "null string"),
            (lib + "HasEntry", "u:ps", (NULL,), "null string")]:
        assert fresh(export, signature, library, *arguments) in (None, 0), export
        assert fresh.take() == null(message), export

    # Before a callback is set nothing is called or reported; then the name reaches the host.
    fresh(lib + "TriggerRemoteProjectOpenedCallback", "v:ps", library, b"remote")
    assert fresh.take() == []
    recorder = Recorder(fresh)
    fresh(lib + "SetRemoteProjectOpenedCallback", "v:pp", library, recorder.handle)
    fresh(lib + "TriggerRemoteProjectOpenedCallback", "v:ps", library, "Gehirn Ü".encode())
    assert recorder.take() == [("string", "Gehirn Ü")]
    fresh(lib + "SetRemoteProjectOpenedCallback", "v:pp", library, NULL)
    fresh(lib + "TriggerRemoteProjectOpenedCallback", "v:ps", library, b"again")
    assert recorder.take() == []
    recorder.free()


def test_renaming_a_converted_project_reopens_it(fresh, library, tmp_path):
    z, y, x = np.indices((8, 12, 16))
    stack = tmp_path / "cells.tif"
    tifffile.imwrite(stack, (100 + 7 * ((x + y + z) % 9)).astype(np.uint16), imagej=True,
                     resolution=(1 / 0.3, 1 / 0.7), metadata={"spacing": 1.9, "unit": "um", "axes": "ZYX"})
    out = tmp_path / "projects"
    run = subprocess.run([paths()["cli"], "run", str(stack), "--output", str(out), "--name", "cells", "--no-picture"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    vxg = out / "cells" / "cells.vxg"
    assert vxg.exists()
    lib = "CSharp_VolumeLibrary_"
    entry = fresh(lib + "CreateEntryFromPath__SWIG_1", "p:psss", library, str(vxg).encode(), b"cells", b"")
    assert "0.3" in text_of(fresh, "CSharp_VolumeLibrary_LibraryEntry_voxelSize_get", entry)
    fresh(lib + "PutEntry__SWIG_2", "v:pp", library, entry)
    fresh("CSharp_delete_VolumeLibrary_LibraryEntry", "v:p", entry)

    renamed = fresh.text(fresh(lib + "RenameEntry", "p:pss", library, b"cortex", str(vxg).encode()))
    assert renamed and renamed.endswith("cortex.vxg"), renamed
    assert not vxg.exists() and os.path.exists(renamed)
    moved = fresh(lib + "GetEntryFromPath", "p:ps", library, renamed.encode())
    assert text_of(fresh, "CSharp_VolumeLibrary_LibraryEntry_path_get", moved) == renamed
    fresh("CSharp_delete_VolumeLibrary_LibraryEntry", "v:p", moved)
    # A name that leaves the folder renames nothing.
    assert fresh.text(fresh(lib + "RenameEntry", "p:pss", library, b"../escape", renamed.encode())) == ""
    fresh.take()

    p = fresh("CSharp_new_path", "p:s", renamed.encode())
    project = fresh("CSharp_OpenProject", "p:p", p)
    fresh("CSharp_delete_path", "v:p", p)
    assert project
    assert fresh("CSharp_Project_GetChannelCount", "i:p", project) == 1
    fresh("CSharp_Project_Close", "v:p", project)
    fresh("CSharp_delete_Project", "v:p", project)
    fresh.take()


def test_a_presentation_of_three_narrations_and_the_narration_index(fresh, core):
    library = fresh("CSharp_Core_GetPresentationLibrary", "p:p", core)
    # A core without graphics has its libraries but no manager of its own: the host makes one.
    assert fresh("CSharp_Core_GetPresentationManager", "p:p", core) is None
    manager = fresh("CSharp_new_PresentationManager", "p:p", core)
    assert library and manager
    projects = fresh("CSharp_new_NarrationProjectList__SWIG_0", "p:")
    files = fresh("CSharp_new_SupplementaryFileList__SWIG_0", "p:")
    narrations = fresh("CSharp_new_NarrationsList__SWIG_0", "p:")
    for name, seconds in [("one", 10), ("two", 20), ("three", 12)]:
        narration = fresh("CSharp_new_PresentationFile_Narration", "p:")
        fresh("CSharp_PresentationFile_Narration_narrationName_set", "v:ps", narration, name.encode())
        fresh("CSharp_PresentationFile_Narration_narrationDurationSeconds_set", "v:pi", narration, seconds)
        fresh("CSharp_NarrationsList_Add", "v:pp", narrations, narration)
        fresh("CSharp_delete_PresentationFile_Narration", "v:p", narration)
    fresh("CSharp_PresentationLibrary_CreatePresentationFile", "v:psssippp", library, b"Tour", b"Ana", b"three steps", 0,
          projects, files, narrations)
    none = fresh("CSharp_new_NarrationsList__SWIG_0", "p:")
    fresh("CSharp_PresentationLibrary_CreatePresentationFile", "v:psssippp", library, b"Empty", b"Ana", b"none", 0,
          projects, files, none)
    fresh("CSharp_delete_NarrationsList", "v:p", none)
    assert fresh("CSharp_PresentationLibrary_HasFile", "u:ps", library, b"Tour.vxp") & 0xFF == 1
    assert fresh("CSharp_PresentationManager_GetPresentationDuration", "i:ps", manager, b"Tour") == 42
    fresh.take()

    play, stop = Recorder(fresh), Recorder(fresh)
    fresh("CSharp_PresentationManager_SetPlayPresentationCallback", "v:pp", manager, play.handle)
    fresh("CSharp_PresentationManager_SetStopPresentationCallback", "v:pp", manager, stop.handle)
    # An unknown name calls the play callback and plays nothing.
    assert fresh("CSharp_PresentationManager_PlayPresentation__SWIG_1", "u:ps", manager, b"Nowhere") & 0xFF == 0
    assert play.take() == [("void", None)]
    fresh("CSharp_PresentationManager_PlayPresentation__SWIG_0", "u:psi", manager, b"Tour", 0)
    fresh.take()
    assert play.take() == [("void", None)]
    assert fresh("CSharp_PresentationManager_GetCurrentNarrationsSize", "u:p", manager) == 3
    assert fresh("CSharp_PresentationManager_GetCurrentPlayingPresentationDuration", "i:p", manager) == 42
    assert fresh("CSharp_PresentationManager_GetElapsedPresentationTime", "f:ps", manager, b"three") == 30.0

    # (index given, index stored): one before the given one, the last for a negative one, -1 past
    # the end.
    for given, stored in [(2, 1), (0, -1), (1, 0), (-5, 2), (-1, 2), (3, -1), (100, -1)]:
        fresh("CSharp_PresentationManager_SetNarrationIndex", "v:pi", manager, given)
        assert fresh("CSharp_PresentationManager_GetNarrationIndex", "i:p", manager) == stored, given

    fresh("CSharp_PresentationManager_StopPlaying", "v:p", manager)
    assert stop.take() == [("void", None)]
    assert fresh("CSharp_PresentationManager_GetState", "i:p", manager) == 0
    assert fresh("CSharp_PresentationManager_GetNarrationIndex", "i:p", manager) == 0
    # Without a stop callback the state is reset all the same.
    fresh("CSharp_PresentationManager_SetNarrationIndex", "v:pi", manager, 2)
    fresh("CSharp_PresentationManager_SetStopPresentationCallback", "v:pp", manager, NULL)
    fresh("CSharp_PresentationManager_StopPlaying", "v:p", manager)
    assert stop.take() == []
    assert fresh("CSharp_PresentationManager_GetNarrationIndex", "i:p", manager) == 0

    # A presentation without narrations: the index does not change.
    fresh("CSharp_PresentationManager_PlayPresentation__SWIG_0", "u:psi", manager, b"Empty", 0)
    fresh.take()
    assert fresh("CSharp_PresentationManager_GetCurrentNarrationsSize", "u:p", manager) == 0
    before = fresh("CSharp_PresentationManager_GetNarrationIndex", "i:p", manager)
    for given in (2, -1, 0):
        fresh("CSharp_PresentationManager_SetNarrationIndex", "v:pi", manager, given)
        assert fresh("CSharp_PresentationManager_GetNarrationIndex", "i:p", manager) == before
    fresh("CSharp_PresentationManager_SetPlayPresentationCallback", "v:pp", manager, NULL)
    for recorder in (play, stop):
        recorder.free()
    for handle, kind in ((projects, "NarrationProjectList"), (files, "SupplementaryFileList"),
                         (narrations, "NarrationsList")):
        fresh("CSharp_delete_" + kind, "v:p", handle)

    for export, signature, arguments, message in [
            ("CSharp_PresentationManager_PlayPresentation__SWIG_2", "u:pp", (manager, NULL), "boost::filesystem::path & type is null"),
            ("CSharp_PresentationManager_ReadPresentationFile__SWIG_1", "p:pp", (manager, NULL),
             "boost::filesystem::path & type is null"),
            ("CSharp_PresentationLibrary_SetThumbnailImage", "v:ppp", (library, NULL, NULL),
             "boost::filesystem::path & type is null"),
            ("CSharp_PresentationLibrary_GetFileFormat", "i:p", (NULL,), "Attempt to dereference null boost::filesystem::path"),
            ("CSharp_PresentationLibrary_ImportFile", "v:pp", (library, NULL), "boost::filesystem::path const & type is null"),
            ("CSharp_PresentationLibrary_CreatePresentationFile", "v:psssippp", (library, b"T", b"A", b"D", 0, NULL, NULL, NULL),
             "std::vector< PresentationFile::NarrationProject > const & type is null")]:
        assert fresh(export, signature, *arguments) in (None, 0), export
        assert fresh.take() == null(message), export
    fresh("CSharp_delete_PresentationManager", "v:p", manager)


def path_list(host, handle):
    """The texts of a PathList the export handed over, which is then freed."""
    texts = [host.text(host("CSharp_path_string_", "p:p", host("CSharp_PathList_getitem", "p:pi", handle, i)))
             for i in range(host("CSharp_PathList_size", "i:p", handle))]
    host("CSharp_delete_PathList", "v:p", handle)
    return texts


@pytest.mark.parametrize("kind", ["PythonScriptLibrary", "TeleprompterScriptLibrary"])
def test_script_libraries_keep_their_order(fresh, tmp_path, kind):
    library = fresh("CSharp_new_" + kind, "p:")
    prefix = "CSharp_%s_" % kind
    for name in ("alpha", "beta", "gamma"):
        if kind == "PythonScriptLibrary":
            script = tmp_path / (name + ".py")
            script.write_text("print(%r)\n" % name)
            assert fresh(prefix + "AddScript", "u:pss", library, name.encode(), str(script).encode()) & 0xFF == 1
        else:
            assert fresh(prefix + "CreateScript", "u:psp", library, name.encode(),
                         ctypes.c_char_p(("Text of %s: 100%% %%s" % name).encode())) & 0xFF == 1
    assert path_list(fresh, fresh(prefix + "GetScriptNames", "p:p", library)) == ["alpha", "beta", "gamma"]
    fresh(prefix + "IncreasePosition", "v:ps", library, b"alpha")
    assert path_list(fresh, fresh(prefix + "GetScriptNames", "p:p", library)) == ["beta", "alpha", "gamma"]
    fresh(prefix + "DecreasePosition", "v:ps", library, b"gamma")
    assert path_list(fresh, fresh(prefix + "GetScriptNames", "p:p", library)) == ["beta", "gamma", "alpha"]
    # Moving past either end changes nothing.
    fresh(prefix + "DecreasePosition", "v:ps", library, b"beta")
    fresh(prefix + "IncreasePosition", "v:ps", library, b"alpha")
    assert path_list(fresh, fresh(prefix + "GetScriptNames", "p:p", library)) == ["beta", "gamma", "alpha"]
    fresh(prefix + "RemoveScript", "v:ps", library, b"gamma")
    assert fresh(prefix + "HasScript", "u:ps", library, b"gamma") & 0xFF == 0
    assert fresh(prefix + "HasScript", "u:ps", library, b"beta") & 0xFF == 1
    for value in (0, 1):
        fresh(prefix + "SetIsDirty", "v:pu", library, value)
        assert fresh(prefix + "GetIsDirty", "u:p", library) & 0xFF == value
    if kind == "TeleprompterScriptLibrary":
        # Script text is kept as it is (a '%' is no format).
        assert fresh.text(fresh(prefix + "GetScript", "p:ps", library, b"beta")) == "Text of beta: 100% %s"
        fresh(prefix + "ReplaceScriptText", "v:psp", library, b"beta", ctypes.c_char_p("Zweite Fassung ä".encode()))
        fresh(prefix + "RenameScript", "v:pss", library, b"beta", b"delta")
        assert fresh.text(fresh(prefix + "GetScript", "p:ps", library, b"delta")) == "Zweite Fassung ä"
        assert path_list(fresh, fresh(prefix + "GetScriptNames", "p:p", library)) == ["delta", "alpha"]
        fresh(prefix + "CreateScript", "u:psp", library, NULL, ctypes.c_char_p(b"x"))
        assert fresh.take() == null("null string")
    fresh(prefix + "HasScript", "u:ps", library, NULL)
    assert fresh.take() == null("null string")
    fresh("CSharp_delete_" + kind, "v:p", library)
    fresh.take()


@pytest.mark.parametrize("name, kind", [("a.png", 1), ("b.PNG", 1), ("scene.vxc", 2), ("folder", 3),
                                        ("notes.txt", 0), ("photo.jpeg", 0)])
def test_supplemental_file_kinds(fresh, name, kind):
    p = fresh("CSharp_new_path", "p:s", name.encode())
    assert fresh("CSharp_SupplementalLibrary_GetFileFormat", "i:p", p) == kind
    fresh("CSharp_delete_path", "v:p", p)


def test_the_supplemental_library_and_its_entry_record(fresh):
    library = fresh("CSharp_new_SupplementalLibrary", "p:")
    for value in (1, 0):
        fresh("CSharp_SupplementalLibrary_SetIsActiveDirectoryDirty", "v:pu", library, value)
        assert fresh("CSharp_SupplementalLibrary_GetIsActiveDirectoryDirty", "u:p", library) & 0xFF == value
    assert fresh("CSharp_SupplementalLibrary_HasFile", "u:ps", library, b"nothing.png") & 0xFF == 0
    index = fresh("CSharp_SupplementalLibrary_GetIndexMap", "p:p", library)
    assert index
    fresh("CSharp_delete_IndexedPathsMap", "v:p", index)
    for export, signature, arguments, message in [
            ("CSharp_SupplementalLibrary_GetFileFormat", "i:p", (NULL,), "boost::filesystem::path const & type is null"),
            ("CSharp_SupplementalLibrary_AddFile", "v:pp", (library, NULL), "boost::filesystem::path const & type is null"),
            ("CSharp_SupplementalLibrary_RenameFile", "v:ppp", (library, NULL, NULL), "boost::filesystem::path const & type is null"),
            ("CSharp_SupplementalLibrary_ImportSlideShow", "p:pp", (library, NULL), "boost::filesystem::path const & type is null"),
            ("CSharp_SupplementalLibrary_GetIndexByPath", "i:pp", (library, NULL), "boost::filesystem::path const & type is null"),
            ("CSharp_SupplementalLibrary_UpdateIndex", "v:piip", (library, 1, 0, NULL), "boost::filesystem::path const & type is null")]:
        assert fresh(export, signature, *arguments) in (None, 0), export
        assert fresh.take() == null(message), export
    fresh("CSharp_delete_SupplementalLibrary", "v:p", library)

    entry = fresh("CSharp_new_SupplementalLibrary_SupplementalFileEntry", "p:")
    fresh("CSharp_SupplementalLibrary_SupplementalFileEntry_index_set", "v:pi", entry, 4)
    assert fresh("CSharp_SupplementalLibrary_SupplementalFileEntry_index_get", "i:p", entry) == 4
    p = fresh("CSharp_new_path", "p:s", b"slides/one.png")
    fresh("CSharp_SupplementalLibrary_SupplementalFileEntry_path_set", "v:pp", entry, p)
    fresh("CSharp_delete_path", "v:p", p)
    inside = fresh("CSharp_SupplementalLibrary_SupplementalFileEntry_path_get", "p:p", entry)
    assert fresh.text(fresh("CSharp_path_string_", "p:p", inside)) == "slides/one.png"
    fresh("CSharp_SupplementalLibrary_SupplementalFileEntry_path_set", "v:pp", entry, inside)
    fresh("CSharp_SupplementalLibrary_SupplementalFileEntry_path_set", "v:pp", entry, NULL)
    assert fresh.text(fresh("CSharp_path_string_", "p:p", inside)) == "slides/one.png"
    fresh("CSharp_delete_SupplementalLibrary_SupplementalFileEntry", "v:p", entry)
    fresh.take()


@pytest.mark.parametrize("kind, download, getter, record", [
    ("PresentationsDataSupplier", "DownloadPresentation", "GetPresentation", "PresentationEntry"),
    ("ViewDataSupplier", "DownloadProject", "GetViewProject", "ViewProject")])
def test_the_sharing_suppliers_without_a_service_send_nothing(fresh, tmp_path, kind, download, getter, record):
    supplier = fresh("CSharp_new_" + kind, "p:")
    prefix = "CSharp_%s_" % kind
    texts = [b"https://link.example/p", b"Titel", b"Ana", b"about", b"ana@example.org", b"https://t.example/x.png"]
    assert fresh(prefix + "CreateEntry", "u:pssssss", supplier, *texts) & 0xFF == 0
    assert fresh(prefix + "DeleteEntry", "u:pi", supplier, 3) & 0xFF == 0
    assert fresh(prefix + "SetPublished", "u:piu", supplier, 3, 1) & 0xFF == 0
    target = fresh("CSharp_new_path", "p:s", str(tmp_path / "download.bin").encode())
    assert fresh(prefix + download, "u:psp", supplier, b"https://d.example/f", target) & 0xFF == 0
    assert not (tmp_path / "download.bin").exists()
    assert fresh.text(fresh(prefix + "GetThumbnail", "p:ps", supplier, b"https://t.example/x.png")) == ""
    entry = fresh(prefix + getter, "p:pi", supplier, 3)
    assert fresh("CSharp_%s_id_get" % record, "i:p", entry) == 0
    fresh("CSharp_delete_" + record, "v:p", entry)
    fresh.take()
    # Each text is checked in turn; the path after the address.
    for i in range(len(texts)):
        given = list(texts)
        given[i] = NULL
        assert fresh(prefix + "CreateEntry", "u:pssssss", supplier, *given) & 0xFF == 0
        assert fresh.take() == null("null string"), i
    assert fresh(prefix + download, "u:psp", supplier, NULL, NULL) & 0xFF == 0
    assert fresh.take() == null("null string")
    assert fresh(prefix + download, "u:psp", supplier, b"https://d.example/f", NULL) & 0xFF == 0
    assert fresh.take() == null("boost::filesystem::path const & type is null")
    fresh("CSharp_delete_path", "v:p", target)
    fresh("CSharp_delete_" + kind, "v:p", supplier)
